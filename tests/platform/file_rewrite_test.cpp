/*
 * Exercises rewriting a file as a new head, a kept range of the old bytes and a new tail, or
 * wholly through a writer callback. The tests work on real files in a temporary folder and judge
 * the result from outside: by content, by inode (kept when the change went in place, new when a
 * file was renamed over it) and by the number of folder entries, which reveals a leftover
 * temporary file. FileRewrite opens and locks the target on construction, so its status is checked
 * before Splice or Replace; RewriteFile and ReplaceFile do it all in one call. Failures are
 * provoked by injected faults, bad ranges, unsuitable targets and killing a writing process.
 */
#include "platform/file_rewrite.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// exists() follows links and is false for a dangling one, so is_symlink() is asked too; either way
// an entry adds one.
std::size_t EntriesIn(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.exists() || e.is_symlink();
  return n;
}

// Follows symlinks. A failed stat is recorded as a test failure and yields a zeroed struct, so the
// caller carries on.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// A file of `size` bytes, byte i = i % 251, so that every range is distinct.
Bytes Pattern(std::size_t size) {
  // 251 does not divide the block size, so blocks start differently: byte 0 is 0 but byte 4096 is
  // 80. Data shifted by a block is therefore noticed.
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

// Clears injected failures however a test ends.
struct FaultScope {
  // Injected faults stay in force until cleared, so a scope should enclose just the call meant to
  // fail.
  explicit FaultScope(const FileFaults& f) { SetFileFaults(f); }
  ~FaultScope() { ClearFileFaults(); }
};

TEST(FileRewrite, KeepsTheRangeBetweenNewHeadAndTail) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3");
  ASSERT_TRUE(test::WriteAll(path, B("OLDHEADaudioOLDTAIL")));
  chmod(path.c_str(), 0640);
  // The kept range is half open: bytes 7 to 11 of the old file are "audio", between the 7-byte
  // head and the 7-byte tail.
  ASSERT_TRUE(RewriteFile(path, B("ID3"), 7, 12, B("TAG")));
  EXPECT_EQ(test::ReadAll(path), B("ID3audioTAG"));
  EXPECT_EQ(StatOf(path).st_mode & 0777, 0640u);
  ASSERT_TRUE(RewriteFile(path, {}, 3, -1, {}));  // to the end
  EXPECT_EQ(test::ReadAll(path), B("audioTAG"));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);  // no temporary file left
}

// In place exactly when the differing bytes lie in one aligned 4 KiB block:
// the file keeps its inode; otherwise a new file is renamed over it.
TEST(FileRewrite, InPlaceOnlyWithinOneBlock) {
  struct Case {
    const char* name;
    // The head replaces everything before keep_from, so equal values leave the offsets of the kept
    // bytes unchanged. The tail replaces the last tail_size bytes.
    std::int64_t head_size, keep_from, tail_size;  // the old file is 10000 bytes
    std::vector<std::int64_t> changed;             // offsets whose byte changes
    bool in_place;
  } const kCases[] = {
      {"one byte of a same-size head", 3000, 3000, 0, {10}, true},
      {"a span inside the second block", 8192, 8192, 0, {4097, 8000}, true},
      {"a span across a block boundary", 5000, 5000, 0, {4095, 4096}, false},
      {"a same-size tail", 0, 0, 128, {9990}, true},
      {"nothing differs", 100, 100, 0, {}, true},
      {"a longer head", 101, 100, 0, {}, false},
  };
  test::TempDir dir;
  const Bytes old = Pattern(10000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("f.bin");
    ASSERT_TRUE(test::WriteAll(path, old));
    Bytes expected = old;
    // Only the longer head gets here: one byte of value 7 goes in front, giving 10001 bytes and
    // shifting all the old ones.
    if (c.head_size != c.keep_from) expected.insert(expected.begin(), c.head_size - c.keep_from, 7);
    // Flipping all bits guarantees that the byte differs from the old one.
    for (std::int64_t at : c.changed) expected[static_cast<std::size_t>(at)] ^= 0xFF;
    // Head and tail are cut whole from the expected content, unchanged bytes included, so Splice
    // has to find for itself which bytes differ. For offsets 4097 and 8000 the head is 8192 bytes
    // long, yet just the block from 4096 to 8191 changes.
    const Bytes head(expected.begin(), expected.begin() + c.head_size);
    const Bytes tail(expected.end() - c.tail_size, expected.end());
    // Read after WriteAll, so that just the splice can account for a different inode.
    const ino_t before = StatOf(path).st_ino;
    FileRewrite rewrite(path);
    ASSERT_TRUE(rewrite.ok());
    ASSERT_TRUE(rewrite.Splice(head, c.keep_from, 10000 - c.tail_size, tail));
    EXPECT_EQ(test::ReadAll(path), expected);
    EXPECT_EQ(StatOf(path).st_ino == before, c.in_place);
  }
}

// A rename would give one name the new file and leave the other with the old one, so a change that
// doesn't fit in place must be refused when the file has several links.
TEST(FileRewrite, HardLinksAreNeverSplit) {
  test::TempDir dir;
  const std::string path = dir.File("a.ogg"), link = dir.File("b.ogg");
  ASSERT_TRUE(test::WriteAll(path, Pattern(6000)));
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  Bytes small = Pattern(100);
  small[5] ^= 1;
  ASSERT_TRUE(RewriteFile(path, small, 100, -1, {}));  // fits in place: both names see it
  EXPECT_EQ(test::ReadAll(link), test::ReadAll(path));
  EXPECT_EQ(test::ReadAll(link)[5], small[5]);

  FileRewrite rewrite(path);
  ASSERT_TRUE(rewrite.ok());
  EXPECT_FALSE(rewrite.Splice(B("longer head"), 0, -1, {}));
  EXPECT_EQ(rewrite.status().code, RewriteCode::kSeveralLinks);
  EXPECT_FALSE(rewrite.Replace([](File&) { return true; }));
  EXPECT_EQ(StatOf(path).st_nlink, 2u);
  EXPECT_EQ(test::ReadAll(link).size(), 6000u);
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(FileRewrite, ASymlinkStaysAndItsTargetChanges) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  const std::string target = dir.File("real/song.flac"), link = dir.File("song.flac");
  ASSERT_TRUE(test::WriteAll(target, B("old content")));
  // The link text is relative and resolves from the link's own folder, not from the working
  // directory.
  ASSERT_EQ(symlink("real/song.flac", link.c_str()), 0);
  FileRewrite rewrite(link);
  ASSERT_TRUE(rewrite.ok());
  EXPECT_EQ(rewrite.target(), std::filesystem::canonical(target).string());
  // Keeps "content" from offset 4. The file grows, so a new one is renamed into place; it must
  // land on the resolved target, as a rename onto the link would replace the link itself.
  ASSERT_TRUE(rewrite.Splice(B("a new and longer head "), 4, -1, {}));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadAll(target), B("a new and longer head content"));
  EXPECT_EQ(EntriesIn(dir.File("real")), 1u);
}

TEST(FileRewrite, ModeOwnerAttributesAndAclAreKept) {
  test::TempDir dir;
  const std::string path = dir.File("a.wav");
  ASSERT_TRUE(test::WriteAll(path, B("old")));
  // Includes the set-group-ID bit, which is why the modes are compared under 07777 further down.
  ASSERT_EQ(chmod(path.c_str(), 02640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
  }
  const bool xattrs = setxattr(path.c_str(), "user.velmora.test", "kept", 4, 0) == 0;
  // An access ACL: owner rw, user 1234 r, group r, mask r, others none.
  struct Entry {
    // Laid out as Linux stores an ACL entry in the attribute: 8 bytes without padding, so it can
    // be copied as it stands.
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  std::vector<std::uint8_t> acl(4);
  const std::uint32_t version = 2;
  std::memcpy(acl.data(), &version, 4);
  // The kernel expects the entries in this order. Those that name no particular user carry ~0u as
  // id. With the 4-byte version in front, the value comes to 4 + 5 * 8 = 44 bytes.
  for (Entry e : {Entry{0x01, 6, ~0u}, Entry{0x02, 4, 1234}, Entry{0x04, 4, ~0u}, Entry{0x10, 4, ~0u},
                  Entry{0x20, 0, ~0u}}) {
    const std::size_t at = acl.size();
    acl.resize(at + sizeof e);
    std::memcpy(acl.data() + at, &e, sizeof e);
  }
  const bool acls = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  // Taken after the ownership, attribute and ACL calls, since changing the owner or the ACL can
  // itself alter the mode bits.
  const struct stat before = StatOf(path);

  ASSERT_TRUE(RewriteFile(path, B("a head much longer than the old file"), 0, -1, {}));
  const struct stat after = StatOf(path);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file...
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);  // ...with everything the old one had
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (xattrs) {
    char value[8] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.velmora.test", value, sizeof value), 4);
    EXPECT_EQ(std::string(value, 4), "kept");
  }
  if (acls) {
    // The 16 spare bytes leave room for two more entries, so an ACL that grew shows up as a
    // difference rather than as a failed read.
    std::vector<std::uint8_t> back(acl.size() + 16);
    ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", back.data(), back.size());
    ASSERT_GT(n, 0);
    back.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(back, acl);
  }
  // Comes last so that the checks this system allows have already run; the test then counts as
  // skipped, not as fully passed.
  if (!root || !xattrs || !acls) GTEST_SKIP() << "owner, attributes or ACLs not settable here";
}

// One writer at a time, in this process and across processes.
TEST(FileRewrite, ASecondWriterFindsTheFileInUse) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3");
  ASSERT_TRUE(test::WriteAll(path, B("content")));
  {
    FileRewrite first(path);
    ASSERT_TRUE(first.ok());
    FileRewrite second(path);
    EXPECT_EQ(second.status().code, RewriteCode::kInUse);
    EXPECT_EQ(DescribeRewrite(second.status()), "in use by another program");
    EXPECT_FALSE(second.Splice(B("x"), 0, -1, {}));
    pid_t pid = fork();
    // The child reports through its exit code, and _exit ends it without running the destructors
    // or test reporting it inherited from the parent.
    if (pid == 0) _exit(FileRewrite(path).status().code == RewriteCode::kInUse ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Readers are not locked out.
    File reader;
    EXPECT_TRUE(reader.Open(path, kAccessRead, kShareDenyWrite));
    // The reader is still open here, so this also shows that a reader denying writes doesn't stop
    // the rewrite.
    ASSERT_TRUE(first.Splice(B("new "), 0, -1, {}));
  }
  FileRewrite later(path);  // the lock ends with the rewrite
  EXPECT_TRUE(later.ok());
  EXPECT_EQ(test::ReadAll(path), B("new content"));
}

// Every failing step leaves the original as it was, no temporary file, and a
// status that names the step and the system's reason.
TEST(FileRewrite, AFailureLeavesTheOriginal) {
  struct Case {
    const char* name;
    // In order: how many bytes can be written before the disk counts as full, with -1 for no
    // limit, then the error numbers for sync, close and rename, with 0 for no failure.
    FileFaults faults;
    bool in_place;
    const char* description;
  } const kCases[] = {
      {"disk full at once", {0, 0, 0, 0}, false, "write: No space left on device"},
      {"disk full half way", {5000, 0, 0, 0}, false, "write: No space left on device"},
      {"disk full in place", {0, 0, 0, 0}, true, "write: No space left on device"},
      {"sync fails", {-1, EIO, 0, 0}, false, "sync: Input/output error"},
      {"sync fails in place", {-1, EIO, 0, 0}, true, "sync: Input/output error"},
      {"close fails", {-1, 0, EDQUOT, 0}, false, "close: Disk quota exceeded"},
      {"rename fails", {-1, 0, 0, EXDEV}, false, "rename: Invalid cross-device link"},
  };
  test::TempDir dir;
  const std::string path = dir.File("a.ogg");
  const Bytes old = Pattern(20000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteAll(path, old));
    Bytes head(old.begin(), old.begin() + 64);
    // One changed byte in a head of unchanged length stays within a block and goes in place.
    // Growing the head to 70000 bytes forces a new file, and makes the 5000-byte limit strike in
    // the middle of writing it.
    head[3] ^= 1;
    if (!c.in_place) head.resize(70000, 1);
    FileRewrite rewrite(path);
    ASSERT_TRUE(rewrite.ok());
    {
      // Starts after the rewrite has opened its file and ends before the content is read back, so
      // neither of those meets the fault.
      FaultScope faults(c.faults);
      EXPECT_FALSE(rewrite.Splice(head, 64, -1, {}));
    }
    EXPECT_EQ(rewrite.status().code, RewriteCode::kSystem);
    EXPECT_EQ(DescribeRewrite(rewrite.status()), c.description);
    EXPECT_EQ(DescribeRewrite(LastRewriteStatus()), c.description);
    EXPECT_EQ(test::ReadAll(path), old);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
  }

  ASSERT_TRUE(test::WriteAll(path, B("original")));
  struct Range {
    const char* name;
    // The file has 8 bytes, so an end of 9 is one too many. As an end, -1 means the end of the
    // file; as a start it is refused.
    std::int64_t from, to;
  } const kBadRanges[] = {{"negative", -1, 4}, {"reversed", 5, 4}, {"past the end", 0, 9}};
  for (const Range& r : kBadRanges) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(RewriteFile(path, B("x"), r.from, r.to, {}));
  }
  // The writer puts out 7 bytes and then reports failure, so those bytes must be dropped.
  EXPECT_FALSE(ReplaceFile(path, [](File& out) { return out.Write("partial", 7) == 7 && false; }));
  EXPECT_EQ(LastRewriteStatus().code, RewriteCode::kWriterFailed);
  EXPECT_EQ(test::ReadAll(path), B("original"));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(FileRewrite, RefusesWhatIsNoWritableRegularFile) {
  test::TempDir dir;
  const std::string fifo = dir.File("p.wav"), ro = dir.File("ro.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // opening it must not block
  ASSERT_TRUE(test::WriteAll(ro, B("x")));
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  struct Case {
    std::string path;
    RewriteCode code;
  } const kCases[] = {
      {dir.File("missing.ogg"), RewriteCode::kMissing},
      {dir.File("no/folder.ogg"), RewriteCode::kMissing},
      {fifo, RewriteCode::kNotRegular},
      {dir.path(), RewriteCode::kNotRegular},
      {"/dev/null", RewriteCode::kNotRegular},
      {ro, geteuid() == 0 ? RewriteCode::kReadOnly : RewriteCode::kSystem},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    FileRewrite rewrite(c.path);
    EXPECT_EQ(rewrite.status().code, c.code);
    EXPECT_FALSE(rewrite.Splice({}, 0, -1, {}));
  }
}

// Killed at any moment, a rewrite leaves the old or the new content, whether
// it goes in place or through a new file.
TEST(FileRewrite, AKilledRewriteLeavesTheOldOrTheNewFile) {
  test::TempDir dir;
  const std::string path = dir.File("a.flac");
  const Bytes a = Pattern(300000);
  Bytes in_place = a, longer = a;
  // Offsets 4100 to 8099 lie within the block from 4096 to 8191, so this step can go in place.
  for (std::size_t i = 4100; i < 8100; ++i) in_place[i] ^= 0x55;  // inside the second block
  longer.insert(longer.begin(), 5000, 9);
  // a -> in_place (in place) -> longer (a new file) -> a (a new file) -> ...
  struct Step {
    const Bytes* next;
    // For longer, the head is the 5000 new bytes plus the first 8192 old ones, hence 13192. Going
    // back to a, 13192 old bytes give way to 8192; the rest is already equal, since in_place
    // differs from a only below 8100.
    std::int64_t head, keep_from;  // the rest of the file is kept
  } const kSteps[] = {{&in_place, 8192, 8192}, {&longer, 13192, 8192}, {&a, 8192, 13192}};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(test::WriteAll(path, a));
    pid_t pid = fork();
    if (pid == 0) {
      // Runs until killed; the child exits by itself only if a rewrite fails.
      for (int i = 0;; ++i) {
        const Step& s = kSteps[i % 3];
        if (!RewriteFile(path, Bytes(s.next->begin(), s.next->begin() + s.head), s.keep_from, -1, {}))
          _exit(1);
      }
    }
    // The delay grows from 2 ms to 20.7 ms over the rounds, so that the kill strikes at different
    // points of the cycle.
    usleep(static_cast<useconds_t>(2000 + round * 1700));
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that nothing changes the file while it is read.
    waitpid(pid, &status, 0);
    const Bytes now = test::ReadAll(path);
    EXPECT_TRUE(now == a || now == in_place || now == longer) << now.size();
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path() != path) std::filesystem::remove(e.path());  // a killed writer's temporary file
  }
}

TEST(FileRewrite, ANewFileGetsTheUsualMode) {
  test::TempDir dir;
  const std::string path = dir.File("registry");
  // Unlike RewriteFile, ReplaceFile accepts a path with no file yet. There is no old mode to carry
  // over then.
  ASSERT_TRUE(ReplaceFile(path, [](File& out) { return out.Write("[x]\n", 4) == 4; }));
  EXPECT_EQ(StatOf(path).st_mode & 0777, 0644u);
}

TEST(FileRewrite, WorksOnMemoryFiles) {
  MemoryFolder folder;
  const std::string path = folder.Add("a.flac", "fLaC-old-audio", 14);
  // The first 8 bytes, "fLaC-old", give way to the new head, and "-audio" is kept from offset 8.
  ASSERT_TRUE(RewriteFile(path, B("fLaC-new"), 8, -1, {}));
  Bytes bytes;
  ASSERT_TRUE(MemoryFolder::Contents(path, &bytes));
  EXPECT_EQ(bytes, B("fLaC-new-audio"));
  EXPECT_FALSE(RewriteFile(folder.Name("missing"), {}, 0, -1, {}));
}

}  // namespace
}  // namespace velmora3::platform
