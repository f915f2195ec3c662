// AVI files made by ffmpeg, with and without a video stream, read by
// CAviAudioFile: the format has ffprobe's rate, channels and tag, and the
// stream's bytes, read in odd-sized blocks or after a seek, are exactly what
// ffmpeg copies out of the audio stream.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "containers/avi_audio_file.h"
#include "support/container_fixtures.h"
#include "support/test_support.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

TEST(AviPeers, FfmpegFilesGiveTheirAudioStreamBytes) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string video = std::string(kFfmpeg) + "-f lavfi -i testsrc=s=64x48:r=25:d=1 -c:v mjpeg ";
  const std::string audio_only = std::string(kFfmpeg);
  const std::string sine = "-f lavfi -i sine=f=440:d=1:r=";
  struct Case {
    const char* name;
    std::string command;
    std::uint16_t tag;
  } const cases[] = {
      {"video-s16.avi", video + sine + "44100 -ac 2 -c:a pcm_s16le", 1},
      {"video-u8.avi", video + sine + "22050 -c:a pcm_u8", 1},
      {"video-alaw.avi", video + sine + "8000 -c:a pcm_alaw", 6},
      {"video-msadpcm.avi", video + sine + "22050 -ac 2 -c:a adpcm_ms", 2},
      {"video-mp3.avi", video + sine + "44100 -c:a libmp3lame -b:a 64k", 0x55},
      {"audio-s16.avi", audio_only + sine + "48000 -ac 2 -c:a pcm_s16le", 1},
      {"audio-ima.avi", audio_only + sine + "11025 -c:a adpcm_ima_wav", 0x11},
      // More than two channels, and 24 bits: the extensible record, which
      // ffprobe names by its sub-format.
      {"audio-6ch.avi", audio_only + sine + "44100 -ac 6 -c:a pcm_s16le", 0xFFFE},
      {"audio-s24.avi", audio_only + sine + "44100 -c:a pcm_s24le", 0xFFFE},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(std::string("avi-") + c.name, c.command);
    if (path.empty()) {
      ADD_FAILURE() << "peer could not make " << c.name;
      continue;
    }
    const std::string copy = dir.File("audio.data");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -c copy -f data '" + copy + "'"), 0);
    const std::vector<std::uint8_t> expected = ReadAll(copy);
    ASSERT_FALSE(expected.empty());

    CAviAudioFile avi;
    ASSERT_TRUE(avi.Open(path, kOpenRead, 0x20));
    const WaveFormat& f = avi.format();
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(std::to_string(f.samplesPerSec), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%04x", f.EffectiveTag());
    EXPECT_EQ(tag, FfprobeStream(path, "codec_tag"));
    EXPECT_EQ(avi.data_size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(ReadEverything(avi, 3001), expected);

    // Halfway, on a unit: the bytes from there.
    const std::int64_t middle = avi.data_size() / 2 / avi.read_unit() * avi.read_unit();
    ASSERT_EQ(avi.Seek(middle, kSeekData), middle);
    std::vector<std::uint8_t> tail = ReadEverything(avi, 4096);
    EXPECT_EQ(tail, std::vector<std::uint8_t>(expected.begin() + middle, expected.end()));
    EXPECT_EQ(avi.Seek(avi.data_size(), kSeekData), 0);  // the end holds no byte
  }
}

}  // namespace
}  // namespace velmora3::test
