/*
 * Walks the chunks of a FORM file to read its tags or to rewrite the file with a new ID3 chunk.
 * Reading and writing both start from the same layout walk, which records where each chunk lies
 * without loading payloads. The reader tolerates a damaged layout and uses the chunks that were
 * found, while the writer refuses one. The writer prepares the new chunk and FORM header in
 * memory, then streams the other bytes from the open source file into the replacement.
 */
#include "information/aiff_tags.h"

#include <optional>
#include <vector>

#include "information/id3_tags.h"
#include "information/id3v2.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kFormHeader = 12;  // "FORM", size, form type
// Largest value the 32-bit size field of the FORM header can hold.
constexpr std::int64_t kMaxChunkSize = 0xFFFFFFFF;

struct Chunk {
  std::string id;
  std::int64_t start = 0;  // the chunk header
  std::int64_t size = 0;   // payload
  // The pad byte is not part of the size: a chunk at 12 with size 5 ends at 25, and the next
  // starts at 26.
  std::int64_t next() const { return start + static_cast<std::int64_t>(kChunkHeader) + size + (size & 1); }
};

// The chunks of the FORM chunk, as far as they lie inside it and the file.
struct Layout {
  std::int64_t file_size = 0;
  std::int64_t form_end = 0;  // one past the FORM chunk's content (within the file)
  std::vector<Chunk> chunks;
  bool complete = true;       // every chunk lies wholly inside the FORM chunk
};

bool ReadLayout(platform::File& file, Layout& out) {
  out.file_size = file.Size();
  std::uint8_t head[kFormHeader];
  if (out.file_size < static_cast<std::int64_t>(kFormHeader) || file.Seek(0) < 0 ||
      file.Read(head, sizeof head) != static_cast<std::int64_t>(sizeof head)) {
    return false;
  }
  ByteReader r(head, sizeof head);
  if (r.FourCc() != "FORM") return false;
  const std::int64_t form_size = r.U32be();
  const std::string type = r.FourCc();
  if (type != "AIFF" && type != "AIFC") return false;
  // The stored size leaves out the first 8 bytes. A FORM size of 100 in a file of 90 bytes gives
  // an end of 90 and an incomplete layout.
  out.form_end = std::min(8 + form_size, out.file_size);
  out.complete = 8 + form_size <= out.file_size;
  std::int64_t at = static_cast<std::int64_t>(kFormHeader);
  while (at + static_cast<std::int64_t>(kChunkHeader) <= out.form_end) {
    std::uint8_t h[kChunkHeader];
    if (file.Seek(at) < 0 || file.Read(h, sizeof h) != static_cast<std::int64_t>(sizeof h)) return false;
    ByteReader c(h, sizeof h);
    // Braced initializers are evaluated left to right, so the identifier is read before the size.
    Chunk chunk{c.FourCc(), at, c.U32be()};
    // The pad byte is left out of this test, so a last chunk of odd size is accepted without one.
    if (chunk.start + static_cast<std::int64_t>(kChunkHeader) + chunk.size > out.form_end) {
      out.complete = false;
      break;
    }
    out.chunks.push_back(chunk);
    at = chunk.next();  // always past the header: the walk advances
  }
  // One to seven bytes left over cannot hold a chunk header.
  if (at < out.form_end && at + static_cast<std::int64_t>(kChunkHeader) > out.form_end) out.complete = false;
  return true;
}

// The chunk's payload; the size was checked against the file.
bool ReadPayload(platform::File& file, const Chunk& c, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(c.size));
  return file.Seek(c.start + static_cast<std::int64_t>(kChunkHeader)) >= 0 &&
         file.Read(out.data(), c.size) == c.size;
}

// Both spellings are recognized; the writer stores "ID3 " in either case.
bool IsId3(const Chunk& c) { return c.id == "ID3 " || c.id == "id3 "; }

// Text up to the first zero byte, in the ANSI code page.
std::u16string ChunkText(const std::vector<std::uint8_t>& payload) {
  std::size_t n = 0;
  while (n < payload.size() && payload[n] != 0) ++n;
  return platform::AnsiToWide(std::string(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n)));
}

// Copies the half-open range from `from` to `to` in blocks of at most 64 KiB; equal bounds copy
// nothing. A short read or write fails the copy.
bool CopyRange(platform::File& in, platform::File& out, std::int64_t from, std::int64_t to) {
  if (in.Seek(from) != from) return false;
  std::vector<std::uint8_t> block(1 << 16);
  for (std::int64_t left = to - from; left > 0;) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
    if (in.Read(block.data(), n) != n || out.Write(block.data(), n) != n) return false;
    left -= n;
  }
  return true;
}

}  // namespace

bool ReadAiffTags(const std::string& path, AudioTags& tags) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  Layout layout;
  if (!ReadLayout(file, layout)) return false;
  constexpr std::pair<const char*, std::u16string AudioTags::*> kTexts[] = {
      {"NAME", &AudioTags::Title}, {"AUTH", &AudioTags::Artist},
      {"(c) ", &AudioTags::Copyright}, {"ANNO", &AudioTags::Comments}};
  // Kept aside until the walk is over, so that its fields win over the text chunks wherever the
  // ID3 chunk lies. The first one that parses is used.
  std::optional<Id3v2Tag> id3;
  std::vector<std::uint8_t> payload;
  for (const Chunk& c : layout.chunks) {
    if (IsId3(c)) {
      Id3v2Tag tag;
      if (!id3 && ReadPayload(file, c, payload) &&
          ParseId3v2(payload.data(), payload.size(), c.size, tag)) {
        id3 = std::move(tag);
      }
      continue;
    }
    // A text chunk fills only a field that is still empty, which also leaves alone what the caller
    // had already set.
    for (const auto& [id, field] : kTexts) {
      // The first of several ANNO chunks is the comment.
      if (c.id == id && (tags.*field).empty() && ReadPayload(file, c, payload)) tags.*field = ChunkText(payload);
    }
  }
  if (id3) MergeFromId3v2(*id3, tags, true);
  return true;
}

bool WriteAiffTags(const std::string& path, const AudioTags& tags) {
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  platform::File in;
  if (!in.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  Layout layout;
  // The new FORM size is worked out from the walked chunks, so the walk must have covered them
  // all.
  if (!ReadLayout(in, layout) || !layout.complete) return false;
  Id3v2Tag tag = Id3v2TagAsPeers(tags);
  // Points into layout.chunks, which must not change from here on: the pad test below compares
  // addresses.
  const Chunk* old = nullptr;
  for (const Chunk& c : layout.chunks) {
    if (IsId3(c)) {
      old = &c;
      break;
    }
  }
  if (old) {
    std::vector<std::uint8_t> payload;
    Id3v2Tag previous;
    if (!ReadPayload(in, *old, payload)) return false;
    // An old tag that does not parse has nothing to carry over, but its chunk is still replaced.
    if (ParseId3v2(payload.data(), payload.size(), old->size, previous)) CarryOverId3v2(previous, tag);
  }
  std::vector<std::uint8_t> id3;
  if (!BuildId3v2(tag, id3)) return false;
  std::vector<std::uint8_t> chunk;
  ByteWriter w(&chunk);
  w.Text("ID3 ");
  w.U32be(static_cast<std::uint32_t>(id3.size()));
  w.Bytes(id3.data(), id3.size());
  // The pad byte counts towards the FORM size through chunk.size(), but not in the chunk's own
  // size field.
  if (id3.size() & 1) w.U8(0);

  // The old chunk leaves its place; the new one ends the FORM chunk.
  const std::int64_t content_end = layout.chunks.empty() ? static_cast<std::int64_t>(kFormHeader)
                                                         : std::min(layout.chunks.back().next(), layout.form_end);
  // A last chunk of odd size whose pad byte the file lacks gets it, unless
  // it is the old ID3 chunk that goes.
  const bool pad = !layout.chunks.empty() && layout.chunks.back().next() > layout.form_end &&
                   old != &layout.chunks.back();
  // With content ending at 100 and a tag of 21 bytes, the chunk takes 8 + 21 + 1 = 30 and the FORM
  // size is 100 - 8 + 30 = 122. An old chunk from 40 to 60 would lower it to 102.
  std::int64_t form_size = content_end - 8 + (pad ? 1 : 0) + static_cast<std::int64_t>(chunk.size());
  if (old) form_size -= std::min(old->next(), content_end) - old->start;
  // The missing pad byte belongs to the chunk before, so it goes ahead of the new header. It is
  // already counted above, so inserting it before that sum would count it twice.
  if (pad) chunk.insert(chunk.begin(), 0);
  if (form_size > kMaxChunkSize) return false;
  std::vector<std::uint8_t> head;
  ByteWriter h(&head);
  h.Text("FORM");
  h.U32be(static_cast<std::uint32_t>(form_size));
  // The form type is taken over from the source, so an AIFC file stays AIFC.
  std::uint8_t type[4];
  if (in.Seek(8) < 0 || in.Read(type, 4) != 4) return false;
  h.Bytes(type, 4);
  return rewrite.Replace([&](platform::File& out) {
    auto write = [&out](const std::vector<std::uint8_t>& b) {
      return out.Write(b.data(), static_cast<std::int64_t>(b.size())) == static_cast<std::int64_t>(b.size());
    };
    // Without an old chunk both bounds are the content end, and the second copy below is empty.
    const std::int64_t skip_from = old ? old->start : content_end;
    const std::int64_t skip_to = old ? std::min(old->next(), content_end) : content_end;
    // The order is the file's layout: header, chunks before the old one, chunks after it, the new
    // chunk, then whatever follows the FORM chunk.
    return write(head) && CopyRange(in, out, static_cast<std::int64_t>(kFormHeader), skip_from) &&
           CopyRange(in, out, skip_to, content_end) && write(chunk) &&
           CopyRange(in, out, content_end, layout.file_size);
  });
}

}  // namespace velmora3
