#include "platform/file.h"
#include "platform/codepage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::platform {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::string MakeFile(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.File(name);
  EXPECT_TRUE(WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end())));
  return path;
}

// Opens in a child process: does another process see the same conflicts?
bool OpensInOtherProcess(const std::string& path, int access, int share) {
  pid_t pid = fork();
  if (pid == 0) {
    File f;
    _exit(f.Open(path, access, share) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(File, ReadWriteSeekSizeAndTruncate) {
  TempDir dir;
  std::string path = dir.File("a.bin");
  File f;
  ASSERT_TRUE(f.Open(path, kAccessCreate, kShareCompat));
  EXPECT_EQ(f.Write("hello world", 11), 11);
  EXPECT_EQ(f.Size(), 11);
  EXPECT_EQ(f.Tell(), 11);
  EXPECT_EQ(f.Seek(-5, kFromEnd), 6);
  EXPECT_EQ(f.Seek(-1, kFromCurrent), 5);
  EXPECT_EQ(f.Seek(-6, kFromCurrent), -1);  // before the start
  EXPECT_EQ(f.Tell(), 5);
  EXPECT_TRUE(f.SetEndOfFile());
  EXPECT_EQ(f.Size(), 5);
  EXPECT_TRUE(f.Flush());
  f.Close();
  EXPECT_FALSE(f.is_open());

  ASSERT_TRUE(f.Open(path, kAccessRead, kShareCompat, /*sequential=*/true));
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);  // at the end
  EXPECT_EQ(f.Write("x", 1), -1);         // opened for reading only
  EXPECT_EQ(f.Read(buf, -1), -1);
}

TEST(File, AccessModes) {
  TempDir dir;
  std::string path = MakeFile(dir, "old.bin", "old content");
  File f;
  EXPECT_FALSE(f.Open(dir.File("missing"), kAccessRead));
  EXPECT_FALSE(f.Open(dir.File("missing"), kAccessReadWrite));
  EXPECT_FALSE(FileExists(dir.File("missing")));
  EXPECT_FALSE(f.Open(path, 0));
  EXPECT_FALSE(f.Open(path, 4));
  EXPECT_FALSE(f.Open(path, kAccessRead, 0x50));  // not a share value
  EXPECT_FALSE(f.Open(dir.path(), kAccessRead));  // a folder

  ASSERT_TRUE(f.Open(path, kAccessReadWrite));  // keeps the content
  EXPECT_EQ(f.Size(), 11);
  EXPECT_EQ(f.Write("new", 3), 3);
  f.Close();
  EXPECT_EQ(ReadAll(path).size(), 11u);

  ASSERT_TRUE(f.Open(path, kAccessCreate));  // truncates
  EXPECT_EQ(f.Size(), 0);
  f.Close();
}

// Which second open succeeds while a first is held, in the same process and in
// another one. Compatibility behaves as deny none.
TEST(File, ShareModesConflictAcrossObjectsAndProcesses) {
  struct Case {
    int first_access, first_share, second_access, second_share;
    bool second_opens;
  } const cases[] = {
      {kAccessRead, kShareCompat, kAccessRead, kShareCompat, true},
      {kAccessRead, kShareDenyNone, kAccessReadWrite, kShareDenyNone, true},
      {kAccessRead, kShareExclusive, kAccessRead, kShareDenyNone, false},
      {kAccessRead, kShareDenyNone, kAccessRead, kShareExclusive, false},
      {kAccessRead, kShareDenyWrite, kAccessRead, kShareDenyNone, true},
      {kAccessRead, kShareDenyWrite, kAccessReadWrite, kShareDenyNone, false},
      {kAccessRead, kShareDenyWrite, kAccessCreate, kShareDenyNone, false},
      {kAccessReadWrite, kShareDenyNone, kAccessRead, kShareDenyWrite, false},
      {kAccessRead, kShareDenyRead, kAccessRead, kShareDenyNone, false},
      {kAccessRead, kShareDenyRead, kAccessCreate, kShareDenyNone, true},
      {kAccessCreate, kShareDenyNone, kAccessRead, kShareDenyRead, true},
      {kAccessRead, kShareDenyNone, kAccessRead, kShareDenyRead, false},
      {kAccessReadWrite, kShareDenyWrite, kAccessRead, kShareDenyWrite, false},
      {kAccessRead, kShareDenyWrite, kAccessRead, kShareDenyWrite, true},
  };
  TempDir dir;
  std::string path = MakeFile(dir, "shared.bin", "content of the shared file");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_access << "/" << c.first_share << " then "
                                    << c.second_access << "/" << c.second_share);
    File first;
    ASSERT_TRUE(first.Open(path, c.first_access, c.first_share));
    EXPECT_EQ(OpensInOtherProcess(path, c.second_access, c.second_share), c.second_opens);
    File second;
    EXPECT_EQ(second.Open(path, c.second_access, c.second_share), c.second_opens);
    second.Close();
    first.Close();
    // Closing releases everything: the second open now always succeeds.
    EXPECT_TRUE(second.Open(path, c.second_access, c.second_share));
    // Restore the content that access 3 truncated.
    if (c.second_access == kAccessCreate || c.first_access == kAccessCreate) {
      second.Close();
      MakeFile(dir, "shared.bin", "content of the shared file");
    }
  }
}

TEST(File, ForeignFlockDoesNotBlockOpening) {
  TempDir dir;
  std::string path = MakeFile(dir, "flocked.bin", "data");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  File f;
  EXPECT_TRUE(f.Open(path, kAccessRead, kShareDenyWrite));
  File writer;
  EXPECT_FALSE(writer.Open(path, kAccessReadWrite));  // the share rule still holds
  close(fd);
}

TEST(File, RefusedCreateDoesNotTruncate) {
  TempDir dir;
  std::string path = MakeFile(dir, "keep.bin", "precious");
  File holder;
  ASSERT_TRUE(holder.Open(path, kAccessRead, kShareExclusive));
  File writer;
  EXPECT_FALSE(writer.Open(path, kAccessCreate));
  holder.Close();
  EXPECT_EQ(ReadAll(path).size(), 8u);
}

// A pipe is written through its write end only, so once its reader has gone
// a write fails instead of filling the pipe and waiting for ever.
TEST(File, CreatingOverAPipeWritesThroughItsWriteEndOnly) {
  TempDir dir;
  std::string fifo = dir.File("out.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  File writer;
  ASSERT_TRUE(writer.Open(fifo, kAccessCreate, kShareExclusive));
  EXPECT_EQ(writer.Write("abcd", 4), 4);
  char got[4] = {};
  EXPECT_EQ(read(reader, got, 4), 4);
  close(reader);
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  std::vector<char> block(1 << 16, 'x');
  EXPECT_LT(writer.Write(block.data(), static_cast<std::int64_t>(block.size())), 1);
  signal(SIGPIPE, previous);
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(File, ReadOnlyAttributeRefusesWriting) {
  TempDir dir;
  std::string path = MakeFile(dir, "ro.bin", "locked");
  EXPECT_FALSE(IsReadOnly(path));
  ASSERT_TRUE(SetReadOnly(path, true));
  EXPECT_TRUE(IsReadOnly(path));
  File f;
  EXPECT_TRUE(f.Open(path, kAccessRead));
  f.Close();
  EXPECT_FALSE(f.Open(path, kAccessReadWrite));
  EXPECT_FALSE(f.Open(path, kAccessCreate));
  EXPECT_EQ(ReadAll(path).size(), 6u);
  ASSERT_TRUE(SetReadOnly(path, false));
  EXPECT_TRUE(f.Open(path, kAccessReadWrite));
  EXPECT_FALSE(SetReadOnly(dir.File("missing"), true));
}

TEST(File, TempFileBesideIsNewExclusiveAndRenames) {
  TempDir dir;
  std::string target = MakeFile(dir, "song.wav", "original");
  chmod(target.c_str(), 0640);
  File tmp;
  std::string name = CreateTempFileBeside(target, &tmp);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind(dir.path() + "/", 0), 0u);  // same folder
  ASSERT_TRUE(tmp.is_open());
  struct stat st {};
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replacement keeps the permissions
  EXPECT_EQ(tmp.Size(), 0);
  // Nobody else opens it while it is being written.
  File other;
  EXPECT_FALSE(other.Open(name, kAccessRead));

  File second;
  std::string name2 = CreateTempFileBeside(target, &second);
  EXPECT_NE(name2, name);
  second.Close();
  EXPECT_TRUE(RemoveFile(name2));
  EXPECT_FALSE(RemoveFile(name2));

  EXPECT_EQ(tmp.Write("replacement", 11), 11);
  tmp.Close();
  EXPECT_TRUE(RenameFile(name, target));
  EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(ReadAll(target).size(), 11u);

  File t;
  std::string sys = CreateTempFile(&t);
  ASSERT_FALSE(sys.empty());
  t.Close();
  EXPECT_TRUE(RemoveFile(sys));
  EXPECT_TRUE(CreateTempFileBeside(dir.File("no-such-folder/x.wav"), &t).empty());
}

// A UTF-16 name with an unpaired surrogate names one file, found again under
// the same UTF-16 name when the folder is listed.
TEST(File, NamesWithUnpairedSurrogatesRoundTrip) {
  TempDir dir;
  const std::u16string name = std::u16string{u'a', char16_t{0xD83C}, u'b', char16_t{0xDC00}} + u".wav";
  File f;
  ASSERT_TRUE(f.Open(dir.path() + "/" + WideToUtf8(name), kAccessCreate));
  f.Close();
  std::vector<std::u16string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    listed.push_back(Utf8ToWide(entry.path().filename().string()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], name);
}

TEST(File, MoveTransfersTheOpenFile) {
  TempDir dir;
  std::string path = MakeFile(dir, "m.bin", "abc");
  File a;
  ASSERT_TRUE(a.Open(path, kAccessRead, kShareExclusive));
  File b(std::move(a));
  EXPECT_FALSE(a.is_open());
  EXPECT_TRUE(b.is_open());
  File c;
  c = std::move(b);
  EXPECT_EQ(c.Size(), 3);
  File other;
  EXPECT_FALSE(other.Open(path, kAccessRead));  // the lock moved with it
}

}  // namespace
}  // namespace velmora3::platform
