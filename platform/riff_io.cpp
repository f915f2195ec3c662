/*
 * Walks and writes chunked files by moving one shared file position. Each call starts where the
 * previous one left the file, so the order matters: create or descend, transfer the payload, then
 * ascend. A nested chunk has to be ascended before its parent, because the parent's size is taken
 * from the position at that moment and must include the child's pad byte.
 */
#include "platform/riff_io.h"

#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3::platform {
namespace {

constexpr std::int64_t kHeaderSize = 8;  // identifier (4 bytes), payload size (4 bytes)
constexpr std::int64_t kMaxChunkSize = 0xFFFFFFFF;

bool HasFormType(std::uint32_t id) { return id == kFourCcRiff || id == kFourCcList; }

}  // namespace

bool RiffIo::Open(const std::string& path, int access, int share) {
  return file_.Open(path, access, share, /*sequential=*/access == kAccessRead);
}

// Fills *chunk only once the whole header is read, with dirty false, so Ascend merely steps past a
// chunk found this way. The payload offset is taken before the form type is read, so those four
// bytes count as payload.
bool RiffIo::ReadHeader(RiffChunk* chunk) {
  std::uint8_t header[12];
  if (file_.Read(header, kHeaderSize) != kHeaderSize) return false;
  ByteReader r(header, kHeaderSize);
  RiffChunk c;
  c.id = r.U32le();
  c.size = r.U32le();
  c.data_offset = file_.Tell();
  if (c.data_offset < 0) return false;
  if (HasFormType(c.id)) {
    if (file_.Read(header + 8, 4) != 4) return false;
    ByteReader f(header + 8, 4);
    c.form_type = f.U32le();
  }
  *chunk = c;
  return true;
}

bool RiffIo::Descend(RiffChunk* chunk, const RiffChunk* parent, int flags) {
  if (!chunk || !file_.is_open()) return false;
  std::int64_t limit = parent ? parent->data_offset + parent->size : file_.Size();
  if (limit < 0) return false;
  const std::uint32_t want_id = flags & kFindRiff   ? kFourCcRiff
                                : flags & kFindList ? kFourCcList
                                                    : chunk->id;
  const bool by_form = (flags & (kFindRiff | kFindList)) != 0;
  const bool find = by_form || (flags & kFindChunk) != 0;
  // Skipping goes by End(), so chunks nested in a "LIST" that does not match are not searched. A
  // chunk at 12 with size 5 has its payload at 20 and the next header at 20 + 5 + 1 = 26.
  for (;;) {
    std::int64_t at = file_.Tell();
    if (at < 0 || at + kHeaderSize > limit) return false;
    RiffChunk c;
    if (!ReadHeader(&c)) return false;
    if (!find || (c.id == want_id && (!by_form || c.form_type == chunk->form_type))) {
      *chunk = c;
      return true;
    }
    // Every step moves past at least the header, so the search ends.
    if (file_.Seek(c.End()) < 0) return false;
  }
}

bool RiffIo::Ascend(RiffChunk* chunk) {
  if (!chunk || !file_.is_open()) return false;
  if (chunk->dirty) {
    std::int64_t end = file_.Tell();
    if (end < chunk->data_offset) return false;
    // With data_offset 20 and the file at 25, size is 5: a pad byte goes to 25, the size field at
    // 16 is rewritten and the file is left at 26.
    std::int64_t size = end - chunk->data_offset;
    if (size > kMaxChunkSize) return false;
    if (size & 1) {
      const std::uint8_t pad = 0;
      if (file_.Write(&pad, 1) != 1) return false;
    }
    ByteWriter w;
    w.U32le(static_cast<std::uint32_t>(size));
    if (file_.Seek(chunk->data_offset - 4) < 0 || file_.Write(w.bytes().data(), 4) != 4) return false;
    chunk->size = static_cast<std::uint32_t>(size);
    chunk->dirty = false;
  }
  return file_.Seek(chunk->End()) >= 0;
}

bool RiffIo::CreateChunk(RiffChunk* chunk, int flags) {
  if (!chunk || !file_.is_open()) return false;
  if (flags & kCreateRiff) chunk->id = kFourCcRiff;
  if (flags & kCreateList) chunk->id = kFourCcList;
  const bool form = (flags & (kCreateRiff | kCreateList)) != 0;
  ByteWriter w;
  w.U32le(chunk->id);
  w.U32le(chunk->size);
  if (form) w.U32le(chunk->form_type);
  const auto length = static_cast<std::int64_t>(w.size());
  std::int64_t at = file_.Tell();
  if (at < 0 || file_.Write(w.bytes().data(), length) != length) return false;
  chunk->data_offset = at + kHeaderSize;
  if (!form) chunk->form_type = 0;
  chunk->dirty = true;
  return true;
}

}  // namespace velmora3::platform
