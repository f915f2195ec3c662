// Random-access reading of a stream for the analysers: either a file opened
// through the platform layer or a caller's memory buffer. Reads are served from
// one 64 KiB window, so a frame walk costs a system call per window, not per
// frame.
//   StreamReader in;
//   if (!in.OpenFile(path)) return false;
//   std::uint8_t h[4];
//   if (in.ReadAt(offset, h, 4) != 4) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velmora3 {

class StreamReader {
 public:
  static constexpr std::size_t kWindowSize = platform::kReadWindowBytes;

  StreamReader() = default;
  ~StreamReader();  // gives its window back to the platform's pool
  // Reads from `data`, which must outlive the reader; the reader never copies it.
  StreamReader(const void* data, std::size_t size);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Opens an existing file for reading (others may read; sequential hint).
  // False when it cannot be opened or measured.
  bool OpenFile(const std::string& path);
  void Close();
  bool is_open() const { return memory_ != nullptr || file_.is_open(); }

  // Bytes in the stream.
  std::int64_t size() const { return size_; }

  // Copies up to `n` bytes from `offset` into `out`; returns the count copied
  // (short at the end of the stream, 0 past it) or -1 on a read error or a
  // negative offset.
  std::int64_t ReadAt(std::int64_t offset, void* out, std::int64_t n);

  // The byte at `offset`, or -1 past the end or on error.
  int ByteAt(std::int64_t offset);

 private:
  bool FillWindow(std::int64_t offset);

  const std::uint8_t* memory_ = nullptr;
  platform::File file_;
  std::int64_t size_ = 0;
  std::unique_ptr<unsigned char[]> window_;  // from platform::TakeReadWindow
  std::int64_t window_start_ = 0;
  std::int64_t window_size_ = 0;
};

// The size of an ID3v2 tag at the start of `header` (its first 10 bytes),
// header included, or 0 without one. The four size bytes are taken whole, as
// the analysers always have, not as 7-bit syncsafe digits.
std::int64_t Id3v2TagLength(const std::uint8_t* header, std::size_t size);

// The bytes that ID3v2 tags take at the start of the stream: one tag, or
// several in a row, each with its header (and its footer when it has one);
// never more than the stream holds. 0 without a tag.
std::int64_t Id3v2TagsLength(StreamReader& in);

}  // namespace velmora3
