/*
 * Checks SamplesToBytes, which turns a sample count into the bytes of coded data that hold it and
 * reports how many samples those bytes decode to. Each case passes a hand-filled WaveFormat to a
 * fresh object. Refused requests must return -1 and hand the request back as the decoded count.
 */
#include "containers/acm_resize.h"

#include <gtest/gtest.h>

namespace velmora3 {
namespace {

WaveFormat Fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint16_t align) {
  WaveFormat f;
  f.tag = tag;
  f.channels = channels;
  f.samplesPerSec = 22050;
  f.bitsPerSample = bits;
  f.blockAlign = align;
  return f;
}

// In the stereo IMA rows a 1024-byte block holds (1024 - 8) * 8 / 8 + 1 = 1017 samples, so 4410
// samples need 5 blocks. The 3-bit G.726 row counts in 3-byte groups of 8 samples: 100 samples
// take 13 groups, 39 bytes.
TEST(AcmResizeTest, BytesForSamplesAndWhatTheyDecodeTo) {
  struct Case {
    const char* name;
    WaveFormat format;
    std::int64_t samples, bytes, decoded;
  } cases[] = {
      // Whole blocks: at least the samples asked for, possibly more.
      {"ima stereo", Fmt(0x11, 2, 4, 1024), 4410, 5 * 1024, 5 * 1017},
      {"ima exact block", Fmt(0x11, 2, 4, 1024), 1017, 1024, 1017},
      {"ms adpcm mono", Fmt(0x02, 1, 4, 512), 1, 512, 1012},
      {"gsm", Fmt(0x31, 1, 0, 65), 640, 130, 640},
      {"a-law stereo", Fmt(0x06, 2, 8, 2), 4410, 8820, 4410},
      {"g.726 3-bit", Fmt(0x64, 1, 3, 12), 100, 39, 104},
      {"zero samples", Fmt(0x11, 1, 4, 256), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAcmResize acm;
    // A value no case expects, so a decoded count left unset shows up.
    std::int64_t decoded = -5;
    EXPECT_EQ(acm.SamplesToBytes(c.format, c.samples, &decoded), c.bytes);
    EXPECT_EQ(decoded, c.decoded);
  }
}

TEST(AcmResizeTest, NoConversionGivesMinusOneAndKeepsTheRequest) {
  const WaveFormat cases[] = {
      Fmt(0x55, 2, 0, 1),     // MPEG layer 3: not block arithmetic
      Fmt(0x01, 2, 16, 4),    // PCM
      Fmt(0xA106, 2, 16, 1),  // AAC
      Fmt(0x06, 6, 8, 6),     // six channels cannot go to a stereo destination
      Fmt(0x11, 2, 4, 0),     // no block alignment
  };
  for (const WaveFormat& f : cases) {
    SCOPED_TRACE(f.tag);
    std::int64_t decoded = 0;
    EXPECT_EQ(CAcmResize().SamplesToBytes(f, 4410, &decoded), -1);
    EXPECT_EQ(decoded, 4410);
  }
  std::int64_t decoded = 0;
  EXPECT_EQ(CAcmResize().SamplesToBytes(Fmt(0x11, 1, 4, 256), -10, &decoded), -1);
  EXPECT_EQ(decoded, -10);
  EXPECT_EQ(CAcmResize().SamplesToBytes(Fmt(0x11, 1, 4, 256), INT64_MAX / 2, nullptr), -1);
}

}  // namespace
}  // namespace velmora3
