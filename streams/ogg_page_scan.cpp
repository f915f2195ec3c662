#include "streams/ogg_page_scan.h"

#include <algorithm>
#include <cstring>

#include "streams/ogg_page_seek.h"

namespace velmora3 {
namespace {

constexpr long kChunk = 16 * 1024;  // bytes read at a time

}  // namespace

void OggPageScanner::Restart(std::int64_t from) {
  ogg_sync_reset(&sync_);
  at_ = read_ = from;
  padded_ = false;
}

bool OggPageScanner::Next(std::int64_t stop, ogg_page* page, std::int64_t* offset) {
  stop = std::min(stop, file_size_);
  for (;;) {
    if (at_ >= stop) return false;
    const long n = ogg_sync_pageseek(&sync_, page);
    if (n > 0) {
      *offset = at_;
      at_ += n;
      return true;
    }
    if (n < 0) {
      at_ -= n;  // bytes that begin no good page
      continue;
    }
    // A page that begins before `stop` ends within a page's length of it.
    if (read_ >= stop + kMaxOggPage) return false;
    if (!Feed()) return false;
  }
}

bool OggPageScanner::Feed() {
  char* buffer = ogg_sync_buffer(&sync_, kChunk);
  if (!buffer) return false;
  if (read_ < file_size_) {
    const std::int64_t want = std::min<std::int64_t>(kChunk, file_size_ - read_);
    if (file_.Seek(read_) != read_) return false;
    const std::int64_t got = file_.Read(buffer, want);
    if (got <= 0) return false;
    ogg_sync_wrote(&sync_, static_cast<long>(got));
    read_ += got;
    return true;
  }
  // At the end a capture pattern may claim a body the file does not hold;
  // a page's length of zeros completes it, its checksum fails, and the
  // synchroniser looks on behind it.
  if (padded_) return false;
  padded_ = true;
  for (std::int64_t left = kMaxOggPage; left > 0;) {
    const long n = static_cast<long>(std::min<std::int64_t>(left, kChunk));
    char* zeros = ogg_sync_buffer(&sync_, n);
    if (!zeros) return false;
    std::memset(zeros, 0, static_cast<std::size_t>(n));
    ogg_sync_wrote(&sync_, n);
    left -= n;
  }
  return true;
}

}  // namespace velmora3
