#include "platform/file.h"
#include "platform/codepage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::platform {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// `size` bytes that differ from one 64 KiB block to the next.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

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

// Whether a second open succeeds while a first is held (compatibility behaves
// as deny none).
struct ShareCase {
  int first_access, first_share, second_access, second_share;
  bool second_opens;
} const kShareCases[] = {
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

// The share cases in the same process and in another one.
TEST(File, ShareModesConflictAcrossObjectsAndProcesses) {
  TempDir dir;
  std::string path = MakeFile(dir, "shared.bin", "content of the shared file");
  for (const ShareCase& c : kShareCases) {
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

// Two opens that conflict, made at the same moment from two threads: never
// both get the file, and one of them always does.
TEST(File, RacingConflictingOpensLetExactlyOneIn) {
  TempDir dir;
  std::string path = MakeFile(dir, "raced.bin", "data");
  std::atomic<int> arrived{0};
  int both = 0, neither = 0;
  for (int round = 0; round < 300; ++round) {
    File a, b;
    bool a_open = false, b_open = false;
    arrived = 0;
    auto race = [&](File* f, bool* opened) {
      arrived.fetch_add(1);
      while (arrived.load() < 2) {
      }
      *opened = f->Open(path, kAccessRead, kShareExclusive);
    };
    std::thread other(race, &b, &b_open);
    race(&a, &a_open);
    other.join();
    both += a_open && b_open;
    neither += !a_open && !b_open;
  }
  EXPECT_EQ(both, 0);
  EXPECT_EQ(neither, 0);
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

// --- Reads that share one open ------------------------------------------------

// The share cases again, both opens made inside a scope of the file: reads
// that share the descriptor conflict as separate opens do, with each other,
// with this thread's writing opens and with another process.
TEST(SharedReadScope, KeepsTheShareConflicts) {
  TempDir dir;
  std::string path = MakeFile(dir, "shared.bin", "content of the shared file");
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << c.first_access << "/" << c.first_share << " then "
                                    << c.second_access << "/" << c.second_share);
    {
      SharedReadScope reads(path);
      File first;
      ASSERT_TRUE(first.Open(path, c.first_access, c.first_share));
      EXPECT_EQ(OpensInOtherProcess(path, c.second_access, c.second_share), c.second_opens);
      File second;
      EXPECT_EQ(second.Open(path, c.second_access, c.second_share), c.second_opens);
      if (!c.second_opens) {
        EXPECT_EQ(LastOpenError(), kErrorInUse);
      }
    }
    File after;
    EXPECT_TRUE(after.Open(path, c.second_access, c.second_share));
    after.Close();
    if (c.second_access == kAccessCreate || c.first_access == kAccessCreate)
      MakeFile(dir, "shared.bin", "content of the shared file");
  }
}

// Reads in a scope see the file's bytes as their own opens would, across the
// shared head and past it; a read still open at the end keeps its share byte
// and reads on; the bytes of reads already closed go with the scope.
TEST(SharedReadScope, ReadsAndOutlivesTheScope) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = Pattern(100000);
  std::string path = dir.File("big.bin");
  ASSERT_TRUE(WriteAll(path, bytes));
  File kept;
  {
    SharedReadScope reads(path);
    File missing;
    EXPECT_FALSE(missing.Open(dir.File("missing"), kAccessRead));
    EXPECT_EQ(LastOpenError(), ENOENT);
    File probe;
    ASSERT_TRUE(probe.Open(path, kAccessRead, kShareDenyWrite));
    std::uint8_t four[4];
    EXPECT_EQ(probe.Read(four, 4), 4);
    EXPECT_EQ(four[3], bytes[3]);
    probe.Close();
    EXPECT_FALSE(OpensInOtherProcess(path, kAccessReadWrite, kShareDenyNone));  // held for the scope
    ASSERT_TRUE(kept.Open(path, kAccessRead, kShareDenyNone));
    EXPECT_EQ(kept.Size(), 100000);
    std::vector<std::uint8_t> all(bytes.size() + 10);
    EXPECT_EQ(kept.Read(all.data(), static_cast<std::int64_t>(all.size())), 100000);
    all.resize(bytes.size());
    EXPECT_EQ(all, bytes);
    std::uint8_t across[20];
    EXPECT_EQ(kept.Seek(65530), 65530);
    EXPECT_EQ(kept.Read(across, 20), 20);
    EXPECT_TRUE(std::equal(across, across + 20, bytes.begin() + 65530));
  }
  EXPECT_TRUE(OpensInOtherProcess(path, kAccessReadWrite, kShareDenyNone));
  std::uint8_t one = 0;
  EXPECT_EQ(kept.Seek(12), 12);
  EXPECT_EQ(kept.Read(&one, 1), 1);
  EXPECT_EQ(one, bytes[12]);
  EXPECT_FALSE(OpensInOtherProcess(path, kAccessRead, kShareExclusive));  // kept still reads
  kept.Close();
  EXPECT_TRUE(OpensInOtherProcess(path, kAccessRead, kShareExclusive));
}

// A later scope of the same file reads what the file holds then, whether it
// was changed in place (its times set back again) or replaced.
TEST(SharedReadScope, LaterScopesSeeEveryChange) {
  TempDir dir;
  std::string path = dir.File("kept.bin");
  auto write = [&](const std::string& text) {
    ASSERT_TRUE(WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end())));
    // A minute old, as a settled file is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  auto read = [&] {
    SharedReadScope reads(path);
    File f;
    char text[8] = {};
    EXPECT_TRUE(f.Open(path, kAccessRead, kShareDenyNone));
    EXPECT_EQ(f.Read(text, sizeof text), 5);
    return std::string(text, 5);
  };
  for (const char* text : {"first", "again", "third"}) {
    write(text);
    EXPECT_EQ(read(), text);
    EXPECT_EQ(read(), text);
  }
  std::filesystem::remove(path);
  write("fresh");
  EXPECT_EQ(read(), "fresh");
}

// A value kept by one scope comes back to the next scope of the same file
// only while the file is unchanged: not after a change in place with its
// modification time set back (only the change time tells), not for a file
// modified just now, and not once an open that writes it met the scope.
TEST(SharedReadScope, KeptValuesComeBackOnlyForTheUnchangedFile) {
  TempDir dir;
  std::string path = dir.File("kept.bin");
  const std::time_t settled = std::time(nullptr) - 60;
  auto write = [&](const std::string& text, bool settle) {
    ASSERT_TRUE(WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end())));
    struct timespec times[2] = {{0, UTIME_OMIT}, {settled, 0}};
    if (settle) {
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  };
  static const char key = 0;
  // The value the scope finds, or `value` stored when it finds none.
  auto kept = [&](int value, bool write_in_scope = false) {
    SharedReadScope reads(path);
    EXPECT_EQ(SharedReadScope::KeptMemo(path, &key), nullptr);  // nothing open yet
    File f;
    EXPECT_TRUE(f.Open(path, kAccessRead, kShareDenyNone));
    std::shared_ptr<void>* slot = SharedReadScope::KeptMemo(path, &key);
    if (!slot) return -1;
    if (!*slot) *slot = std::make_shared<int>(value);
    const int found = *static_cast<int*>(slot->get());
    if (write_in_scope) {
      File w;
      EXPECT_TRUE(w.Open(path, kAccessReadWrite, kShareDenyNone));
      EXPECT_EQ(SharedReadScope::KeptMemo(path, &key), nullptr);
    }
    return found;
  };
  write("first", true);
  EXPECT_EQ(kept(1), 1);
  EXPECT_EQ(kept(2), 1);
  write("again", true);  // the same size and modification time
  EXPECT_EQ(kept(3), 3);
  EXPECT_EQ(kept(4), 3);
  EXPECT_EQ(kept(5, true), 3);  // found, then dropped by the writing open
  EXPECT_EQ(kept(6), 6);
  write("fresh", false);
  EXPECT_EQ(kept(7), 7);
  EXPECT_EQ(kept(8), 8);  // modified within two seconds of the reads: never kept
  EXPECT_EQ(SharedReadScope::KeptMemo(path, &key), nullptr);  // no scope
}

// Peek hands out the bytes of the read window from the position on, as Read
// would copy them, without moving the position: the file's own window, the
// shared head inside a scope (up to its end), nothing at the end of the file
// or for a memory file.
TEST(File, PeekShowsTheWindowWithoutMovingThePosition) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = Pattern(100000);
  std::string path = dir.File("peek.bin");
  ASSERT_TRUE(WriteAll(path, bytes));
  struct Case {
    std::int64_t at, size, length;
    bool scoped;
  };
  constexpr Case kCases[] = {
      {0, 10, 10, false},     {65530, 100, 100, false}, {99990, 100, 10, false},
      {100000, 4, 0, false},  {0, 10, 10, true},        {65530, 100, 6, true},
      {65536, 100, 100, true}, {100000, 4, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.at << "+" << c.size << (c.scoped ? " in a scope" : ""));
    std::unique_ptr<SharedReadScope> scope;
    if (c.scoped) scope = std::make_unique<SharedReadScope>(path);
    File f;
    ASSERT_TRUE(f.Open(path, kAccessRead, kShareDenyNone));
    EXPECT_TRUE(f.has_read_window());
    ASSERT_EQ(f.Seek(c.at), c.at);
    std::int64_t length = -2;
    const unsigned char* p = f.Peek(c.size, &length);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(p != nullptr, c.length > 0);
    if (p) {
      EXPECT_TRUE(std::equal(p, p + length, bytes.begin() + c.at));
    }
    EXPECT_EQ(f.Tell(), c.at);
    std::uint8_t next = 0;
    if (c.length > 0) {
      EXPECT_EQ(f.Read(&next, 1), 1);
      EXPECT_EQ(next, bytes[static_cast<std::size_t>(c.at)]);
    }
  }
  MemoryFolder folder;
  File m;
  ASSERT_TRUE(m.Open(folder.Add("m.bin", bytes.data(), 100), kAccessRead));
  EXPECT_FALSE(m.has_read_window());
  std::int64_t length = 0;
  EXPECT_EQ(m.Peek(4, &length), nullptr);
  EXPECT_EQ(length, -1);
}

// --- Files held in memory ----------------------------------------------------

// The byte operations on a memory file behave as on a file on disk.
TEST(MemoryFile, BehavesAsAFileOnDisk) {
  TempDir dir;
  MemoryFolder folder;
  for (const std::string& path : {dir.File("a.bin"), folder.Name("a.bin")}) {
    SCOPED_TRACE(IsMemoryName(path) ? "memory" : "disk");
    File f;
    EXPECT_FALSE(f.Open(path, kAccessRead));
    EXPECT_FALSE(FileExists(path));
    ASSERT_TRUE(f.Open(path, kAccessCreate));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_EQ(f.Seek(-5, kFromEnd), 6);
    EXPECT_EQ(f.Seek(-7, kFromCurrent), -1);
    EXPECT_EQ(f.Seek(3, 7), -1);
    EXPECT_EQ(f.Seek(20), 20);  // past the end: a write there fills the gap with zeros
    EXPECT_EQ(f.Write("!", 1), 1);
    EXPECT_EQ(f.Size(), 21);
    EXPECT_EQ(f.Seek(5), 5);
    EXPECT_TRUE(f.SetEndOfFile());
    EXPECT_TRUE(f.Flush());
    f.Close();
    ASSERT_TRUE(f.Open(path, kAccessRead));
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    EXPECT_EQ(f.Write("x", 1), -1);  // read only
    EXPECT_EQ(f.Read(buf, -1), -1);
    File moved(std::move(f));
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(moved.Seek(1), 1);
    EXPECT_EQ(moved.Read(buf, 2), 2);
    moved.Close();

    ASSERT_TRUE(SetReadOnly(path, true));
    EXPECT_TRUE(IsReadOnly(path));
    EXPECT_FALSE(f.Open(path, kAccessReadWrite));
    ASSERT_TRUE(SetReadOnly(path, false));
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_FALSE(FileExists(path));
  }
}

TEST(MemoryFile, ShareModesConflict) {
  MemoryFolder folder;
  const std::string path = folder.Add("shared.bin", "content", 7);
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << c.first_access << "/" << c.first_share << " then "
                                    << c.second_access << "/" << c.second_share);
    File first;
    ASSERT_TRUE(first.Open(path, c.first_access, c.first_share));
    File second;
    EXPECT_EQ(second.Open(path, c.second_access, c.second_share), c.second_opens);
    second.Close();
    first.Close();
    EXPECT_TRUE(second.Open(path, c.second_access, c.second_share));
  }
}

// A memory name never reaches the disk, and no path on disk reaches memory.
TEST(MemoryFile, NamesNeverMeetTheDisk) {
  TempDir dir;
  MemoryFolder folder;
  const std::string memory = folder.Add("input.wav", "memory", 6);
  ASSERT_FALSE(memory.empty());
  EXPECT_TRUE(IsMemoryName(memory));
  EXPECT_EQ(memory.find('\0'), 0u);
  // The same name without its first byte, and the leaf as a path on disk.
  const std::string visible = memory.substr(1);
  EXPECT_FALSE(IsMemoryName(visible));
  File f;
  EXPECT_FALSE(f.Open(visible, kAccessRead));
  const std::string disk = MakeFile(dir, "input.wav", "disk!!");
  ASSERT_TRUE(f.Open(disk, kAccessRead));
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "disk!!");
  f.Close();

  // Names of a folder that does not exist, or not of a folder at all, fail
  // for every operation and create nothing.
  std::string unknown = memory;
  unknown.replace(unknown.find('/') + 1, 1, "0");
  for (const std::string& name : {unknown, memory.substr(0, memory.find('/') + 1),
                                  memory + "/deeper", std::string(memory.data(), 3)}) {
    SCOPED_TRACE(name.substr(1));
    EXPECT_FALSE(f.Open(name, kAccessCreate));
    EXPECT_FALSE(FileExists(name));
    File t;
    EXPECT_TRUE(CreateTempFileBeside(name, &t).empty());
  }
  EXPECT_FALSE(RenameFile(memory, disk));
  EXPECT_FALSE(RenameFile(disk, memory));
  EXPECT_EQ(ReadAll(disk).size(), 6u);
  EXPECT_TRUE(folder.Add("a/b", "x", 1).empty());
}

TEST(MemoryFile, TempFileBesideRenamesInsideTheFolder) {
  std::string target;
  File still_open;
  {
    MemoryFolder folder;
    target = folder.Add("song.ogg", "original", 8);
    File tmp;
    const std::string name = CreateTempFileBeside(target, &tmp);
    ASSERT_TRUE(IsMemoryName(name));
    EXPECT_NE(name, target);
    File other;
    EXPECT_FALSE(other.Open(name, kAccessRead));  // nobody else opens it while it is written
    EXPECT_EQ(tmp.Write("replacement", 11), 11);
    tmp.Close();
    ASSERT_TRUE(RenameFile(name, target));
    EXPECT_FALSE(FileExists(name));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(MemoryFolder::Contents(target, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "replacement");
    ASSERT_TRUE(still_open.Open(target, kAccessRead));
  }
  // The folder is gone with its names; an open file keeps its bytes.
  EXPECT_FALSE(FileExists(target));
  File f;
  EXPECT_FALSE(f.Open(target, kAccessCreate));
  char buf[16] = {};
  EXPECT_EQ(still_open.Read(buf, sizeof buf), 11);
}

}  // namespace
}  // namespace velmora3::platform
