// AIFF, AIFF-C and AU files through AudioFile3, against the peers: files made
// by ffmpeg and sox open with ffprobe's figures and ReadFile hands out the PCM
// ffmpeg decodes from them (little-endian, 8-bit unsigned) or the packets it
// takes from them, and the coded kinds that the engine encodes into AIFF-C
// decode in ffmpeg. (Written PCM of each size: the round-trip table.)
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// What `ffmpeg -i path <options> out` writes to out.
std::vector<std::uint8_t> FfmpegBytes(const TempDir& dir, const std::string& path,
                                      const std::string& options) {
  const std::string out = dir.File("ffmpeg.out");
  if (RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a " + options + " '" + out + "'") != 0)
    return {};
  return ReadAll(out);
}

class AiffPeers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NewAudioFile(&file_), S_OK); }
  // Every stored byte, through ReadFile in blocks of an odd size.
  std::vector<std::uint8_t> ReadAllStored() { return test::ReadAllStored(file_.get(), 30001); }
  ComScope com_;
  Ref<IAudioFile3> file_;
};

TEST_F(AiffPeers, PeerFilesOpenThroughAudioFile3) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  const std::string sine = std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=0.5:r=";
  auto tone = [](const std::string& options) {
    return "sh -c 'sox -n -r 22050 -c 2 " + options + " \"$0\" synth 0.5 sine 440'";
  };
  const std::string pcm = "-f s16le -c:a pcm_s16le";
  struct Case {
    const char* name;
    std::string command;
    LONG tag;
    std::string expected;  // how ffmpeg gives what ReadFile must hand out
  } const cases[] = {
      {"ff-s16.aiff", sine + "44100 -ac 2 -c:a pcm_s16be", 1, pcm},
      {"ff-s24.aif", sine + "48000 -ac 2 -c:a pcm_s24be -f aiff", 1, "-f s24le -c:a pcm_s24le"},
      {"ff-s8.aif", sine + "8000 -c:a pcm_s8 -f aiff", 1, "-f u8 -c:a pcm_u8"},
      {"ff-alaw.aifc", sine + "8000 -c:a pcm_alaw -f aiff", 6, "-c copy -f data"},
      {"ff-ulaw.aifc", sine + "8000 -c:a pcm_mulaw -f aiff", 7, "-c copy -f data"},
      {"ff-ima4.aifc", sine + "22050 -ac 2 -c:a adpcm_ima_qt -f aiff", 0x0BC9, "-c copy -f data"},
      {"sox-s16.aiff", tone("-b 16"), 1, pcm},
      {"sox-s24.aiff", tone("-b 24"), 1, "-f s24le -c:a pcm_s24le"},
      {"sox-none.aifc", tone("-b 16"), 1, pcm},
      {"ff-s16.au", sine + "11025 -ac 2 -c:a pcm_s16be", 1, pcm},
      {"ff-ulaw.au", sine + "8000 -c:a pcm_mulaw", 7, "-c copy -f data"},
      {"sox-s16.au", tone("-b 16"), 1, pcm},
      {"sox-alaw.au", tone("-e a-law"), 6, "-c copy -f data"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(std::string("af3-aiff-") + c.name, c.command);
    if (path.empty()) {
      ADD_FAILURE() << "peer could not make " << c.name;
      continue;
    }
    Bstr name(path);
    ASSERT_EQ(file_->OpenFile(name.get()), S_OK) << LastErrorText();
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    if (c.tag == 1) {
      EXPECT_EQ(std::to_string(f.sample_size), FfprobeStream(path, "bits_per_sample"));
    }
    EXPECT_EQ(f.text.rfind("AIFC: ", 0), 0u) << f.text;
    std::vector<std::uint8_t> expected = FfmpegBytes(dir, path, c.expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(f.size, static_cast<LONGLONG>(expected.size()));
    EXPECT_EQ(ReadAllStored(), expected);
    file_->CloseFile();
  }
}

// A little-endian sowt or a float AIFF-C file is refused with the format
// error rather than read as something else.
TEST_F(AiffPeers, UnsupportedTypesFailToOpen) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string sine = std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=0.2:r=44100 -f aiff ";
  for (const char* codec : {"pcm_s16le", "pcm_f32be"}) {
    SCOPED_TRACE(codec);
    std::string path = PeerFile(std::string("af3-aiff-") + codec + ".aifc", sine + "-c:a " + codec);
    ASSERT_FALSE(path.empty());
    Bstr name(path);
    EXPECT_TRUE(FAILED(file_->OpenFile(name.get())));
    EXPECT_EQ(LastErrorText(), "File format error.");
    file_->CloseFile();
  }
}

// The coded AIFF-C kinds, encoded by the engine through CreateFile with
// conversion: ffmpeg reads the codec, its figures and a second of sound out
// of each without complaint, and the file opens again with its wave format.
TEST_F(AiffPeers, CompressedAifcOfTheEngineDecodesInFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  struct Case {
    LONG type;
    LONG channels;
    const char* codec;
    LONG tag;
  } const cases[] = {
      {0, 1, "pcm_alaw", 6},
      {1, 2, "pcm_mulaw", 7},
      {2, 1, "gsm", 0x31},
      {3, 2, "adpcm_ima_qt", 0x0BC9},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    ASSERT_EQ(file_->SetFormatCompressedAIFC(c.type, 8000, c.channels), S_OK);
    std::string path = dir.File(std::string(c.codec) + ".aifc");
    Bstr name(path);
    ASSERT_EQ(file_->CreateFile(name.get(), 1000), S_OK) << LastErrorText();
    Header h{1, static_cast<std::uint16_t>(c.channels), 8000, 16, 0};
    for (int i = 0; i < 10; ++i) {  // a second of a quiet tone
      std::vector<std::uint8_t> block = h.Bytes();
      for (int k = 0; k < 800 * c.channels; ++k) {
        auto v = static_cast<std::int16_t>(3000 * std::sin((i * 800 + k / c.channels) * 0.35));
        block.push_back(static_cast<std::uint8_t>(v));
        block.push_back(static_cast<std::uint8_t>(v >> 8));
      }
      Array a(block);
      ASSERT_EQ(file_->WriteFile(a.ptr()), S_OK) << LastErrorText();
    }
    EXPECT_EQ(file_->CloseFile(), S_OK);
    EXPECT_EQ(FfprobeStream(path, "codec_name"), c.codec);
    EXPECT_EQ(FfprobeStream(path, "sample_rate"), "8000");
    EXPECT_EQ(FfprobeStream(path, "channels"), std::to_string(c.channels));
    EXPECT_NEAR(std::stod(FfprobeStream(path, "duration")), 1.0, 0.05);
    std::string errors;
    EXPECT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(file_->OpenFile(name.get()), S_OK) << LastErrorText();
    EXPECT_EQ(FiguresOf(file_.get()).tag, c.tag);
    file_->CloseFile();
  }
}

}  // namespace
}  // namespace velmora3::test
