/*
 * Reads an ASF header into a list of child objects and writes it back with edited tags and
 * markers. Parse splits the header and passes each child to Decode, which fills the fields callers
 * may change; the raw bytes of every child are kept as well. Serialize walks that list, so objects
 * keep their order, puts rebuilt ones where the decoded ones stood, and then adjusts the stored
 * file size. It relies on the stored header size that Parse recorded.
 */
#include "wma/asf_header.h"

#include <algorithm>
#include <limits>

#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3::wma {
namespace {

// Builds the stored byte order: the first three parts go low byte first, the last eight bytes in
// the order they are written. 0x75B22630 becomes 30 26 B2 75, while a d4 starting 0xA6D9 starts A6
// D9.
constexpr AsfGuid Guid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint64_t d4) {
  AsfGuid g{};
  for (int i = 0; i < 4; ++i) g[i] = static_cast<std::uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[4 + i] = static_cast<std::uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[6 + i] = static_cast<std::uint8_t>(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<std::uint8_t>(d4 >> (8 * (7 - i)));
  return g;
}

// The marker object's reserved field.
constexpr AsfGuid kMarkerReserved = Guid(0x4CFEDB20, 0x75F6, 0x11CF, 0x9C0F00A0C90349CBull);
// File size field of the file properties object: after head (24) and file id (16).
constexpr std::size_t kFileSizeOffset = kAsfObjectHeadSize + 16;

AsfGuid ReadGuid(ByteReader& r) {
  AsfGuid g{};
  r.Read(g.data(), g.size());
  return g;
}

// `bytes` UTF-16LE bytes as text, cut at the first 0 (an odd last byte is dropped).
std::u16string Utf16(const std::uint8_t* p, std::size_t bytes) {
  std::u16string s;
  // Testing i + 1 keeps the pair inside the buffer: 5 bytes give at most two units.
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// Text as stored: UTF-16LE with a terminating 0.
std::vector<std::uint8_t> Utf16Bytes(const std::u16string& s) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * s.size() + 2);
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// An object of `guid` whose body is `body`.
std::vector<std::uint8_t> Object(const AsfGuid& guid, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out;
  ByteWriter w(&out);
  w.Bytes(guid.data(), guid.size());
  // The stored size counts the head as well, so a 10-byte body gives 34.
  w.U64le(kAsfObjectHeadSize + body.size());
  w.Bytes(body.data(), body.size());
  return out;
}

// Texts and names are at most 65535 bytes in their 16-bit length fields;
// longer ones are cut to whole characters.
std::vector<std::uint8_t> Capped(std::vector<std::uint8_t> bytes) {
  // 0xFFFE is the largest even length that fits in 16 bits. A longer text is cut to 0xFFFC bytes
  // and given a new terminator, since the cut removed its own: 65536 bytes become 65534. Shorter
  // input is returned as it is, so it must already end in its 0.
  if (bytes.size() > 0xFFFE) {
    bytes.resize(0xFFFC);
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

}  // namespace

// Guid is constexpr, so these are constants set before any dynamic initialization and can be used
// from other files' static initializers.
const AsfGuid kAsfHeaderGuid = Guid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
const AsfGuid kAsfFilePropertiesGuid = Guid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ull);
const AsfGuid kAsfContentDescriptionGuid = Guid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
const AsfGuid kAsfExtendedContentGuid = Guid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850ull);
const AsfGuid kAsfMarkerGuid = Guid(0xF487CD01, 0xA951, 0x11CF, 0x8EE600C00C205365ull);
const AsfGuid kAsfDataGuid = Guid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);

// Numbers are read at the width of their type, a bool as 32 bits. A value too short for its type
// gives an empty text, as do byte values and unknown types.
std::u16string AsfDescriptor::Text() const {
  ByteReader r(value);
  std::uint64_t n = 0;
  switch (type) {
    case kAsfUnicode: return Utf16(value.data(), value.size());
    case kAsfBool:
    case kAsfDword: n = r.U32le(); break;
    case kAsfQword: n = r.U64le(); break;
    case kAsfWord: n = r.U16le(); break;
    default: return {};
  }
  if (!r) return {};
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// The stored value is limited to what a 16-bit length can hold, so a very long text is shortened
// here and Text then returns the shortened form.
AsfDescriptor AsfDescriptor::FromText(std::u16string name, const std::u16string& text) {
  AsfDescriptor d;
  d.name = std::move(name);
  d.type = kAsfUnicode;
  d.value = Capped(Utf16Bytes(text));
  return d;
}

bool AsfHeader::Parse(const std::uint8_t* data, std::size_t size) {
  *this = AsfHeader();
  ByteReader r(data, size);
  if (ReadGuid(r) != kAsfHeaderGuid) return false;
  const std::uint64_t total = r.U64le();
  const std::uint32_t count = r.U32le();
  reserved_[0] = r.U8();
  reserved_[1] = r.U8();
  // The five fields above are checked together here. A total below 30 would make the subtraction
  // for the body wrap, and one above size would read past the caller's data.
  if (!r || total < kAsfHeaderObjectSize || total > size) return false;
  stored_size_ = total;
  ByteReader body(data + kAsfHeaderObjectSize, static_cast<std::size_t>(total) - kAsfHeaderObjectSize);
  // The count is only a hint: the children are what the stored size holds.
  (void)count;
  while (body.remaining() >= kAsfObjectHeadSize) {
    const std::size_t start = body.position();
    Child child;
    child.guid = ReadGuid(body);
    const std::uint64_t object_size = body.U64le();
    // The head has been read already, so its 24 bytes are added back: with 76 bytes left the
    // object may be up to 100 long. The lower bound also guarantees that the loop moves forward.
    if (object_size < kAsfObjectHeadSize || object_size > body.remaining() + kAsfObjectHeadSize) return false;
    const std::uint8_t* p = body.data() + start;
    child.bytes.assign(p, p + object_size);
    // Only the head has been consumed, so this jumps over the body to the next object.
    body.Seek(start + static_cast<std::size_t>(object_size));
    // Decoded children go into the list too: their place there tells Serialize where the rebuilt
    // object belongs. On failure the fields decoded so far remain set, so a caller must not use
    // the header after false.
    if (!Decode(child)) return false;
    children_.push_back(std::move(child));
  }
  // Bytes after the last object that are none (too few for an object's head)
  // are kept for the rewrite: the rest of the file is copied from the stored
  // size on.
  tail_.assign(body.data() + body.position(), body.data() + body.position() + body.remaining());
  return true;
}

// Works on the whole object, so the head is skipped first. A repeated content description replaces
// the earlier texts, while repeated extended descriptions and marker objects add to the same
// lists. Serialize then writes each kind once, at its first place.
bool AsfHeader::Decode(const Child& child) {
  ByteReader r(child.bytes);
  r.Skip(kAsfObjectHeadSize);
  if (child.guid == kAsfFilePropertiesGuid) {
    r.Skip(16 + 8 + 8);  // file id, file size, creation date
    // Counted from the start of the object, the packet count lies at byte 56, the preroll at 80
    // and the packet size at 92.
    packet_count_ = r.U64le();
    r.Skip(8 + 8);  // play and send duration
    preroll_ms_ = r.U64le();
    r.Skip(4);  // flags
    packet_size_ = r.U32le();
    return static_cast<bool>(r);
  }
  if (child.guid == kAsfContentDescriptionGuid) {
    std::uint16_t lengths[5];
    // All five lengths come before the first text, so they are collected first. The order of the
    // fields must match the one in Serialize.
    for (auto& n : lengths) n = r.U16le();
    std::u16string* fields[5] = {&content_.title, &content_.author, &content_.copyright,
                                 &content_.description, &content_.rating};
    for (int i = 0; i < 5; ++i) {
      const std::uint8_t* p = r.Take(lengths[i]);
      if (!p) return false;
      *fields[i] = Utf16(p, lengths[i]);
    }
    has_content_ = true;
    return true;
  }
  if (child.guid == kAsfExtendedContentGuid) {
    const std::uint16_t n = r.U16le();
    for (std::uint16_t i = 0; i < n && r; ++i) {
      AsfDescriptor d;
      const std::uint16_t name_size = r.U16le();
      const std::uint8_t* name = r.Take(name_size);
      d.type = r.U16le();
      const std::uint16_t value_size = r.U16le();
      const std::uint8_t* value = r.Take(value_size);
      // The pointers from Take may be used only after this check.
      if (!r) return false;
      d.name = Utf16(name, name_size);
      d.value.assign(value, value + value_size);
      descriptors_.push_back(std::move(d));
    }
    has_extended_ = true;
    return static_cast<bool>(r);
  }
  if (child.guid == kAsfMarkerGuid) {
    r.Skip(16);  // reserved GUID
    const std::uint32_t n = r.U32le();
    r.Skip(2);
    const std::uint16_t name_size = r.U16le();
    const std::uint8_t* name = r.Take(name_size);
    if (!r) return false;
    marker_name_ = Utf16(name, name_size);
    // Each entry takes at least 30 bytes (an empty description), so a count
    // beyond that is malformed.
    if (n > r.remaining() / 30) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      AsfMarker m;
      m.offset = r.U64le();
      m.time = r.U64le();
      // The value is read but not used: each entry is walked by its own fields, and the
      // description's character count decides where the next one starts.
      r.U16le();  // entry length: the fields below
      m.sendTime = r.U32le();
      m.flags = r.U32le();
      const std::uint32_t chars = r.U32le();
      // The count is in 16-bit units. Halving what remains avoids doubling the count in 32 bits,
      // where 0x80000001 would wrap to 2.
      if (!r || chars > r.remaining() / 2) return false;
      m.description = Utf16(r.Take(2 * std::size_t{chars}), 2 * std::size_t{chars});
      markers_.push_back(std::move(m));
    }
    has_markers_ = true;
    return static_cast<bool>(r);
  }
  // Other kinds need no decoding; their bytes are kept by Parse.
  return true;
}

std::vector<std::uint8_t> AsfHeader::Serialize() const {
  auto content = [&] {
    std::vector<std::uint8_t> body;
    ByteWriter w(&body);
    const std::u16string* fields[5] = {&content_.title, &content_.author, &content_.copyright,
                                       &content_.description, &content_.rating};
    std::vector<std::uint8_t> texts[5];
    for (int i = 0; i < 5; ++i) {
      // An empty text gets length 0 rather than a lone terminator. "Hi" takes 6 bytes: two
      // characters and the 0.
      texts[i] = fields[i]->empty() ? std::vector<std::uint8_t>() : Capped(Utf16Bytes(*fields[i]));
      w.U16le(static_cast<std::uint16_t>(texts[i].size()));
    }
    for (const auto& t : texts) w.Bytes(t.data(), t.size());
    return Object(kAsfContentDescriptionGuid, body);
  };
  auto extended = [&] {
    std::vector<std::uint8_t> body;
    ByteWriter w(&body);
    // The count field has 16 bits, so descriptors beyond 65535 are not written.
    const std::size_t n = std::min<std::size_t>(descriptors_.size(), 0xFFFF);
    w.U16le(static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      const AsfDescriptor& d = descriptors_[i];
      const std::vector<std::uint8_t> name = Capped(Utf16Bytes(d.name));
      const std::size_t value_size = std::min<std::size_t>(d.value.size(), 0xFFFF);
      w.U16le(static_cast<std::uint16_t>(name.size()));
      w.Bytes(name.data(), name.size());
      w.U16le(d.type);
      w.U16le(static_cast<std::uint16_t>(value_size));
      w.Bytes(d.value.data(), value_size);
    }
    return Object(kAsfExtendedContentGuid, body);
  };
  auto marker = [&] {
    std::vector<std::uint8_t> body;
    ByteWriter w(&body);
    w.Bytes(kMarkerReserved.data(), kMarkerReserved.size());
    w.U32le(static_cast<std::uint32_t>(markers_.size()));
    w.U16le(0);
    const std::vector<std::uint8_t> name =
        marker_name_.empty() ? std::vector<std::uint8_t>() : Capped(Utf16Bytes(marker_name_));
    w.U16le(static_cast<std::uint16_t>(name.size()));
    w.Bytes(name.data(), name.size());
    for (const AsfMarker& m : markers_) {
      std::u16string text = m.description.substr(0, 0x7FFF);
      std::vector<std::uint8_t> desc = Utf16Bytes(text);
      w.U64le(m.offset);
      w.U64le(m.time);
      // Entry length: send time, flags, description length and description.
      w.U16le(static_cast<std::uint16_t>(4 + 4 + 4 + desc.size()));
      w.U32le(m.sendTime);
      w.U32le(m.flags);
      // Counts the terminator as well: "Hi" is stored as 3, and Decode drops the 0 again when
      // reading.
      w.U32le(static_cast<std::uint32_t>(desc.size() / 2));
      w.Bytes(desc.data(), desc.size());
    }
    return Object(kAsfMarkerGuid, body);
  };

  std::vector<std::vector<std::uint8_t>> objects;
  // Each flag means that the first object of its kind has been passed, even if nothing was written
  // for it. Later duplicates are then dropped, as their contents are already in the merged lists.
  bool wrote_content = false, wrote_extended = false, wrote_markers = false;
  for (const Child& c : children_) {
    if (c.guid == kAsfContentDescriptionGuid) {
      if (!wrote_content && has_content_) objects.push_back(content());
      wrote_content = true;
    } else if (c.guid == kAsfExtendedContentGuid) {
      // Emptying the descriptor list removes the object from the file; the marker list works the
      // same way. The content description is written whenever has_content_ is set, even with five
      // empty texts.
      if (!wrote_extended && !descriptors_.empty()) objects.push_back(extended());
      wrote_extended = true;
    } else if (c.guid == kAsfMarkerGuid) {
      if (!wrote_markers && !markers_.empty()) objects.push_back(marker());
      wrote_markers = true;
    } else {
      // Copied, so the file size changed further down leaves children_ untouched and Serialize can
      // be called again.
      objects.push_back(c.bytes);
    }
  }
  if (!wrote_content && has_content_) objects.push_back(content());
  if (!wrote_extended && !descriptors_.empty()) objects.push_back(extended());
  if (!wrote_markers && !markers_.empty()) objects.push_back(marker());

  std::uint64_t total = kAsfHeaderObjectSize;
  for (const auto& o : objects) total += o.size();
  // The total must be complete, tail included, before the file size is worked out from it.
  total += tail_.size();
  std::vector<std::uint8_t> out(kAsfHeaderGuid.begin(), kAsfHeaderGuid.end());
  ByteWriter w(&out);
  w.U64le(total);
  // The number of objects really written, which may differ from the count in the file read.
  w.U32le(static_cast<std::uint32_t>(objects.size()));
  w.U8(reserved_[0]);
  w.U8(reserved_[1]);
  for (auto& o : objects) {
    if (o.size() >= kFileSizeOffset + 8 &&
        std::equal(kAsfFilePropertiesGuid.begin(), kAsfFilePropertiesGuid.end(), o.begin())) {
      ByteReader r(o.data() + kFileSizeOffset, 8);
      const std::uint64_t old_size = r.U64le();
      // 0 (a broadcast file) and sizes smaller than the old header stay as they are.
      if (old_size < stored_size_) continue;
      // The part after the header keeps its length: a file of 100000 bytes whose header grows from
      // 5000 to 5200 becomes 100200. Subtracting first cannot go below zero because of the test
      // above.
      const std::uint64_t file_size = old_size - stored_size_ + total;
      for (int i = 0; i < 8; ++i) o[kFileSizeOffset + i] = static_cast<std::uint8_t>(file_size >> (8 * i));
    }
  }
  for (const auto& o : objects) w.Bytes(o.data(), o.size());
  w.Bytes(tail_.data(), tail_.size());
  return out;
}

}  // namespace velmora3::wma
