/*
 * Keeps a logical position and size beside the platform file's own offset. Open resets this
 * bookkeeping, Read and Write advance position_ by the bytes moved, and Seek recomputes it
 * relative to data_offset_. Setting the data offset moves nothing, so a Seek from kSeekData has to
 * follow before position_ counts from the first data byte.
 */
#include "containers/raw_file.h"

#include <algorithm>

#include "support/checked.h"

namespace velmora3 {

CRawFile::~CRawFile() { Close(); }

bool CRawFile::Open(const std::string& path, int access_mode, int share_mode) {
  if (is_open()) Close();
  if (access_mode != kOpenRead && access_mode != kOpenReadWrite && access_mode != kOpenCreate)
    return false;
  if (!file_.Open(path, access_mode, PlainFileShare(share_mode), /*sequential=*/true)) return false;
  file_size_ = std::max<std::int64_t>(file_.Size(), 0);
  position_ = 0;
  block_align_ = 1;
  data_offset_ = 0;
  access_mode_ = access_mode;
  return true;
}

bool CRawFile::Close() {
  file_size_ = position_ = data_offset_ = 0;
  access_mode_ = 0;
  return file_.Close();
}

std::int32_t CRawFile::Read(void* buffer, std::int32_t length) {
  if (!is_open() || length <= 0 || !buffer) return 0;
  std::int64_t n = file_.Read(buffer, length);
  if (n <= 0) return 0;
  position_ += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t CRawFile::Write(const void* buffer, std::int32_t length) {
  if (!is_open() || (access_mode_ != kOpenReadWrite && access_mode_ != kOpenCreate) || length <= 0 ||
      !buffer)
    return 0;
  // Taken before the write because both the rollback and the new end need the starting offset: in
  // a 100-byte file, 20 bytes at 40 leave the size at 100, at 90 they make it 110.
  const std::int64_t at = file_.Tell();
  std::int64_t n = file_.Write(buffer, length);
  if (n != length) {
    if (at >= 0) file_.Seek(at);  // a failed write counts as none
    return 0;
  }
  position_ += n;
  // Overwriting inside the file does not make it longer.
  file_size_ = std::max(file_size_, at + n);
  return static_cast<std::int32_t>(n);
}

std::int64_t CRawFile::Seek(std::int64_t offset, int origin) {
  if (!is_open() || (access_mode_ != kOpenRead && access_mode_ != kOpenReadWrite)) return 0;
  if (block_align_ < 1) block_align_ = 1;
  // Only the offset is rounded, not the target: with alignment 4, 10 becomes 8 and -10 becomes -8,
  // counted from whatever base applies.
  const std::int64_t rounded = offset / block_align_ * block_align_;
  std::int64_t base;
  switch (origin) {
    case kSeekCurrent:
      base = file_.Tell();
      break;
    case kSeekEnd:
      base = file_.Size();
      break;
    case kSeekData:
      base = data_offset_;
      break;
    default:
      return 0;
  }
  std::int64_t target;
  if (base < 0 || !CheckedAdd(base, rounded, &target) || target < data_offset_) return 0;
  if (file_.Seek(target) != target) return 0;
  // Landing exactly on data_offset_ also returns 0, the same value as a failed move.
  position_ = target - data_offset_;
  return position_;
}

}  // namespace velmora3
