// The safe rewrite of a file, the one way every writer changes an existing
// file (tag writers, the registry). A FileRewrite is made before the writer
// reads the file and holds it until the change is complete:
//   - one writer at a time: an exclusive advisory lock on the file, across
//     objects and processes; a second writer fails at once with kInUse;
//   - a symbolic link is followed: its target changes, the link stays;
//   - in place when the bytes that differ lie inside one aligned 4 KiB block:
//     one write of at most a block, then a sync. The kernel never leaves such
//     a write half done when the process dies, so an interrupted rewrite
//     leaves the old or the new file (on power loss, as far as the device
//     writes a block whole);
//   - otherwise a complete new file beside the original (exclusively created,
//     never through a link) with the original's mode, owner and group (where
//     the process may set them), user.* extended attributes and POSIX ACLs;
//     it is synced, closed, renamed over the original, and the folder synced;
//   - a file with several hard links is not split: such a file is changed in
//     place or not at all (kSeveralLinks), since copying a new content back
//     over it could be interrupted half way;
//   - every write, sync, close and rename result counts; on any failure the
//     original is exactly as it was and no temporary file is left.
//   platform::FileRewrite rewrite(path);
//   if (!rewrite.ok()) return false;           // rewrite.status() says why
//   ... read the file ...
//   return rewrite.Splice(new_head, audio_start, -1, {});
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/platform_api.h"

namespace velmora3::platform {

enum class RewriteCode {
  kOk,
  kMissing,       // no such file
  kNotRegular,    // a folder, device, pipe or socket
  kReadOnly,      // the read-only attribute is set
  kInUse,         // another writer holds the file
  kSeveralLinks,  // more than one hard link, and the change does not fit in place
  kBadRange,      // the caller's range does not lie inside the file
  kWriterFailed,  // the caller's write function returned false
  kSystem,        // an operation of the system failed: `operation` and `os_error` say which
};

struct RewriteStatus {
  RewriteCode code = RewriteCode::kOk;
  int os_error = 0;       // errno of the failed operation, 0 when none
  const char* operation = "";  // "open", "write", "sync", "close", "rename", ...
};

// What happened, for an error description: "in use by another program",
// "write: No space left on device", ...
V3_PLATFORM_API std::string DescribeRewrite(const RewriteStatus& status);
// The status of the last rewrite that ended on this thread (ok or not), for
// the error description of the call that made it.
V3_PLATFORM_API RewriteStatus LastRewriteStatus();
// Makes LastRewriteStatus ok, so that a caller whose writer fails before any
// rewrite does not report the reason of an older one.
V3_PLATFORM_API void ResetRewriteStatus();

class V3_PLATFORM_API FileRewrite {
 public:
  // Opens and locks the file `path` names (after links). ok() tells whether
  // the rewrite may go ahead.
  explicit FileRewrite(const std::string& path);
  ~FileRewrite();  // releases the lock
  FileRewrite(const FileRewrite&) = delete;
  FileRewrite& operator=(const FileRewrite&) = delete;

  bool ok() const { return status_.code == RewriteCode::kOk; }
  const RewriteStatus& status() const { return status_; }
  // The path of the file that changes (the target of a link).
  const std::string& target() const { return target_; }
  // Size of the original in bytes.
  std::int64_t size() const { return size_; }

  // Makes the file `head`, then its bytes [keep_from, keep_to) (keep_to -1:
  // to the end), then `tail`. The change is done in place when it can be (see
  // above). True when the file now holds the new content.
  bool Splice(const std::vector<std::uint8_t>& head, std::int64_t keep_from, std::int64_t keep_to,
              const std::vector<std::uint8_t>& tail);
  // Replaces the file by what `write` puts into a new file beside it (always a
  // complete new file; `write` may read the original through its own opens).
  bool Replace(const std::function<bool(File& out)>& write);

 private:
  struct Piece {
    const std::vector<std::uint8_t>* bytes;  // new bytes, or null for a kept range
    std::int64_t from, to;                   // the kept range of the original
  };
  bool Fail(RewriteCode code, const char* operation = "", int os_error = 0);
  bool Finish(bool ok);
  bool InPlace(const std::vector<Piece>& pieces, bool* done);
  bool ReplaceWith(const std::function<bool(File& out)>& write);
  bool CopyAttributes(int out);

  RewriteStatus status_;
  std::string target_;
  int fd_ = -1;  // the original, open for reading and writing, holding the lock
  bool memory_ = false;
  std::int64_t size_ = 0;
  unsigned long links_ = 1;
  unsigned mode_ = 0;
  unsigned uid_ = 0, gid_ = 0;
};

// One-shot forms for writers that do not read the file first (the registry
// under its own lock): ReplaceFile also makes a file that did not exist
// (mode 0644). False, and the file as it was, on any failure.
V3_PLATFORM_API bool ReplaceFile(const std::string& path,
                                 const std::function<bool(File& out)>& write);
V3_PLATFORM_API bool RewriteFile(const std::string& path, const std::vector<std::uint8_t>& head,
                                 std::int64_t keep_from, std::int64_t keep_to,
                                 const std::vector<std::uint8_t>& tail);

}  // namespace velmora3::platform
