// CRawFile: byte access to a file with an optional data offset and block
// alignment. Reads headerless files and, after a stream class has measured a
// stream, that stream's bytes (the data offset is then the first frame); also
// writes raw files.
//   CRawFile raw;
//   if (!raw.Open(path, kOpenRead, 0)) return error;
//   raw.set_data_offset(first_frame);
//   raw.Seek(0, kSeekData);
//   raw.Read(buf, n);
#pragma once

#include <cstdint>
#include <string>

#include "containers/container_access.h"
#include "platform/file.h"

namespace velmora3 {

// The platform share mode of the plain file classes: share mode 0 lets others
// only read; any of the bits 0x10, 0x20, 0x40 lets them read and write.
inline int PlainFileShare(int share_mode) {
  return (share_mode & 0x70) != 0 ? platform::kShareDenyNone : platform::kShareDenyWrite;
}

class CRawFile {
 public:
  CRawFile() = default;
  virtual ~CRawFile();  // closes
  CRawFile(const CRawFile&) = delete;
  CRawFile& operator=(const CRawFile&) = delete;

  // access_mode 1 read, 2 read and write (both an existing file), 3 create
  // (truncating). Share mode 0 lets others only read; any of the bits 0x10,
  // 0x20, 0x40 lets them read and write. On success the position, the data
  // offset are 0 and the block alignment 1. An open file is closed first.
  bool Open(const std::string& path, int access_mode, int share_mode);
  // False when the system reports an error closing the file (it is closed
  // either way); true when nothing is open.
  bool Close();
  bool is_open() const { return file_.is_open(); }

  // Bytes read at the current file offset (added to the position); 0 at the
  // end, on error, or when nothing is open.
  std::int32_t Read(void* buffer, std::int32_t length);
  // Bytes written (added to the position and the file size); 0 unless open
  // with access 2 or 3, or when length < 0.
  std::int32_t Write(const void* buffer, std::int32_t length);
  // Only with access 1 or 2. Rounds offset toward zero to the block alignment
  // (a block alignment below 1 becomes 1) and moves: origin 1 from the
  // current offset, 2 from the end of the file, 3 from the data offset.
  // Returns the new position (bytes from the data offset), or 0 when the move
  // failed, would end before the data offset, or the origin is unknown (the
  // position is then unchanged).
  std::int64_t Seek(std::int64_t offset, int origin);

  std::int64_t file_size() const { return file_size_; }
  // Bytes from the data offset.
  std::int64_t position() const { return position_; }
  std::int32_t block_align() const { return block_align_; }
  void set_block_align(std::int32_t align) { block_align_ = align; }
  // File offset where the stream's data begins.
  std::int64_t data_offset() const { return data_offset_; }
  void set_data_offset(std::int64_t offset) { data_offset_ = offset; }
  int access_mode() const { return access_mode_; }

 private:
  std::int64_t file_size_ = 0;
  std::int64_t position_ = 0;
  std::int32_t block_align_ = 1;
  std::int64_t data_offset_ = 0;
  platform::File file_;
  int access_mode_ = 0;
};

}  // namespace velmora3
