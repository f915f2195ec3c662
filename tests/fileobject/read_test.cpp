// ReadFileSample's loop over a carrier that stops short of the size it
// announced, watched through the recording engine.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "fileobject/audio_file3.h"
#include "fileobject/fake_engine.h"
#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

TEST(ReadFileSample, EndsWhenTheCarrierStopsShortOfItsSize) {
  ComScope com;
  FakeEngineScope fake;
  TempDir dir;
  Ref<IAudioFile3> file;
  ASSERT_EQ(CreateAudioFile3Object(nullptr, IID_IAudioFile3, file.void_out(), nullptr), S_OK);
  // Raw GSM 6.10: its format has two extra bytes, so a read that brings no
  // data still returns 20 bytes.
  file->SetFormatCompressedRAW(3, 8000, 1);
  std::string path = dir.File("speech.raw");
  WriteAll(path, PcmBytes(6500));
  Bstr name(path);
  ASSERT_EQ(file->OpenFile(name.get()), S_OK);
  EXPECT_EQ(FiguresOf(file.get()).tag, 0x31);
  EXPECT_EQ(FiguresOf(file.get()).sample_size, 16);  // delivered as 16-bit PCM
  std::filesystem::resize_file(path, 0);  // the file shrinks under the reader
  fake.log.calls.clear();
  Array a;
  ASSERT_EQ(file->ReadFileSample(1000, a.out()), S_OK);
  EXPECT_LE(fake.log.Matching("Convert").size(), 3u);
  std::vector<std::uint8_t> b = a.bytes();
  ASSERT_GE(b.size(), 20u);
  EXPECT_EQ(b.size(), 20u);
}

}  // namespace
}  // namespace velmora3::test
