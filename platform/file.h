// Files as the library's classes use them: opened with an access mode and the
// library's share encoding (enforced between objects and processes with
// advisory locks), read, written, sought, sized and truncated. Names are UTF-8
// paths (file names arrive as UTF-16 and are converted losslessly).
#pragma once

#include <cstdint>
#include <string>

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
  void Close();
  bool is_open() const { return fd_ >= 0; }

  // Bytes read (0 at the end of the file), or -1 on error. Reads until `size`
  // bytes or the end, retrying short reads.
  std::int64_t Read(void* buffer, std::int64_t size);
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

 private:
  friend std::string CreateTempFileBeside(const std::string& beside, File* file);
  friend std::string CreateTempFile(File* file);
  // Takes over an open descriptor (temporary files) with the given share mode.
  bool Adopt(int fd, int access, int share);

  int fd_ = -1;
};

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

}  // namespace velmora3::platform
