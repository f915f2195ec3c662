#include "platform/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/file_locks.h"

namespace velmora3::platform {
namespace {

constexpr std::int64_t kCopyBlock = 1 << 16;
// The largest change written in place: one aligned block, which a write never
// leaves half done when the process dies.
constexpr std::int64_t kAtomicBlock = 4096;
constexpr mode_t kNewFileMode = 0644;  // as File::Open creates files

thread_local RewriteStatus tLastStatus;

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads exactly `size` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, std::int64_t offset, void* buffer, std::int64_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd, out, static_cast<std::size_t>(size), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += n;
    size -= n;
  }
  return true;
}

// 0, or the errno of the write (a short write counts as ENOSPC).
int WriteAt(int fd, std::int64_t offset, const void* buffer, std::int64_t size) {
  std::int64_t allowed = size;
  if (int injected = InjectedFault(FileOperation::kWrite, &allowed)) return injected;
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::int64_t done = 0;
  while (done < allowed) {
    ssize_t n = pwrite(fd, in + done, static_cast<std::size_t>(allowed - done),
                       static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += n;
  }
  return done < size ? ENOSPC : 0;
}

int SyncDescriptor(int fd) {
  if (int injected = InjectedFault(FileOperation::kSync)) return injected;
  return fsync(fd) == 0 ? 0 : errno;
}

// 0, or the errno of syncing the folder that holds `path` (a rename lasts
// only once its folder is on the disk).
int SyncFolderOf(const std::string& path) {
  int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  int err = SyncDescriptor(dir);
  close(dir);
  return err;
}

bool CopiedAttribute(const char* name) {
  return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "system.posix_acl_access") == 0;
}

}  // namespace

std::string DescribeRewrite(const RewriteStatus& status) {
  switch (status.code) {
    case RewriteCode::kOk:
      return "";
    case RewriteCode::kMissing:
      return std::strerror(ENOENT);
    case RewriteCode::kNotRegular:
      return "not a regular file";
    case RewriteCode::kReadOnly:
      return "the file is read-only";
    case RewriteCode::kInUse:
      return "in use by another program";
    case RewriteCode::kSeveralLinks:
      return "the file has several hard links and the change does not fit in place";
    case RewriteCode::kBadRange:
      return "the range to keep is not inside the file";
    case RewriteCode::kWriterFailed:
      return "the new content could not be made";
    case RewriteCode::kSystem:
      return std::string(status.operation) + ": " + std::strerror(status.os_error);
  }
  return "";
}

RewriteStatus LastRewriteStatus() { return tLastStatus; }

void ResetRewriteStatus() { tLastStatus = {}; }

FileRewrite::FileRewrite(const std::string& path) {
  if (IsMemoryName(path)) {
    // Memory files have no links, owners or locks: only the content changes.
    memory_ = true;
    target_ = path;
    File probe;
    if (!probe.Open(path, kAccessRead)) {
      Fail(RewriteCode::kMissing, "open", ENOENT);
      return;
    }
    size_ = probe.Size();
    return;
  }
  char* resolved = path.empty() ? nullptr : realpath(path.c_str(), nullptr);
  if (!resolved) {
    int err = path.empty() ? ENOENT : errno;
    Fail(err == ENOENT || err == ENOTDIR ? RewriteCode::kMissing : RewriteCode::kSystem, "open", err);
    return;
  }
  target_ = resolved;
  std::free(resolved);
  // Never blocks on a pipe; no link is followed after the one resolution.
  fd_ = open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd_ < 0) {
    int err = errno;
    Fail(err == ENOENT ? RewriteCode::kMissing
         : err == EISDIR ? RewriteCode::kNotRegular
                         : RewriteCode::kSystem,
         "open", err);
    return;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    Fail(RewriteCode::kSystem, "open", errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(RewriteCode::kNotRegular);
    return;
  }
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    Fail(RewriteCode::kReadOnly);
    return;
  }
  if (int err = TakeRewriteLock(fd_)) {
    Fail(err == EWOULDBLOCK ? RewriteCode::kInUse : RewriteCode::kSystem, "lock", err);
    return;
  }
  // A writer that opened the file just before another renamed a new one over
  // it would otherwise rewrite the old content.
  struct stat now {};
  if (stat(target_.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    Fail(RewriteCode::kInUse);
    return;
  }
  size_ = st.st_size;
  links_ = st.st_nlink;
  mode_ = st.st_mode & 07777;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
  tLastStatus = status_;
}

FileRewrite::~FileRewrite() {
  if (fd_ >= 0) close(fd_);
}

bool FileRewrite::Fail(RewriteCode code, const char* operation, int os_error) {
  status_ = {code, os_error, operation};
  tLastStatus = status_;
  return false;
}

bool FileRewrite::Finish(bool ok) {
  tLastStatus = status_;
  return ok;
}

bool FileRewrite::Splice(const std::vector<std::uint8_t>& head, std::int64_t keep_from,
                         std::int64_t keep_to, const std::vector<std::uint8_t>& tail) {
  if (!ok()) return Finish(false);
  if (keep_to < 0) keep_to = size_;
  if (keep_from < 0 || keep_from > keep_to || keep_to > size_) return Fail(RewriteCode::kBadRange);
  const std::vector<Piece> pieces = {{&head, 0, 0}, {nullptr, keep_from, keep_to}, {&tail, 0, 0}};
  bool done = false;
  if (!InPlace(pieces, &done)) return Finish(false);
  if (done) return Finish(true);
  if (links_ > 1) return Fail(RewriteCode::kSeveralLinks);
  File source;
  if (memory_ && !source.Open(target_, kAccessRead)) return Fail(RewriteCode::kSystem, "open", ENOENT);
  return ReplaceWith([&](File& out) {
    std::vector<std::uint8_t> block(kCopyBlock);
    for (const Piece& p : pieces) {
      if (p.bytes) {
        const auto n = static_cast<std::int64_t>(p.bytes->size());
        if (n > 0 && out.Write(p.bytes->data(), n) != n) return false;
        continue;
      }
      if (memory_ && source.Seek(p.from) != p.from) return false;
      for (std::int64_t at = p.from; at < p.to;) {
        std::int64_t want = std::min(p.to - at, kCopyBlock);
        bool read = memory_ ? source.Read(block.data(), want) == want : ReadAt(fd_, at, block.data(), want);
        if (!read || out.Write(block.data(), want) != want) return false;
        at += want;
      }
    }
    return true;
  });
}

bool FileRewrite::Replace(const std::function<bool(File& out)>& write) {
  if (!ok()) return Finish(false);
  if (links_ > 1) return Fail(RewriteCode::kSeveralLinks);
  return ReplaceWith(write);
}

// Writes the pieces over the original when they keep every kept range where it
// is and the bytes that differ lie inside one aligned block. *done tells
// whether it did (or found nothing to change); false on a failure.
bool FileRewrite::InPlace(const std::vector<Piece>& pieces, bool* done) {
  *done = false;
  if (memory_) return true;
  std::int64_t at = 0;
  for (const Piece& p : pieces) {
    if (!p.bytes && p.from != at) return true;  // the kept bytes would move
    at += p.bytes ? static_cast<std::int64_t>(p.bytes->size()) : p.to - p.from;
  }
  if (at != size_) return true;
  // The first and last differing byte, new bytes against the old ones.
  std::int64_t first = -1, last = -1;
  at = 0;
  std::vector<std::uint8_t> old;
  for (const Piece& p : pieces) {
    if (!p.bytes) {
      at = p.to;
      continue;
    }
    const auto n = static_cast<std::int64_t>(p.bytes->size());
    for (std::int64_t off = 0; off < n;) {
      std::int64_t want = std::min(n - off, kCopyBlock);
      old.resize(static_cast<std::size_t>(want));
      if (!ReadAt(fd_, at + off, old.data(), want)) return Fail(RewriteCode::kSystem, "read", errno ? errno : EIO);
      for (std::int64_t i = 0; i < want; ++i) {
        if (old[static_cast<std::size_t>(i)] == (*p.bytes)[static_cast<std::size_t>(off + i)]) continue;
        if (first < 0) first = at + off + i;
        last = at + off + i;
      }
      off += want;
    }
    at += n;
  }
  if (first < 0) {
    *done = true;  // nothing differs
    return true;
  }
  if (first / kAtomicBlock != last / kAtomicBlock) return true;
  // The new bytes of the span, gathered from the pieces that cover it.
  std::vector<std::uint8_t> span(static_cast<std::size_t>(last - first + 1));
  at = 0;
  for (const Piece& p : pieces) {
    const std::int64_t n = p.bytes ? static_cast<std::int64_t>(p.bytes->size()) : p.to - p.from;
    const std::int64_t lo = std::max(at, first), hi = std::min(at + n, last + 1);
    if (p.bytes && lo < hi)
      std::copy(p.bytes->begin() + (lo - at), p.bytes->begin() + (hi - at), span.begin() + (lo - first));
    at += n;
  }
  std::vector<std::uint8_t> before(span.size());
  if (!ReadAt(fd_, first, before.data(), static_cast<std::int64_t>(before.size())))
    return Fail(RewriteCode::kSystem, "read", errno ? errno : EIO);
  if (int err = WriteAt(fd_, first, span.data(), static_cast<std::int64_t>(span.size()))) {
    // A write of one block that ended short: the old bytes go back.
    WriteAt(fd_, first, before.data(), static_cast<std::int64_t>(before.size()));
    return Fail(RewriteCode::kSystem, "write", err);
  }
  if (int err = SyncDescriptor(fd_)) {
    // Reported as a failure, so the file must not show the new bytes either.
    WriteAt(fd_, first, before.data(), static_cast<std::int64_t>(before.size()));
    return Fail(RewriteCode::kSystem, "sync", err);
  }
  *done = true;
  return true;
}

bool FileRewrite::ReplaceWith(const std::function<bool(File& out)>& write) {
  File out;
  const std::string temp = CreateTempFileBeside(target_, &out);
  if (temp.empty()) return Fail(RewriteCode::kSystem, "create", errno ? errno : EIO);
  auto abandon = [&](RewriteCode code, const char* operation, int err) {
    out.Close();
    RemoveFile(temp);
    return Fail(code, operation, err);
  };
  if (!write(out)) {
    int err = out.last_error();
    return err ? abandon(RewriteCode::kSystem, "write", err) : abandon(RewriteCode::kWriterFailed, "", 0);
  }
  if (!memory_) {
    if (!CopyAttributes(out.fd_)) {
      RewriteStatus failed = status_;
      return abandon(failed.code, failed.operation, failed.os_error);
    }
    if (int err = SyncDescriptor(out.fd_)) return abandon(RewriteCode::kSystem, "sync", err);
  }
  if (!out.Close()) {
    int err = errno;
    RemoveFile(temp);
    return Fail(RewriteCode::kSystem, "close", err);
  }
  if (!RenameFile(temp, target_)) {
    int err = errno;
    RemoveFile(temp);
    return Fail(RewriteCode::kSystem, "rename", err);
  }
  if (!memory_) {
    if (int err = SyncFolderOf(target_)) return Fail(RewriteCode::kSystem, "sync folder", err);
  }
  return Finish(true);
}

// The owner and group where this process may set them, the mode, then the
// user attributes and the access ACL of the original onto the new file.
bool FileRewrite::CopyAttributes(int out) {
  if (fchown(out, uid_, gid_) != 0) (void)!fchown(out, static_cast<uid_t>(-1), gid_);
  if (fchmod(out, static_cast<mode_t>(mode_)) != 0) return Fail(RewriteCode::kSystem, "chmod", errno);
  ssize_t length = flistxattr(fd_, nullptr, 0);
  if (length < 0) return errno == ENOTSUP ? true : Fail(RewriteCode::kSystem, "list attributes", errno);
  std::vector<char> names(static_cast<std::size_t>(length) + 1);
  length = flistxattr(fd_, names.data(), names.size() - 1);
  if (length < 0) return Fail(RewriteCode::kSystem, "list attributes", errno);
  std::vector<char> value;
  for (ssize_t at = 0; at < length;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (!CopiedAttribute(name)) continue;
    ssize_t size = fgetxattr(fd_, name, nullptr, 0);
    if (size < 0) return Fail(RewriteCode::kSystem, "read attributes", errno);
    value.resize(static_cast<std::size_t>(size) + 1);
    size = fgetxattr(fd_, name, value.data(), value.size() - 1);
    if (size < 0) return Fail(RewriteCode::kSystem, "read attributes", errno);
    if (fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
      return Fail(RewriteCode::kSystem, "copy attributes", errno);
  }
  return true;
}

bool ReplaceFile(const std::string& path, const std::function<bool(File& out)>& write) {
  if (IsMemoryName(path) || FileExists(path)) {
    FileRewrite rewrite(path);
    return rewrite.ok() && rewrite.Replace(write);
  }
  // A new file: nothing to lock or keep; it appears whole or not at all.
  File out;
  const std::string temp = CreateTempFileBeside(path, &out);
  if (temp.empty()) return false;
  bool ok = write(out) && out.Flush();
  ok = out.Close() && ok;
  if (ok) ok = chmod(temp.c_str(), kNewFileMode) == 0 && RenameFile(temp, path);
  if (!ok) {
    RemoveFile(temp);
    return false;
  }
  return SyncFolderOf(path) == 0;
}

bool RewriteFile(const std::string& path, const std::vector<std::uint8_t>& head,
                 std::int64_t keep_from, std::int64_t keep_to,
                 const std::vector<std::uint8_t>& tail) {
  FileRewrite rewrite(path);
  return rewrite.ok() && rewrite.Splice(head, keep_from, keep_to, tail);
}

}  // namespace velmora3::platform
