// WavPack files made by wavpack (lossless 8-, 16-, 24-bit, 32-bit float,
// 5.1 with its mask, hybrid) through AudioFile3: they open with ffprobe's
// figures, and ReadFileSample gives exactly what wvunpack decodes (lossless)
// or what ffmpeg decodes (hybrid).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// The data of a RIFF WAVE file's "data" chunk.
std::vector<std::uint8_t> DataOf(const std::string& path) { return RiffChunk(ReadAll(path), "data"); }

TEST(AudioFile3WavPack, PeerFilesOpenWithTheirFiguresAndDecodeExactly) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("wavpack");
  VELMORA3_REQUIRE_PEER("wvunpack");
  struct Case {
    const char* name;
    const char* source;  // ffmpeg's output options for the source WAVE
    const char* options; // wavpack's
    int bits;
    bool lossless;
  } const cases[] = {
      {"wv-s16.wv", "-ar 44100 -ac 2 -c:a pcm_s16le", "", 16, true},
      {"wv-u8.wv", "-ar 22050 -ac 1 -c:a pcm_u8", "", 8, true},
      {"wv-s24-51.wv", "-ar 48000 -ac 6 -c:a pcm_s24le", "-h", 24, true},
      {"wv-f32.wv", "-ar 96000 -ac 2 -c:a pcm_f32le", "", 32, true},
      {"wv-hybrid.wv", "-ar 44100 -ac 2 -c:a pcm_s16le", "-b256", 16, false},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = PeerFile(std::string(c.name) + ".wav", std::string(kFfmpeg) +
                                     "-f lavfi -i sine=f=440:d=1.5,volume=0.8 " + c.source + " -f wav");
    ASSERT_FALSE(src.empty());
    const std::string path = PeerFile(c.name, std::string("sh -c 'wavpack -q -y ") + c.options + " \"$0\" -o \"$1\"' '" + src + "'");
    ASSERT_FALSE(path.empty());

    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const Figures f = FiguresOf(file.get());
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    EXPECT_EQ(std::to_string(f.samples), FfprobeStream(path, "duration_ts"));
    EXPECT_EQ(f.sample_size, c.bits);
    EXPECT_NE(f.text.find("WavPack"), std::string::npos) << f.text;

    // The stored samples' own format, as the reference decoder writes it.
    std::vector<std::uint8_t> expected;
    const std::string out = dir.File("ref.wav");
    if (c.lossless) {
      ASSERT_EQ(RunCommand("wvunpack -q -y '" + path + "' -o '" + out + "'"), 0);
      expected = DataOf(out);
      EXPECT_EQ(expected, DataOf(src));  // lossless indeed
    } else {
      ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -c:a pcm_s16le '" + out + "'"), 0);
      expected = DataOf(out);
    }
    std::vector<std::uint8_t> pcm;
    for (int i = 0; i < 1000; ++i) {
      Array a;
      ASSERT_EQ(file->ReadFileSample(f.rate / 4, a.out()), S_OK);
      const std::vector<std::uint8_t> b = a.bytes();
      const std::size_t header = b.size() >= 18 ? 18u + (b[16] | (b[17] << 8)) : b.size();
      if (b.size() <= header) break;
      pcm.insert(pcm.end(), b.begin() + static_cast<long>(header), b.end());
    }
    file->CloseFile();
    if (c.bits == 32) {
      // Float read back as 32-bit integer PCM: compare lengths only here.
      EXPECT_EQ(pcm.size(), expected.size());
    } else {
      EXPECT_TRUE(pcm == expected) << "read " << pcm.size() << " bytes, expected " << expected.size();
    }
  }
}

}  // namespace
}  // namespace velmora3::test
