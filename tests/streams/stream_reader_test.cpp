#include "streams/stream_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

// Read, View and ReadAt give the stream's bytes whichever reader holds them:
// a memory buffer, a file through its own window, a file inside a scope
// (its shared head, then windows past it). A view is never longer than what
// the reader holds in one piece; Read copies only where it must.
TEST(StreamReader, ReadsTheSameBytesThroughEveryHolder) {
  test::TempDir dir;
  std::vector<std::uint8_t> bytes(150000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + i / 251);
  const std::string path = dir.File("stream.bin");
  ASSERT_TRUE(test::WriteAll(path, bytes));
  struct Case {
    std::int64_t offset, n, got;
  };
  constexpr Case kCases[] = {
      {0, 10, 10},          {65530, 20, 20},  {65536, 4, 4},       {70000, 100000, 80000},
      {149990, 20, 10},     {150000, 4, 0},   {1000, 65536, 65536}, {-1, 4, -1},
      {0, 0, 0},            {120000, 30000, 30000},
  };
  enum Holder { kMemory, kFile, kScopedFile };
  for (Holder holder : {kMemory, kFile, kScopedFile}) {
    std::unique_ptr<platform::SharedReadScope> scope;
    if (holder == kScopedFile) scope = std::make_unique<platform::SharedReadScope>(path);
    StreamReader memory(bytes.data(), bytes.size());
    StreamReader file;
    ASSERT_TRUE(file.OpenFile(path));
    StreamReader& in = holder == kMemory ? memory : file;
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "holder " << holder << ", " << c.n << " bytes at " << c.offset);
      std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::max<std::int64_t>(c.n, 1)));
      const ByteView read = in.Read(c.offset, c.n, scratch.data());
      ASSERT_EQ(read.size, c.got);
      if (c.got > 0) {
        EXPECT_TRUE(std::equal(read.data, read.data + read.size, bytes.begin() + c.offset));
      }
      std::vector<std::uint8_t> copy(scratch.size());
      EXPECT_EQ(in.ReadAt(c.offset, copy.data(), c.n), c.got);
      if (c.got > 0) {
        EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + c.got, bytes.begin() + c.offset));
      }
      const ByteView view = in.View(c.offset, c.n);
      EXPECT_LE(view.size, std::max<std::int64_t>(c.got, 0));
      if (holder == kMemory) {
        EXPECT_EQ(view.size, c.got);
      }
      if (holder != kMemory && view.size > 0) {
        EXPECT_LE(view.size, platform::kReadWindowBytes);
      }
      if (view.size > 0) {
        EXPECT_TRUE(std::equal(view.data, view.data + view.size, bytes.begin() + c.offset));
      }
    }
    EXPECT_FALSE(in.read_failed());
  }
}

// Inside a scope the size is the one at the open; a file cut since then
// reads short, never past what its shared head holds.
TEST(StreamReader, AFileCutAfterTheOpenReadsShort) {
  test::TempDir dir;
  const std::string path = dir.File("cut.bin");
  const std::vector<std::uint8_t> bytes(30000, 0x5A);
  ASSERT_TRUE(test::WriteAll(path, bytes));
  platform::SharedReadScope reads(path);
  StreamReader in;
  ASSERT_TRUE(in.OpenFile(path));
  ASSERT_TRUE(test::WriteAll(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1000)));
  std::vector<std::uint8_t> scratch(30000);
  EXPECT_EQ(in.size(), 30000);
  EXPECT_EQ(in.Read(500, 1000, scratch.data()).size, 500);
  EXPECT_EQ(in.Read(2000, 10, scratch.data()).size, 0);
  EXPECT_EQ(in.View(500, 1000).size, 500);
  EXPECT_EQ(in.ReadAt(0, scratch.data(), 30000), 1000);
  EXPECT_FALSE(in.read_failed());
}

}  // namespace
}  // namespace velmora3
