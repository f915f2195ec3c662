// Registration writes the keys hosts use to find the classes by ProgID, and
// the type library record; unregistration takes them away again.
#include "server/registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "server/type_library.h"
#include "support/test_support.h"

// C linkage leaves the names unmangled, so the tests link to the same entry points that a host
// looks up by name.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();

namespace velmora3::server {
namespace {

using platform::RegGetValue;
using platform::RegKeyExists;
using platform::RegSetValue;

// Read back and compared as text, so the braces and the upper-case digits are part of what is
// expected.
constexpr char kAppIdText[] = "{743C11FB-A61D-4EDD-8DE3-4EE92548A39A}";
constexpr char kLibText[] = "{2E364A5C-1130-4E05-8ED2-DCC6B74F2267}";

// One row per class. The same description is expected at three places: under the versioned ProgID,
// under the version-independent one and under the CLSID key.
struct ClassKeys {
  const char* clsid;
  const char* progid;
  const char* independent;
  const char* description;
};
// The order matters: the test that registers twice takes entry 1, AudioFile3, by its index. The
// CLSID of that entry is also the GUID expected at Types\0 of the type library.
const ClassKeys kClassKeys[] = {
    {"{CDDF0490-20BB-4959-9E23-E3DC8024FA45}", "Velmora3.AudioInfo.1", "Velmora3.AudioInfo",
     "AudioInfo Class"},
    {"{158C9D37-3E08-410A-8A12-30969721AA5C}", "Velmora3.AudioFile3.1", "Velmora3.AudioFile3",
     "AudioFile3 Class"},
    {"{A5D161AC-1C79-48A0-A47A-3DB65E072FF9}", "Velmora3.AudioFileInformation3.1",
     "Velmora3.AudioFileInformation3", "AudioFileInformation3 Class"},
};

// Reads one value, with an empty name standing for the key's own value. A failed read becomes a
// marker with the key and name in it, such as "<missing AppID\Velmora3.DLL AppID>", so a
// comparison fails with a message that tells which entry was absent.
std::string Value(const std::string& key, const std::string& name = "") {
  std::string value;
  if (FAILED(RegGetValue(key, name, &value))) return "<missing " + key + " " + name + ">";
  return value;
}

// Each test gets a registry file of its own.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("VELMORA3_REGISTRY");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (old) saved_ = old;
    // Kept apart from the text, since a variable set to an empty string must be told from one that
    // was not set.
    had_ = old != nullptr;
    path_ = dir_.File("registry");
    // The last argument makes setenv replace an existing value; with 0 the tests would work on
    // whatever registry the caller's environment names. The environment belongs to the whole
    // process, so tests of this fixture cannot run side by side in threads.
    setenv("VELMORA3_REGISTRY", path_.c_str(), 1);
  }
  // Runs after a failed ASSERT too, so the caller's setting comes back whatever happened in the
  // test, even where the test pointed the variable elsewhere itself.
  void TearDown() override {
    if (had_)
      setenv("VELMORA3_REGISTRY", saved_.c_str(), 1);
    else
      unsetenv("VELMORA3_REGISTRY");
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the folder object exists
  // for as long as the variable points into it.
  test::TempDir dir_;
  std::string path_;
  // Meaningful only while had_ is true.
  std::string saved_;
  bool had_ = false;
};

TEST_F(RegistrationTest, WritesTheClassAndServerKeys) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Value(std::string("AppID\\") + kAppIdText), "Velmora3");
  EXPECT_EQ(Value("AppID\\Velmora3.DLL", "AppID"), kAppIdText);
  char exe[PATH_MAX];
  // Follows the Linux link to the running program. realpath writes up to PATH_MAX bytes, hence the
  // size of the buffer.
  ASSERT_NE(::realpath("/proc/self/exe", exe), nullptr);
  // The links are checked in both directions. Velmora3.AudioFile3 leads by CurVer to
  // Velmora3.AudioFile3.1 and by CLSID to {158C9D37-...}, and that CLSID key names both ProgIDs
  // again.
  for (const ClassKeys& c : kClassKeys) {
    SCOPED_TRACE(c.progid);
    EXPECT_EQ(Value(c.progid), c.description);
    EXPECT_EQ(Value(std::string(c.progid) + "\\CLSID"), c.clsid);
    EXPECT_EQ(Value(c.independent), c.description);
    EXPECT_EQ(Value(std::string(c.independent) + "\\CLSID"), c.clsid);
    EXPECT_EQ(Value(std::string(c.independent) + "\\CurVer"), c.progid);
    const std::string key = std::string("CLSID\\") + c.clsid;
    EXPECT_EQ(Value(key), c.description);
    EXPECT_EQ(Value(key, "AppID"), kAppIdText);
    EXPECT_EQ(Value(key + "\\ProgID"), c.progid);
    EXPECT_EQ(Value(key + "\\VersionIndependentProgID"), c.independent);
    EXPECT_TRUE(RegKeyExists(key + "\\Programmable"));
    // This code is linked into the test program, so that is the module.
    EXPECT_EQ(Value(key + "\\InprocServer32"), exe);
    EXPECT_EQ(Value(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(key + "\\TypeLib"), kLibText);
  }
  // Hosts find the classes by ProgID through the runtime.
  CLSID clsid{};
  // One lookup uses the version-independent name and the other the versioned one. The variable is
  // reused, but the two expected ids differ, so a second call that wrote nothing would be noticed.
  EXPECT_EQ(CLSIDFromProgID(u"Velmora3.AudioFile3", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_AudioFile3);
  EXPECT_EQ(CLSIDFromProgID(u"Velmora3.AudioFileInformation3.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_AudioFileInformation3);
}

TEST_F(RegistrationTest, WritesTheTypeLibraryRecord) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string lib = std::string("TypeLib\\") + kLibText + "\\1.0";
  EXPECT_EQ(Value(lib), "Velmora 3.0 Type Library");
  EXPECT_EQ(Value(lib, "Name"), "Velmora3Lib");
  EXPECT_EQ(Value(lib, "Locale"), "0");
  struct Type {
    const char* name;
    const char* kind;
    const char* help;
  };
  // The position in this array is the number of the subkey under Types, so the rows must stay in
  // the library's order: AudioFile3 is 0 and AudioFileInformation3 is 8, the two coclasses whose
  // default interface is checked below.
  const Type types[] = {
      {"AudioFile3", "coclass", "AudioFile3 Class"},
      {"IAudioFile3", "dispatch, dual", "IAudioFile3 Interface"},
      {"IAudioInfo", "dispatch, dual", "IAudioInfo Interface"},
      {"IAudioFormatMP3", "dispatch, dual", "IAudioFormatMP3 Interface"},
      {"IAudioFormat", "dispatch, dual", "IAudioFormat Interface"},
      {"IAudioFormatAAC", "dispatch, dual", "IAudioFormatAAC Interface"},
      {"IAudioFormatWMA", "dispatch, dual", "IAudioFormatWMA Interface"},
      {"AudioInfo", "coclass", "AudioInfo Class"},
      {"AudioFileInformation3", "coclass", "AudioFileInformation3 Class"},
      {"IAudioFileInformation3", "dispatch, dual", "IAudioFileInformation3 Interface"},
      {"IAudioFormatFLAC", "dispatch, dual", "IAudioFormatFLAC Interface"},
      {"IAudioFormatOpus", "dispatch, dual", "IAudioFormatOpus Interface"},
  };
  for (unsigned i = 0; i < std::size(types); ++i) {
    SCOPED_TRACE(types[i].name);
    const std::string key = lib + "\\Types\\" + std::to_string(i);
    EXPECT_EQ(Value(key), types[i].name);
    EXPECT_EQ(Value(key, "Kind"), types[i].kind);
    EXPECT_EQ(Value(key, "HelpString"), types[i].help);
  }
  EXPECT_EQ(Value(lib + "\\Types\\0", "GUID"), "{158C9D37-3E08-410A-8A12-30969721AA5C}");
  EXPECT_EQ(Value(lib + "\\Types\\0", "DefaultInterface"), "IAudioFile3");
  EXPECT_EQ(Value(lib + "\\Types\\8", "DefaultInterface"), "IAudioFileInformation3");
  // The loop shows that entries 0 to 11 exist; the count shows that there are no others.
  EXPECT_EQ(platform::RegSubKeys(lib + "\\Types").size(), 12u);
  // Members in vtable order with their ids, parameters and help strings.
  struct Member {
    // The index into types above. The name begins with the two-digit vtable position, followed by
    // get or put for a property; the text holds the id, the kind, the parameters and the help
    // string.
    unsigned type;
    const char* name;
    const char* text;
  };
  // A sample that covers methods, both property accessors and integer, float and string defaults.
  // Position and id are separate numbers: SeekFile is at 07 with id 0x6, Status at 10 with id
  // 0x13. The help string is separate from the name as well, hence WritingVBRHeader beside
  // WritingVbrHeader.
  const Member members[] = {
      {1, "00 OpenFile", "0x1 method OpenFile([in] BSTR FileName): method OpenFile"},
      {1, "07 SeekFile",
       "0x6 method SeekFile([in] VARIANT Position, [in, optional] LONG Origin = 3, "
       "[out, retval] VARIANT CurrentPosition): method SeekFile"},
      {1, "10 get Status", "0x13 propget Status([out, retval] LONG value): property Status"},
      {1, "29 SetFormatMPC",
       "0x26 method SetFormatMPC([in, optional] LONG SampleRate = 44100, [in, optional] LONG "
       "Channels = 2, [in, optional] FLOAT Quality = 5): method SetFormatMPC"},
      {2, "12 get ChannelsMask",
       "0xD propget ChannelsMask([out, retval] LONG value): property ChannelsMask"},
      {3, "17 put WritingVBRHeader",
       "0x10 propput WritingVBRHeader([in] VARIANT_BOOL value): property WritingVbrHeader"},
      {3, "48 GetAudioFormat",
       "0x28 method GetAudioFormat([out] IAudioFormat* Format): method GetAudioFormat"},
      {9, "33 InsertMarker",
       "0x46 method InsertMarker([in] LONG Position, [in] LONG Length, [in] BSTR Label, "
       "[in, optional] BSTR Note = \"\"): method InsertMarker"},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(Value(lib + "\\Types\\" + std::to_string(m.type) + "\\Members", m.name), m.text);
  }
  // The interface is found by its id outside the library record too, and its TypeLib key leads
  // back to the library.
  EXPECT_EQ(Value(std::string("Interface\\{376D5D85-A802-4813-AC63-21459B1B08B3}")), "IAudioFile3");
  EXPECT_EQ(Value(std::string("Interface\\{376D5D85-A802-4813-AC63-21459B1B08B3}\\TypeLib")), kLibText);
}

TEST_F(RegistrationTest, RegisteringAgainReplacesTheClassKeys) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string key = std::string("CLSID\\") + kClassKeys[1].clsid;
  // A subkey that registration does not write. Overwriting values alone would leave it in place,
  // so its absence later shows that the old class key was deleted first.
  ASSERT_EQ(RegSetValue(key + "\\Stale", "", "left over"), S_OK);
  ASSERT_EQ(RegSetValue(key + "\\InprocServer32", "", "/old/place/libvelmora3.so"), S_OK);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_FALSE(RegKeyExists(key + "\\Stale"));
  EXPECT_NE(Value(key + "\\InprocServer32"), "/old/place/libvelmora3.so");
  // Shows that the key was written again after the deletion.
  EXPECT_TRUE(RegKeyExists(key + "\\Programmable"));
}

TEST_F(RegistrationTest, UnregisteringRemovesWhatRegistrationWrote) {
  // Entries of other servers under the same parents stay.
  const std::string other_class = "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32";
  // Planted before registering, so that both registration and unregistration have to leave them
  // alone.
  ASSERT_EQ(RegSetValue(other_class, "", "/usr/lib/other.so"), S_OK);
  ASSERT_EQ(RegSetValue("AppID\\Other.DLL", "AppID", "{x}"), S_OK);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  for (const ClassKeys& c : kClassKeys) {
    SCOPED_TRACE(c.progid);
    EXPECT_FALSE(RegKeyExists(c.progid));
    EXPECT_FALSE(RegKeyExists(c.independent));
    EXPECT_FALSE(RegKeyExists(std::string("CLSID\\") + c.clsid));
  }
  EXPECT_FALSE(RegKeyExists(std::string("AppID\\") + kAppIdText));
  EXPECT_FALSE(RegKeyExists("AppID\\Velmora3.DLL"));
  // The whole library key has to go, not just its 1.0 subkey.
  EXPECT_FALSE(RegKeyExists(std::string("TypeLib\\") + kLibText));
  EXPECT_FALSE(RegKeyExists("Interface\\{376D5D85-A802-4813-AC63-21459B1B08B3}"));
  // The parent keys are shared with other servers, so only the entries below them may be removed.
  EXPECT_TRUE(RegKeyExists("CLSID"));
  EXPECT_TRUE(RegKeyExists("AppID"));
  EXPECT_EQ(Value(other_class), "/usr/lib/other.so");
  EXPECT_EQ(Value("AppID\\Other.DLL", "AppID"), "{x}");
  // Nothing registered: nothing to remove, and no failure.
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(RegistrationTest, RegistryFailuresAreReturned) {
  // A registry whose folder cannot exist: the first write fails and its
  // status comes back (there is nothing to unregister from it).
  const std::string blocker = dir_.File("plain-file");
  ASSERT_TRUE(test::WriteAll(blocker, {'x'}));
  // Replaces the path from SetUp. A plain file cannot serve as a folder, so this path cannot be
  // opened or created, whatever rights the tests run with.
  setenv("VELMORA3_REGISTRY", (blocker + "/registry").c_str(), 1);
  EXPECT_TRUE(FAILED(DllRegisterServer()));
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST(ModulePathTest, IsTheAbsolutePathOfTheModule) {
  char exe[PATH_MAX];
  ASSERT_NE(::realpath("/proc/self/exe", exe), nullptr);
  EXPECT_EQ(ModulePath(), exe);
  // A relative path under InprocServer32 would depend on the folder a host happens to run in, so
  // it is refused with an error.
  EXPECT_EQ(RegisterServer("relative/libvelmora3.so"), E_UNEXPECTED);
}

}  // namespace
}  // namespace velmora3::server
