/*
 * Checks the WaveFormat records built for the compressed formats against fixed numbers, field by
 * field and, for the extra data, byte by byte. The extra bytes are little-endian and packed, so
 * their offsets and lengths matter as much as their values. The last test checks the mapping from
 * format tags to encoder kinds.
 */
#include "engine/format_records.h"

#include <gtest/gtest.h>

#include "support/byte_reader.h"

namespace velmora3::engine {
namespace {

// The ADPCM and GSM records carry the figures of the platform's codecs at the
// usual rates: samples per block and average bytes per second.
TEST(FormatRecords, BlockCodedRecordsAtTheUsualRates) {
  // The average is rate * align / samplesPerBlock, rounded down: 8000 * 256 / 500 = 4096, and
  // 11025 * 512 / 500 = 11289.6 gives 11289. The lambdas capture nothing, so they convert to the
  // plain function pointer and adapt builders with other parameters.
  const struct {
    const char* name;
    bool (*make)(long rate, long channels, WaveFormat* out);
    long rate, channels;
    std::uint16_t align;
    std::uint32_t avg;
    std::uint16_t samplesPerBlock;
  } cases[] = {
      {"MS ADPCM 8000 mono", &MsAdpcmRecord, 8000, 1, 256, 4096, 500},
      {"MS ADPCM 11025 stereo", &MsAdpcmRecord, 11025, 2, 512, 11289, 500},
      {"MS ADPCM 22050 mono", &MsAdpcmRecord, 22050, 1, 512, 11155, 1012},
      {"MS ADPCM 44100 stereo", &MsAdpcmRecord, 44100, 2, 2048, 44359, 2036},
      {"IMA 8000 mono",
       [](long r, long c, WaveFormat* o) { return ImaAdpcmRecord(r, c, kImaPlatformMicrosoft, o); }, 8000,
       1, 256, 4055, 505},
      {"IMA 44100 mono",
       [](long r, long c, WaveFormat* o) { return ImaAdpcmRecord(r, c, kImaPlatformMicrosoft, o); }, 44100,
       1, 1024, 22125, 2041},
      {"IMA 8000 stereo",
       [](long r, long c, WaveFormat* o) { return ImaAdpcmRecord(r, c, kImaPlatformMicrosoft, o); }, 8000,
       2, 512, 8110, 505},
      {"IMA 44100 stereo",
       [](long r, long c, WaveFormat* o) { return ImaAdpcmRecord(r, c, kImaPlatformMicrosoft, o); }, 44100,
       2, 2048, 44251, 2041},
      {"GSM 11025", [](long r, long, WaveFormat* o) { return GsmRecord(r, o); }, 11025, 1, 65, 2239, 320},
      {"GSM 44100", [](long r, long, WaveFormat* o) { return GsmRecord(r, o); }, 44100, 1, 65, 8957, 320},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFormat f;
    ASSERT_TRUE(c.make(c.rate, c.channels, &f));
    EXPECT_EQ(f.blockAlign, c.align);
    EXPECT_EQ(f.avgBytesPerSec, c.avg);
    ASSERT_GE(f.extra.size(), 2u);
    EXPECT_EQ(f.extra[0] | (f.extra[1] << 8), c.samplesPerBlock);
  }
}

TEST(FormatRecords, MsAdpcmCarriesTheSevenCoefficientPairs) {
  WaveFormat f;
  ASSERT_TRUE(MsAdpcmRecord(22050, 2, &f));
  ByteReader r(f.extra);
  // Skips the samples per block. With the pair count and 14 coefficients that makes 2 + 2 + 28 =
  // 32 bytes, which the final check for no remaining bytes confirms.
  r.U16le();
  EXPECT_EQ(r.U16le(), 7);
  const std::int16_t expected[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
  for (std::int16_t e : expected) EXPECT_EQ(r.S16le(), e);
  EXPECT_TRUE(r);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(FormatRecords, MpegRecords) {
  WaveFormat f;
  ASSERT_TRUE(Mp3Record(44100, 128, 2, &f));
  ByteReader r(f.extra);
  EXPECT_EQ(r.U16le(), 1);        // MPEGLAYER3_ID_MPEG
  EXPECT_EQ(r.U32le(), 2u);       // padding off
  EXPECT_EQ(r.U16le(), 417);      // 128000 * 144 / 44100
  EXPECT_EQ(r.U16le(), 1);
  EXPECT_EQ(r.U16le(), 1393);
  ASSERT_TRUE(Mp3Record(22050, 64, 1, &f));
  // The frame size sits at offset 6, after a 16-bit and a 32-bit field: 64000 * 72 / 22050 =
  // 208.9, cut to 208.
  EXPECT_EQ(f.extra[6] | (f.extra[7] << 8), 208);  // half-size frames below 32000 Hz
  ASSERT_TRUE(Mp2Record(48000, 192, 1, &f));
  ByteReader m(f.extra);
  EXPECT_EQ(m.U16le(), 2);         // layer 2
  EXPECT_EQ(m.U32le(), 192000u);   // bits per second
  EXPECT_EQ(m.U16le(), 8);         // single channel
  EXPECT_EQ(f.extra.size(), 22u);
}

TEST(FormatRecords, AmrModesAreClampedToTheBand) {
  // The top mode is 7 at 8000 Hz and 8 at 16000 Hz, so mode 8 is lowered in the first row but kept
  // in the fourth. A rate of 12000 becomes 8000, and -1 is raised to 0.
  const struct {
    long rate, mode, wantMode;
    std::uint32_t wantRate;
  } cases[] = {
      {8000, 8, 7, 8000}, {8000, -1, 0, 8000}, {12000, 3, 3, 8000}, {16000, 8, 8, 16000}, {16000, 9, 8, 16000},
  };
  for (const auto& c : cases) {
    // Joins both inputs in one number to tell the rows apart: 16000 and 9 give 1600009.
    SCOPED_TRACE(c.rate * 100 + c.mode);
    WaveFormat f;
    ASSERT_TRUE(AmrRecord(c.rate, c.mode, &f));
    EXPECT_EQ(f.samplesPerSec, c.wantRate);
    EXPECT_EQ(f.extra[0], c.wantMode);
  }
}

TEST(FormatRecords, KindsByTag) {
  // The kinds are written as plain numbers, so renumbering the constants fails here.
  EXPECT_EQ(KindForTag(kWaveTagPcm), 20);
  EXPECT_EQ(KindForTag(kWaveTagMpegLayer3), 2);
  EXPECT_EQ(KindForTag(kWaveTagQtIma), 16);
  EXPECT_EQ(KindForTag(kWaveTagAac), 22);
  EXPECT_EQ(KindForTag(kWaveTagFlac), 36);  // the FLAC encoder
  EXPECT_EQ(KindForTag(kWaveTagDts), 0);
}

}  // namespace
}  // namespace velmora3::engine
