// The compression-manager size queries: block arithmetic of the known codecs,
// checked against what ffmpeg decodes from files it made.
#include "platform/acm.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/byte_reader.h"
#include "support/test_support.h"

namespace velmora3::platform {
namespace {

// The rate is fixed because the sizes of a block should not depend on it; the ffmpeg test below
// uses this helper for 11025 and 22050 Hz files too.
WaveFormat Fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint16_t align) {
  WaveFormat f;
  f.tag = tag;
  f.channels = channels;
  f.samplesPerSec = 8000;
  f.bitsPerSample = bits;
  f.blockAlign = align;
  return f;
}

TEST(AcmTest, BlocksOfTheKnownCodecs) {
  struct Case {
    const char* name;
    WaveFormat format;
    // One block in bytes and the frames it decodes to. IMA mono 256: a 4-byte header holds the
    // first sample, and 252 bytes of 4-bit codes give 504 more, so 505. MS ADPCM mono 256: a
    // 7-byte header holds two samples, 249 bytes give 498, so 500. The G.72x rows expect the
    // smallest group of 8 codes rather than blockAlign: 5 bits times 8 is 5 bytes, though the
    // alignment is 20.
    std::int64_t bytes, frames;  // 0, 0: no codec
  } cases[] = {
      {"ima mono 256", Fmt(0x11, 1, 4, 256), 256, 505},
      {"ima stereo 1024", Fmt(0x11, 2, 4, 1024), 1024, 1017},
      {"ima stereo 2048", Fmt(0x11, 2, 4, 2048), 2048, 2041},
      {"ima 3-bit mono 256", Fmt(0x11, 1, 3, 256), 256, 673},
      {"ms adpcm mono 256", Fmt(0x02, 1, 4, 256), 256, 500},
      {"ms adpcm stereo 1024", Fmt(0x02, 2, 4, 1024), 1024, 1012},
      {"ms adpcm stereo 2048", Fmt(0x02, 2, 4, 2048), 2048, 2036},
      {"gsm", Fmt(0x31, 1, 0, 65), 65, 320},
      {"a-law stereo", Fmt(0x06, 2, 8, 2), 2, 1},
      {"u-law mono", Fmt(0x07, 1, 8, 1), 1, 1},
      {"g.721", Fmt(0x40, 1, 4, 4), 4, 8},
      {"g.723 3-bit", Fmt(0x14, 1, 3, 12), 3, 8},
      {"g.726 2-bit", Fmt(0x64, 1, 2, 8), 2, 8},
      {"g.726 5-bit", Fmt(0x64, 1, 5, 20), 5, 8},
      {"mp3", Fmt(0x55, 2, 0, 1), 0, 0},
      {"pcm", Fmt(0x01, 2, 16, 4), 0, 0},
      {"ima block smaller than its headers", Fmt(0x11, 2, 4, 8), 0, 0},
      {"ima no channels", Fmt(0x11, 0, 4, 256), 0, 0},
      {"ms adpcm three channels", Fmt(0x02, 3, 4, 1536), 0, 0},
      {"gsm other block", Fmt(0x31, 1, 0, 64), 0, 0},
      {"g.726 7-bit", Fmt(0x64, 1, 7, 28), 0, 0},
      {"a-law 16-bit", Fmt(0x06, 1, 16, 2), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AcmBlock b;
    const bool known = AcmBlockOf(c.format, &b);
    EXPECT_EQ(known, c.bytes != 0);
    if (known) {
      EXPECT_EQ(b.bytes, c.bytes);
      EXPECT_EQ(b.frames, c.frames);
    } else {
      // An unknown format must give -1 and not 0, because 0 is the valid answer for an empty
      // stream.
      EXPECT_EQ(AcmSamplesToBytes(c.format, 100), -1);
      EXPECT_EQ(AcmBytesToSamples(c.format, 100), -1);
    }
  }
}

TEST(AcmTest, CountsRoundToWholeBlocks) {
  // Frames to bytes rounds up, as a started block is stored whole: 4410 frames need 9 blocks, 2304
  // bytes. Bytes to frames rounds down, as a partial block decodes to nothing: 2305 bytes still
  // hold 9 blocks, 4545 frames.
  const WaveFormat ima = Fmt(0x11, 1, 4, 256);  // 505 frames a block
  struct Case {
    std::int64_t frames, bytes;
  } toBytes[] = {{0, 0}, {1, 256}, {505, 256}, {506, 512}, {4410, 2304}};
  for (const auto& c : toBytes) EXPECT_EQ(AcmSamplesToBytes(ima, c.frames), c.bytes) << c.frames;
  struct Back {
    std::int64_t bytes, frames;
  } toFrames[] = {{0, 0}, {255, 0}, {256, 505}, {2304, 4545}, {2305, 4545}};
  for (const auto& c : toFrames) EXPECT_EQ(AcmBytesToSamples(ima, c.bytes), c.frames) << c.bytes;
  EXPECT_EQ(AcmSamplesToBytes(ima, -1), -1);
  EXPECT_EQ(AcmBytesToSamples(ima, -1), -1);
  EXPECT_EQ(AcmSamplesToBytes(Fmt(0x06, 2, 8, 2), std::numeric_limits<std::int64_t>::max()), -1);  // overflows
}

// For files ffmpeg writes (whole blocks), the frames the blocks decode to are
// the frames ffmpeg decodes.
TEST(AcmTest, BlockFramesAreWhatFfmpegDecodes) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  using velmora3::test::RunCommand;
  struct Case {
    const char* name;
    const char* codec;
    std::uint16_t tag;
    int channels;
    // Together with the length of 1.7 seconds this makes the sound end inside a block: at 8000 Hz
    // it has 13600 samples, which is 42.5 GSM blocks of 320.
    int rate;
  } cases[] = {{"acm_ima.wav", "adpcm_ima_wav", 0x11, 2, 22050},
               {"acm_ms.wav", "adpcm_ms", 0x02, 1, 11025},
               {"acm_gsm.wav", "libgsm_ms", 0x31, 1, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = velmora3::test::PeerFile(
        c.name, "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=f=500:d=1.7:r=" +
                    std::to_string(c.rate) + "' -ac " + std::to_string(c.channels) + " -c:a " + c.codec +
                    " -f wav");
    ASSERT_FALSE(path.empty());
    // The block alignment of the "fmt " chunk and the size of "data".
    const std::vector<std::uint8_t> file = velmora3::test::ReadAll(path);
    ByteReader r(file);
    r.Skip(12);
    std::uint16_t align = 0;
    std::int64_t bytes = 0;
    // Starts after the 12 bytes of the RIFF header and needs 8 bytes for each chunk's id and
    // length. It ends at the first data chunk that is not empty, so "fmt " has to come before it.
    while (r.remaining() >= 8 && !bytes) {
      const std::string id = r.FourCc();
      const std::uint32_t len = r.U32le();
      const std::uint8_t* p = r.Take(len);
      // The alignment is the 16-bit little-endian value at offset 12 of the chunk, hence at least
      // 14 bytes.
      if (id == "fmt " && p && len >= 14) align = static_cast<std::uint16_t>(p[12] | (p[13] << 8));
      if (id == "data") bytes = len;
    }
    ASSERT_GT(align, 0);
    std::string decoded;
    RunCommand("ffmpeg -nostdin -loglevel error -i '" + path + "' -f s16le - | wc -c", &decoded);
    WaveFormat f = Fmt(c.tag, static_cast<std::uint16_t>(c.channels), c.tag == 0x31 ? 0 : 4,
                       align);
    // ffmpeg's output is counted in bytes of 16-bit samples, so a frame takes 2 bytes per channel:
    // 4 for the stereo IMA file, 2 for the mono ones.
    EXPECT_EQ(AcmBytesToSamples(f, bytes), std::stoll(decoded) / (2 * c.channels));
  }
}

}  // namespace
}  // namespace velmora3::platform
