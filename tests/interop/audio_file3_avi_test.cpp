// AVI files through AudioFile3, against ffmpeg: the first audio stream opens
// with ffprobe's figures, ReadFile hands out exactly the stream's bytes (as
// `ffmpeg -c copy -f data` takes them), and ReadFileSample decodes the stream
// to its length.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

TEST(AudioFile3Avi, PeerFilesOpenReadAndDecode) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  ComScope com;
  const std::string video = std::string(kFfmpeg) + "-f lavfi -i testsrc=d=1:s=96x64:r=10 -c:v mpeg4 ";
  const std::string sine = "-f lavfi -i sine=f=440:d=1:r=";
  struct Case {
    const char* name;
    std::string command;
    LONG tag;
  } const cases[] = {
      {"pcm16-video.avi", video + sine + "44100 -ac 2 -c:a pcm_s16le", 1},
      {"alaw-video.avi", video + sine + "8000 -c:a pcm_alaw", 6},
      {"msadpcm.avi", std::string(kFfmpeg) + sine + "22050 -c:a adpcm_ms", 2},
      {"mp3-video.avi", video + sine + "44100 -ac 2 -c:a libmp3lame -b:a 128k", 0x55},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(std::string("af3-avi-") + c.name, c.command);
    ASSERT_FALSE(path.empty());
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    Figures f = FiguresOf(file.get());
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    EXPECT_EQ(f.text.rfind("AVI: ", 0), 0u) << f.text;
    const std::string out = dir.File("stream.data");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -c copy -f data '" + out + "'"), 0);
    std::vector<std::uint8_t> expected = ReadAll(out);
    EXPECT_EQ(f.size, static_cast<LONGLONG>(expected.size()));
    EXPECT_EQ(ReadAllStored(file.get(), 30001), expected);
    // Decoded from the start: about one second of PCM.
    VARIANT to = I4(0), reached;
    VariantInit(&reached);
    ASSERT_EQ(file->SeekFile(to, 3, &reached), S_OK);
    const LONGLONG frames = DecodedFrames(file.get());
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(f.rate), f.rate * 0.06);
    file->CloseFile();
  }
}

}  // namespace
}  // namespace velmora3::test
