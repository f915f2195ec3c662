/*
 * Checks what CAmrInfo reports about AMR storage files, narrow-band and wide-band. The files are
 * built in memory from a magic string and repeated frames, then analyzed through a StreamReader.
 * Each frame lasts 20 ms whatever its size, so the sample totals follow from the frame count: 160
 * a frame at 8000 Hz, 320 at 16000 Hz. The last test takes a file written by sox and compares the
 * results with ffprobe.
 */
#include "streams/amr_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "streams/stream_reader.h"
#include "support/stream_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the magic, the header byte of each frame, the frame size with that byte included, and the
// number of frames.
const auto& AmrFile = test::AmrStorageFile;

TEST(AmrInfoTest, Files) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    int mode;
    float kbps;
    std::int64_t frames, samples;
    std::int32_t frame_size, rate;
  };
  // The frame type is in bits 3 to 6 of the header byte: 0x3C gives 7 and 0x7C gives 15. What a
  // type means depends on the magic, since 0x44 gives 8, which is comfort noise in narrow-band but
  // 23.85 kbit/s in wide-band.
  const Case kCases[] = {
      // 6 + 32 x 1000 bytes at 12.2 kbit/s: 20 ms a frame, 160 samples each.
      {"narrow-band 12.2", AmrFile("#!AMR\n", 0x3C, 32, 1000), true, 7, 12.2f, 1000, 160000, 32, 8000},
      // Frames of every mode counted by their own sizes (header byte included).
      {"narrow-band 4.75", AmrFile("#!AMR\n", 0x04, 13, 100), true, 0, 4.75f, 100, 16000, 13, 8000},
      {"wide-band 23.85", AmrFile("#!AMR-WB\n", 0x44, 61, 50), true, 8, 23.85f, 50, 16000, 61, 16000},
      {"wide-band 6.6", AmrFile("#!AMR-WB\n", 0x04, 18, 50), true, 0, 6.6f, 50, 16000, 18, 16000},
      // Comfort noise first: the mode is unknown.
      {"narrow-band comfort noise", AmrFile("#!AMR\n", 0x44, 6, 100), false, 0, 0, 0, 0, 0, 0},
      {"wide-band comfort noise", AmrFile("#!AMR-WB\n", 0x4C, 6, 100), false, 0, 0, 0, 0, 0, 0},
      {"no-data frame", AmrFile("#!AMR\n", 0x7C, 1, 200), false, 0, 0, 0, 0, 0, 0},
      {"100 bytes", AmrFile("#!AMR\n", 0x3C, 47, 2), false, 0, 0, 0, 0, 0, 0},
      {"other magic", AmrFile("#!AMZ\n", 0x3C, 32, 100), false, 0, 0, 0, 0, 0, 0},
      {"no newline", AmrFile("#!AMR-\n", 0x3C, 32, 100), false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StreamReader in(c.bytes.data(), c.bytes.size());
    CAmrInfo info;
    ASSERT_EQ(info.Analyze(in), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(info.mode(), c.mode);
    EXPECT_FLOAT_EQ(info.bit_rate(), c.kbps);
    EXPECT_EQ(info.frame_count(), c.frames);
    EXPECT_EQ(info.total_samples(), c.samples);
    EXPECT_EQ(info.frame_size(), c.frame_size);
    EXPECT_EQ(info.sample_rate(), c.rate);
    // The length of the magic with its newline.
    EXPECT_EQ(info.header_length(), c.rate == 8000 ? 6 : 9);
  }
}

TEST(AmrInfoTest, WalksFramesOfMixedTypesAndDropsACutTail) {
  // 12.2 kbit/s speech, then comfort noise, no-data and 4.75 kbit/s frames, then
  // half a frame: every whole frame is 20 ms whatever its size.
  Bytes b = AmrFile("#!AMR\n", 0x3C, 32, 10);
  for (int i = 0; i < 5; ++i) b.insert(b.end(), {0x44, 0, 0, 0, 0, 0});
  for (int i = 0; i < 5; ++i) b.push_back(0x7C);
  // An empty magic yields bare frames to append.
  Bytes low = AmrFile("", 0x04, 13, 20);
  b.insert(b.end(), low.begin(), low.end());
  // This header byte announces 32 bytes and only 4 are there, so the count stays at 10 + 5 + 5 +
  // 20 = 40.
  b.insert(b.end(), {0x3C, 1, 2, 3});
  StreamReader in(b.data(), b.size());
  CAmrInfo info;
  ASSERT_TRUE(info.Analyze(in));
  // The mode is that of the first frame, although the last 20 whole frames have mode 0.
  EXPECT_EQ(info.mode(), 7);
  EXPECT_EQ(info.frame_count(), 40);
  EXPECT_EQ(info.total_samples(), 40 * 160);
}

TEST(AmrInfoTest, Format) {
  Bytes b = AmrFile("#!AMR\n", 0x3C, 32, 100);
  StreamReader in(b.data(), b.size());
  CAmrInfo info;
  ASSERT_TRUE(info.Analyze(in));
  WaveFormat f = info.Format();
  EXPECT_EQ(f.tag, 0x136);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.blockAlign, 64);
  // 12200 bit/s / 8 = 1525.
  EXPECT_EQ(f.avgBytesPerSec, 1525u);
  EXPECT_EQ(f.extra, (Bytes{7, 0}));
}

TEST(AmrInfoTest, FileFromSox) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("ffprobe");
  // Two seconds at 12.2 kbit/s: 100 frames of 32 bytes with their header byte.
  std::string path = test::PeerFile("amr_nb_122.amr", "sh -c 'sox -n -r 8000 -c 1 -t amr-nb -C 7 \"$0\" synth 2 sine 440'");
  // Not every sox build can encode AMR, so a missing file skips the test.
  if (path.empty()) GTEST_SKIP() << "sox writes no AMR";
  CAmrInfo info;
  ASSERT_TRUE(info.Analyze(path));
  EXPECT_EQ(info.mode(), 7);
  EXPECT_FLOAT_EQ(info.bit_rate(), 12.2f);
  EXPECT_EQ(std::to_string(info.sample_rate()), test::FfprobeStream(path, "sample_rate"));
  EXPECT_EQ(info.frame_count(), 100);
  EXPECT_EQ(info.frame_count(), test::FfprobePacketCount(path));
}

}  // namespace
}  // namespace velmora3
