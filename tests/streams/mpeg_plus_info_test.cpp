/*
 * Builds Musepack stream version 7 files in memory, has CMpegPlusInfo analyse them, and checks the
 * figures it reports. The header tests go through Analyze, which hands the bytes to AnalyzeBytes
 * and returns the outcome together with the filled object. The patch test needs a real path, so it
 * writes its own file in a temporary directory, lets PatchHeader change it in place, and then
 * reads it back both as bytes and through a new analysis.
 */
#include "streams/mpeg_plus_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "streams/stream_reader.h"
#include "analyze_bytes.h"
#include "support/stream_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::MusepackSv7Header;
Bytes Sv7Header(std::uint32_t frames, unsigned rate_code, unsigned profile = 10, std::uint8_t version = 0x07) {
  return MusepackSv7Header(frames, rate_code, profile, version);
}

test::Analyzed<CMpegPlusInfo> Analyze(const Bytes& b) { return test::AnalyzeBytes<CMpegPlusInfo>(b); }

TEST(MpegPlusInfoTest, StreamVersionSevenFigures) {
  Bytes b = Sv7Header(1000, 0);
  // The zero padding sets the file size, from which the bit rate follows: the quotient is 306.25
  // and the fraction is dropped.
  b.resize(1000000, 0);
  auto r = Analyze(b);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.info.stream_version(), 7);
  EXPECT_EQ(r.info.frame_count(), 1000);
  EXPECT_EQ(r.info.total_samples(), 1152000);
  EXPECT_EQ(r.info.sample_rate(), 44100);
  EXPECT_EQ(r.info.bit_rate(), 306);  // 1000000 x 8 x 44100 / (1000 x 1152 x 1000)
  EXPECT_FLOAT_EQ(r.info.profile(), 4.0f);
  EXPECT_EQ(r.info.header_offset(), 0);
  WaveFormat f = r.info.Format();
  EXPECT_EQ(f.tag, 0x888);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.blockAlign, 4096);
  EXPECT_EQ(f.avgBytesPerSec, 306u * 125);
}

TEST(MpegPlusInfoTest, HeaderVariants) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    std::int64_t offset;
    std::int32_t rate, version;
  };
  // The size bytes 0x20 and 0 stand for 0x20 << 7 = 4096; with the 10 bytes of the tag's own
  // header the stream begins at 4106.
  Bytes behind_tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0};
  behind_tag.resize(4106, 0);
  for (std::uint8_t v : Sv7Header(10, 1)) behind_tag.push_back(v);
  behind_tag.resize(9000, 0);
  Bytes at_ten(10, 0x20);
  for (std::uint8_t v : Sv7Header(10, 3)) at_ten.push_back(v);
  at_ten.resize(3000, 0);
  Bytes sv8 = {'M', 'P', 'C', 'K'};
  sv8.resize(3000, 0);
  Bytes short_header = Sv7Header(10, 0);
  short_header.resize(29);
  // The version is reported as the whole byte, so 0x17 comes back as 0x17 and not as 7.
  Bytes sv17 = Sv7Header(10, 2, 10, 0x17);
  sv17.resize(500, 0);
  Bytes sv8_magic = Sv7Header(10, 0, 10, 0x08);
  sv8_magic.resize(500, 0);
  // 0x4D is the letter M, so every byte looks like the start of the "MP+" mark and none completes
  // it.
  Bytes none(10000, 0x4D);
  const Case kCases[] = {
      {"behind an ID3v2 tag", behind_tag, true, 4106, 48000, 7},
      {"at byte 10", at_ten, true, 10, 32000, 7},
      {"version 0x17", sv17, true, 0, 37800, 0x17},
      {"stream version 8", sv8, false, 0, 0, 0},
      {"header of 29 bytes", short_header, false, 0, 0, 0},
      {"unknown version byte", sv8_magic, false, 0, 0, 0},
      {"no header", none, false, 0, 0, 0},
      {"empty", Bytes{}, false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = Analyze(c.bytes);
    ASSERT_EQ(r.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.info.header_offset(), c.offset);
    EXPECT_EQ(r.info.sample_rate(), c.rate);
    EXPECT_EQ(r.info.stream_version(), c.version);
  }
}

TEST(MpegPlusInfoTest, PatchHeaderWritesCountAndLastFrame) {
  test::TempDir dir;
  std::string path = dir.File("out.mpc");
  Bytes b = Sv7Header(0, 0);
  b.resize(2000, 0xEE);
  ASSERT_TRUE(test::WriteAll(path, b));
  // 500 is 0x1F4, stored low byte first at byte 4. The last frame's 100 samples are stored at byte
  // 22 as 0x8000 | 100 << 4 = 0x8640, also low byte first.
  ASSERT_TRUE(CMpegPlusInfo::PatchHeader(path, 500, 100));
  Bytes after = test::ReadAll(path);
  ASSERT_EQ(after.size(), b.size());
  EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 8), (Bytes{0xF4, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Bytes(after.begin() + 22, after.begin() + 24), (Bytes{0x40, 0x86}));
  // Nothing else changes.
  for (std::size_t i : {std::size_t{0}, std::size_t{8}, std::size_t{20}, std::size_t{21}, std::size_t{24}})
    EXPECT_EQ(after[i], b[i]) << i;
  CMpegPlusInfo info;
  ASSERT_TRUE(info.Analyze(path));
  EXPECT_EQ(info.frame_count(), 500);

  EXPECT_FALSE(CMpegPlusInfo::PatchHeader(dir.File("missing.mpc"), 1, 1));
  std::string tiny = dir.File("tiny.mpc");
  // Three bytes are too short to hold the patched fields; the call must fail without making the
  // file longer.
  ASSERT_TRUE(test::WriteAll(tiny, {'M', 'P', '+'}));
  EXPECT_FALSE(CMpegPlusInfo::PatchHeader(tiny, 1, 1));
  EXPECT_EQ(test::ReadAll(tiny).size(), 3u);
}

}  // namespace
}  // namespace velmora3
