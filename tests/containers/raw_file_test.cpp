/*
 * Exercises CRawFile on real files in a temporary directory: seeking from a data offset in whole
 * blocks, reading and writing under the different access modes, and what a second handle may do
 * while the file is open. Contents come from Pattern, so a byte read back proves the file offset
 * it came from. Steps inside a test build on the position and size left by the step before.
 */
#include "containers/raw_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/container_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using test::Pattern;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;
using Bytes = std::vector<std::uint8_t>;

TEST(RawFile, SeekRoundsFromTheDataOffset) {
  TempDir dir;
  std::string path = dir.File("s.raw");
  ASSERT_TRUE(WriteAll(path, Pattern(3000)));
  CRawFile f;
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  EXPECT_EQ(f.file_size(), 3000);
  EXPECT_EQ(f.block_align(), 1);
  EXPECT_EQ(f.data_offset(), 0);
  f.set_block_align(4);
  f.set_data_offset(100);
  struct Step {
    std::int64_t offset;
    int origin;
    std::int64_t returns;  // also the position
  } const steps[] = {
      {1001, kSeekData, 1000},  // file offset 1100
      {-3, kSeekCurrent, 1000},  // rounds to 0
      {9, kSeekCurrent, 1008},
      {-1200, kSeekCurrent, 0},  // before the data offset: refused, position kept
      {-100, kSeekEnd, 2800},    // file offset 2900, counted from the data offset
      {0, 0, 0},                 // unknown origin: refused
      {-4, kSeekData, 0},        // refused
  };
  // A refused seek returns 0, so the expected position changes only on a nonzero result. The steps
  // must run in this order: 1000 stays at 1000 when -3 rounds to 0, then 9 rounds to 8 and gives
  // 1008.
  std::int64_t position = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
    std::int64_t r = f.Seek(s.offset, s.origin);
    EXPECT_EQ(r, s.returns);
    if (r != 0) position = r;
    EXPECT_EQ(f.position(), position);
  }
  ASSERT_EQ(f.Seek(1001, kSeekData), 1000);
  std::uint8_t b[2];
  ASSERT_EQ(f.Read(b, 2), 2);
  // Data position 1000 plus the data offset of 100 is byte 1100 of the file. The read then moves
  // the position by the 2 bytes read, not by a whole block of 4.
  EXPECT_EQ(b[0], Pattern(3000)[1100]);
  EXPECT_EQ(f.position(), 1002);
  // A block alignment below 1 counts as 1.
  f.set_block_align(0);
  EXPECT_EQ(f.Seek(7, kSeekData), 7);
  EXPECT_EQ(f.block_align(), 1);
}

TEST(RawFile, WritesOnlyWhenOpenForWriting) {
  TempDir dir;
  std::string path = dir.File("w.raw");
  CRawFile f;
  Bytes data = Pattern(100);
  EXPECT_EQ(f.Write(data.data(), 10), 0);  // nothing open
  EXPECT_EQ(f.Read(data.data(), 10), 0);
  ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
  EXPECT_EQ(f.Write(data.data(), 60), 60);
  EXPECT_EQ(f.Write(data.data() + 60, 40), 40);
  EXPECT_EQ(f.Write(data.data(), -1), 0);
  EXPECT_EQ(f.position(), 100);
  EXPECT_EQ(f.file_size(), 100);
  EXPECT_EQ(f.Seek(0, kSeekData), 0);  // access 3 does not seek
  f.Close();
  EXPECT_EQ(f.file_size(), 0);
  EXPECT_EQ(ReadAll(path), data);

  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  EXPECT_EQ(f.Write(data.data(), 10), 0);
  f.Close();

  // Overwriting inside the file does not grow its size.
  ASSERT_TRUE(f.Open(path, kOpenReadWrite, 0));
  ASSERT_EQ(f.Seek(10, kSeekData), 10);
  EXPECT_EQ(f.Write(data.data(), 20), 20);
  // Bytes 10 to 29 lie inside the 100 already there. The later 5 bytes start at the end, at 100,
  // and so raise the size to 105.
  EXPECT_EQ(f.file_size(), 100);
  EXPECT_EQ(f.Seek(0, kSeekEnd), 100);
  EXPECT_EQ(f.Write(data.data(), 5), 5);
  EXPECT_EQ(f.file_size(), 105);
  f.Close();
  EXPECT_EQ(ReadAll(path).size(), 105u);
}

TEST(RawFile, ShareModeZeroLetsOthersOnlyRead) {
  TempDir dir;
  std::string path = dir.File("share.raw");
  ASSERT_TRUE(WriteAll(path, Pattern(10)));
  struct Case {
    int share;
    bool other_writer_opens;
  } const cases[] = {{0, false}, {0x10, true}, {0x20, true}, {0x30, true}, {0x40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    // Declared inside the loop, so each case starts with an unopened object and a share mode of
    // its own. The second reader must open in every case; the writer is turned away for share 0
    // alone.
    CRawFile f;
    ASSERT_TRUE(f.Open(path, kOpenRead, c.share));
    platform::File reader;
    EXPECT_TRUE(reader.Open(path, platform::kAccessRead));
    platform::File writer;
    EXPECT_EQ(writer.Open(path, platform::kAccessReadWrite), c.other_writer_opens);
  }
}

TEST(RawFile, OpenFailsWithoutLeavingAFileOpen) {
  TempDir dir;
  CRawFile f;
  EXPECT_FALSE(f.Open(dir.File("missing.raw"), kOpenRead, 0));
  EXPECT_FALSE(f.Open(dir.File("missing.raw"), kOpenReadWrite, 0));
  // Access 0 selects none of the open modes, so this fails whether or not the file exists.
  EXPECT_FALSE(f.Open(dir.File("x.raw"), 0, 0));
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.Seek(0, kSeekData), 0);
}

}  // namespace
}  // namespace velmora3
