#include "platform/file_rewrite.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::size_t EntriesIn(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.exists();
  return n;
}

TEST(FileRewrite, KeepsTheRangeBetweenNewHeadAndTail) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3");
  ASSERT_TRUE(test::WriteAll(path, B("OLDHEADaudioOLDTAIL")));
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(RewriteFile(path, B("ID3"), 7, 12, B("TAG")));
  EXPECT_EQ(test::ReadAll(path), B("ID3audioTAG"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(RewriteFile(path, {}, 3, -1, {}));  // to the end
  EXPECT_EQ(test::ReadAll(path), B("audioTAG"));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);  // no temporary file left
}

TEST(FileRewrite, AFailureLeavesTheOriginal) {
  test::TempDir dir;
  const std::string path = dir.File("a.ogg");
  ASSERT_TRUE(test::WriteAll(path, B("original")));
  struct Case {
    const char* name;
    std::int64_t from, to;
  } const kBadRanges[] = {{"negative", -1, 4}, {"reversed", 5, 4}, {"past the end", 0, 9}};
  for (const Case& c : kBadRanges) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RewriteFile(path, B("x"), c.from, c.to, {}));
  }
  EXPECT_FALSE(ReplaceFile(path, [](File& out) { return out.Write("partial", 7) == 7 && false; }));
  EXPECT_FALSE(RewriteFile(dir.File("missing.ogg"), B("x"), 0, 0, {}));
  EXPECT_EQ(test::ReadAll(path), B("original"));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(FileRewrite, ANewFileGetsTheUsualMode) {
  test::TempDir dir;
  const std::string path = dir.File("registry");
  ASSERT_TRUE(ReplaceFile(path, [](File& out) { return out.Write("[x]\n", 4) == 4; }));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileRewrite, WorksOnMemoryFiles) {
  MemoryFolder folder;
  const std::string path = folder.Add("a.flac", "fLaC-old-audio", 14);
  ASSERT_TRUE(RewriteFile(path, B("fLaC-new"), 8, -1, {}));
  Bytes bytes;
  ASSERT_TRUE(MemoryFolder::Contents(path, &bytes));
  EXPECT_EQ(bytes, B("fLaC-new-audio"));
}

}  // namespace
}  // namespace velmora3::platform
