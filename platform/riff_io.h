// RIFF chunk I/O over a platform file: open, descend into a chunk (finding a
// chunk, "RIFF" form or "LIST" by identifier), ascend out of it (rewriting the
// size of a chunk this object created and padding odd payloads), create chunks,
// read, write, seek. Positions are 64-bit; chunk sizes are the format's 32 bits.
//   RiffIo io;
//   io.Open(path, kAccessRead);
//   RiffChunk riff{.form_type = FourCc("WAVE")};
//   if (!io.Descend(&riff, nullptr, RiffIo::kFindRiff)) return false;
//   RiffChunk fmt{.id = FourCc("fmt ")};
//   if (!io.Descend(&fmt, &riff, RiffIo::kFindChunk)) return false;
//   io.Read(buf, fmt.size);
//   io.Ascend(&fmt);
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/platform_api.h"

namespace velmora3::platform {

// A four-character code as stored: its first character in the low byte.
constexpr std::uint32_t FourCc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}
inline constexpr std::uint32_t kFourCcRiff = FourCc("RIFF");
inline constexpr std::uint32_t kFourCcList = FourCc("LIST");

struct RiffChunk {
  std::uint32_t id = 0;
  std::uint32_t size = 0;       // payload bytes, without the pad byte
  std::uint32_t form_type = 0;  // "RIFF" and "LIST" chunks only
  std::int64_t data_offset = 0; // file offset of the payload (of its form type
                                // for "RIFF" and "LIST")
  bool dirty = false;           // created here: Ascend rewrites the size

  // File offset just past the payload and its pad byte.
  std::int64_t End() const { return data_offset + size + (size & 1); }
};

class V3_PLATFORM_API RiffIo {
 public:
  // Descend flags: which chunk to look for (none: take the chunk at the
  // current position, whatever its identifier).
  static constexpr int kFindChunk = 0x10;  // chunk->id
  static constexpr int kFindRiff = 0x20;   // "RIFF" with chunk->form_type
  static constexpr int kFindList = 0x40;   // "LIST" with chunk->form_type
  // CreateChunk flags.
  static constexpr int kCreateRiff = 0x20;
  static constexpr int kCreateList = 0x40;

  RiffIo() = default;
  ~RiffIo() = default;  // closes
  RiffIo(const RiffIo&) = delete;
  RiffIo& operator=(const RiffIo&) = delete;

  // As File::Open. Files of access 3 are created (truncated).
  bool Open(const std::string& path, int access, int share = kShareCompat);
  bool Close() { return file_.Close(); }  // as File::Close
  bool is_open() const { return file_.is_open(); }

  // Bytes transferred, or -1 on error (0 at the end of the file).
  std::int64_t Read(void* buffer, std::int64_t size) { return file_.Read(buffer, size); }
  std::int64_t Write(const void* buffer, std::int64_t size) { return file_.Write(buffer, size); }
  // New offset from the start, or -1.
  std::int64_t Seek(std::int64_t offset, int origin = kFromStart) { return file_.Seek(offset, origin); }
  std::int64_t Tell() const { return file_.Tell(); }
  std::int64_t Size() const { return file_.Size(); }

  // Reads the chunk header at the current position, or with a find flag
  // searches from there for a matching chunk, stepping over others, without
  // passing the end of `parent` (the end of the file when null). On success
  // fills *chunk and leaves the file at its payload (after the form type of a
  // "RIFF" or "LIST" chunk); a chunk whose declared end lies beyond `parent`
  // is still returned, callers check that. On failure the position is
  // unspecified.
  bool Descend(RiffChunk* chunk, const RiffChunk* parent = nullptr, int flags = 0);
  // Leaves a chunk: for a chunk created here, its size becomes (current
  // offset - data_offset), a zero pad byte follows an odd payload and the
  // size field is rewritten; then the file is put just past the chunk and pad.
  bool Ascend(RiffChunk* chunk);
  // Writes a chunk header (and form type for kCreateRiff / kCreateList) with
  // chunk->size at the current position and marks the chunk for Ascend.
  bool CreateChunk(RiffChunk* chunk, int flags = 0);

 private:
  bool ReadHeader(RiffChunk* chunk);

  File file_;
};

}  // namespace velmora3::platform
