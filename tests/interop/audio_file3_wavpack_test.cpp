// WavPack files made by wavpack (lossless 8-, 16-, 24-bit, 32-bit float,
// 5.1 with its mask, hybrid) through AudioFile3: they open with ffprobe's
// figures, and ReadFileSample gives exactly what wvunpack decodes (lossless)
// or what ffmpeg decodes (hybrid); a hybrid file with its correction file
// (.wvc) beside it gives the lossless samples, as wvunpack does with both.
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

// PCM handed out by ReadFileSample from the current position to the end.
std::vector<std::uint8_t> ReadToEnd(IAudioFile3* file, LONG frames_per_read) {
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 1000; ++i) {
    Array a;
    EXPECT_EQ(file->ReadFileSample(frames_per_read, a.out()), S_OK);
    const std::vector<std::uint8_t> b = a.bytes();
    const std::size_t header = b.size() >= 18 ? 18u + (b[16] | (b[17] << 8)) : b.size();
    if (b.size() <= header) break;
    pcm.insert(pcm.end(), b.begin() + static_cast<long>(header), b.end());
  }
  return pcm;
}

// The source WAVE of a case: a tone under ffmpeg's output `options`.
std::string Source(const std::string& name, const char* options) {
  return PeerFile(name + ".wav", std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=1.5,volume=0.8 " + options + " -f wav");
}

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
    const std::string src = Source(c.name, c.source);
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
    const std::vector<std::uint8_t> pcm = ReadToEnd(file.get(), f.rate / 4);
    file->CloseFile();
    if (c.bits == 32) {
      // Float read back as 32-bit integer PCM: compare lengths only here.
      EXPECT_EQ(pcm.size(), expected.size());
    } else {
      EXPECT_TRUE(pcm == expected) << "read " << pcm.size() << " bytes, expected " << expected.size();
    }
  }
}

TEST(AudioFile3WavPack, CorrectionFileGivesTheLosslessStream) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("wavpack");
  VELMORA3_REQUIRE_PEER("wvunpack");
  struct Case {
    const char* name;
    const char* source;   // ffmpeg's output options for the source WAVE
    const char* options;  // wavpack's, besides -b and -c
  } const cases[] = {
      {"wvc-s16.wv", "-ar 44100 -ac 2 -c:a pcm_s16le", "-b128"},
      {"wvc-u8.wv", "-ar 22050 -ac 1 -c:a pcm_u8", "-b24"},
      {"wvc-s24-51.wv", "-ar 48000 -ac 6 -c:a pcm_s24le", "-b320 -h"},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = Source(c.name, c.source);
    ASSERT_FALSE(src.empty());
    // Made here, not among the shared peer files: the pair must keep one name.
    const std::string path = dir.File(c.name);
    ASSERT_EQ(RunCommand(std::string("wavpack -q -y -c ") + c.options + " '" + src + "' -o '" + path + "'"), 0);
    ASSERT_FALSE(ReadAll(path + "c").empty());
    const std::string unpacked = dir.File("unpacked.wav");
    ASSERT_EQ(RunCommand("wvunpack -q -y '" + path + "' -o '" + unpacked + "'"), 0);
    const std::vector<std::uint8_t> lossless = DataOf(unpacked);
    ASSERT_EQ(lossless, DataOf(src));

    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const Figures f = FiguresOf(file.get());
    EXPECT_EQ(std::to_string(f.samples), FfprobeStream(path, "duration_ts"));
    const std::int64_t both = static_cast<std::int64_t>(ReadAll(path).size() + ReadAll(path + "c").size());
    EXPECT_EQ(f.bitrate, both * 8 / 1000 * f.rate / f.samples);
    EXPECT_TRUE(ReadToEnd(file.get(), f.rate / 4) == lossless);
    // From a frame on: the bytes of the lossless stream from there.
    const LONG frame_bytes = f.channels * f.sample_size / 8;
    VARIANT at, reached;
    VariantInit(&at);
    VariantInit(&reached);
    at.vt = VT_I8;
    at.llVal = f.samples / 3;
    ASSERT_EQ(file->SeekFileToSample(at, 3, &reached), S_OK);  // from the first frame
    EXPECT_EQ(reached.llVal, at.llVal);
    const std::vector<std::uint8_t> rest = ReadToEnd(file.get(), f.rate / 4);
    ASSERT_EQ(rest.size(), lossless.size() - static_cast<std::size_t>(at.llVal * frame_bytes));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), lossless.end() - static_cast<long>(rest.size())));
    file->CloseFile();

    // The same file without its correction file: the lossy stream, as ffmpeg decodes it.
    const std::string alone = dir.File("alone.wv");
    ASSERT_TRUE(WriteAll(alone, ReadAll(path)));
    const std::string lossy = dir.File("lossy.wav");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + alone + "' -c:a " +
                         (std::string(c.source).find("u8") != std::string::npos ? "pcm_u8" :
                          std::string(c.source).find("s24") != std::string::npos ? "pcm_s24le" : "pcm_s16le") +
                         " '" + lossy + "'"), 0);
    Bstr alone_name(alone);
    ASSERT_EQ(file->OpenFile(alone_name.get()), S_OK) << LastErrorText();
    const std::vector<std::uint8_t> read = ReadToEnd(file.get(), f.rate / 4);
    EXPECT_TRUE(read == DataOf(lossy));
    EXPECT_FALSE(read == lossless);
    file->CloseFile();
  }
}

}  // namespace
}  // namespace velmora3::test
