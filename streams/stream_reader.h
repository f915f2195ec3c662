// Random-access reading of a stream for the analysers: either a file opened
// through the platform layer or a caller's memory buffer. Reads are served from
// one 64 KiB window (the file's own read window where it has one: the shared
// head of the file inside a platform::SharedReadScope), so a frame walk costs
// a system call per window, not per frame, and Read hands out the bytes where
// they lie instead of copying them.
//   StreamReader in;
//   if (!in.OpenFile(path)) return false;
//   std::uint8_t scratch[4];
//   ByteView h = in.Read(offset, 4, scratch);
//   if (h.size != 4) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velmora3 {

// Bytes of a stream in one piece: `size` of them at `data`, or a read error
// (size -1, data null).
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::int64_t size = 0;
};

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

  // Up to `n` bytes from `offset` (fewer at the end of the stream) in one
  // piece: where the reader holds them so, the bytes where they lie, else a
  // copy into `scratch` (room for `n` bytes). The count is what ReadAt would
  // copy. The bytes stay valid until the next call on the reader, so a caller
  // that reads again first takes what it needs from them.
  ByteView Read(std::int64_t offset, std::int64_t n, std::uint8_t* scratch) {
    if (offset >= held_start_ && n > 0 && n <= held_start_ + held_size_ - offset)
      return {held_ + (offset - held_start_), n};
    return ReadSlow(offset, n, scratch);
  }

  // The bytes from `offset` that the reader holds in one piece, without
  // copying: up to `n` (fewer at the edge of what it holds or at the end of
  // the stream), read in first where the file has a read window. Size 0 when
  // it holds none (a file without a window), -1 on a read error. Valid until
  // the next call on the reader.
  ByteView View(std::int64_t offset, std::int64_t n);

  // The byte at `offset`, or -1 past the end or on error.
  int ByteAt(std::int64_t offset);

  // True once a read of the file failed (not merely ended short).
  bool read_failed() const { return read_failed_; }

 private:
  // Fills the reader's own window from `offset` (files without a read
  // window): 1 when it holds bytes, 0 at the end of the file, -1 on error.
  int FillWindow(std::int64_t offset);
  // Points held_ at the bytes from `at` that the file's read window holds
  // (file_window_ only): 1 when it does, 0 at the end of the stream or of
  // the file, -1 on a read error.
  int Hold(std::int64_t at);
  ByteView ReadSlow(std::int64_t offset, std::int64_t n, std::uint8_t* scratch);

  const std::uint8_t* memory_ = nullptr;
  platform::File file_;
  std::int64_t size_ = 0;
  std::unique_ptr<unsigned char[]> window_;  // from platform::TakeReadWindow
  std::int64_t window_start_ = 0;
  std::int64_t window_size_ = 0;
  // Bytes the reader holds in one piece without a copy: the memory buffer,
  // or a part of the file's read window (valid until the next read of file_).
  const std::uint8_t* held_ = nullptr;
  std::int64_t held_start_ = 0;
  std::int64_t held_size_ = 0;
  bool file_window_ = false;  // file_ has a read window that Hold can use
  bool read_failed_ = false;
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
