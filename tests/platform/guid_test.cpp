/*
 * Checks the conversion of class identifiers to text and back, and the mapping of ProgIDs to class
 * identifiers. The plain tests call StringFromGUID2 and CLSIDFromString directly and need no
 * registry. The ProgID tests run in a fixture that points VELMORA3_REGISTRY at a file in a
 * temporary folder, so the machine's own entries cannot change an answer and each test begins
 * without entries.
 */
#include <velmora3/velmora3.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace {

using velmora3::test::TempDir;
using velmora3::test::U16;

std::string Text(REFGUID g) {
  // The text has 38 characters (32 hex digits, 4 dashes, 2 braces); the 39 returned counts the
  // terminator too.
  OLECHAR w[39];
  EXPECT_EQ(StringFromGUID2(g, w, 39), 39);
  return velmora3::test::U8(w);
}

TEST(Guid, TextIsBracedUpperCaseHexAndReadsBack) {
  EXPECT_EQ(Text(CLSID_AudioFile3), "{158C9D37-3E08-410A-8A12-30969721AA5C}");
  EXPECT_EQ(Text(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  OLECHAR small[38];
  EXPECT_EQ(StringFromGUID2(CLSID_AudioFile3, small, 38), 0) << "needs room for the terminator";
  EXPECT_EQ(StringFromGUID2(CLSID_AudioFile3, nullptr, 39), 0);
  for (const GUID& g : {CLSID_AudioFile3, CLSID_AudioInfo, IID_IDispatch, LIBID_Velmora3Lib}) {
    CLSID back{};
    ASSERT_EQ(CLSIDFromString(U16(Text(g)).c_str(), &back), S_OK);
    EXPECT_EQ(back, g);
  }
  // Lower-case digits are accepted on input although the output is upper case.
  CLSID lower{};
  ASSERT_EQ(CLSIDFromString(u"{158c9d37-3e08-410a-8a12-30969721aa5c}", &lower), S_OK);
  EXPECT_EQ(lower, CLSID_AudioFile3);
}

TEST(Guid, MalformedTextIsRefused) {
  const char16_t* bad[] = {
      u"{158C9D37-3E08-410A-8A12-30969721AA5}",    // one digit short
      u"{158C9D37-3E08-410A-8A12-30969721AA5C",    // no closing brace
      u"{158C9D37-3E08-410A-8A12-30969721AA5C}x",  // trailing text
      u"{158C9D37+3E08-410A-8A12-30969721AA5C}",   // wrong separator
      u"{158C9D37-3E08-410A-8A1230969721AA5C}",    // missing separator
      u"{G58C9D37-3E08-410A-8A12-30969721AA5C}",   // not hex
      u"{",
      u"",
  };
  for (const char16_t* t : bad) {
    CLSID c = CLSID_AudioFile3;
    EXPECT_EQ(CLSIDFromString(t, &c), CO_E_CLASSSTRING) << velmora3::test::U8(t);
  }
  CLSID c{};
  EXPECT_EQ(CLSIDFromString(nullptr, &c), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(u"{}", nullptr), E_INVALIDARG);
}

class ProgId : public ::testing::Test {
 protected:
  // dir_ must stay above registry_: members are built in order of declaration, and registry_ takes
  // its path from dir_.
  TempDir dir_;
  velmora3::test::ScopedEnv registry_{"VELMORA3_REGISTRY", dir_.File("registry").c_str()};
};

TEST_F(ProgId, ProjectProgIdsAnswerWithoutRegistration) {
  struct Case { const char16_t* progid; const CLSID* clsid; };
  const Case cases[] = {
      {u"Velmora3.AudioFile3", &CLSID_AudioFile3},
      {u"Velmora3.AudioFile3.1", &CLSID_AudioFile3},
      {u"Velmora3.AudioInfo", &CLSID_AudioInfo},
      {u"Velmora3.AudioInfo.1", &CLSID_AudioInfo},
      {u"Velmora3.AudioFileInformation3", &CLSID_AudioFileInformation3},
      {u"velmora3.audiofileinformation3.1", &CLSID_AudioFileInformation3},
  };
  for (const Case& c : cases) {
    CLSID got{};
    EXPECT_EQ(CLSIDFromProgID(c.progid, &got), S_OK) << velmora3::test::U8(c.progid);
    EXPECT_EQ(got, *c.clsid) << velmora3::test::U8(c.progid);
    // Cleared so that the next check cannot pass on the answer left by CLSIDFromProgID.
    got = CLSID_NULL;
    EXPECT_EQ(CLSIDFromString(c.progid, &got), S_OK) << "ProgIDs are accepted as class strings";
    EXPECT_EQ(got, *c.clsid);
  }
  const char16_t* unknown[] = {u"Velmora3.Nothing", u"Velmora3.AudioFile3.2", u"", u"a\\b",
                               u"with space", u"caf\u00e9"};
  for (const char16_t* p : unknown) {
    // Starts as a real class, so the comparison with CLSID_NULL proves that a failed lookup clears
    // the output.
    CLSID got = CLSID_AudioFile3;
    EXPECT_EQ(CLSIDFromProgID(p, &got), CO_E_CLASSSTRING) << velmora3::test::U8(p);
    EXPECT_EQ(got, CLSID_NULL);
  }
  CLSID got{};
  EXPECT_EQ(CLSIDFromProgID(nullptr, &got), E_INVALIDARG);
}

TEST_F(ProgId, RegistryEntryComesFirst) {
  using velmora3::platform::RegSetValue;
  // This is the identifier of CLSID_AudioInfo, on purpose not the one the name has without
  // registration. Getting CLSID_AudioInfo back therefore shows that the entry was read before the
  // project's own names.
  ASSERT_EQ(RegSetValue("Velmora3.AudioFile3\\CLSID", "", "{CDDF0490-20BB-4959-9E23-E3DC8024FA45}"), S_OK);
  ASSERT_EQ(RegSetValue("Host.Thing\\CLSID", "", "{A5D161AC-1C79-48A0-A47A-3DB65E072FF9}"), S_OK);
  ASSERT_EQ(RegSetValue("Broken.Thing\\CLSID", "", "not a guid"), S_OK);
  CLSID got{};
  ASSERT_EQ(CLSIDFromProgID(u"Velmora3.AudioFile3", &got), S_OK);
  EXPECT_EQ(got, CLSID_AudioInfo);
  ASSERT_EQ(CLSIDFromProgID(u"host.thing", &got), S_OK);
  EXPECT_EQ(got, CLSID_AudioFileInformation3);
  EXPECT_EQ(CLSIDFromProgID(u"Broken.Thing", &got), CO_E_CLASSSTRING);
}

}  // namespace
