/*
 * Converts between the bytes of an item list and a tag record. ParseItemList cuts a payload into
 * items that own copies of their atoms, and ItemsToTags and ItunesGapless read values out of those
 * copies. For a write, BuildItemList takes such items together with the record and reuses old
 * bytes where it can, testing each candidate by running ItemsToTags on it alone. One table of keys
 * and record fields drives both directions for plain texts.
 */
#include "containers/mov_item_list.h"

#include <string>

#include "containers/mov_file_raw.h"
#include "platform/codepage.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {

namespace {

// "data" type indicators.
constexpr std::uint32_t kDataUtf8 = 1;

// The text items the record models, by key; "\xA9day", "trkn" and "gnre" are
// numbers or codes and are handled on their own.
struct TextItem {
  std::uint32_t key;
  std::u16string AudioTags::*field;
};
// BuildItemList writes texts in this order. Some literals are split after \xA9 because a hex
// escape takes in every hex digit that follows, such as the "a" of "alb".
constexpr TextItem kTextItems[] = {
    {MovType("\xA9nam"), &AudioTags::Title},      {MovType("\xA9" "ART"), &AudioTags::Artist},
    {MovType("\xA9" "alb"), &AudioTags::Album},   {MovType("\xA9" "cmt"), &AudioTags::Comments},
    {MovType("\xA9wrt"), &AudioTags::Composer},   {MovType("\xA9gen"), &AudioTags::Genre},
    {MovType("cprt"), &AudioTags::Copyright},     {MovType("\xA9too"), &AudioTags::EncodedBy},
};
constexpr std::uint32_t kDay = MovType("\xA9" "day");
constexpr std::uint32_t kTrack = MovType("trkn");

// BuildItemList does not copy items with these keys verbatim, so a key added here also needs code
// there that writes it, or its item is lost on a write.
bool Modelled(std::uint32_t key) {
  if (key == kDay || key == kTrack) return true;
  for (const TextItem& t : kTextItems)
    if (t.key == key) return true;
  return false;
}

// The first "data" atom of an item: its type indicator and value.
bool ItemData(const MovItem& item, std::uint32_t* type, const std::uint8_t** value, std::size_t* size) {
  ByteReader r(item.atom);
  r.Skip(kMovAtomHeaderSize);
  while (r.remaining() >= kMovAtomHeaderSize) {
    const std::size_t start = r.position();
    const std::uint32_t n = r.U32be();
    const std::uint32_t t = r.U32be();
    // The size counts its own 8-byte header. Testing the lower bound first keeps the subtraction
    // from wrapping, and a size of 0 from seeking back to the same atom forever.
    if (n < kMovAtomHeaderSize || n - kMovAtomHeaderSize > r.remaining()) return false;
    // 16 is the atom header plus the type and locale words. The value handed out points into
    // item.atom, so it lasts only as long as those bytes.
    if (t == MovType("data") && n >= 16) {
      *type = r.U32be() & 0xFFFFFF;
      r.Skip(4);  // locale
      *size = n - 16;
      *value = r.current();
      return true;
    }
    r.Seek(start + n);
  }
  return false;
}

std::u16string Utf8Text(const std::uint8_t* p, std::size_t n) {
  return platform::Utf8ToWide(std::string(reinterpret_cast<const char*>(p), n));
}

// Both sizes include their own headers: a 3-byte value gives 19 for the inner atom and 27 for the
// item.
void PutItem(ByteWriter& w, std::uint32_t key, std::uint32_t type, const std::vector<std::uint8_t>& value) {
  w.U32be(static_cast<std::uint32_t>(8 + 16 + value.size()));
  w.U32be(key);
  w.U32be(static_cast<std::uint32_t>(16 + value.size()));
  w.Bytes("data", 4);
  w.U32be(type);
  w.U32be(0);  // locale
  w.Bytes(value.data(), value.size());
}

void PutText(ByteWriter& w, std::uint32_t key, const std::u16string& text) {
  const std::string utf8 = platform::WideToUtf8(text);
  PutItem(w, key, kDataUtf8, std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
}

}  // namespace

// The leading decimal number of a text ("2004-05-01" gives 2004).
std::int32_t LeadingNumber(const std::u16string& text) {
  // The check in the loop keeps v within INT32_MAX before each step, so 64 bits always hold the
  // next product. Text without a leading digit gives 0.
  std::int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

std::vector<MovItem> ParseItemList(const std::uint8_t* payload, std::size_t size) {
  std::vector<MovItem> items;
  ByteReader r(payload, size);
  while (r.remaining() >= kMovAtomHeaderSize) {
    const std::size_t start = r.position();
    const std::uint32_t n = r.U32be();
    const std::uint32_t key = r.U32be();
    // Items cut before the bad one are still returned.
    if (n < kMovAtomHeaderSize || n - kMovAtomHeaderSize > r.remaining()) break;
    items.push_back({key, std::vector<std::uint8_t>(payload + start, payload + start + n)});
    r.Seek(start + n);
  }
  return items;
}

bool ItunesGapless(const std::vector<MovItem>& items, std::uint64_t* priming, std::uint64_t* frames) {
  for (const MovItem& item : items) {
    if (item.key != MovType("----")) continue;
    // "mean" and "name" (version and flags, then the text) and "data".
    std::string name, text;
    ByteReader r(item.atom);
    r.Skip(kMovAtomHeaderSize);
    while (r.remaining() >= kMovAtomHeaderSize) {
      const std::size_t start = r.position();
      const std::uint32_t n = r.U32be();
      const std::uint32_t type = r.U32be();
      // The minimum is 12 because a "name" text starts after the header and 4 bytes of version and
      // flags.
      if (n < 12 || n - kMovAtomHeaderSize > r.remaining()) break;
      const std::uint8_t* p = item.atom.data() + start;
      if (type == MovType("name")) name.assign(p + 12, p + n);
      if (type == MovType("data") && n >= 16) text.assign(p + 16, p + n);
      r.Seek(start + n);
    }
    if (name != "iTunSMPB") continue;
    std::vector<std::uint64_t> fields;
    std::uint64_t v = 0;
    int digits = 0;
    // The added space ends the last field, which is otherwise stored only when a non-digit
    // follows. A field "00000840" gives 2112.
    for (char c : text + " ") {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      // Sixteen digits fill the 64 bits; further digits of the same run match neither branch and
      // are ignored.
      if (d >= 0 && digits < 16) {
        v = v * 16 + static_cast<std::uint64_t>(d);
        ++digits;
      } else if (d < 0 && digits) {
        fields.push_back(v);
        v = 0;
        digits = 0;
      }
    }
    // The first item of this name decides: when it is unusable, later ones are not tried and the
    // outputs stay untouched.
    if (fields.size() < 4 || fields[3] == 0) return false;
    *priming = fields[1];
    *frames = fields[3];
    return true;
  }
  return false;
}

void ItemsToTags(const std::vector<MovItem>& items, AudioTags* tags) {
  for (const MovItem& item : items) {
    std::uint32_t type = 0;
    const std::uint8_t* value = nullptr;
    std::size_t size = 0;
    if (!ItemData(item, &type, &value, &size)) continue;
    // Tested before the type check below, since track values are binary and do not carry the UTF-8
    // type.
    if (item.key == kTrack) {
      // Reserved 16 bits, track, total.
      ByteReader r(value, size);
      r.Skip(2);
      const std::uint16_t track = r.U16be();
      if (r) tags->Track = track;
      continue;
    }
    if (type != kDataUtf8) continue;
    if (item.key == kDay) {
      tags->Year = LeadingNumber(Utf8Text(value, size));
      continue;
    }
    // When a key occurs twice, the later item overwrites the earlier.
    for (const TextItem& t : kTextItems)
      if (t.key == item.key) tags->*t.field = Utf8Text(value, size);
  }
}

std::vector<std::uint8_t> BuildItemList(const std::vector<MovItem>& kept, const AudioTags& tags) {
  std::vector<std::uint8_t> out;
  ByteWriter w(&out);
  for (const MovItem& item : kept)
    if (!Modelled(item.key)) w.Bytes(item.atom.data(), item.atom.size());
  // An item that still states the record's value stays as it was: its full
  // date beside the year, its further values, its track count.
  auto put_old = [&](std::uint32_t key, auto same) {
    const MovItem* found = nullptr;
    for (const MovItem& item : kept) {
      if (item.key != key) continue;
      // A fresh record for each candidate keeps one item's value from passing for another's.
      AudioTags read;
      ItemsToTags({item}, &read);
      if (same(read)) found = &item;
    }
    if (found) w.Bytes(found->atom.data(), found->atom.size());
    return found != nullptr;
  };
  for (const TextItem& t : kTextItems) {
    const std::u16string& text = tags.*t.field;
    // An empty field writes nothing, which removes the old item. put_old writes as well as tests,
    // so it must run only for fields that are to be stored.
    if (text.empty() || put_old(t.key, [&](const AudioTags& read) { return read.*t.field == text; })) continue;
    PutText(w, t.key, text);
  }
  // With a year of 2004 an old "2004-05-01" is kept whole; with 2005 it is replaced by plain
  // "2005".
  if (tags.Year > 0 && !put_old(kDay, [&](const AudioTags& read) { return read.Year == tags.Year; })) {
    std::u16string year;
    for (char c : std::to_string(tags.Year)) year.push_back(static_cast<char16_t>(c));
    PutText(w, kDay, year);
  }
  if (tags.Track > 0 && tags.Track <= 0xFFFF &&
      !put_old(kTrack, [&](const AudioTags& read) { return read.Track == tags.Track; })) {
    // The track count the record does not hold stays as it was.
    std::vector<std::uint8_t> value = {0, 0, static_cast<std::uint8_t>(tags.Track >> 8),
                                       static_cast<std::uint8_t>(tags.Track), 0, 0, 0, 0};
    for (const MovItem& item : kept) {
      std::uint32_t type = 0;
      const std::uint8_t* old = nullptr;
      std::size_t size = 0;
      // Six bytes reach through the total: changing track 5 of 12 to 7 gives 0 0 0 7 0 12 0 0.
      if (item.key == kTrack && ItemData(item, &type, &old, &size) && size >= 6) {
        value[4] = old[4];
        value[5] = old[5];
      }
    }
    PutItem(w, kTrack, 0, value);
  }
  return out;
}

}  // namespace velmora3
