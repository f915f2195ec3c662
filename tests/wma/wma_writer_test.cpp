/*
 * Encodes generated sine waves with the WMA writer and checks the files with ffprobe, ffmpeg and
 * the WMA reader, whose PCM must equal ffmpeg's. The writer takes over the opened file, accepts
 * blocks that each carry their own format, and must be finished before anything reads the result.
 * A second test lists settings that Open has to refuse.
 */
#include "wma/wma_writer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wma/wma_reader.h"
#include "wma_peer_files.h"

namespace velmora3::wma {
namespace {

// `seconds` of a 16-bit sine at `rate` Hz in `channels` channels.
std::vector<std::uint8_t> Sine(int rate, int channels, double seconds) {
  std::vector<std::uint8_t> pcm;
  const int frames = static_cast<int>(rate * seconds);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // Channel c carries 440 * (c + 1) Hz, so left and right differ in stereo (440 and 880 Hz).
      // The peak of 12000 stays well inside 16 bits.
      const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * (c + 1) * i / rate));
      pcm.push_back(static_cast<std::uint8_t>(v));
      pcm.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  return pcm;
}

WaveFormat Pcm16(int rate, int channels) {
  WaveFormat f;
  f.tag = kWaveTagPcm;
  f.channels = static_cast<std::uint16_t>(channels);
  f.samplesPerSec = static_cast<std::uint32_t>(rate);
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<std::uint16_t>(2 * channels);
  // For 44100 Hz stereo: 4 bytes per frame, 176400 bytes per second.
  f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
  return f;
}

TEST(WmaWriterTest, WrittenFilesAreWma2ThatFfmpegAndTheReaderDecode) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  // The third case feeds 44100 Hz mono into a 48000 Hz stereo file, so the writer has to convert
  // both the rate and the channel count.
  struct Case {
    int rate, channels, kbps;
    int input_rate, input_channels;  // the blocks' own format
  } cases[] = {{44100, 2, 128, 44100, 2}, {22050, 1, 32, 22050, 1}, {48000, 2, 192, 44100, 1}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string path = dir.File("out" + std::to_string(c.rate) + ".wma");
    auto file = std::make_unique<FileSource>();
    ASSERT_TRUE(file->Open(path, platform::kAccessCreate));
    CWmaWriter writer;
    ASSERT_TRUE(writer.Open(std::move(file), c.rate, c.channels, c.kbps));
    const std::vector<std::uint8_t> pcm = Sine(c.input_rate, c.input_channels, 1.0);
    // Blocks of odd sizes, as a host hands them.
    for (std::size_t at = 0; at < pcm.size(); at += 3002) {
      // 3002 bytes are 750.5 stereo frames, so blocks end in the middle of a frame and the writer
      // must carry the rest into the next call. The last block is whatever remains.
      const std::size_t n = std::min<std::size_t>(3002, pcm.size() - at);
      ASSERT_TRUE(writer.Write(Pcm16(c.input_rate, c.input_channels), pcm.data() + at, n));
    }
    // Samples are counted at the file's rate, not the input's: one second of 44100 Hz input must
    // count as 48000 in the third case.
    EXPECT_EQ(writer.figures().samples, c.rate);
    ASSERT_TRUE(writer.Finish());

    EXPECT_EQ(test::FfprobeStream(path, "codec_name"), "wmav2");
    EXPECT_EQ(test::FfprobeStream(path, "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(test::FfprobeStream(path, "channels"), std::to_string(c.channels));
    const std::vector<std::uint8_t> decoded = test::FfmpegDecode(path);
    // The encoder's delay and its last padded frame: within three frames of a second.
    EXPECT_NEAR(static_cast<double>(decoded.size()) / (2 * c.channels), c.rate, 3 * 2048);

    CWmaReader reader;
    auto in = std::make_unique<FileSource>();
    ASSERT_TRUE(in->Open(path, platform::kAccessRead));
    ASSERT_TRUE(reader.Open(std::move(in)));
    EXPECT_EQ(reader.figures().sampleRate, c.rate);
    EXPECT_EQ(reader.figures().channels, c.channels);
    EXPECT_EQ(reader.figures().bitrate, c.kbps);
    std::vector<std::uint8_t> back;
    // Asks for 4096 bytes more than ffmpeg produced, so a reader that delivers too much fails the
    // comparison instead of being cut off at the expected length.
    ASSERT_TRUE(reader.Read(static_cast<std::int64_t>(decoded.size()) + 4096, &back));
    EXPECT_EQ(back, decoded);
  }
}

TEST(WmaWriterTest, SettingsTheEncoderRefusesFailTheOpen) {
  // Each case differs in a single value from 44100 Hz, 2 channels, 128 kbps, which the test above
  // shows to be accepted, so the refusal can be pinned on that value.
  struct Case {
    int rate, channels, kbps;
  } cases[] = {{44100, 2, 16}, {44100, 3, 128}, {96000, 2, 128}, {0, 2, 128}, {44100, 0, 128}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.channels << " " << c.kbps);
    auto file = std::make_unique<FileSource>();
    ASSERT_TRUE(file->Open(dir.File("refused.wma"), platform::kAccessCreate));
    CWmaWriter writer;
    EXPECT_FALSE(writer.Open(std::move(file), c.rate, c.channels, c.kbps));
  }
}

}  // namespace
}  // namespace velmora3::wma
