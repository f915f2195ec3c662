// The good pages of an Ogg file from a byte offset on, in file order:
// libogg's synchroniser finds the capture patterns and checks the checksums,
// and the scanner keeps the file offsets. Each byte is read once per
// Restart, 16 KiB at a time.
//   OggPageScanner scan(file, file.Size());
//   scan.Restart(0);
//   while (scan.Next(stop, &page, &offset)) ...
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

#include "platform/file.h"

namespace velmora3 {

class OggPageScanner {
 public:
  // Does not take ownership of `file`, which must outlive the scanner.
  OggPageScanner(platform::File& file, std::int64_t file_size) : file_(file), file_size_(file_size) {
    ogg_sync_init(&sync_);
  }
  ~OggPageScanner() { ogg_sync_clear(&sync_); }
  OggPageScanner(const OggPageScanner&) = delete;
  OggPageScanner& operator=(const OggPageScanner&) = delete;

  void Restart(std::int64_t from);

  // The next good page that begins before `stop`: sets *page (valid until
  // the next call) and *offset. False when none does or a read fails.
  bool Next(std::int64_t stop, ogg_page* page, std::int64_t* offset);

 private:
  bool Feed();

  platform::File& file_;
  const std::int64_t file_size_;
  ogg_sync_state sync_;
  std::int64_t at_ = 0;    // file offset of the synchroniser's next byte
  std::int64_t read_ = 0;  // file offset of the next byte to read
  bool padded_ = false;
};

}  // namespace velmora3
