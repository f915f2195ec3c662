#include "streams/ogg_page_seek.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>

namespace velmora3 {
namespace {

constexpr long kChunk = 16 * 1024;  // bytes read at a time
// Below this many bytes the bisection stops and the pages are walked.
constexpr std::int64_t kWalkSpan = 64 * 1024;

// The good pages of a file from a byte offset on, in file order. libogg's
// synchroniser finds the capture patterns and checks the checksums; the
// scanner keeps the file offsets.
class PageScanner {
 public:
  PageScanner(platform::File& file, std::int64_t file_size) : file_(file), file_size_(file_size) {
    ogg_sync_init(&sync_);
  }
  ~PageScanner() { ogg_sync_clear(&sync_); }
  PageScanner(const PageScanner&) = delete;
  PageScanner& operator=(const PageScanner&) = delete;

  void Restart(std::int64_t from) {
    ogg_sync_reset(&sync_);
    at_ = read_ = from;
    padded_ = false;
  }

  // The next good page that begins before `stop`: sets *page (valid until
  // the next call) and *offset. False when none does or a read fails.
  bool Next(std::int64_t stop, ogg_page* page, std::int64_t* offset) {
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

 private:
  bool Feed() {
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

  platform::File& file_;
  const std::int64_t file_size_;
  ogg_sync_state sync_;
  std::int64_t at_ = 0;    // file offset of the synchroniser's next byte
  std::int64_t read_ = 0;  // file offset of the next byte to read
  bool padded_ = false;
};

// The next page of `serial` with a granule position that begins before
// `stop`.
bool NextPositioned(PageScanner& scan, std::uint32_t serial, std::int64_t stop, ogg_page* page,
                    std::int64_t* offset) {
  while (scan.Next(stop, page, offset))
    if (static_cast<std::uint32_t>(ogg_page_serialno(page)) == serial && ogg_page_granulepos(page) != -1) return true;
  return false;
}

bool Take(ogg_page& page, std::int64_t offset, OggPageFound* found) {
  ogg_stream_state stream;
  if (ogg_stream_init(&stream, ogg_page_serialno(&page)) != 0) return false;
  found->offset = offset;
  found->granule = ogg_page_granulepos(&page);
  found->last = ogg_page_eos(&page) != 0;
  found->packets.clear();
  if (ogg_stream_pagein(&stream, &page) == 0) {
    ogg_packet packet;
    for (int r; (r = ogg_stream_packetout(&stream, &packet)) != 0;)
      if (r > 0) found->packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  ogg_stream_clear(&stream);
  return true;
}

}  // namespace

bool FindOggPage(platform::File& file, std::uint32_t serial, std::int64_t begin, std::int64_t end,
                 std::int64_t goal, OggPageFound* found) {
  const std::int64_t size = file.Size();
  if (size < 0 || goal <= 0) return false;
  PageScanner scan(file, size);
  std::int64_t lo = std::max<std::int64_t>(begin, 0), hi = std::min(end, size);
  bool have = false;
  ogg_page page;
  std::int64_t offset = 0;
  // The page sought begins in [lo, hi).
  while (hi - lo > kWalkSpan) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    scan.Restart(mid);
    if (!NextPositioned(scan, serial, hi, &page, &offset)) {
      hi = mid;  // [mid, hi) begins no page with a position
      continue;
    }
    const std::int64_t granule = ogg_page_granulepos(&page);
    if (granule > goal) {
      hi = mid;  // nothing in [mid, offset) has a position either
      continue;
    }
    if (granule > 0) {
      if (!Take(page, offset, found)) return false;
      have = true;
    }
    lo = offset + page.header_len + page.body_len;
  }
  scan.Restart(lo);
  while (NextPositioned(scan, serial, hi, &page, &offset)) {
    const std::int64_t granule = ogg_page_granulepos(&page);
    if (granule > goal) break;
    if (granule > 0) {
      if (!Take(page, offset, found)) return false;
      have = true;
    }
  }
  return have;
}

}  // namespace velmora3
