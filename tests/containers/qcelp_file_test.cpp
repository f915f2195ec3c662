#include "containers/qcelp_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/byte_writer.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 150-byte QCELP codec block of a 13k file: 160 samples in packets of at
// most 35 bytes, 14000 bits per second at 8000 Hz.
Bytes CodecBlock(std::uint16_t packet = 35) {
  Bytes b;
  ByteWriter w(&b);
  w.U8(1);
  w.U8(0);
  w.Bytes("\x41\x6D\x7F\x5E\x15\xB1\xD0\x11\xBA\x91\x00\x80\x5F\xB4\xB9\x7E", 16);
  w.U16le(2);
  std::string name = "Qcelp 13K";
  name.resize(80, '\0');
  w.Text(name);
  w.U16le(14000);   // average bits per second
  w.U16le(packet);  // packet size
  w.U16le(160);     // block size (samples per packet)
  w.U16le(8000);    // sampling rate
  w.U16le(16);      // sample size
  w.Zeros(150 - b.size());
  return b;
}

struct ChunkSpec {
  std::string id;
  Bytes payload;
  std::uint32_t declared = 0;  // 0: the payload's size
};

Bytes Qlcm(const std::vector<ChunkSpec>& chunks, const char* form = "QLCM") {
  Bytes b;
  ByteWriter w(&b);
  w.Text("RIFF");
  w.U32le(0);
  w.Text(form);
  for (const ChunkSpec& c : chunks) {
    w.Text(c.id);
    w.U32le(c.declared ? c.declared : static_cast<std::uint32_t>(c.payload.size()));
    w.Bytes(c.payload.data(), c.payload.size());
    if (c.payload.size() & 1) w.U8(0);
  }
  w.PatchU32le(4, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

Bytes Packets(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return p;
}

TEST(QcelpFileTest, OpensReadsAndSeeks) {
  test::TempDir dir;
  std::string path = dir.File("voice.qcp");
  Bytes data = Packets(35 * 20);
  ASSERT_TRUE(test::WriteAll(path, Qlcm({{"fmt ", CodecBlock()}, {"vrat", Bytes(8, 1)}, {"data", data}})));
  CQcelpFile f;
  ASSERT_TRUE(f.Open(path, 1, 0));
  const WaveFormat& fmt = f.format();
  EXPECT_EQ(fmt.tag, 0x150);
  EXPECT_EQ(fmt.channels, 1);
  EXPECT_EQ(fmt.samplesPerSec, 8000u);
  EXPECT_EQ(fmt.avgBytesPerSec, 1750u);  // 14000 bits per second
  EXPECT_EQ(fmt.blockAlign, 160);
  EXPECT_EQ(fmt.bitsPerSample, 16);
  ASSERT_EQ(fmt.extra.size(), 132u);
  EXPECT_EQ(fmt.extra[0], 1);
  EXPECT_EQ(f.data_size(), 700);
  EXPECT_EQ(f.total_samples(), 700u * 160 / 35);

  Bytes got(1000);
  ASSERT_EQ(f.Read(got.data(), 10), 10);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(f.Seek(321, 3), 320);  // rounded to the block alignment of 160
  EXPECT_EQ(f.position(), 320);
  ASSERT_EQ(f.Read(got.data(), 1000), 380);  // never past the data chunk
  EXPECT_EQ(got[0], data[320]);
  EXPECT_EQ(f.Read(got.data(), 10), 0);
  EXPECT_EQ(f.Seek(800, 3), 0);  // beyond the data
  f.Close();
  EXPECT_EQ(f.Read(got.data(), 10), 0);
  EXPECT_TRUE(IsQcelpFile(path));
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
  EXPECT_FALSE(f.Open(path, 3, 0));
  EXPECT_EQ(test::ReadAll(path), before);
}

}  // namespace
}  // namespace velmora3
