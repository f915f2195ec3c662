// Files on POSIX descriptors. The share encoding is enforced with open-file-
// description locks on four bytes far past any real data, one byte per fact
// that another opener must respect:
//   kHasRead   every open with read access holds a shared lock on it,
//   kHasWrite  every open with write access,
//   kDenyRead  every open whose share mode denies reading to others,
//   kDenyWrite every open whose share mode denies writing to others.
// An open takes its own bytes and then tests the bytes that concern it: of
// two opens that conflict, the later to take sees the other's byte, so they
// cannot both pass. Two that race may both see the other and let go; they
// try again one at a time, under an exclusive flock of the file, so that one
// of them gets the file.
// These locks are per open description, so two File objects of one process
// conflict just as two processes do; closing the descriptor drops them. A
// fifth byte, kRewriting, is the rewrite service's: an exclusive lock on it
// marks the one writer that is rewriting the file.
#include "platform/file.h"

#include "platform/file_locks.h"
#include "platform/memory_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace velmora3::platform {
namespace {

constexpr off_t kLockBase = off_t{1} << 62;
constexpr off_t kHasRead = kLockBase + 0;
constexpr off_t kHasWrite = kLockBase + 1;
constexpr off_t kDenyRead = kLockBase + 2;
constexpr off_t kDenyWrite = kLockBase + 3;
constexpr off_t kRewriting = kLockBase + 4;

// Reads of a regular file go through a window of this many bytes, so that a
// walk over small headers costs one system call per window, not two per
// header (a seek and a read): positions are kept here, not in the kernel.
constexpr std::int64_t kReadBuffer = kReadWindowBytes;

constexpr int kGuardAttempts = 200;
constexpr useconds_t kGuardWaitMicroseconds = 1000;

struct ShareRule {
  bool deny_read;
  bool deny_write;
};

bool ShareRuleFor(int share, ShareRule* rule) {
  switch (share) {
    case kShareCompat:
    case kShareDenyNone:
      *rule = {false, false};
      return true;
    case kShareExclusive:
      *rule = {true, true};
      return true;
    case kShareDenyWrite:
      *rule = {false, true};
      return true;
    case kShareDenyRead:
      *rule = {true, false};
      return true;
    default:
      return false;
  }
}

// Locking is unavailable on this file system: the open goes ahead unguarded.
bool LockingUnsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP; }

struct flock OneByte(short type, off_t byte) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  return fl;
}

// 1: another open description holds a lock on `byte`; 0: none; -1: error.
int Held(int fd, off_t byte) {
  struct flock fl = OneByte(F_WRLCK, byte);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

bool Take(int fd, off_t byte) {
  struct flock fl = OneByte(F_RDLCK, byte);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The exclusive flock under which an open tests the share bytes and takes its
// own: 0 when taken. Our own opens hold it for a few system calls. Someone
// else's flock of the file must not hang the open: after a short wait it goes
// ahead unguarded (the share test itself still applies).
int TakeGuard(int fd) {
  int guard = -1;
  for (int attempt = 0; attempt < kGuardAttempts; ++attempt) {
    guard = flock(fd, LOCK_EX | LOCK_NB);
    if (guard == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
    usleep(kGuardWaitMicroseconds);
  }
  return guard;
}

// A share byte an open takes or tests, when `wanted`.
struct ShareByte {
  bool wanted;
  off_t byte;
};

bool Untake(int fd, off_t byte) {
  struct flock fl = OneByte(F_UNLCK, byte);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Takes the wanted bytes of `takes`, then tests the wanted bytes of `tests`:
// true when no other open holds any of them. Otherwise, or when a byte cannot
// be taken, lets go of what it took and returns false. Taking first is what
// makes the test safe without a guard (see the top of this file).
template <std::size_t N, std::size_t M>
bool TakeThenTest(int fd, const ShareByte (&takes)[N], const ShareByte (&tests)[M]) {
  std::size_t taken = 0;
  bool ok = true;
  for (; taken < N && ok; ++taken)
    if (takes[taken].wanted && !Take(fd, takes[taken].byte) && !LockingUnsupported(errno)) ok = false;
  if (ok) {
    for (const ShareByte& t : tests) {
      if (!t.wanted) continue;
      const int held = Held(fd, t.byte);
      if (held == 1 || (held < 0 && !LockingUnsupported(errno))) {
        ok = false;
        break;
      }
    }
  }
  if (!ok)
    for (std::size_t i = 0; i < taken; ++i)
      if (takes[i].wanted) Untake(fd, takes[i].byte);
  return ok;
}

// TakeThenTest, and when that meets a conflict, once more under the guard:
// an open that raced a conflicting one (both saw the other) gets its turn.
template <std::size_t N, std::size_t M>
bool TakeShareBytes(int fd, const ShareByte (&takes)[N], const ShareByte (&tests)[M]) {
  if (TakeThenTest(fd, takes, tests)) return true;
  const int guard = TakeGuard(fd);
  const bool ok = TakeThenTest(fd, takes, tests);
  if (guard == 0) flock(fd, LOCK_UN);
  return ok;
}

// Applies the share rules to a fresh descriptor that has read permission.
bool ClaimShare(int fd, bool reads, bool writes, const ShareRule& rule) {
  const ShareByte takes[] = {
      {reads, kHasRead}, {writes, kHasWrite}, {rule.deny_read, kDenyRead}, {rule.deny_write, kDenyWrite}};
  const ShareByte tests[] = {
      {reads, kDenyRead}, {writes, kDenyWrite}, {rule.deny_read, kHasRead}, {rule.deny_write, kHasWrite}};
  return TakeShareBytes(fd, takes, tests);
}

// The share bytes a read through a shared descriptor claims, as bits, each
// with the byte that another open holding it would conflict with.
constexpr int kClaimHasRead = 1, kClaimDenyRead = 2, kClaimDenyWrite = 4;
struct ClaimByte {
  int claim;
  off_t byte;
  off_t conflicting;
};
constexpr ClaimByte kClaimBytes[] = {{kClaimHasRead, kHasRead, kDenyRead},
                                     {kClaimDenyRead, kDenyRead, kHasRead},
                                     {kClaimDenyWrite, kDenyWrite, kHasWrite}};
constexpr int kClaimCount = 3;
constexpr int kHasReadIndex = 0, kDenyReadIndex = 1;  // in kClaimBytes

// A named pipe or a character device (/dev/stdout on a pipe, /dev/null).
bool IsStream(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

// The read-only attribute: no write permission for anyone. Honoured even for
// a process that could write regardless (root).
bool ModeIsReadOnly(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates `folder`/.`stem`.XXXXXXXX exclusively (no link followed), mode 0600.
std::string CreateExclusive(const std::string& folder, const std::string& stem, int* fd_out) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[10];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
    std::string name = folder + "/." + stem + ".";
    for (unsigned char c : random) name += kDigits[c % 36];
    name += ".tmp";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *fd_out = fd;
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

thread_local int tLastOpenError = 0;
thread_local SharedReadScope* tScopes = nullptr;

// Spare read windows (kReadBuffer bytes each), so that describing file after
// file neither allocates nor faults in a fresh window per open (freeing one at
// the top of the heap gives its pages back, and the next open faults them in
// again). At most kSpareWindows are kept; the pool lives until the process
// ends.
constexpr int kSpareWindows = 8;
struct WindowPool {
  std::mutex mutex;
  std::vector<std::unique_ptr<unsigned char[]>> spare;
};
WindowPool& Windows() {
  static WindowPool* pool = new WindowPool;
  return *pool;
}

}  // namespace

// A window's bytes are written before they are read: not zeroed.
std::unique_ptr<unsigned char[]> TakeReadWindow() {
  WindowPool& pool = Windows();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.spare.empty()) {
      std::unique_ptr<unsigned char[]> window = std::move(pool.spare.back());
      pool.spare.pop_back();
      return window;
    }
  }
  return std::unique_ptr<unsigned char[]>(new unsigned char[kReadBuffer]);
}

void GiveBackReadWindow(std::unique_ptr<unsigned char[]> window) {
  if (!window) return;
  WindowPool& pool = Windows();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.spare.size() < kSpareWindows) pool.spare.push_back(std::move(window));
}

// One descriptor open for reading, shared by the reads of a scope and kept
// by the last of them. `live` counts the reads open now that claim each share
// byte (kClaimBytes order), `held` says which bytes the descriptor holds;
// while `in_scope`, a byte stays held when no read needs it any more (the
// scope lets it go at its end, or before an open that writes the file).
struct File::SharedOpen {
  int fd = -1;
  std::mutex mutex;  // guards live, held and in_scope
  int live[kClaimCount] = {};
  bool held[kClaimCount] = {};
  std::atomic<bool> in_scope{true};
  // While in_scope: the size at the open, and the file's first bytes, read
  // once on the first read that wants them (head_length -1: the read failed).
  std::int64_t size = -1;
  std::once_flag head_once;
  std::unique_ptr<unsigned char[]> head;
  std::int64_t head_length = 0;
  std::atomic<bool> advised{false};
  // What the open found at `path`, and when the head was read (seconds of
  // the real-time clock): see RecentHead.
  std::string path;
  struct stat identity {};
  time_t head_read_at = 0;
  // The scopes' kept values (SharedReadScope::KeptMemo), worked out from
  // bytes read at or after memos_from (seconds of the real-time clock: the
  // open of the descriptor, or the older open whose values came with the
  // head). Touched only by the thread of the scope that serves.
  std::map<const void*, std::shared_ptr<void>> kept;
  time_t memos_from = 0;
  bool keep_memos = true;  // false once an open that writes the file met the scope

  ~SharedOpen();
};

namespace {

// The head of the file whose shared descriptor closed last, so that the next
// call that opens the same file (the information object after the file
// object) need not read it again. Kept only for a file modified at least two
// seconds before its head was read: any later change of its bytes moves its
// modification time past the one kept (a change within the same tick of the
// file system's clock would not), and an open finds the head again only when
// its stat of the file matches the kept one in every figure.
//
// The values the scopes kept (KeptMemo) go with the head, under a rule as
// strict: every read they came from was made at least two seconds after the
// modification time the open found, so a change after any of them would have
// moved that time.
struct RecentHead {
  std::mutex mutex;
  std::string path;
  struct stat identity {};
  std::unique_ptr<unsigned char[]> bytes;
  std::int64_t length = -1;
  time_t read_at = 0;
  std::map<const void*, std::shared_ptr<void>> kept;
  time_t memos_from = 0;
};
RecentHead& Recent() {
  static RecentHead* recent = new RecentHead;
  return *recent;
}

// Takes the kept head when it is that of `open`'s file as opened.
bool TakeRecentHead(File::SharedOpen& open) {
  RecentHead& recent = Recent();
  std::lock_guard<std::mutex> lock(recent.mutex);
  if (!recent.bytes || recent.path != open.path || !SameFileState(recent.identity, open.identity)) return false;
  open.head = std::move(recent.bytes);
  open.head_length = recent.length;
  open.head_read_at = recent.read_at;
  if (!recent.kept.empty()) {
    open.kept = std::move(recent.kept);
    open.memos_from = recent.memos_from;
  }
  recent.kept.clear();
  recent.path.clear();
  return true;
}

void KeepRecentHead(File::SharedOpen& open) {
  if (!open.head || open.head_length < 0 || open.identity.st_mtim.tv_sec + 2 >= open.head_read_at) {
    GiveBackReadWindow(std::move(open.head));
    return;
  }
  const bool keep_memos = open.keep_memos && open.identity.st_mtim.tv_sec + 2 < open.memos_from;
  std::map<const void*, std::shared_ptr<void>> kept;
  if (keep_memos) kept = std::move(open.kept);
  RecentHead& recent = Recent();
  std::lock_guard<std::mutex> lock(recent.mutex);
  GiveBackReadWindow(std::move(recent.bytes));
  recent.path = open.path;
  recent.identity = open.identity;
  recent.bytes = std::move(open.head);
  recent.length = open.head_length;
  recent.read_at = open.head_read_at;
  // The old values go when the lock is let go.
  recent.kept.swap(kept);
  recent.memos_from = open.memos_from;
}

}  // namespace

File::SharedOpen::~SharedOpen() {
  if (fd >= 0) close(fd);
  KeepRecentHead(*this);
}

namespace {

// Opens `path` for reading as File::Open does (the same checks in the same
// order), without claiming any share byte. Null with *error set on failure.
std::shared_ptr<File::SharedOpen> OpenShareable(const std::string& path, int* error) {
  const time_t opened_at = time(nullptr);  // before the open: every read comes after it
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    *error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    *error = kErrorNotRegular;
  } else {
    // O_NONBLOCK stays: it keeps the open of a named pipe from waiting for a
    // writer and changes nothing for a regular file's reads.
    auto open = std::make_shared<File::SharedOpen>();
    open->fd = fd;
    open->size = static_cast<std::int64_t>(st.st_size);
    open->path = path;
    open->identity = st;
    open->memos_from = opened_at;
    return open;
  }
  close(fd);
  return nullptr;
}

// Claims `claims` for one more read of the shared descriptor, as its own open
// would: the scope's other live reads count as opens of their own, the bytes
// the descriptor does not hold yet are tested against every other open and
// taken. False on a conflict (the read is then not open).
bool ClaimShared(File::SharedOpen& open, int claims) {
  std::lock_guard<std::mutex> lock(open.mutex);
  // Every live read reads: a live read that denies reading refuses this one,
  // and this one may deny reading only while no other is open.
  if (open.live[kDenyReadIndex] > 0 || ((claims & kClaimDenyRead) && open.live[kHasReadIndex] > 0)) return false;
  int missing = 0;
  for (int i = 0; i < kClaimCount; ++i)
    if ((claims & kClaimBytes[i].claim) && !open.held[i]) missing |= kClaimBytes[i].claim;
  if (missing != 0) {
    ShareByte takes[kClaimCount], tests[kClaimCount];
    for (int i = 0; i < kClaimCount; ++i) {
      const bool wanted = (missing & kClaimBytes[i].claim) != 0;
      takes[i] = {wanted, kClaimBytes[i].byte};
      tests[i] = {wanted, kClaimBytes[i].conflicting};
    }
    if (!TakeShareBytes(open.fd, takes, tests)) return false;
    for (int i = 0; i < kClaimCount; ++i)
      if (missing & kClaimBytes[i].claim) open.held[i] = true;
  }
  for (int i = 0; i < kClaimCount; ++i)
    if (claims & kClaimBytes[i].claim) ++open.live[i];
  return true;
}

// Lets go of the held bytes that no live read claims. Caller holds the mutex.
void LetGoUnclaimed(File::SharedOpen& open) {
  for (int i = 0; i < kClaimCount; ++i) {
    if (open.held[i] && open.live[i] == 0) {
      Untake(open.fd, kClaimBytes[i].byte);
      open.held[i] = false;
    }
  }
}

// A read of the shared descriptor closes.
void ReleaseShared(File::SharedOpen& open, int claims) {
  std::lock_guard<std::mutex> lock(open.mutex);
  for (int i = 0; i < kClaimCount; ++i)
    if (claims & kClaimBytes[i].claim) --open.live[i];
  if (!open.in_scope) LetGoUnclaimed(open);
}

// The shared head of the file, read on first use; null when unreadable.
const unsigned char* SharedHead(File::SharedOpen& open, std::int64_t* length) {
  std::call_once(open.head_once, [&open] {
    if (TakeRecentHead(open)) return;
    open.head_read_at = time(nullptr);  // before the read: see RecentHead
    open.head = TakeReadWindow();
    ssize_t n;
    do {
      n = pread(open.fd, open.head.get(), kReadBuffer, 0);
    } while (n < 0 && errno == EINTR);
    open.head_length = n;
  });
  *length = open.head_length;
  return open.head_length >= 0 ? open.head.get() : nullptr;
}

// The injected failures (tests only); guarded by gFaultsMutex.
std::mutex gFaultsMutex;
FileFaults gFaults;
bool gFaultsSet = false;

}  // namespace

int LastOpenError() { return tLastOpenError; }

std::string DescribeFileError(int error) {
  switch (error) {
    case 0:
      return "";
    case kErrorInUse:
      return "in use by another program";
    case kErrorNotRegular:
      return "not a regular file";
    default:
      return std::strerror(error);
  }
}

std::string ReadFailureReason(const std::string& path) {
  // A share conflict of the caller's own open is gone by the time a probe
  // that shares everything opens the file.
  if (LastOpenError() == kErrorInUse) return DescribeFileError(kErrorInUse);
  File probe;
  if (probe.Open(path, kAccessRead, kShareDenyNone)) return {};
  return DescribeFileError(LastOpenError());
}

void SetFileFaults(const FileFaults& faults) {
  std::lock_guard<std::mutex> lock(gFaultsMutex);
  gFaults = faults;
  gFaultsSet = true;
}

void ClearFileFaults() {
  std::lock_guard<std::mutex> lock(gFaultsMutex);
  gFaults = FileFaults();
  gFaultsSet = false;
}

// A process started with $VELMORA3_TEST_WRITE_BUDGET (a byte count) begins
// with that write budget, so that tests can fill the disk under a program
// they run (the velmora command). Read once, before any other setting.
void TakeFaultsFromEnvironment() {
  static bool read = false;
  if (std::exchange(read, true) || gFaultsSet) return;
  const char* text = std::getenv("VELMORA3_TEST_WRITE_BUDGET");
  if (!text || !*text) return;
  char* end = nullptr;
  const long long budget = std::strtoll(text, &end, 10);
  if (*end != '\0' || budget < 0) return;
  gFaults.write_budget = budget;
  gFaultsSet = true;
}

int InjectedFault(FileOperation operation, std::int64_t* size) {
  std::lock_guard<std::mutex> lock(gFaultsMutex);
  TakeFaultsFromEnvironment();
  if (!gFaultsSet) return 0;
  switch (operation) {
    case FileOperation::kWrite:
      if (gFaults.write_budget < 0 || !size) return 0;
      if (*size > gFaults.write_budget) *size = gFaults.write_budget;  // a short write, then ENOSPC
      gFaults.write_budget -= *size;
      return *size == 0 ? ENOSPC : 0;
    case FileOperation::kSync:
      return gFaults.sync_error;
    case FileOperation::kClose:
      return gFaults.close_error;
    case FileOperation::kRename:
      return gFaults.rename_error;
  }
  return 0;
}

bool SameFileState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int TakeRewriteLock(int fd) {
  struct flock fl = OneByte(F_WRLCK, kRewriting);
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  int err = errno;
  if (LockingUnsupported(err)) return 0;
  return err == EAGAIN || err == EACCES ? EWOULDBLOCK : err;
}

File::File() = default;
File::~File() { Close(); }

File::File(File&& other) noexcept { *this = std::move(other); }
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    last_error_ = std::exchange(other.last_error_, 0);
    positioned_ = std::exchange(other.positioned_, false);
    position_ = std::exchange(other.position_, 0);
    buffer_ = std::move(other.buffer_);
    window_ = std::exchange(other.window_, nullptr);
    buffer_start_ = std::exchange(other.buffer_start_, 0);
    buffer_length_ = std::exchange(other.buffer_length_, 0);
    memory_ = std::move(other.memory_);
    shared_ = std::move(other.shared_);
    shared_claims_ = std::exchange(other.shared_claims_, 0);
  }
  return *this;
}

bool File::Open(const std::string& path, int access, int share, bool sequential) {
  Close();
  tLastOpenError = EINVAL;
  ShareRule rule;
  if (!ShareRuleFor(share, &rule)) return false;
  tLastOpenError = ENOENT;
  if (path.empty()) return false;
  bool reads = access == kAccessRead || access == kAccessReadWrite;
  bool writes = access == kAccessReadWrite || access == kAccessCreate;
  tLastOpenError = EINVAL;
  if (!reads && !writes) return false;
  if (IsMemoryName(path)) {
    memory_ = memory::Open(path, access, rule.deny_read, rule.deny_write);
    tLastOpenError = memory_ ? 0 : memory::Exists(path) ? kErrorInUse : ENOENT;
    return memory_ != nullptr;
  }
  if (SharedReadScope* scope = SharedReadScope::For(path)) {
    if (access == kAccessRead) return OpenShared(*scope, rule.deny_read, rule.deny_write, sequential);
    scope->Detach(true);  // this open writes: it meets only the reads still open
  }

  int fd = -1;
  bool created = false;
  bool stream = false;
  // Inputs open without waiting (a pipe without a writer would block for
  // ever) and must be regular files; outputs may be pipes and devices.
  if (access == kAccessRead) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } else if (access == kAccessReadWrite) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  } else if (IsStream(path)) {
    // Write-only: a descriptor on the read end too would keep a pipe open
    // after its reader has gone, and writes would wait for ever instead of
    // failing.
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    stream = true;
  } else {
    // Created without truncation: an existing file is cut only once the share
    // rules allow this open.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  if (fd < 0) {
    tLastOpenError = errno;
    return false;
  }

  // The first check that fails names the reason.
  int error = 0;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (reads && !S_ISREG(st.st_mode)) {
    error = kErrorNotRegular;
  } else if (writes && reads && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // A read-only open keeps O_NONBLOCK, which changes nothing for a regular
    // file's reads; one that writes too clears it for its writes' sake.
    error = errno;
  } else if (writes && !created && ModeIsReadOnly(st.st_mode)) {
    error = EACCES;
  } else if (!stream && !ClaimShare(fd, reads, writes, rule)) {
    // Every descriptor has read permission (shared locks need it), including
    // that of a file created for writing only. A pipe or device has no bytes
    // to lock; a write-only descriptor could not take the read lock anyway.
    error = kErrorInUse;
  } else if (access == kAccessCreate && !created && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    // Devices and pipes (a null device as output) have no length to cut.
    error = errno;
  }
  if (error != 0) {
    close(fd);
    if (created) unlink(path.c_str());
    tLastOpenError = error;
    return false;
  }
  tLastOpenError = 0;
  if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  positioned_ = S_ISREG(st.st_mode);
  return true;
}

bool File::OpenShared(SharedReadScope& scope, bool deny_read, bool deny_write, bool sequential) {
  if (!scope.open_) {
    int error = 0;
    scope.open_ = OpenShareable(scope.path_, &error);
    if (!scope.open_) {
      tLastOpenError = error;
      return false;
    }
  }
  SharedOpen& open = *scope.open_;
  const int claims = kClaimHasRead | (deny_read ? kClaimDenyRead : 0) | (deny_write ? kClaimDenyWrite : 0);
  if (!ClaimShared(open, claims)) {
    tLastOpenError = kErrorInUse;
    return false;
  }
  // A file within the shared head is read whole at once: no hint to give.
  if (sequential && open.size > kReadBuffer && !open.advised.exchange(true))
    posix_fadvise(open.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  shared_ = scope.open_;
  shared_claims_ = claims;
  fd_ = open.fd;
  positioned_ = true;
  tLastOpenError = 0;
  return true;
}

bool File::Adopt(int fd, int access, int share) {
  Close();
  ShareRule rule;
  if (!ShareRuleFor(share, &rule) ||
      !ClaimShare(fd, access != kAccessCreate, access != kAccessRead, rule)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  positioned_ = true;  // temporary files are regular files
  return true;
}

bool File::Close() {
  bool ok = true;
  if (shared_) {
    // The descriptor is the scope's; it closes with its last read, and with
    // it every byte it holds.
    if (shared_.use_count() > 1) ReleaseShared(*shared_, shared_claims_);
    shared_.reset();
    shared_claims_ = 0;
    if (int injected = InjectedFault(FileOperation::kClose)) {
      errno = last_error_ = injected;
      ok = false;
    }
  } else if (fd_ >= 0) {
    ok = close(fd_) == 0;
    if (int injected = InjectedFault(FileOperation::kClose)) {
      errno = injected;
      ok = false;
    }
    if (!ok) last_error_ = errno;
  }
  fd_ = -1;
  positioned_ = false;
  position_ = 0;
  window_ = nullptr;
  buffer_start_ = buffer_length_ = 0;
  GiveBackReadWindow(std::move(buffer_));
  if (memory_) memory::Release(*memory_);
  memory_.reset();
  return ok;
}

std::int64_t File::Read(void* buffer, std::int64_t size) {
  if (memory_) return memory::Read(*memory_, buffer, size);
  if (fd_ < 0 || size < 0 || (size > 0 && !buffer)) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  std::int64_t done = 0;
  while (done < size) {
    if (!positioned_) {
      ssize_t n = read(fd_, out + done, static_cast<std::size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? done : -1;
      if (n == 0) break;
      done += n;
      continue;
    }
    if (position_ >= buffer_start_ && position_ < buffer_start_ + buffer_length_) {
      std::int64_t n = std::min(size - done, buffer_start_ + buffer_length_ - position_);
      std::memcpy(out + done, window_ + (position_ - buffer_start_), static_cast<std::size_t>(n));
      position_ += n;
      done += n;
      continue;
    }
    // A large read goes straight to the caller; a small one refills the window.
    if (size - done < kReadBuffer) {
      const int filled = FillWindow();
      if (filled < 0) return done > 0 ? done : -1;
      if (filled == 0) break;
      continue;
    }
    if (shared_ && position_ < kReadBuffer && shared_->in_scope) {
      std::int64_t length = 0;
      const unsigned char* head = SharedHead(*shared_, &length);
      // A head shorter than its window ends where the file ended then.
      if (head && position_ >= length && length < kReadBuffer) break;
      if (head && position_ < length) {
        const std::int64_t n = std::min(size - done, length - position_);
        std::memcpy(out + done, head + position_, static_cast<std::size_t>(n));
        position_ += n;
        done += n;
        continue;
      }
    }
    ssize_t n = pread(fd_, out + done, static_cast<std::size_t>(size - done), static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    position_ += n;
    done += n;
  }
  return done;
}

int File::FillWindow() {
  if (shared_ && position_ < kReadBuffer && shared_->in_scope) {
    // The scope's reads share one read of the file's head.
    std::int64_t length = 0;
    const unsigned char* head = SharedHead(*shared_, &length);
    // A head shorter than its window ends where the file ended then.
    if (head && position_ >= length && length < kReadBuffer) return 0;
    if (head && position_ < length) {
      window_ = head;
      buffer_start_ = 0;
      buffer_length_ = length;
      return 1;
    }
  }
  if (!buffer_) buffer_ = TakeReadWindow();
  for (;;) {
    ssize_t n = pread(fd_, buffer_.get(), static_cast<std::size_t>(kReadBuffer), static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? -1 : 0;
    window_ = buffer_.get();
    buffer_start_ = position_;
    buffer_length_ = n;
    return 1;
  }
}

const unsigned char* File::Peek(std::int64_t size, std::int64_t* length) {
  *length = -1;
  if (memory_ || fd_ < 0 || !positioned_ || size < 0) return nullptr;
  if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_length_) {
    const int filled = FillWindow();
    if (filled <= 0) {
      *length = filled;
      return nullptr;
    }
  }
  *length = std::min(size, buffer_start_ + buffer_length_ - position_);
  return window_ + (position_ - buffer_start_);
}

std::int64_t File::Write(const void* buffer, std::int64_t size) {
  if (memory_) return memory::Write(*memory_, buffer, size);
  if (fd_ < 0 || size < 0 || (size > 0 && !buffer)) return -1;
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::int64_t allowed = size;
  if (int injected = InjectedFault(FileOperation::kWrite, &allowed)) {
    errno = last_error_ = injected;
    return -1;
  }
  buffer_length_ = 0;  // what was read ahead may be overwritten
  std::int64_t done = 0;
  while (done < allowed) {
    const auto left = static_cast<std::size_t>(allowed - done);
    ssize_t n = positioned_ ? pwrite(fd_, in + done, left, static_cast<off_t>(position_)) : write(fd_, in + done, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_error_ = errno;
      return -1;
    }
    if (n == 0) {
      errno = last_error_ = ENOSPC;
      return -1;
    }
    done += n;
    if (positioned_) position_ += n;
  }
  if (done < size) errno = last_error_ = ENOSPC;  // an injected full disk
  return done;
}

std::int64_t File::Seek(std::int64_t offset, int origin) {
  if (memory_) {
    std::int64_t base = origin == kFromStart     ? 0
                        : origin == kFromCurrent ? memory_->position
                        : origin == kFromEnd     ? memory::Size(*memory_)
                                                 : -1;
    std::int64_t target = 0;
    if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    memory_->position = target;
    return target;
  }
  if (fd_ < 0) return -1;
  if (positioned_) {
    std::int64_t base = origin == kFromStart     ? 0
                        : origin == kFromCurrent ? position_
                        : origin == kFromEnd     ? Size()
                                                 : -1;
    std::int64_t target = 0;
    if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    position_ = target;
    return target;
  }
  int whence;
  switch (origin) {
    case kFromStart:
      whence = SEEK_SET;
      break;
    case kFromCurrent:
      whence = SEEK_CUR;
      break;
    case kFromEnd:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  off_t r = lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t File::Tell() const {
  if (memory_) return memory_->position;
  if (fd_ < 0) return -1;
  if (positioned_) return position_;
  off_t r = lseek(fd_, 0, SEEK_CUR);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t File::Size() const {
  if (memory_) return memory::Size(*memory_);
  // Within its scope a shared descriptor answers the size it was opened with.
  if (shared_ && shared_->in_scope) return shared_->size;
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool File::SetEndOfFile() {
  if (memory_) return memory::Truncate(*memory_);
  std::int64_t at = Tell();
  buffer_length_ = 0;
  return at >= 0 && ftruncate(fd_, static_cast<off_t>(at)) == 0;
}

bool File::Flush() {
  if (memory_) return true;
  if (fd_ < 0) return false;
  if (int injected = InjectedFault(FileOperation::kSync)) {
    errno = last_error_ = injected;
    return false;
  }
  if (fdatasync(fd_) == 0) return true;
  last_error_ = errno;
  return false;
}

SharedReadScope::SharedReadScope(std::string path) : path_(std::move(path)) {
  // A child process opens the file for itself: a descriptor it inherited
  // shares its locks with the parent's.
  static const int forget_in_child = pthread_atfork(nullptr, nullptr, [] { tScopes = nullptr; });
  (void)forget_in_child;
  if (path_.empty() || IsMemoryName(path_) || For(path_)) return;
  outer_ = tScopes;
  tScopes = this;
  active_ = true;
}

SharedReadScope::~SharedReadScope() {
  if (!active_) return;
  Detach(false);
  // Scopes end in the reverse order of their start (they live on the stack).
  if (tScopes == this) tScopes = outer_;
}

SharedReadScope* SharedReadScope::For(const std::string& path) {
  for (SharedReadScope* scope = tScopes; scope; scope = scope->outer_)
    if (scope->path_ == path) return scope;
  return nullptr;
}

std::shared_ptr<void>* SharedReadScope::Memo(const std::string& path, const void* key) {
  SharedReadScope* scope = For(path);
  return scope ? &scope->memos_[key] : nullptr;
}

std::shared_ptr<void>* SharedReadScope::KeptMemo(const std::string& path, const void* key) {
  SharedReadScope* scope = For(path);
  if (!scope || !scope->open_ || !scope->open_->in_scope || !scope->open_->keep_memos) return nullptr;
  // The values kept with the head arrive when the head is taken.
  std::int64_t length = 0;
  if (!SharedHead(*scope->open_, &length)) return nullptr;
  return &scope->open_->kept[key];
}

void SharedReadScope::Detach(bool written) {
  memos_.clear();
  std::shared_ptr<File::SharedOpen> open = std::move(open_);
  if (!open) return;
  if (written) {
    open->keep_memos = false;
    open->kept.clear();
  }
  std::lock_guard<std::mutex> lock(open->mutex);
  open->in_scope = false;
  // Without reads left the descriptor closes with `open`, dropping every byte.
  if (open.use_count() > 1) LetGoUnclaimed(*open);
}

bool FileExists(const std::string& path) {
  if (IsMemoryName(path)) return memory::Exists(path);
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsReadOnly(const std::string& path) {
  if (IsMemoryName(path)) return memory::IsReadOnly(path);
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && ModeIsReadOnly(st.st_mode);
}

bool SetReadOnly(const std::string& path, bool read_only) {
  if (IsMemoryName(path)) return memory::SetReadOnly(path, read_only);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode = read_only ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return chmod(path.c_str(), mode) == 0;
}

bool RemoveFile(const std::string& path) {
  if (IsMemoryName(path)) return memory::Remove(path);
  return !path.empty() && unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (IsMemoryName(from) || IsMemoryName(to))
    return IsMemoryName(from) && IsMemoryName(to) && memory::Rename(from, to);
  if (int injected = InjectedFault(FileOperation::kRename)) {
    errno = injected;
    return false;
  }
  return !from.empty() && !to.empty() && rename(from.c_str(), to.c_str()) == 0;
}

std::string CreateTempFileBeside(const std::string& beside, File* file) {
  if (!file || beside.empty()) return {};
  if (IsMemoryName(beside)) {
    std::string name;
    file->Close();
    file->memory_ = memory::CreateBeside(beside, &name);
    return file->memory_ ? name : std::string();
  }
  int fd = -1;
  std::string name = CreateExclusive(FolderOf(beside), BaseName(beside), &fd);
  if (name.empty()) return {};
  // The replacement of a file keeps the file's permissions.
  struct stat st {};
  if (stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 0777);
  if (!file->Adopt(fd, kAccessReadWrite, kShareExclusive)) {
    unlink(name.c_str());
    return {};
  }
  return name;
}

std::string CreateTempFile(File* file) {
  if (!file) return {};
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  int fd = -1;
  std::string name = CreateExclusive(folder, "velmora3", &fd);
  if (name.empty()) return {};
  if (!file->Adopt(fd, kAccessReadWrite, kShareExclusive)) {
    unlink(name.c_str());
    return {};
  }
  return name;
}

}  // namespace velmora3::platform
