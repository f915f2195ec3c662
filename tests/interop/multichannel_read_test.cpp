// Multichannel reads: when the audio array keeps the source's channel count,
// ReadFileSample hands out every channel unchanged and in its place, whatever
// the sample format and the speaker mask; ffmpeg's decode of the same file is
// the reference.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "interop/read_fixtures.h"

namespace velmora3::test {
namespace {

// Channel i carries its own tone at its own level, so a moved or mixed
// channel shows.
std::string Tones(int channels, int rate) {
  std::string e;
  for (int i = 1; i <= channels; ++i) {
    if (i > 1) e += "|";
    e += "0.09*" + std::to_string(i) + "*sin(2*PI*" + std::to_string(150 * i) + "*t)";
  }
  return std::string(kFfmpeg) + "-f lavfi -i 'aevalsrc=" + e + ":d=0.3:s=" + std::to_string(rate) + "'";
}

void ExpectSame(const Read& ours, const std::vector<std::int16_t>& peer, int channels, int tolerance) {
  ASSERT_EQ(ours.hr, S_OK) << LastErrorText();
  EXPECT_EQ(ours.channels, channels);
  ASSERT_EQ(ours.samples.size(), peer.size());
  int worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < peer.size(); ++i) {
    int d = std::abs(ours.samples[i] - peer[i]);
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, tolerance) << "channel " << at % channels << ", frame " << at / channels;
}

TEST(MultichannelRead, EveryChannelCountAndSampleFormatPassesThrough) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  TempDir dir;
  struct Kind {
    const char* name;
    const char* codec;
    const char* ext;
    int tolerance;  // float sources round to 16 bits
  } const kinds[] = {
      {"flac", "flac -sample_fmt s16", "flac", 0}, {"u8", "pcm_u8", "wav", 0},
      {"s16", "pcm_s16le", "wav", 0},              {"s24", "pcm_s24le", "wav", 0},
      {"s32", "pcm_s32le", "wav", 0},              {"f32", "pcm_f32le", "wav", 1},
      {"f64", "pcm_f64le", "wav", 1},
  };
  for (int channels = 1; channels <= 8; ++channels) {
    for (const Kind& k : kinds) {
      const std::string name = "mc-" + std::to_string(channels) + "ch-" + k.name + "." + k.ext;
      SCOPED_TRACE(name);
      std::string path = PeerFile(name, Tones(channels, 44100) + " -c:a " + k.codec);
      ASSERT_FALSE(path.empty());
      ExpectSame(ReadAs(path, 16), FfmpegS16(path, dir), channels, k.tolerance);
    }
  }
}

TEST(MultichannelRead, AMaskTheConversionCannotPlacePassesThrough) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  TempDir dir;
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t mask;
  } const cases[] = {
      {"fewer speakers than channels", 3, 0x3},
      {"more speakers than channels", 2, 0x3F},
      {"reserved speaker bits", 3, 0x80000003},
      {"no speaker named", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFile w;
    w.header.channels = c.channels;
    w.header.bits = 24;
    w.header.mask = c.mask;
    w.data = PcmBytes(std::size_t{3} * c.channels * 4000, c.channels);
    if (!c.mask) w.header.tag = 1;
    const std::string path = dir.File("mask.wav");
    ASSERT_TRUE(WriteAll(path, w.Bytes()));
    // ffmpeg keeps the stored order as well: the 24-bit samples' top 16 bits.
    ExpectSame(ReadAs(path, 16), FfmpegS16(path, dir), c.channels, 0);
  }
}

// Decoded PCM is the plain record (tag 1, no extra bytes) for one or two
// channels of 8 or 16 bits, the extensible one otherwise, as a PCM WAVE
// file's own record would be.
TEST(MultichannelRead, DecodedPcmIsPlainWhereThatSaysEverything) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  struct Case {
    const char* name;
    std::string make;
    int bits;  // of the audio array; 0 the file's
    int tag;
    int extra;
  } const cases[] = {
      {"pcm-mono.mp3", Tones(1, 44100) + " -c:a libmp3lame", 0, 1, 0},
      {"pcm-stereo.mp3", Tones(2, 44100) + " -c:a libmp3lame", 0, 1, 0},
      {"mc-2ch-flac.flac", Tones(2, 44100) + " -c:a flac -sample_fmt s16", 0, 1, 0},
      {"mc-2ch-flac.flac", Tones(2, 44100) + " -c:a flac -sample_fmt s16", 8, 1, 0},
      {"pcm-stereo-24.flac", Tones(2, 44100) + " -c:a flac -sample_fmt s32", 0, 0xFFFE, 22},
      {"mc-3ch-flac.flac", Tones(3, 44100) + " -c:a flac -sample_fmt s16", 0, 0xFFFE, 22},
      {"mc-2ch-s16.wav", Tones(2, 44100) + " -c:a pcm_s16le", 24, 0xFFFE, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.bits) + " bits");
    std::string path = PeerFile(c.name, c.make);
    ASSERT_FALSE(path.empty());
    Read r = ReadAs(path, c.bits);
    ASSERT_EQ(r.hr, S_OK) << LastErrorText();
    ASSERT_FALSE(r.samples.empty());
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.extra, c.extra);
  }
}

}  // namespace
}  // namespace velmora3::test
