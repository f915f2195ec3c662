/*
 * Serves byte ranges of a stream from a memory buffer or from a file. Memory is handed out in
 * place. A file is read through its own read window, tracked by the held_ fields, or, when it has
 * none, through a buffer the reader takes itself, tracked by the window_ fields; OpenFile settles
 * which. Ranges that the inline Read cannot answer go to ReadSlow, which tries Hold and then falls
 * back to copying with ReadAt. The ID3v2 functions at the end measure leading tags through the
 * same Read.
 */
#include "streams/stream_reader.h"

#include <algorithm>
#include <cstring>

namespace velmora3 {

StreamReader::StreamReader(const void* data, std::size_t size)
    : memory_(static_cast<const std::uint8_t*>(data)),
      size_(data ? static_cast<std::int64_t>(size) : 0) {
  // A non-null memory_ is what marks a memory reader as open, so a null buffer becomes an open,
  // empty stream.
  if (!memory_) memory_ = reinterpret_cast<const std::uint8_t*>("");
  // Holding the whole buffer lets the inline Read answer in-range requests without ReadSlow.
  held_ = memory_;
  held_size_ = size_;
}

bool StreamReader::OpenFile(const std::string& path) {
  Close();
  if (!file_.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  size_ = file_.Size();
  if (size_ < 0) {
    Close();
    return false;
  }
  file_window_ = file_.has_read_window();
  return true;
}

StreamReader::~StreamReader() { platform::GiveBackReadWindow(std::move(window_)); }

// window_ is kept, so a reader opened again reuses its buffer; only the destructor gives it back.
void StreamReader::Close() {
  file_.Close();
  memory_ = nullptr;
  size_ = 0;
  window_start_ = 0;
  window_size_ = 0;
  held_ = nullptr;
  held_start_ = held_size_ = 0;
  file_window_ = false;
  read_failed_ = false;
}

int StreamReader::FillWindow(std::int64_t offset) {
  if (!window_) window_ = platform::TakeReadWindow();
  // Emptied before the read, so that after a failure ReadAt cannot take old bytes for those at the
  // new offset.
  window_size_ = 0;
  window_start_ = offset;
  std::int64_t got = file_.Seek(offset) == offset ? file_.Read(window_.get(), static_cast<std::int64_t>(kWindowSize)) : -1;
  if (got < 0) {
    read_failed_ = true;
    return -1;
  }
  window_size_ = got;
  return got > 0 ? 1 : 0;
}

int StreamReader::Hold(std::int64_t at) {
  // Dropped first because Peek may move the file's window, which would leave the old pointer
  // stale.
  held_ = nullptr;
  held_start_ = held_size_ = 0;
  if (at >= size_) return 0;
  std::int64_t length = -1;
  const unsigned char* bytes = file_.Seek(at) == at ? file_.Peek(size_ - at, &length) : nullptr;
  if (!bytes) {
    // A null result with length 0 is the end of the file. A failed seek leaves length at -1 and so
    // counts as an error.
    if (length != 0) read_failed_ = true;
    return length == 0 ? 0 : -1;
  }
  held_ = bytes;
  held_start_ = at;
  held_size_ = length;
  return 1;
}

ByteView StreamReader::ReadSlow(std::int64_t offset, std::int64_t n, std::uint8_t* scratch) {
  if (offset < 0 || n < 0 || !is_open()) return {nullptr, -1};
  if (offset >= size_ || n == 0) return {scratch, 0};
  n = std::min(n, size_ - offset);
  if (memory_) return {memory_ + offset, n};
  // What the file's window holds from `offset` on, unless no window could
  // hold all of it.
  if (file_window_ && n <= static_cast<std::int64_t>(kWindowSize) && Hold(offset) > 0 && held_size_ >= n)
    return {held_, n};
  // Reached for a file without a window, a range longer than a window, or one that Hold could not
  // supply whole; ReadAt joins the pieces in scratch.
  const std::int64_t got = ReadAt(offset, scratch, n);
  return {got < 0 ? nullptr : scratch, got};
}

ByteView StreamReader::View(std::int64_t offset, std::int64_t n) {
  if (offset < 0 || n < 0 || !is_open()) return {nullptr, -1};
  if (offset >= size_ || n == 0) return {held_, 0};
  n = std::min(n, size_ - offset);
  if (memory_) return {memory_ + offset, n};
  if (!file_window_) return {nullptr, 0};
  // Inside the held range the window stays put and the view stops at its edge: with bytes 0 to
  // 65535 held, View(65530, 20) gives 6 bytes. An empty hold fails this test for every offset, so
  // a null held_ is never offset.
  if (offset < held_start_ || offset >= held_start_ + held_size_) {
    const int held = Hold(offset);
    if (held <= 0) return {nullptr, held};
  }
  return {held_ + (offset - held_start_), std::min(n, held_start_ + held_size_ - offset)};
}

std::int64_t StreamReader::ReadAt(std::int64_t offset, void* out, std::int64_t n) {
  if (offset < 0 || n < 0) return -1;
  if (!is_open()) return -1;
  if (offset >= size_ || n == 0) return 0;
  n = std::min(n, size_ - offset);
  auto* dst = static_cast<std::uint8_t*>(out);
  if (memory_) {
    std::memcpy(dst, memory_ + offset, static_cast<std::size_t>(n));
    return n;
  }
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t at = offset + done;
    const std::int64_t start = file_window_ ? held_start_ : window_start_;
    const std::int64_t end = start + (file_window_ ? held_size_ : window_size_);
    if (at < start || at >= end) {
      // Large reads bypass the window.
      if (n - done >= static_cast<std::int64_t>(kWindowSize)) {
        held_ = nullptr;  // the file's window may move
        held_start_ = held_size_ = 0;
        std::int64_t got = file_.Seek(at) == at ? file_.Read(dst + done, n - done) : -1;
        if (got < 0) {
          read_failed_ = true;
          // Bytes copied before the error are still returned as a short count; read_failed() tells
          // this from the end of the stream.
          return done ? done : -1;
        }
        return done + got;
      }
      const int filled = file_window_ ? Hold(at) : FillWindow(at);
      if (filled < 0) return done ? done : -1;
      if (filled == 0) break;  // the file ends before its size at the open
      continue;
    }
    const std::uint8_t* from = file_window_ ? held_ + (at - held_start_) : window_.get() + (at - window_start_);
    // A range across the window's edge takes several passes: 100 bytes from 65500 with 0 to 65535
    // held copy 36, then 64 after a refill at 65536.
    const std::int64_t take = std::min(end - at, n - done);
    std::memcpy(dst + done, from, static_cast<std::size_t>(take));
    done += take;
  }
  return done;
}

int StreamReader::ByteAt(std::int64_t offset) {
  std::uint8_t b;
  return ReadAt(offset, &b, 1) == 1 ? b : -1;
}

std::int64_t Id3v2TagLength(const std::uint8_t* header, std::size_t size) {
  if (size < 10 || std::memcmp(header, "ID3", 3) != 0) return 0;
  // Size bytes 00 00 02 01 give 2 * 128 + 1 + 10 = 267. A tag yields at least 10, so 0 can only
  // mean that there is none.
  return (std::int64_t{header[6]} << 21) + (std::int64_t{header[7]} << 14) +
         (std::int64_t{header[8]} << 7) + header[9] + 10;
}

std::int64_t Id3v2TagsLength(StreamReader& in) {
  constexpr std::uint8_t kFooterFlag = 0x10;  // ID3v2.4: a 10-byte footer follows the tag
  std::int64_t end = 0;
  std::uint8_t scratch[10];
  // Every tag takes at least its 10-byte header, so the walk advances.
  for (;;) {
    const ByteView v = in.Read(end, sizeof scratch, scratch);
    if (v.size != static_cast<std::int64_t>(sizeof scratch)) break;
    const std::uint8_t* head = v.data;
    std::int64_t length = Id3v2TagLength(head, sizeof scratch);
    if (length == 0) break;
    if (head[3] == 4 && (head[5] & kFooterFlag)) length += 10;
    // A tag that claims to reach or pass the end counts as the whole stream, which keeps the
    // result within size().
    if (length >= in.size() - end) return in.size();
    end += length;
  }
  return end;
}

}  // namespace velmora3
