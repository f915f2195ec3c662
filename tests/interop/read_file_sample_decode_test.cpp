// Reading a whole file with ReadFileSample gives the PCM that ffmpeg decodes
// from the same file: the same number of frames within one codec frame, and
// the samples aligned and equal within a small tolerance (exactly equal for
// the lossless and G.711 kinds, and for WMA in WAVE, which both decode with
// libavcodec).
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// All the PCM ReadFileSample hands out, and the channel count of its header.
std::vector<std::int16_t> ReadAllPcm(IAudioFile3* file, int* channels) {
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 100000; ++i) {
    Array a;
    if (FAILED(file->ReadFileSample(16384, a.out()))) break;
    std::vector<std::uint8_t> b = a.bytes();
    if (b.size() < 18) break;
    *channels = b[2] | (b[3] << 8);
    std::size_t header = 18u + (b[16] | (b[17] << 8));
    if (b.size() <= header) break;
    pcm.insert(pcm.end(), b.begin() + static_cast<long>(header), b.end());
  }
  return Int16Samples(pcm);
}

// Mean absolute difference per sample at the best lag (in frames) within
// +-maxLag, and that lag.
double BestMeanDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                          int channels, int maxLag, int* lag) {
  double best = 1e30;
  for (int l = -maxLag; l <= maxLag; ++l) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); i += 7) {
      long j = static_cast<long>(i) + static_cast<long>(l) * channels;
      if (j < 0 || j >= static_cast<long>(b.size())) continue;
      sum += std::abs(a[i] - b[static_cast<std::size_t>(j)]);
      ++n;
    }
    if (n > 1000 && sum / n < best) {
      best = sum / n;
      *lag = l;
    }
  }
  return best;
}

TEST(ReadFileSampleDecode, WholeFilesMatchFfmpegsDecode) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  const std::string src = std::string(kFfmpeg) +
                          "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t)|0.3*sin(2*PI*660*t):d=2.5:s=";
  struct Case {
    const char* name;
    std::string command;
    int frame;        // samples per codec frame: the allowed difference in length
    double maxMean;   // mean absolute difference allowed (16-bit units)
  } const cases[] = {
      {"dec-cbr.mp3", src + "44100' -c:a libmp3lame -b:a 128k", 1152, 2},
      {"dec-vbr.mp3", src + "44100' -c:a libmp3lame -q:a 2", 1152, 2},
      {"dec-layer2.mp2", src + "48000' -c:a mp2 -b:a 192k", 1152, 2},
      {"dec-adts.aac", src + "44100' -c:a aac -b:a 128k -f adts", 1024, 2},
      {"dec-stereo.ac3", src + "48000' -c:a ac3 -b:a 192k", 1536, 2},
      {"dec-stereo.dts", src + "48000' -strict -2 -c:a dca -b:a 768k", 512, 2},
      {"dec-vorbis.ogg", src + "44100' -c:a libvorbis -q:a 4", 1024, 2},
      {"dec-lossless.flac", src + "44100' -c:a flac", 0, 0},
      {"dec-msadpcm.wav", src + "22050' -c:a adpcm_ms", 1024, 1},
      {"dec-ima.wav", src + "22050' -c:a adpcm_ima_wav", 1024, 1},
      {"dec-g726.wav", src + "8000' -ac 1 -c:a g726 -b:a 32k", 1024, 1},
      {"dec-gsm.wav", src + "8000' -ac 1 -c:a libgsm_ms", 320, 1},
      {"dec-alaw.wav", src + "8000' -c:a pcm_alaw", 0, 0},
      {"dec-ulaw.wav", src + "8000' -c:a pcm_mulaw", 0, 0},
      {"dec-wma1.wav", src + "44100' -c:a wmav1 -b:a 128k", 0, 0},
      {"dec-wma2.wav", src + "32000' -ac 1 -c:a wmav2 -b:a 48k", 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(c.name, c.command);
    if (path.empty()) {
      ADD_FAILURE() << "ffmpeg could not make " << c.name;
      continue;
    }
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    Figures f = FiguresOf(file.get());
    // 16-bit PCM whatever the stored sample size (a FLAC file from ffmpeg's
    // float source is 24-bit); rate and channels stay the file's.
    Bstr enabled("AudioArrayEnabled"), size("AudioArraySampleSize");
    ASSERT_EQ(file->SetAddParam(enabled.get(), I4(1)), S_OK);
    ASSERT_EQ(file->SetAddParam(size.get(), I4(16)), S_OK);
    int channels = 0;
    std::vector<std::int16_t> ours = ReadAllPcm(file.get(), &channels);
    file->CloseFile();
    ASSERT_GT(channels, 0);
    const std::string raw = dir.File("ffmpeg.raw");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s16le -ac " + std::to_string(channels) +
                         " -ar " + std::to_string(f.rate) + " '" + raw + "'"),
              0);
    std::vector<std::int16_t> peer = Int16Samples(ReadAll(raw));
    const long oursFrames = static_cast<long>(ours.size()) / channels;
    const long peerFrames = static_cast<long>(peer.size()) / channels;
    EXPECT_LE(std::labs(oursFrames - peerFrames), c.frame) << oursFrames << " vs " << peerFrames;
    if (c.maxMean == 0) {
      EXPECT_TRUE(ours == peer) << "expected a bit-exact decode";
    } else {
      int lag = 0;
      double mean = BestMeanDifference(ours, peer, channels, 64, &lag);
      EXPECT_LE(mean, c.maxMean) << "at lag " << lag;
      EXPECT_EQ(lag, 0) << "samples aligned";
    }
  }
}

}  // namespace
}  // namespace velmora3::test
