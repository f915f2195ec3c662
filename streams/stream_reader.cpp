#include "streams/stream_reader.h"

#include <algorithm>
#include <cstring>

namespace velmora3 {

StreamReader::StreamReader(const void* data, std::size_t size)
    : memory_(static_cast<const std::uint8_t*>(data)),
      size_(data ? static_cast<std::int64_t>(size) : 0) {
  if (!memory_) memory_ = reinterpret_cast<const std::uint8_t*>("");
}

bool StreamReader::OpenFile(const std::string& path) {
  Close();
  if (!file_.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  size_ = file_.Size();
  if (size_ < 0) {
    Close();
    return false;
  }
  return true;
}

StreamReader::~StreamReader() { platform::GiveBackReadWindow(std::move(window_)); }

void StreamReader::Close() {
  file_.Close();
  memory_ = nullptr;
  size_ = 0;
  window_start_ = 0;
  window_size_ = 0;
}

bool StreamReader::FillWindow(std::int64_t offset) {
  if (!window_) window_ = platform::TakeReadWindow();
  window_size_ = 0;
  window_start_ = offset;
  if (file_.Seek(offset) != offset) return false;
  std::int64_t got = file_.Read(window_.get(), static_cast<std::int64_t>(kWindowSize));
  if (got < 0) return false;
  window_size_ = got;
  return true;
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
    std::int64_t at = offset + done;
    if (at < window_start_ || at >= window_start_ + window_size_) {
      // Large reads bypass the window.
      if (n - done >= static_cast<std::int64_t>(kWindowSize)) {
        if (file_.Seek(at) != at) return done ? done : -1;
        std::int64_t got = file_.Read(dst + done, n - done);
        if (got < 0) return done ? done : -1;
        return done + got;
      }
      if (!FillWindow(at)) return done ? done : -1;
      if (window_size_ == 0) break;
    }
    std::int64_t in_window = window_start_ + window_size_ - at;
    std::int64_t take = std::min(in_window, n - done);
    std::memcpy(dst + done, window_.get() + (at - window_start_), static_cast<std::size_t>(take));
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
  return (std::int64_t{header[6]} << 21) + (std::int64_t{header[7]} << 14) +
         (std::int64_t{header[8]} << 7) + header[9] + 10;
}

std::int64_t Id3v2TagsLength(StreamReader& in) {
  constexpr std::uint8_t kFooterFlag = 0x10;  // ID3v2.4: a 10-byte footer follows the tag
  std::int64_t end = 0;
  std::uint8_t head[10];
  // Every tag takes at least its 10-byte header, so the walk advances.
  while (in.ReadAt(end, head, sizeof head) == static_cast<std::int64_t>(sizeof head)) {
    std::int64_t length = Id3v2TagLength(head, sizeof head);
    if (length == 0) break;
    if (head[3] == 4 && (head[5] & kFooterFlag)) length += 10;
    if (length >= in.size() - end) return in.size();
    end += length;
  }
  return end;
}

}  // namespace velmora3
