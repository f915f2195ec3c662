// Every class answers IObjectWithSite: a host that hands its site to the
// objects it creates gets it back from each of them.
#include <gtest/gtest.h>

#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"
#include "outside/conversion_engine.h"

namespace velmora3::test {
namespace {

TEST(ObjectWithSite, EveryClassKeepsAndHandsBackItsSite) {
  ComScope com;
  struct Case {
    const char* name;
    const CLSID& clsid;
  } const cases[] = {
      {"AudioFile3", CLSID_AudioFile3},
      {"AudioInfo", CLSID_AudioInfo},
      {"AudioFileInformation3", CLSID_AudioFileInformation3},
      {"AudioFormat", CLSID_AudioFormat},
      {"AudioFormatMP3", CLSID_AudioFormatMP3},
      {"AudioFormatAAC", CLSID_AudioFormatAAC},
      {"AudioFormatWMA", CLSID_AudioFormatWMA},
      {"ConversionEngine", CLSID_ConversionEngine},
  };
  // Any object serves as the site; an AudioInfo is the simplest to make.
  Ref<IUnknown> site;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, site.void_out()), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IObjectWithSite> object;
    ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectWithSite, object.void_out()),
              S_OK);
    Ref<IUnknown> got;
    EXPECT_EQ(object->GetSite(IID_IUnknown, got.void_out()), E_FAIL) << "no site yet";
    ASSERT_EQ(object->SetSite(site.get()), S_OK);
    ASSERT_EQ(object->GetSite(IID_IUnknown, got.void_out()), S_OK);
    EXPECT_EQ(got.get(), site.get());
    got.reset();
    EXPECT_EQ(object->SetSite(nullptr), S_OK);
    EXPECT_EQ(object->GetSite(IID_IUnknown, got.void_out()), E_FAIL);
  }
}

}  // namespace
}  // namespace velmora3::test
