// Windows Media through AudioFile3: the WMA component found beside the
// library, enabled by wmaFormatEnabled, reading ffmpeg's files. (Here and not
// among the host tests: loading the component maps FFmpeg's libraries, which
// those tests check stay unmapped.)
#include <algorithm>

#include <gtest/gtest.h>

#include "host/audio_file3_fixtures.h"
#include "support/test_support.h"

namespace velmora3::test {
namespace {

std::string MakeWma(const std::string& name, const std::string& codec, int rate, int channels) {
  return PeerFile(name, "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"sine=f=440:r=" + std::to_string(rate) +
                            ":d=1.2\" -ac " + std::to_string(channels) + " -c:a " + codec + " -b:a 64k");
}

std::vector<std::uint8_t> Ffmpeg16(const std::string& path) {
  TempDir dir;
  const std::string out = dir.File("d.raw");
  if (RunCommand("ffmpeg -hide_banner -loglevel error -y -i '" + path + "' -f s16le '" + out + "'") != 0) return {};
  return ReadAll(out);
}

std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t>& b) {
  if (b.size() < 18) return {};
  const std::size_t header = 18u + (b[16] | (b[17] << 8));
  return b.size() > header ? std::vector<std::uint8_t>(b.begin() + static_cast<long>(header), b.end())
                           : std::vector<std::uint8_t>();
}

TEST(AudioFile3Wma, PeerFilesOpenDecodeAndSeekLikeFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  struct Case {
    const char* name;
    const char* codec;
    int rate, channels;
  } cases[] = {{"host_wma1.wma", "wmav1", 44100, 2}, {"host_wma2.wma", "wmav2", 32000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeWma(c.name, c.codec, c.rate, c.channels);
    ASSERT_FALSE(path.empty());
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(file->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    VARIANT_BOOL enabled = 0;
    file->get_wmaFormatEnabled(&enabled);
    ASSERT_EQ(enabled, VARIANT_TRUE);
    // Put false lets the component go; put true takes a new one.
    file->put_wmaFormatEnabled(VARIANT_FALSE);
    file->get_wmaFormatEnabled(&enabled);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    ASSERT_EQ(file->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const Figures f = FiguresOf(file.get());
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    EXPECT_NEAR(f.duration, std::stod(FfprobeStream(path, "duration")) * 1000, 1.0);
    EXPECT_EQ(f.tag, std::string(c.codec) == "wmav1" ? 0x160 : 0x161);
    EXPECT_EQ(f.text.rfind("WMA: ", 0), 0u) << f.text;

    const std::vector<std::uint8_t> expected = Ffmpeg16(path);
    ASSERT_FALSE(expected.empty());
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 1000; ++i) {
      Array a;
      ASSERT_EQ(file->ReadFileSample(3000, a.out()), S_OK);
      const std::vector<std::uint8_t> p = Payload(a.bytes());
      if (p.empty()) break;
      got.insert(got.end(), p.begin(), p.end());
    }
    EXPECT_EQ(got, expected);

    // A seek by milliseconds lands on ffmpeg's sample at that time.
    VARIANT reached;
    VariantInit(&reached);
    ASSERT_EQ(file->SeekFileToMs(I4(500), 3, &reached), S_OK);
    Array a;
    ASSERT_EQ(file->ReadFileSample(100, a.out()), S_OK);
    const std::size_t frame = 2u * c.channels;
    const std::size_t at = static_cast<std::size_t>(c.rate / 2) * frame;
    const std::vector<std::uint8_t> p = Payload(a.bytes());
    ASSERT_EQ(p.size(), 100 * frame);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), expected.begin() + static_cast<long>(at)))
        << "reached " << reached.lVal << " found at "
        << (std::search(expected.begin(), expected.end(), p.begin(), p.end()) - expected.begin()) << " want " << at;
    file->CloseFile();
  }
}

TEST(AudioFile3Wma, WithoutTheComponentWindowsMediaIsRefusedNotReadAsRaw) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  const std::string path = MakeWma("host_wma2.wma", "wmav2", 32000, 1);
  ASSERT_FALSE(path.empty());
  Ref<IAudioFile3> file;
  ASSERT_EQ(NewAudioFile(&file), S_OK);
  Bstr name(path);
  EXPECT_TRUE(FAILED(file->OpenFile(name.get())));
  EXPECT_EQ(LastErrorText(), "Audio format unsupported.");
}

}  // namespace
}  // namespace velmora3::test
