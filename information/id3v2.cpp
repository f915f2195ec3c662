#include "information/id3v2.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "information/id3_fields.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/byte_reader.h"

namespace velmora3 {
namespace {

constexpr std::int64_t kPadding = 956;  // plus the header size: at least 966 zero bytes
constexpr std::size_t kFooterSize = 10;  // 2.4: "3DI" and a copy of the header

// Header flags.
constexpr std::uint8_t kUnsynchronised = 0x80;
constexpr std::uint8_t kExtendedHeader = 0x40;  // 2.2: the whole tag is compressed
constexpr std::uint8_t kFooter = 0x10;          // 2.4
// Second frame flag byte, 2.3.
constexpr std::uint8_t kFrameCompressed3 = 0x80;
constexpr std::uint8_t kFrameEncrypted3 = 0x40;
constexpr std::uint8_t kFrameGrouped3 = 0x20;  // one group byte precedes the body
// Second frame flag byte, 2.4.
constexpr std::uint8_t kFrameGrouped4 = 0x40;
constexpr std::uint8_t kFrameCompressed4 = 0x08;
constexpr std::uint8_t kFrameEncrypted4 = 0x04;
constexpr std::uint8_t kFrameUnsynchronised4 = 0x02;
constexpr std::uint8_t kFrameDataLength4 = 0x01;  // four 7-bit groups precede the body

constexpr std::uint8_t kLatin1 = 0;
constexpr std::uint8_t kUtf16 = 1;    // with a byte-order mark
constexpr std::uint8_t kUtf16be = 2;  // 2.4, without a mark
constexpr std::uint8_t kUtf8 = 3;     // 2.4

constexpr char16_t kValueSeparator = u'/';

// Identifiers by version (2.2, 2.3, 2.4) in the order of Id3v2Frame.
constexpr const char* kFrameIds[3][kFrameCount] = {
    {"TT2", "TP1", "TAL", "TRK", "TYE", "TCO", "COM", "TCM", "WXX", "TEN", "TCR", "TOA"},
    {"TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON", "COMM", "TCOM", "WXXX", "TENC", "TCOP", "TOPE"},
    {"TIT2", "TPE1", "TALB", "TRCK", "TDRC", "TCON", "COMM", "TCOM", "WXXX", "TENC", "TCOP", "TOPE"},
};

const char* const* IdsOf(int version) { return kFrameIds[std::clamp(version, 2, 4) - 2]; }

int FrameIndex(const std::string& id, int version) {
  const char* const* ids = IdsOf(version);
  for (int i = 0; i < kFrameCount; ++i) {
    if (id == ids[i]) return i;
  }
  // A year of the other 2.3/2.4 form, as some writers mix them.
  if (version >= 3 && (id == "TYER" || id == "TDRC")) return kFrameYear;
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

bool IsUtf16(std::uint8_t encoding) { return encoding == kUtf16 || encoding == kUtf16be; }

// One text up to its terminator (or the end), in the frame's encoding;
// advances past the terminator. UTF-16 with a mark follows the mark
// (little-endian without one).
std::u16string DecodeOne(std::uint8_t encoding, ByteReader& r) {
  if (IsUtf16(encoding)) {
    bool big_endian = encoding == kUtf16be;
    if (encoding == kUtf16 && r.remaining() >= 2) {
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
    if (r.remaining() == 1) r.Skip(1);
    return text;
  }
  std::size_t n = 0;
  while (n < r.remaining() && r.PeekU8(n) != 0) ++n;
  std::string bytes = r.String(n);
  if (r.remaining() > 0) r.Skip(1);
  return encoding == kUtf8 ? platform::Utf8ToWide(bytes) : platform::AnsiToWide(bytes);
}

// Every value of a text frame, joined; empty values (a trailing terminator)
// add nothing. Several values are a 2.4 form. Genre values are read as names.
std::u16string DecodeValues(std::uint8_t encoding, ByteReader r, bool several, bool genre) {
  std::u16string text;
  do {
    std::u16string next = DecodeOne(encoding, r);
    if (genre) next = Id3GenreText(next);
    if (next.empty()) continue;
    if (!text.empty()) text.push_back(kValueSeparator);
    text += next;
  } while (several && r.remaining() > 0);
  return text;
}

// Skips a zero-terminated description; true when it held no text.
bool SkipDescription(std::uint8_t encoding, ByteReader& r) {
  bool empty = true;
  if (IsUtf16(encoding)) {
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

// A 2.4 number of four 7-bit groups; a 2.4 frame size written with plain
// bytes (as some writers did) is taken as it stands.
std::uint32_t Synchsafe(std::uint32_t v, bool lenient) {
  if (lenient && (v & 0x80808080u)) return v;
  return ((v >> 24) & 0x7F) << 21 | ((v >> 16) & 0x7F) << 14 | ((v >> 8) & 0x7F) << 7 | (v & 0x7F);
}

bool IsCommentDescription(const std::u16string& d) {
  static constexpr std::u16string_view kComment = u"comment";
  if (d.size() != kComment.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const char16_t c = d[i] >= u'A' && d[i] <= u'Z' ? static_cast<char16_t>(d[i] - u'A' + u'a') : d[i];
    if (c != kComment[i]) return false;
  }
  return true;
}

bool ValidIdChar(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void PutU32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The 2.3 identifier of each 2.2 frame whose body a 2.3 frame holds; the
// picture and link bodies differ and are rewritten (AppendUpgraded).
struct Upgrade {
  const char* from;
  const char* to;
};
constexpr Upgrade kUpgrades[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"EQU", "EQUA"}, {"ETC", "ETCO"},
    {"GEO", "GEOB"}, {"GP1", "GRP1"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"},
    {"MVI", "MVIN"}, {"MVN", "MVNM"}, {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"},
    {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
    {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
    {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
    {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"},
    {"TRK", "TRCK"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSI", "TSIZ"}, {"TSP", "TSOP"},
    {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"},
    {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"},
    {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

// nullptr for an identifier without a 2.3 counterpart ("CRM", whose
// encrypted frames cannot be read, or one no version defines).
const char* UpgradedId(std::string_view id) {
  for (const Upgrade& u : kUpgrades) {
    if (id == u.from) return u.to;
  }
  return nullptr;
}

// The MIME type of a 2.2 picture's three-letter image format: "-->" (the
// data is a URL) stays, a format ends at a zero byte.
std::string PictureMime(std::string format) {
  if (format == "-->") return format;
  format.resize(std::min(format.find('\0'), format.size()));
  if (format == "JPG") return "image/jpeg";
  for (char& c : format) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return "image/" + format;
}

// Appends the 2.3 form of the 2.2 frame with identifier `id` and `body` to
// `out`, flags clear: nothing for a frame without one, a picture shorter
// than its fixed fields, or a link to a frame without one.
void AppendUpgraded(const std::string& id, ByteReader body, std::vector<std::uint8_t>& out) {
  const char* to = UpgradedId(id);
  if (!to) return;
  std::string head;  // what replaces the start of the body
  if (id == "PIC") {
    const std::uint8_t encoding = body.U8();
    const std::string format = body.String(3);
    if (!body || body.remaining() == 0) return;  // the picture type is missing
    head = std::string(1, static_cast<char>(encoding)) + PictureMime(format) + std::string(1, '\0');
  } else if (id == "LNK") {
    const char* linked = UpgradedId(body.String(3));
    if (!body || !linked) return;
    head = linked;
  }
  out.insert(out.end(), to, to + 4);
  PutU32be(out, static_cast<std::uint32_t>(head.size() + body.remaining()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.current(), body.current() + body.remaining());
}

// Where one frame lies and how its body is to be read.
struct FrameView {
  std::string id;
  const std::uint8_t* start = nullptr;  // the frame header
  std::size_t header_size = 0;
  std::size_t body_size = 0;            // as far as the tag holds it
  std::uint8_t status_flags = 0;
  std::uint8_t format_flags = 0;
};

class FrameWalk {
 public:
  FrameWalk(int version, bool unsynchronised, Id3v2Tag& tag)
      : version_(version), unsynchronised_(unsynchronised), tag_(tag) {}

  void Run(ByteReader r);

 private:
  bool Body(const FrameView& f, std::vector<std::uint8_t>& storage, ByteReader& body) const;
  void Decode(ByteReader body, int index);
  // Keeps a frame the texts do not hold in other_frames.
  void Keep(const FrameView& f);
  // Remembers the frame that text `index` was read from.
  void Store(const FrameView& f, int index);
  // The frame as a tag of this version stores it without unsynchronisation.
  std::vector<std::uint8_t> Whole(const FrameView& f) const;

  int version_;
  bool unsynchronised_;  // 2.4: every frame is
  Id3v2Tag& tag_;
  // A comment with a description (an application's private note) gives way
  // to the plain comment.
  bool plain_comment_ = false;
  // A user text frame described "comment", as some writers store the comment:
  // the comment when the tag has no plain one, kept as a frame otherwise.
  std::optional<std::u16string> text_comment_;
  FrameView text_comment_frame_;
};

void FrameWalk::Run(ByteReader r) {
  const std::size_t id_size = version_ == 2 ? 3 : 4;
  const std::size_t header_size = version_ == 2 ? 6 : 10;
  while (r.remaining() >= header_size) {
    if (r.PeekU8() == 0) break;  // padding
    FrameView f;
    f.start = r.current();
    f.header_size = header_size;
    f.id = r.String(id_size);
    // Bytes that are no identifier end the frames, as padding would.
    if (!std::all_of(f.id.begin(), f.id.end(), [](char c) { return ValidIdChar(static_cast<std::uint8_t>(c)); }))
      break;
    std::uint32_t size = 0;
    if (version_ == 2) {
      size = r.U24be();
    } else {
      size = r.U32be();
      if (version_ == 4) size = Synchsafe(size, true);
      f.status_flags = r.U8();
      f.format_flags = r.U8();
    }
    // A frame that claims more than the tag holds ends the tag.
    f.body_size = std::min<std::size_t>(size, r.remaining());
    r.Skip(f.body_size);
    if (f.body_size == 0) continue;  // an empty frame holds nothing
    const int index = FrameIndex(f.id, version_);
    std::vector<std::uint8_t> storage;
    ByteReader body;
    if ((f.id == "TXXX" || f.id == "TXX") && !text_comment_ && Body(f, storage, body)) {
      ByteReader user = body;
      const std::uint8_t encoding = user.U8();
      if (user && IsCommentDescription(DecodeOne(encoding, user))) {
        text_comment_ = DecodeValues(encoding, user, version_ == 4, false);
        text_comment_frame_ = f;
        continue;
      }
    }
    // A frame that cannot be read is kept as it is, whatever its identifier.
    if (index < 0 || !Body(f, storage, body)) {
      Keep(f);
      continue;
    }
    bool plain = true;
    if (index == kFrameComment) {
      // Only a comment without a description is the record's comment, and
      // only the first: others (in other languages) are kept as frames, so
      // that a rewrite reads back the same comment.
      ByteReader description = body;
      const std::uint8_t encoding = description.U8();
      description.Skip(3);
      plain = SkipDescription(encoding, description);
      if (!plain || plain_comment_) Keep(f);
      if (plain && plain_comment_) continue;
    }
    if (plain || !plain_comment_) {
      Decode(body, index);
      // A comment with a description stands in for the record's until a
      // plain one comes; it is kept above, and stored it would be written
      // twice.
      if (index == kFrameComment) tag_.comment_kept = !plain;
      if (plain) Store(f, index);
    }
  }
  if (!text_comment_) return;
  if (!plain_comment_) {
    tag_.comment_kept = false;
    tag_.texts[kFrameComment] = *text_comment_;
    Store(text_comment_frame_, kFrameComment);
  } else {
    Keep(text_comment_frame_);
  }
}

// The body of a frame as its text is read: unsynchronisation, the group
// byte and the data length undone. False for a compressed or encrypted frame.
bool FrameWalk::Body(const FrameView& f, std::vector<std::uint8_t>& storage, ByteReader& body) const {
  body = ByteReader(f.start + f.header_size, f.body_size);
  if (version_ == 3) {
    if (f.format_flags & (kFrameCompressed3 | kFrameEncrypted3)) return false;
    if (f.format_flags & kFrameGrouped3) body.Skip(1);
  } else if (version_ == 4) {
    if (f.format_flags & (kFrameCompressed4 | kFrameEncrypted4)) return false;
    if (unsynchronised_ || (f.format_flags & kFrameUnsynchronised4)) {
      storage = Resynchronise(f.start + f.header_size, f.body_size);
      body = ByteReader(storage);
    }
    if (f.format_flags & kFrameGrouped4) body.Skip(1);
    if (f.format_flags & kFrameDataLength4) body.Skip(4);
  }
  return static_cast<bool>(body);
}

void FrameWalk::Decode(ByteReader body, int index) {
  std::uint8_t encoding = body.U8();
  if (!body) return;
  if (index == kFrameComment) {
    body.Skip(3);  // language
    bool plain = SkipDescription(encoding, body);
    if (!body) return;
    plain_comment_ = plain_comment_ || plain;
  } else if (index == kFrameUrl) {
    SkipDescription(encoding, body);
    encoding = kLatin1;  // the URL itself is always 8-bit text
  }
  if (!body) return;
  const bool several = version_ == 4 && index != kFrameComment && index != kFrameUrl;
  tag_.texts[static_cast<std::size_t>(index)] =
      DecodeValues(encoding, body, several, index == kFrameGenre);
}

void FrameWalk::Keep(const FrameView& f) {
  if (version_ == 2) {
    AppendUpgraded(f.id, ByteReader(f.start + f.header_size, f.body_size), tag_.other_frames);
    return;
  }
  const std::vector<std::uint8_t> frame = Whole(f);
  tag_.other_frames.insert(tag_.other_frames.end(), frame.begin(), frame.end());
}

void FrameWalk::Store(const FrameView& f, int index) {
  std::vector<std::uint8_t>& stored = tag_.stored_frames[static_cast<std::size_t>(index)];
  if (version_ == 2) {
    stored.clear();
    AppendUpgraded(f.id, ByteReader(f.start + f.header_size, f.body_size), stored);
    return;
  }
  stored = Whole(f);
}

std::vector<std::uint8_t> FrameWalk::Whole(const FrameView& f) const {
  std::vector<std::uint8_t> frame(f.start, f.start + f.header_size + f.body_size);
  // The frame's size field must tell what is kept, also for a frame cut short.
  std::uint32_t n = static_cast<std::uint32_t>(f.body_size);
  std::uint8_t* size = frame.data() + 4;
  if (version_ == 4) n = (n & 0x7F) | ((n >> 7) & 0x7F) << 8 | ((n >> 14) & 0x7F) << 16 | ((n >> 21) & 0x7F) << 24;
  for (int i = 0; i < 4; ++i) size[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  // A 2.4 tag that says all its frames are unsynchronised: the copy says it
  // of itself, as the new tag does not.
  if (version_ == 4 && unsynchronised_) frame[9] |= kFrameUnsynchronised4;
  return frame;
}

void PutSynchsafe(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}

// The encoding byte and text bytes of one frame text.
struct EncodedText {
  std::uint8_t encoding = kLatin1;
  std::string bytes;
};

EncodedText Encode(const std::u16string& text, bool latin_only, int version) {
  EncodedText e;
  // 2.4 readers take encoding 0 as ISO-8859-1 whatever the code page: only
  // ASCII goes as 8-bit text there, everything else as UTF-8.
  if (version == 4 && !latin_only) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    e.encoding = ascii ? kLatin1 : kUtf8;
    e.bytes = platform::WideToUtf8(text);
    return e;
  }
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
    if (encoding == kUtf16) return std::string("eng\xFF\xFE\0\0", 7);
    return std::string("eng\0", 4);
  }
  if (index == kFrameUrl) return std::string(1, '\0');
  return {};
}

}  // namespace

std::int64_t Id3v2TagSize(const std::uint8_t* header, std::size_t size, std::int64_t file_size) {
  ByteReader r(header, size);
  if (r.String(3) != "ID3") return 0;
  const std::uint8_t version = r.U8();
  if (version < 2 || version > 4) return 0;
  r.U8();  // revision
  const std::uint8_t flags = r.U8();
  std::int64_t body = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b = r.U8();
    // A size byte with its top bit set is not an ID3v2 size: no tag.
    if (b & 0x80) return 0;
    body = (body << 7) | b;
  }
  if (!r) return 0;
  std::int64_t tag_size = body + static_cast<std::int64_t>(kId3v2HeaderSize);
  if (version == 4 && (flags & kFooter)) tag_size += static_cast<std::int64_t>(kFooterSize);
  return tag_size <= file_size ? tag_size : 0;
}

bool ParseId3v2(const std::uint8_t* data, std::size_t size, std::int64_t file_size, Id3v2Tag& tag) {
  std::int64_t tag_size = Id3v2TagSize(data, size, file_size);
  if (tag_size == 0) return false;
  Id3v2Tag out;
  std::memcpy(out.header, data, kId3v2HeaderSize);
  out.version = out.header[3];
  out.tag_size = tag_size;
  out.file_size = file_size;
  const std::uint8_t flags = out.header[5];
  std::size_t frames_end = static_cast<std::size_t>(tag_size);
  if (out.version == 4 && (flags & kFooter)) frames_end -= kFooterSize;
  std::size_t body_size = std::min(size, frames_end) - kId3v2HeaderSize;
  const std::uint8_t* body = data + kId3v2HeaderSize;
  // 2.2 and 2.3 unsynchronise the whole tag, 2.4 each frame.
  std::vector<std::uint8_t> resynced;
  if ((flags & kUnsynchronised) && out.version < 4) {
    resynced = Resynchronise(body, body_size);
    body = resynced.data();
    body_size = resynced.size();
  }
  ByteReader r(body, body_size);
  if (out.version == 2 && (flags & kExtendedHeader)) {
    // A compressed 2.2 tag: no scheme was ever defined, so nothing is read.
    tag = std::move(out);
    return true;
  }
  if (out.version >= 3 && (flags & kExtendedHeader)) {
    std::uint32_t extended = r.U32be();
    // 2.3 counts the bytes after the size, 2.4 the whole extended header.
    std::uint32_t rest = out.version == 3 ? extended : Synchsafe(extended, false);
    if (out.version == 4) rest = rest >= 4 ? rest - 4 : 0;
    if (!r.Skip(rest)) r.Seek(r.size());
  }
  FrameWalk(out.version, out.version == 4 && (flags & kUnsynchronised), out)
      .Run(ByteReader(r.current(), r.remaining()));
  tag = std::move(out);
  return true;
}

namespace {

// Reads and decodes the tag whose header starts at `at`, when one fits in
// the file before `end`.
bool ReadTagAt(platform::File& file, std::int64_t at, std::int64_t end, Id3v2Tag& tag) {
  std::uint8_t header[kId3v2HeaderSize];
  if (file.Seek(at) < 0 || file.Read(header, sizeof header) != static_cast<std::int64_t>(sizeof header)) {
    return false;
  }
  // The tag size is checked against the file before anything is allocated.
  const std::int64_t tag_size = Id3v2TagSize(header, sizeof header, end - at);
  if (tag_size == 0) return false;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(tag_size));
  std::memcpy(data.data(), header, sizeof header);
  const std::int64_t got = file.Read(data.data() + sizeof header, tag_size - static_cast<std::int64_t>(sizeof header));
  if (got < 0) return false;
  data.resize(sizeof header + static_cast<std::size_t>(got));
  return ParseId3v2(data.data(), data.size(), end - at, tag);
}

// The identifier and whole size of each frame of `frames` (as other_frames
// holds them: sizes that tell what is there).
template <typename Visit>
void ForEachKeptFrame(const std::vector<std::uint8_t>& frames, int version, Visit visit) {
  ByteReader r(frames);
  while (r.remaining() >= kId3v2HeaderSize) {
    const std::uint8_t* start = r.current();
    const std::string id = r.String(4);
    std::uint32_t size = r.U32be();
    if (version == 4) size = Synchsafe(size, true);
    r.Skip(2);
    if (!r.Skip(size)) break;
    visit(id, start, kId3v2HeaderSize + size);
  }
}

// Adds to `first` the frames of `later` (a tag behind it) that it cannot
// hold in its texts and whose identifiers it has neither as a text nor as a
// kept frame: the first tag is the current one wherever both say something.
void AddLaterFrames(const Id3v2Tag& later, Id3v2Tag& first) {
  if (later.version != first.version || first.version < 3) return;
  std::vector<std::string> ids;
  ForEachKeptFrame(first.other_frames, first.version,
                   [&](const std::string& id, const std::uint8_t*, std::size_t) { ids.push_back(id); });
  for (int i = 0; i < kFrameCount; ++i)
    if (!first.texts[static_cast<std::size_t>(i)].empty()) ids.push_back(IdsOf(first.version)[i]);
  std::vector<std::uint8_t> added;
  ForEachKeptFrame(later.other_frames, later.version,
                   [&](const std::string& id, const std::uint8_t* start, std::size_t n) {
                     if (std::find(ids.begin(), ids.end(), id) == ids.end()) added.insert(added.end(), start, start + n);
                   });
  first.other_frames.insert(first.other_frames.end(), added.begin(), added.end());
}

}  // namespace

bool ReadId3v2(const std::string& path, Id3v2Tag& tag, bool* opened) {
  platform::File file;
  bool ok = file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true);
  if (opened) *opened = ok;
  if (!ok) return false;
  const std::int64_t file_size = file.Size();
  Id3v2Tag first;
  if (file_size < 0 || !ReadTagAt(file, 0, file_size, first)) return false;
  first.file_size = file_size;
  first.stack_end = first.tag_size;
  // Every tag takes at least its header, so the walk advances.
  for (Id3v2Tag later; ReadTagAt(file, first.stack_end, file_size, later); later = Id3v2Tag()) {
    AddLaterFrames(later, first);
    first.stack_end += later.tag_size;
  }
  tag = std::move(first);
  return true;
}

bool ReadAppendedId3v2(const std::string& path, Id3v2Tag& tag) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  const std::int64_t file_size = file.Size();
  constexpr auto kFooterBytes = static_cast<std::int64_t>(kFooterSize);
  constexpr std::int64_t kId3v1 = 128;  // the block an appended tag may stand before
  for (std::int64_t end : {file_size, file_size - kId3v1}) {
    std::uint8_t footer[kFooterSize];
    if (end < kFooterBytes || file.Seek(end - kFooterBytes) < 0 ||
        file.Read(footer, kFooterBytes) != kFooterBytes) {
      continue;
    }
    if (std::memcmp(footer, "3DI", 3) != 0 || footer[3] != 4) continue;
    // The footer repeats the header: the same size, the tag in front of it.
    footer[0] = 'I';
    footer[1] = 'D';
    footer[2] = '3';
    const std::int64_t size = Id3v2TagSize(footer, kFooterSize, end);
    if (size == 0 || !(footer[5] & kFooter)) continue;
    Id3v2Tag found;
    if (ReadTagAt(file, end - size, end, found) && found.tag_size == size) {
      found.file_size = file_size;
      found.stack_end = found.tag_size;
      tag = std::move(found);
      return true;
    }
  }
  return false;
}

bool BuildId3v2(const Id3v2Tag& tag, std::vector<std::uint8_t>& out) {
  const int version = tag.version == 4 ? 4 : 3;
  const char* const* ids = IdsOf(version);
  std::vector<std::uint8_t> frames;
  std::int64_t size_value = static_cast<std::int64_t>(kId3v2HeaderSize) + kPadding +
                            static_cast<std::int64_t>(tag.other_frames.size());
  for (int i = 0; i < kFrameCount; ++i) {
    const std::vector<std::uint8_t>& stored = tag.stored_frames[static_cast<std::size_t>(i)];
    if (!stored.empty()) {
      size_value += static_cast<std::int64_t>(stored.size());
      if (size_value > kId3v2MaxSize) return false;
      frames.insert(frames.end(), stored.begin(), stored.end());
      continue;
    }
    const std::u16string& text = tag.texts[static_cast<std::size_t>(i)];
    EncodedText e = Encode(text, i == kFrameUrl, version);
    std::string prefix = std::string(1, static_cast<char>(e.encoding)) + PrefixTail(i, e.encoding);
    std::int64_t body = static_cast<std::int64_t>(prefix.size() + (text.empty() ? 0 : e.bytes.size()));
    size_value += static_cast<std::int64_t>(kId3v2HeaderSize) + body;
    if (size_value > kId3v2MaxSize) return false;
    if (text.empty()) continue;
    frames.insert(frames.end(), ids[i], ids[i] + 4);
    if (version == 4) PutSynchsafe(frames, static_cast<std::uint32_t>(body));
    else PutU32be(frames, static_cast<std::uint32_t>(body));
    frames.push_back(0);
    frames.push_back(0);
    frames.insert(frames.end(), prefix.begin(), prefix.end());
    frames.insert(frames.end(), e.bytes.begin(), e.bytes.end());
  }
  out.assign({'I', 'D', '3', static_cast<std::uint8_t>(version), 0, 0});
  PutSynchsafe(out, static_cast<std::uint32_t>(size_value));
  out.insert(out.end(), frames.begin(), frames.end());
  out.insert(out.end(), tag.other_frames.begin(), tag.other_frames.end());
  out.resize(static_cast<std::size_t>(size_value) + kId3v2HeaderSize, 0);
  return true;
}

void CarryOverId3v2(const Id3v2Tag& old, Id3v2Tag& tag) {
  tag.version = old.version == 4 ? 4 : 3;
  tag.other_frames = old.other_frames;  // of a 2.2 tag already in their 2.3 form
  tag.stored_frames = {};
  for (std::size_t i = 0; i < kFrameCount; ++i) {
    const bool number = i == kFrameYear || i == kFrameTrack;
    const bool same = number ? ParseDecimal(tag.texts[i]) == ParseDecimal(old.texts[i]) : tag.texts[i] == old.texts[i];
    if (!same) continue;
    tag.texts[i] = old.texts[i];
    tag.stored_frames[i] = old.stored_frames[i];
  }
  // The kept frame says it already.
  if (old.comment_kept && tag.texts[kFrameComment] == old.texts[kFrameComment]) tag.texts[kFrameComment].clear();
}

bool WriteId3v2(const Id3v2Tag& tag, const std::string& path) {
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  Id3v2Tag old;
  bool opened = false;
  const bool had_tag = ReadId3v2(path, old, &opened);
  if (!opened) return false;
  Id3v2Tag replacement = tag;
  std::int64_t audio_start = 0;
  if (had_tag) {
    CarryOverId3v2(old, replacement);
    audio_start = old.stack_end;
  }
  std::vector<std::uint8_t> bytes;
  if (!BuildId3v2(replacement, bytes)) return false;
  return rewrite.Splice(bytes, audio_start, -1, {});
}

}  // namespace velmora3
