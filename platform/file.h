// Files as the library's classes use them: opened with an access mode and the
// library's share encoding (enforced between objects and processes with
// advisory locks), read, written, sought, sized and truncated. Names are UTF-8
// paths (file names arrive as UTF-16 and are converted losslessly), or the
// names of files held in memory (MemoryFolder below), which every function of
// this header resolves in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_api.h"

namespace velmora3::platform {

// Access modes of every Open: read an existing file, read and write an existing
// file, create (truncate) for writing.
enum FileAccess : int { kAccessRead = 1, kAccessReadWrite = 2, kAccessCreate = 3 };

// Share modes in the library's encoding. Compatibility (0) behaves as deny none.
enum FileShare : int {
  kShareCompat = 0x00,
  kShareExclusive = 0x10,
  kShareDenyWrite = 0x20,
  kShareDenyRead = 0x30,
  kShareDenyNone = 0x40,
};

enum FileOrigin : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

class File;
class SharedReadScope;
V3_PLATFORM_API std::string CreateTempFileBeside(const std::string& beside, File* file);
V3_PLATFORM_API std::string CreateTempFile(File* file);

class V3_PLATFORM_API File {
 public:
  File();
  ~File();  // closes
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens `path` with an access mode (FileAccess) and share mode (FileShare).
  // Fails when the file is missing (access 1, 2), when access or share is not a
  // known value, or when another open of the same file (in this or another
  // process) conflicts with the share mode. `sequential` hints read-ahead.
  bool Open(const std::string& path, int access, int share = kShareCompat,
            bool sequential = false);
  // False when closing the descriptor failed (a deferred write error).
  bool Close();
  bool is_open() const { return fd_ >= 0 || memory_ != nullptr; }

  // Bytes read (0 at the end of the file), or -1 on error. Reads until `size`
  // bytes or the end, retrying short reads.
  std::int64_t Read(void* buffer, std::int64_t size);
  // The bytes from the current position that the read window holds, without
  // copying them: up to `size` (fewer at the window's edge or the end of the
  // file), the count in *length; the window is filled first as a small Read
  // would fill it. Does not move the position. The bytes stay valid until the
  // next Read, Peek, Write, SetEndOfFile or Close of this File. Null with
  // *length 0 at the end of the file, -1 on a read error or for a file
  // without a window (memory files, pipes): read those with Read.
  const unsigned char* Peek(std::int64_t size, std::int64_t* length);
  // True when Peek can serve: an open regular file on disk.
  bool has_read_window() const { return fd_ >= 0 && positioned_ && !memory_; }
  // Bytes written, or -1 on error.
  std::int64_t Write(const void* buffer, std::int64_t size);
  // New position from the start, or -1 (a negative result position fails).
  std::int64_t Seek(std::int64_t offset, int origin = kFromStart);
  std::int64_t Tell() const;
  // File size in bytes, or -1.
  std::int64_t Size() const;
  // Cuts or extends the file at the current position.
  bool SetEndOfFile();
  bool Flush();
  // The errno of the last Write, Flush or Close that failed; 0 when none did.
  int last_error() const { return last_error_; }

  // An open file held in memory: its bytes, position and share claims. Opaque
  // outside the platform library.
  struct MemoryOpen;
  // The one descriptor that the reads of a SharedReadScope share. Opaque
  // outside the platform library.
  struct SharedOpen;

 private:
  friend std::string CreateTempFileBeside(const std::string& beside, File* file);
  friend std::string CreateTempFile(File* file);
  // Takes over an open descriptor (temporary files) with the given share mode.
  bool Adopt(int fd, int access, int share);
  // Open for reading through the scope's shared descriptor.
  bool OpenShared(SharedReadScope& scope, bool deny_read, bool deny_write, bool sequential);
  // Makes the window hold position_: the shared head where it serves, else
  // kReadBuffer bytes read from position_. 1 when it does, 0 at the end of
  // the file, -1 on a read error.
  int FillWindow();
  friend class FileRewrite;  // syncs and copies attributes through the descriptor

  int fd_ = -1;
  int last_error_ = 0;
  // Regular files are read and written at position_ through a read-ahead
  // window [buffer_start_, buffer_start_ + buffer_length_); pipes and devices
  // use the descriptor's own position.
  bool positioned_ = false;
  std::int64_t position_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  // The bytes of the window: buffer_, or the shared head of the file.
  const unsigned char* window_ = nullptr;
  std::int64_t buffer_start_ = 0;
  std::int64_t buffer_length_ = 0;
  std::unique_ptr<MemoryOpen> memory_;
  // Set when this open reads through a SharedReadScope's descriptor (fd_ is
  // then that descriptor, not owned): the share bytes it claims there.
  std::shared_ptr<SharedOpen> shared_;
  int shared_claims_ = 0;
};

// While it lives, every File::Open on this thread that reads the file `path`
// (access kAccessRead, the same path string) shares one descriptor, opened by
// the first of them, instead of opening the file again, and the file's first
// 64 KiB are read once for all of them; Size answers the size the file had at
// that open. Meant for one call that looks at a file through many readers
// (what kind of file it is, its stream, its tags). The head read last is kept
// for the next scope that opens the same file unchanged (the same stat in
// every figure, last modified at least two seconds before the read).
//
// The share rules hold as for separate opens: each read states its share
// mode and conflicts with the other opens of the file (the scope's other
// reads, this thread's other opens, other objects and processes) as its own
// open would; a share byte is taken once, on the descriptor, by the first
// read that needs it, and held while the scope lives. An open of the file on
// this thread that writes it ends the sharing first: the scope lets go of the
// bytes no live read needs, so that open meets only the reads still open,
// and reads after it open afresh. A read still open when the scope ends keeps
// the descriptor and its own bytes. Memory files are not shared. Scopes nest;
// an inner scope of the same path leaves the outer one serving.
class V3_PLATFORM_API SharedReadScope {
 public:
  explicit SharedReadScope(std::string path);
  ~SharedReadScope();
  SharedReadScope(const SharedReadScope&) = delete;
  SharedReadScope& operator=(const SharedReadScope&) = delete;

  // A value the scope's readers share, worked out once from the file's
  // content (a parse of its header, say) and kept while the scope lives:
  // the slot under `key` (the address of an object of the code that owns
  // the value, which alone knows its type) in this thread's live scope for
  // `path`, empty until a reader fills it. Null outside a scope, so a caller
  // then works the value out for itself. An open of the file that writes it
  // empties every slot: later readers see the file as it is then.
  static std::shared_ptr<void>* Memo(const std::string& path, const void* key);
  // The same for a value that the next scope of the same file may use: it
  // is kept with the file's head when the scope's descriptor closes and
  // comes back to the next scope whose open takes that head (the same path,
  // a stat equal in every figure), only when every read of the descriptor
  // came at least two seconds after the file's last modification. So the
  // value must be worked out from bytes the scope's reads of `path` gave and
  // nothing else (no read failed), and never change once stored. Null
  // outside a scope, before the scope's first open of the file, once an
  // open that writes the file met the scope, or when the head is unreadable.
  static std::shared_ptr<void>* KeptMemo(const std::string& path, const void* key);

 private:
  friend class File;
  // The innermost live scope of this thread for `path`; null when none.
  static SharedReadScope* For(const std::string& path);
  // Ends the sharing of the descriptor opened so far (at the end, or before
  // an open that writes the file): lets go of the share bytes no live read
  // needs; the descriptor closes with the last read that holds it.
  // `written`: an open that writes the file comes next, so the values kept
  // so far are dropped.
  void Detach(bool written);

  std::string path_;
  std::shared_ptr<File::SharedOpen> open_;
  std::map<const void*, std::shared_ptr<void>> memos_;
  SharedReadScope* outer_ = nullptr;
  bool active_ = false;  // false: an outer scope of the same path serves
};

// Why the last File::Open on this thread failed (0 after one that succeeded):
// an errno value (ENOENT, EACCES, EISDIR, ...) or one of these two.
inline constexpr int kErrorInUse = -1;       // another open's share mode conflicts
inline constexpr int kErrorNotRegular = -2;  // a device, pipe or socket given as input
V3_PLATFORM_API int LastOpenError();
// The reason as a person reads it: "No such file or directory",
// "Permission denied", "in use by another program", ...
V3_PLATFORM_API std::string DescribeFileError(int error);
// Why `path` cannot be opened for reading, as DescribeFileError says it; ""
// when it can (whatever else is wrong with its content).
V3_PLATFORM_API std::string ReadFailureReason(const std::string& path);

// Read windows of kReadWindowBytes from a pool of spares that the process
// keeps, for readers that hold a window of a file: once the pool holds one,
// taking and giving back costs no allocation. A window is not zeroed.
inline constexpr std::int64_t kReadWindowBytes = 64 * 1024;
V3_PLATFORM_API std::unique_ptr<unsigned char[]> TakeReadWindow();
// Keeps `window` (taken from TakeReadWindow, or null) for a later taker.
V3_PLATFORM_API void GiveBackReadWindow(std::unique_ptr<unsigned char[]> window);

V3_PLATFORM_API bool FileExists(const std::string& path);
V3_PLATFORM_API bool IsReadOnly(const std::string& path);
V3_PLATFORM_API bool SetReadOnly(const std::string& path, bool read_only);
V3_PLATFORM_API bool RemoveFile(const std::string& path);
// Renames `from` over `to` atomically (same folder).
V3_PLATFORM_API bool RenameFile(const std::string& from, const std::string& to);

// Creates a new, empty temporary file in the folder of `beside` (exclusively,
// never following a link), opens it for reading and writing in *file and
// returns its path; "" on failure. The caller renames or removes it.
V3_PLATFORM_API std::string CreateTempFileBeside(const std::string& beside, File* file);
// A new temporary file in the system's temporary folder, as above.
V3_PLATFORM_API std::string CreateTempFile(File* file);

// Failure injection for tests of what writers do when the disk fails: while
// set, operations on files on disk (not in memory) fail as configured. Process
// wide; ClearFileFaults ends it. A process whose environment holds
// VELMORA3_TEST_WRITE_BUDGET (a byte count) starts with that write budget.
struct FileFaults {
  // Bytes that File::Write and the rewrite service may still write; then
  // writes fail with ENOSPC (a full disk). -1: no limit.
  std::int64_t write_budget = -1;
  int sync_error = 0;    // errno of every Flush and sync; 0: none
  int close_error = 0;   // errno of every close
  int rename_error = 0;  // errno of every rename
};
V3_PLATFORM_API void SetFileFaults(const FileFaults& faults);
V3_PLATFORM_API void ClearFileFaults();

// A folder of files held in this process's memory, so that parsers can run
// over bytes without a file on disk (fuzz targets, tests). Its names begin
// with a NUL byte, which no path on disk can hold: a host's path never
// resolves to a memory file, and a memory name never reaches the disk (an
// unknown one fails). Files are opened, created, renamed and removed inside
// the folder with the functions above, share modes and the read-only
// attribute included. Thread-safe.
//   platform::MemoryFolder folder;
//   std::string name = folder.Add("input.wav", data, size);
//   CRiffFile wav;  wav.Open(name, kOpenRead, 0);
class V3_PLATFORM_API MemoryFolder {
 public:
  MemoryFolder();   // a new, empty folder
  ~MemoryFolder();  // removes every file of it; open Files keep their bytes until closed
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;

  // Adds `leaf` (a name without '/') holding a copy of `size` bytes, replacing
  // a file of that name; returns its full name ("" when `leaf` is not a name).
  std::string Add(std::string_view leaf, const void* data, std::size_t size);
  // The full name `leaf` has in this folder, whether or not it exists.
  std::string Name(std::string_view leaf) const;
  // The bytes of the file `name` (a full name) into *bytes; false when none.
  static bool Contents(const std::string& name, std::vector<std::uint8_t>* bytes);

 private:
  std::uint64_t id_;
};

// True when `path` is a memory file's name (whether or not the file exists).
V3_PLATFORM_API bool IsMemoryName(const std::string& path);

}  // namespace velmora3::platform
