/*
 * Checks CQcelpFile on QLCM files assembled in memory: the format it reports, sample counts,
 * reading, seeking and the files it turns down. The helpers build a RIFF form from chunks, which
 * is written to a temporary folder and opened by path. Sample counts come from the packet size in
 * "fmt " or, for variable-rate files, from the packet count in "vrat".
 */
#include "containers/qcelp_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stream_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes CodecBlock(std::uint16_t packet = 35) { return test::QcelpCodecBlock(packet); }
using ChunkFields = test::RiffChunkFields;
Bytes Qlcm(const std::vector<ChunkFields>& chunks, const char* form = "QLCM") { return test::RiffForm(chunks, form); }

// Neighbouring bytes differ and the pattern repeats only after 256 bytes, so data read from a
// wrong offset is noticed: byte 0 is 5, while byte 320 is 69.
Bytes Packets(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return p;
}

TEST(QcelpFileTest, OpensReadsAndSeeks) {
  test::TempDir dir;
  std::string path = dir.File("voice.qcp");
  Bytes data = Packets(35 * 20);
  // A fixed-rate file: the "vrat" flag is 0.
  ASSERT_TRUE(test::WriteAll(path, Qlcm({{"fmt ", CodecBlock()}, {"vrat", Bytes(8, 0)}, {"data", data}})));
  CQcelpFile f;
  ASSERT_TRUE(f.Open(path, 1, 0));
  const WaveFormat& fmt = f.format();
  EXPECT_EQ(fmt.tag, 0x150);
  EXPECT_EQ(fmt.channels, 1);
  EXPECT_EQ(fmt.samplesPerSec, 8000u);
  // 35 bytes for every 160 samples at 8000 Hz is 50 packets a second, and 50 * 35 = 1750.
  EXPECT_EQ(fmt.avgBytesPerSec, 1750u);  // 14000 bits per second
  EXPECT_EQ(fmt.blockAlign, 160);
  EXPECT_EQ(fmt.bitsPerSample, 16);
  ASSERT_EQ(fmt.extra.size(), 132u);
  EXPECT_EQ(fmt.extra[0], 1);
  EXPECT_EQ(f.data_size(), 700);
  // 700 bytes are 20 packets of 35, so 20 * 160 = 3200 samples.
  EXPECT_EQ(f.total_samples(), 700u * 160 / 35);

  Bytes got(1000);
  ASSERT_EQ(f.Read(got.data(), 10), 10);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(f.Seek(321, 3), 320);  // rounded to the block alignment of 160
  EXPECT_EQ(f.position(), 320);
  // 700 - 320 = 380 bytes are left, although 1000 were asked for.
  ASSERT_EQ(f.Read(got.data(), 1000), 380);  // never past the data chunk
  EXPECT_EQ(got[0], data[320]);
  EXPECT_EQ(f.Read(got.data(), 10), 0);
  EXPECT_EQ(f.Seek(800, 3), 0);  // beyond the data
  f.Close();
  // Reading after Close returns 0, as at the end of the data.
  EXPECT_EQ(f.Read(got.data(), 10), 0);
  EXPECT_TRUE(IsQcelpFile(path));
}

// A variable-rate file counts its packets: 160 samples each, however short.
TEST(QcelpFileTest, VariableRateFilesCountTheirPackets) {
  test::TempDir dir;
  struct Case {
    const char* name;
    Bytes vrat;
    std::uint64_t samples;
  } const cases[] = {
      {"variable, 100 packets", {1, 0, 0, 0, 100, 0, 0, 0}, 100u * 160},
      {"fixed rate", {0, 0, 0, 0, 100, 0, 0, 0}, 700u * 160 / 35},
      {"more packets than bytes", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 700u * 160},
      {"short chunk", {1, 0, 0, 0}, 700u * 160 / 35},
  };
  // The count is used only when the flag is set and the chunk is long enough to hold it; otherwise
  // the size gives 3200 samples. An excessive count is capped at one packet per data byte, so 700
  // bytes give at most 112000 samples.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("voice.qcp");
    ASSERT_TRUE(test::WriteAll(path, Qlcm({{"fmt ", CodecBlock()}, {"vrat", c.vrat}, {"data", Packets(700)}})));
    CQcelpFile f;
    ASSERT_TRUE(f.Open(path, 1, 0));
    EXPECT_EQ(f.total_samples(), c.samples);
  }
}

TEST(QcelpFileTest, RefusedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"WAVE form", Qlcm({{"fmt ", CodecBlock()}, {"data", Packets(70)}}, "WAVE")},
      {"no fmt", Qlcm({{"data", Packets(70)}})},
      {"no data", Qlcm({{"fmt ", CodecBlock()}})},
      {"short fmt", Qlcm({{"fmt ", Bytes(60, 0)}, {"data", Packets(70)}})},
      {"empty", Bytes{}},
  };
  test::TempDir dir;
  // Each case breaks one requirement: the QLCM form, a "fmt " chunk of sufficient length, or a
  // "data" chunk. IsQcelpFile has to agree with Open on all of them.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("bad.qcp");
    ASSERT_TRUE(test::WriteAll(path, c.bytes));
    CQcelpFile f;
    EXPECT_FALSE(f.Open(path, 1, 0));
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(IsQcelpFile(path));
  }
  CQcelpFile f;
  EXPECT_FALSE(f.Open(dir.File("missing.qcp"), 1, 0));
}

TEST(QcelpFileTest, EdgeCases) {
  test::TempDir dir;
  std::string path = dir.File("edge.qcp");
  // A data chunk declaring more than the file holds is cut to the bytes present.
  ASSERT_TRUE(test::WriteAll(path, Qlcm({{"fmt ", CodecBlock()}, {"data", Packets(100), 100000}})));
  // One object serves all three parts, so it also has to open again after Close.
  CQcelpFile f;
  ASSERT_TRUE(f.Open(path, 1, 0));
  EXPECT_EQ(f.data_size(), 100);
  f.Close();
  // A packet size of 0 gives no sample count instead of a division by zero.
  ASSERT_TRUE(test::WriteAll(path, Qlcm({{"fmt ", CodecBlock(0)}, {"data", Packets(100)}})));
  ASSERT_TRUE(f.Open(path, 1, 0));
  EXPECT_EQ(f.total_samples(), 0u);
  f.Close();
  // Opening to create must never truncate the file.
  Bytes before = test::ReadAll(path);
  // The contents are compared as well as the result, since a refusal that came after truncation
  // would still return false.
  EXPECT_FALSE(f.Open(path, 3, 0));
  EXPECT_EQ(test::ReadAll(path), before);
}

}  // namespace
}  // namespace velmora3
