#include "information/id3v2.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/byte_reader.h"

namespace velmora3 {
namespace {

constexpr std::size_t kFrameHeaderSize = 10;  // identifier (4), size (4), flags (2)
constexpr std::int64_t kPadding = 956;        // plus the header size: at least 966 zero bytes

// Header flags.
constexpr std::uint8_t kUnsynchronised = 0x80;
constexpr std::uint8_t kExtendedHeader = 0x40;
// Second frame flag byte.
constexpr std::uint8_t kFrameCompressed = 0x80;
constexpr std::uint8_t kFrameEncrypted = 0x40;
constexpr std::uint8_t kFrameGrouped = 0x20;  // one group byte precedes the body

constexpr std::uint8_t kLatin1 = 0;
constexpr std::uint8_t kUtf16 = 1;  // with a byte-order mark

constexpr const char* kFrameIds[kFrameCount] = {"TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON",
                                                "COMM", "TCOM", "WXXX", "TENC", "TCOP", "TOPE"};

int FrameIndex(const std::string& id) {
  for (int i = 0; i < kFrameCount; ++i) {
    if (id == kFrameIds[i]) return i;
  }
  return -1;
}

// Removes the zero byte that unsynchronisation put after every 0xFF.
std::vector<std::uint8_t> Resynchronise(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(p[i]);
    if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0) ++i;
  }
  return out;
}

// Text in the frame's encoding, up to its first zero character. UTF-16 follows
// its byte-order mark (little-endian without one).
std::u16string DecodeText(std::uint8_t encoding, ByteReader r) {
  if (encoding == kUtf16) {
    bool big_endian = false;
    if (r.remaining() >= 2) {
      std::uint8_t a = r.PeekU8(0), b = r.PeekU8(1);
      if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
        big_endian = a == 0xFE;
        r.Skip(2);
      }
    }
    std::u16string text;
    while (r.remaining() >= 2) {
      char16_t c = big_endian ? r.U16be() : r.U16le();
      if (c == 0) break;
      text.push_back(c);
    }
    return text;
  }
  std::size_t n = 0;
  while (n < r.remaining() && r.PeekU8(n) != 0) ++n;
  return platform::AnsiToWide(r.String(n));
}

// Skips a zero-terminated description; true when it held no text.
bool SkipDescription(std::uint8_t encoding, ByteReader& r) {
  bool empty = true;
  if (encoding == kUtf16) {
    while (r.remaining() >= 2) {
      std::uint16_t c = r.U16le();
      if (c == 0) break;
      if (c != 0xFEFF && c != 0xFFFE) empty = false;
    }
    return empty;
  }
  while (r.remaining() > 0) {
    if (r.U8() == 0) break;
    empty = false;
  }
  return empty;
}

void ParseFrames(ByteReader r, Id3v2Tag& tag) {
  // A comment with a description (an application's private note) gives way to
  // the plain comment.
  bool plain_comment = false;
  while (r.remaining() >= kFrameHeaderSize) {
    if (r.PeekU8() == 0) break;  // padding
    std::string id = r.FourCc();
    std::uint32_t size = r.U32be();
    r.U8();
    std::uint8_t format_flags = r.U8();
    if (size < 1) break;
    // A frame that claims more than the tag holds ends the tag.
    std::size_t body_size = std::min<std::size_t>(size, r.remaining());
    ByteReader body(r.Take(body_size), body_size);
    int index = FrameIndex(id);
    if (index < 0 || (format_flags & (kFrameCompressed | kFrameEncrypted))) continue;
    if (format_flags & kFrameGrouped) body.Skip(1);
    std::uint8_t encoding = body.U8();
    if (!body) continue;
    if (index == kFrameComment) {
      body.Skip(3);  // language
      bool plain = SkipDescription(encoding, body);
      if (!body || (plain_comment && !plain)) continue;
      plain_comment = plain_comment || plain;
    } else if (index == kFrameUrl) {
      SkipDescription(encoding, body);
      encoding = kLatin1;  // the URL itself is always 8-bit text
    }
    if (!body) continue;
    tag.texts[static_cast<std::size_t>(index)] = DecodeText(encoding, body);
  }
}

void PutU32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The encoding byte and text bytes of one frame text.
struct EncodedText {
  std::uint8_t encoding = kLatin1;
  std::string bytes;
};

EncodedText Encode(const std::u16string& text, bool latin_only) {
  EncodedText e;
  e.bytes = platform::WideToAnsi(text);
  if (latin_only || platform::AnsiToWide(e.bytes) == text) return e;
  e.encoding = kUtf16;
  e.bytes.assign("\xFF\xFE", 2);
  for (char16_t c : text) {
    e.bytes.push_back(static_cast<char>(c & 0xFF));
    e.bytes.push_back(static_cast<char>(c >> 8));
  }
  return e;
}

// The bytes between the encoding byte and the text.
std::string PrefixTail(int index, std::uint8_t encoding) {
  if (index == kFrameComment) {
    return encoding == kUtf16 ? std::string("eng\xFF\xFE\0\0", 7) : std::string("eng\0", 4);
  }
  if (index == kFrameUrl) return std::string(1, '\0');
  return {};
}

}  // namespace

std::int64_t Id3v2TagSize(const std::uint8_t* header, std::size_t size, std::int64_t file_size) {
  ByteReader r(header, size);
  if (r.String(3) != "ID3" || r.U8() != 3) return 0;
  r.Skip(2);  // revision, flags
  std::int64_t body = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b = r.U8();
    // A size byte with its top bit set is not an ID3v2 size: no tag.
    if (b & 0x80) return 0;
    body = (body << 7) | b;
  }
  if (!r) return 0;
  std::int64_t tag_size = body + static_cast<std::int64_t>(kId3v2HeaderSize);
  return tag_size <= file_size ? tag_size : 0;
}

bool ParseId3v2(const std::uint8_t* data, std::size_t size, std::int64_t file_size, Id3v2Tag& tag) {
  std::int64_t tag_size = Id3v2TagSize(data, size, file_size);
  if (tag_size == 0) return false;
  Id3v2Tag out;
  std::memcpy(out.header, data, kId3v2HeaderSize);
  out.tag_size = tag_size;
  out.file_size = file_size;
  std::size_t body_size =
      std::min<std::size_t>(size, static_cast<std::size_t>(tag_size)) - kId3v2HeaderSize;
  const std::uint8_t* body = data + kId3v2HeaderSize;
  std::vector<std::uint8_t> resynced;
  if (out.header[5] & kUnsynchronised) {
    resynced = Resynchronise(body, body_size);
    body = resynced.data();
    body_size = resynced.size();
  }
  ByteReader r(body, body_size);
  if (out.header[5] & kExtendedHeader) {
    std::uint32_t extended = r.U32be();  // size of the rest of the extended header
    if (!r.Skip(extended)) r.Seek(r.size());
  }
  ParseFrames(r, out);
  tag = std::move(out);
  return true;
}

bool ReadId3v2(const std::string& path, Id3v2Tag& tag, bool* opened) {
  platform::File file;
  bool ok = file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true);
  if (opened) *opened = ok;
  if (!ok) return false;
  std::int64_t file_size = file.Size();
  std::uint8_t header[kId3v2HeaderSize];
  if (file_size < 0 || file.Read(header, sizeof header) != static_cast<std::int64_t>(sizeof header)) {
    return false;
  }
  // The tag size is checked against the file before anything is allocated.
  std::int64_t tag_size = Id3v2TagSize(header, sizeof header, file_size);
  if (tag_size == 0) return false;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(tag_size));
  std::memcpy(data.data(), header, sizeof header);
  std::int64_t rest = tag_size - static_cast<std::int64_t>(sizeof header);
  std::int64_t got = file.Read(data.data() + sizeof header, rest);
  if (got < 0) return false;
  data.resize(sizeof header + static_cast<std::size_t>(got));
  return ParseId3v2(data.data(), data.size(), file_size, tag);
}

bool BuildId3v2(const Id3v2Tag& tag, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> frames;
  std::int64_t size_value = static_cast<std::int64_t>(kId3v2HeaderSize) + kPadding;
  for (int i = 0; i < kFrameCount; ++i) {
    const std::u16string& text = tag.texts[static_cast<std::size_t>(i)];
    EncodedText e = Encode(text, i == kFrameUrl);
    std::string prefix = std::string(1, static_cast<char>(e.encoding)) + PrefixTail(i, e.encoding);
    std::int64_t body = static_cast<std::int64_t>(prefix.size() + (text.empty() ? 0 : e.bytes.size()));
    size_value += static_cast<std::int64_t>(kFrameHeaderSize) + body;
    if (size_value > kId3v2MaxSize) return false;
    if (text.empty()) continue;
    frames.insert(frames.end(), kFrameIds[i], kFrameIds[i] + 4);
    PutU32be(frames, static_cast<std::uint32_t>(body));
    frames.push_back(0);
    frames.push_back(0);
    frames.insert(frames.end(), prefix.begin(), prefix.end());
    frames.insert(frames.end(), e.bytes.begin(), e.bytes.end());
  }
  out.assign({'I', 'D', '3', 3, 0, 0});
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back((size_value >> shift) & 0x7F);
  out.insert(out.end(), frames.begin(), frames.end());
  out.resize(static_cast<std::size_t>(size_value) + kId3v2HeaderSize, 0);
  return true;
}

bool WriteId3v2(const Id3v2Tag& tag, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!BuildId3v2(tag, bytes)) return false;
  Id3v2Tag old;
  bool opened = false;
  std::int64_t audio_start = ReadId3v2(path, old, &opened) ? old.tag_size : 0;
  if (!opened) return false;
  return platform::RewriteFile(path, bytes, audio_start, -1, {});
}

}  // namespace velmora3
