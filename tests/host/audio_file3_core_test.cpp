// AudioFile3 through the host API: construction, status, AudioInfo, error
// information, the setting properties and the additional parameters.
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"
#include "outside/conversion_engine.h"
#include "platform/registry.h"

namespace velmora3::test {
namespace {

// These tests drive one AudioFile3 object purely through its COM interface and check what it
// answers before any file has been opened successfully. The fixture makes a new object for each
// test, so a changed setting does not reach the next one. The member order matters: file_ is
// destroyed before com_, so the pointer is released while the COM scope still exists. The install
// test stands outside the fixture because it needs creation itself to fail, which SetUp would
// report as an error.
class AudioFile3Core : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NewAudioFile(&file_), S_OK); }
  ComScope com_;
  Ref<IAudioFile3> file_;
};

TEST_F(AudioFile3Core, StartsClosedWithDefaults) {
  // The -1 start values show up a getter that returns without writing its result.
  LONG status = -1, share = -1, read = -1, range = -1;
  file_->get_Status(&status);
  file_->get_FileShareMode(&share);
  file_->get_FileReadMode(&read);
  file_->get_VariantTypeRangeMode(&range);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(share, 0);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(range, 2);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.rate, 0);
  EXPECT_EQ(f.samples, 0);
}

TEST_F(AudioFile3Core, AudioInfoIsOneObjectThatOutlivesItsOwner) {
  Ref<IAudioInfo> a, b;
  ASSERT_EQ(file_->get_AudioInfo(a.out()), S_OK);
  ASSERT_EQ(file_->get_AudioInfo(b.out()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  // This drops the fixture's only pointer to the file; a and b still hold their own references, so
  // the info object must go on answering.
  file_.reset();
  LONG rate = -1;
  EXPECT_EQ(a->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 0);
}

TEST_F(AudioFile3Core, AnswersSupportErrorInfoForItsInterface) {
  Ref<ISupportErrorInfo> support;
  ASSERT_EQ(file_->QueryInterface(IID_ISupportErrorInfo, support.void_out()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioFile3), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioInfo), S_FALSE);
}

TEST_F(AudioFile3Core, FailureCarriesTheTablesMessageAndSource) {
  TempDir dir;
  Bstr name(dir.File("missing.raw"));
  EXPECT_EQ(file_->OpenFile(name.get()), static_cast<HRESULT>(0x80040303));
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so it is read once, straight
  // after the failing call, and released here.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  Bstr text, source;
  GUID guid{};
  info->GetDescription(text.out());
  info->GetSource(source.out());
  info->GetGUID(&guid);
  info->Release();
  // The table's message, then what the system said.
  EXPECT_EQ(text.utf8(), "File access error. (No such file or directory)");
  EXPECT_EQ(source.utf8(), "Velmora3.AudioFile3");
  EXPECT_TRUE(guid == IID_IAudioFile3);
  LONG status = -1;
  file_->get_Status(&status);
  EXPECT_EQ(status, 0);
}

TEST_F(AudioFile3Core, VariantTypeRangeModeIsLimitedAndShown) {
  struct Case {
    LONG put, stored;
  } cases[] = {{5, 2}, {0, 1}, {-7, 1}, {1, 1}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put);
    file_->put_VariantTypeRangeMode(c.put);
    LONG got = 0;
    file_->get_VariantTypeRangeMode(&got);
    EXPECT_EQ(got, c.stored);
  }
  file_->put_VariantTypeRangeMode(1);
  Ref<IAudioInfo> info;
  file_->get_AudioInfo(info.out());
  VARIANT v;
  VariantInit(&v);
  info->get_Samples(&v);
  EXPECT_EQ(v.vt, VT_I4);
}

TEST_F(AudioFile3Core, ChannelsMaskParameterIsAnI4) {
  Bstr key("ChannelsMask");
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(file_->GetAddParam(key.get(), &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  Bstr unknown("NoSuchKey");
  // The value 77 is a marker: an unknown key returns S_OK and must leave the caller's variant
  // alone.
  VARIANT untouched = I4(77);
  EXPECT_EQ(file_->GetAddParam(unknown.get(), &untouched), S_OK);
  EXPECT_EQ(untouched.lVal, 77);
  EXPECT_EQ(file_->SetAddParam(unknown.get(), I4(1)), S_OK);
}

TEST_F(AudioFile3Core, ClosedObjectReadsEmptyAndSeeksToZero) {
  Array a;
  EXPECT_EQ(file_->ReadFile(100, a.out()), S_OK);
  EXPECT_TRUE(a.bytes().empty());
  EXPECT_EQ(file_->ReadFileSample(100, a.out()), S_OK);
  EXPECT_TRUE(a.bytes().empty());
  VARIANT cur;
  VariantInit(&cur);
  EXPECT_EQ(file_->SeekFile(I4(1000), 3, &cur), S_OK);
  EXPECT_EQ(cur.vt, VT_I4);
  // llVal also covers the four bytes above the VT_I4 value, which FiguresOf relies on when it
  // reads llVal whatever the type.
  EXPECT_EQ(cur.llVal, 0);
  Array w(std::vector<std::uint8_t>(40, 0));
  EXPECT_EQ(file_->WriteFile(w.ptr()), S_OK);
  EXPECT_EQ(file_->CloseFile(), S_OK);
}

std::string EngineServerKey() {
  // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
  OLECHAR text[40];
  StringFromGUID2(CLSID_ConversionEngine, text, 40);
  return "CLSID\\" + U8(text) + "\\InprocServer32";
}

TEST(AudioFile3Install, MissingEngineIsControlNotInstalled) {
  ComScope com;
  const std::string key = EngineServerKey();
  ASSERT_EQ(platform::RegSetValue(key, "", "/nonexistent/libvelmora3engine-missing.so"), S_OK);
  Ref<IAudioFile3> file;
  HRESULT hr = NewAudioFile(&file);
  // The text is fetched before the registry cleanup, so that no later call can replace the error.
  std::string text = LastErrorText();
  // Cutting at the last backslash removes the whole CLSID key, not only its InprocServer32 child.
  platform::RegDeleteTree(key.substr(0, key.rfind('\\')));
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80040309));
  EXPECT_EQ(text, "Control not installed.");
  EXPECT_FALSE(file);
}

}  // namespace
}  // namespace velmora3::test
