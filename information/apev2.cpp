#include "information/apev2.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>

#include "information/id3_fields.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

constexpr std::size_t kFooterSize = 32;
constexpr std::size_t kId3v1BlockSize = 128;
constexpr std::uint32_t kHasHeader = 1u << 31;
constexpr std::uint32_t kIsHeader = 1u << 29;
constexpr std::uint32_t kItemKindMask = 0x6;  // 0: UTF-8 text
constexpr std::uint32_t kVersion2 = 2000;
constexpr std::uint32_t kMaxSize = 0xFFFFFFFFu;
constexpr char16_t kValueSeparator = u'/';

// The record's texts by key. The first key of a field is the one written;
// the others are read too.
struct ApeText {
  std::u16string AudioTags::*text;
  std::string_view keys[3];
};
constexpr ApeText kTexts[] = {
    {&AudioTags::Title, {"Title"}},
    {&AudioTags::Artist, {"Artist"}},
    {&AudioTags::Album, {"Album"}},
    {&AudioTags::Comments, {"Comment"}},
    {&AudioTags::Genre, {"Genre"}},
    {&AudioTags::Composer, {"Composer"}},
    {&AudioTags::Copyright, {"Copyright"}},
    {&AudioTags::URL, {"Related", "URL"}},
    {&AudioTags::EncodedBy, {"EncodedBy", "Encoded By"}},
    {&AudioTags::OriginalArtist, {"Original Artist", "OriginalArtist"}},
};
constexpr std::string_view kYear = "Year";
constexpr std::string_view kDate = "Date";  // ffmpeg's key for the year: read when there is no "Year"
constexpr std::string_view kTrack = "Track";
// Field numbers of ApeTag::RecordItem: kTexts' indices, then these two.
constexpr int kFieldYear = static_cast<int>(std::size(kTexts));
constexpr int kFieldTrack = kFieldYear + 1;

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

const ApeText* TextOf(std::string_view key) {
  for (const ApeText& t : kTexts) {
    for (std::string_view k : t.keys)
      if (!k.empty() && SameKey(k, key)) return &t;
  }
  return nullptr;
}

bool IsRecordKey(std::string_view key) {
  return TextOf(key) || SameKey(key, kYear) || SameKey(key, kDate) || SameKey(key, kTrack);
}

struct Footer {
  std::uint32_t version = 0;
  std::uint32_t size = 0;  // items and footer
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
};

bool ParseFooter(const std::uint8_t* p, std::size_t n, Footer& f) {
  ByteReader r(p, n);
  if (r.String(8) != "APETAGEX") return false;
  f.version = r.U32le();
  f.size = r.U32le();
  f.count = r.U32le();
  f.flags = r.U32le();
  return r && f.size >= kFooterSize;
}

// Several zero-separated texts, joined.
std::u16string ValueText(std::string_view value, std::uint32_t version) {
  std::u16string out;
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t zero = value.find('\0', at);
    if (zero == std::string_view::npos) zero = value.size();
    std::string part(value.substr(at, zero - at));
    if (!part.empty()) {
      if (!out.empty()) out.push_back(kValueSeparator);
      out += version >= kVersion2 ? platform::Utf8ToWide(part) : platform::AnsiToWide(part);
    }
    at = zero + 1;
  }
  return out;
}

void PutItem(ByteWriter& w, std::string_view key, const std::string& value) {
  w.U32le(static_cast<std::uint32_t>(value.size()));
  w.U32le(0);  // UTF-8 text, read and write
  w.Text(key);
  w.U8(0);
  w.Text(value);
}

void PutHeader(ByteWriter& w, std::uint32_t size, std::uint32_t count, bool header) {
  w.Text("APETAGEX");
  w.U32le(kVersion2);
  w.U32le(size);
  w.U32le(count);
  w.U32le(kHasHeader | (header ? kIsHeader : 0));
  w.Zeros(8);
}

// What lies at the end of a file: the tag that reads and the ID3v1 block.
struct Ending {
  std::int64_t size = -1;
  bool id3v1 = false;
  bool tag = false;
  std::int64_t tag_start = 0, tag_size = 0;
  ApeTag parsed;  // when `tag`
};

bool ReadTag(platform::File& file, const Ending& e, ApeTag& tag);

bool ReadEnding(platform::File& file, Ending& e) {
  e.size = file.Size();
  if (e.size < 0) return false;
  std::uint8_t tail[kFooterSize + kId3v1BlockSize];
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(e.size, sizeof tail));
  if (file.Seek(e.size - static_cast<std::int64_t>(n)) < 0 ||
      file.Read(tail, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) {
    return false;
  }
  e.id3v1 = n >= kId3v1BlockSize && std::memcmp(tail + n - kId3v1BlockSize, "TAG", 3) == 0;
  // The bytes before an ID3v1 block can end in what looks like a footer
  // too: the first place that holds a whole tag is the tag.
  for (bool before_id3v1 : {false, true}) {
    e.tag = LocateApeTag(tail, n, e.size, &e.tag_start, &e.tag_size, before_id3v1) &&
            ReadTag(file, e, e.parsed);
    if (e.tag) break;
  }
  return true;
}

bool ReadTag(platform::File& file, const Ending& e, ApeTag& tag) {
  // The size was checked against the file before this allocation.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(e.tag_size));
  if (file.Seek(e.tag_start) < 0 ||
      file.Read(data.data(), e.tag_size) != e.tag_size) {
    return false;
  }
  if (!ParseApeTag(data.data(), data.size(), tag)) return false;
  tag.start = e.tag_start;
  tag.end = e.tag_start + e.tag_size;
  return true;
}

}  // namespace

bool LocateApeTag(const std::uint8_t* tail, std::size_t tail_size, std::int64_t file_size,
                  std::int64_t* start, std::int64_t* size, bool before_id3v1_only) {
  for (bool before_id3v1 : {false, true}) {
    if (before_id3v1_only && !before_id3v1) continue;
    const std::size_t skip = before_id3v1 ? kId3v1BlockSize : 0;
    if (tail_size < kFooterSize + skip) continue;
    if (before_id3v1 && std::memcmp(tail + tail_size - kId3v1BlockSize, "TAG", 3) != 0) continue;
    Footer f;
    if (!ParseFooter(tail + tail_size - skip - kFooterSize, kFooterSize, f) || (f.flags & kIsHeader)) continue;
    const std::int64_t end = file_size - static_cast<std::int64_t>(skip);
    const std::int64_t whole = std::int64_t{f.size} + ((f.flags & kHasHeader) ? std::int64_t{kFooterSize} : 0);
    if (whole > end) continue;
    *start = end - whole;
    *size = whole;
    return true;
  }
  return false;
}

namespace {

// Decodes the items that `r` holds, at most the count `f` gives, into `out`.
// Returns where the items read end.
const std::uint8_t* ParseItems(ByteReader r, const Footer& f, ApeTag& out) {
  out.version = f.version;
  ByteWriter kept(&out.other_items);
  std::int32_t date = 0;
  // The count is only a bound: the items must also fit in the tag.
  for (std::uint32_t i = 0; i < f.count && r.remaining() >= 9; ++i) {
    const std::uint8_t* item = r.current();
    const std::uint32_t value_size = r.U32le();
    const std::uint32_t flags = r.U32le();
    std::size_t key_size = 0;
    while (key_size < r.remaining() && r.PeekU8(key_size) != 0) ++key_size;
    std::string key = r.String(key_size);
    if (!r.Skip(1)) break;  // no terminator: the rest is no item
    const std::uint8_t* value = r.Take(value_size);
    if (!value) break;
    const std::size_t item_size = static_cast<std::size_t>(r.current() - item);
    const bool text = (flags & kItemKindMask) == 0 || f.version < kVersion2;
    if (!text || !IsRecordKey(key)) {
      kept.Bytes(item, item_size);
      ++out.other_count;
      continue;
    }
    std::u16string v = ValueText(std::string_view(reinterpret_cast<const char*>(value), value_size), f.version);
    int field;
    if (SameKey(key, kYear)) {
      out.tags.Year = ParseDecimal(v);
      field = kFieldYear;
    } else if (SameKey(key, kDate)) {
      date = ParseDecimal(v);
      field = kFieldYear;
    } else if (SameKey(key, kTrack)) {
      out.tags.Track = ParseDecimal(v);
      field = kFieldTrack;
    } else {
      const ApeText* t = TextOf(key);
      out.tags.*(t->text) = std::move(v);
      field = static_cast<int>(t - kTexts);
    }
    // APEv1 texts are in the code page: rewritten as UTF-8 whatever changes.
    if (f.version >= kVersion2) out.record_items.push_back({field, std::vector<std::uint8_t>(item, item + item_size)});
  }
  if (out.tags.Year == 0) out.tags.Year = date;
  return r.current();
}

}  // namespace

bool ParseApeTag(const std::uint8_t* data, std::size_t size, ApeTag& tag) {
  if (size < kFooterSize) return false;
  Footer f;
  if (!ParseFooter(data + size - kFooterSize, kFooterSize, f)) return false;
  std::size_t items_at = (f.flags & kHasHeader) ? kFooterSize : 0;
  if (items_at + kFooterSize > size) return false;
  // A footer that counts a header which is not there is no tag.
  Footer header;
  if (items_at && (!ParseFooter(data, kFooterSize, header) || !(header.flags & kIsHeader))) return false;
  ApeTag out;
  ParseItems(ByteReader(data + items_at, size - items_at - kFooterSize), f, out);
  tag = std::move(out);
  return true;
}

std::int64_t ParseLeadingApeTag(const std::uint8_t* data, std::size_t size, ApeTag& tag) {
  Footer f;
  if (size < kFooterSize || !ParseFooter(data, kFooterSize, f) || !(f.flags & kIsHeader)) return 0;
  // The size counts a footer too, whether or not the writer put one there;
  // a size the file cannot hold is no tag.
  if (size - kFooterSize < f.size) return 0;
  const std::size_t end = kFooterSize + std::size_t{f.size};
  ApeTag out;
  const std::uint8_t* items_end = ParseItems(ByteReader(data + kFooterSize, end - kFooterSize), f, out);
  std::size_t tag_end = static_cast<std::size_t>(items_end - data);
  Footer footer;
  if (tag_end + kFooterSize <= size && ParseFooter(data + tag_end, kFooterSize, footer) &&
      !(footer.flags & kIsHeader)) {
    tag_end += kFooterSize;
  }
  out.start = 0;
  out.end = static_cast<std::int64_t>(tag_end);
  const std::int64_t taken = out.end;
  tag = std::move(out);
  return taken;
}

bool ReadApeTags(const std::string& path, AudioTags& tags, bool* found) {
  *found = false;
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  Ending e;
  if (!ReadEnding(file, e)) return true;
  ApeTag tag;
  if (e.tag) {
    tag = std::move(e.parsed);
  } else {
    // A tag at the start (header, items, maybe no footer), as a few
    // writers leave it; a tag at the end wins, as the one writes update.
    std::uint8_t header[kFooterSize];
    Footer f;
    if (file.Seek(0) < 0 || file.Read(header, kFooterSize) != static_cast<std::int64_t>(kFooterSize) ||
        !ParseFooter(header, kFooterSize, f)) {
      return true;
    }
    // The header, the size it gives and a footer it may not count, as far
    // as the file holds them.
    const std::int64_t n = std::min<std::int64_t>(e.size, 2 * std::int64_t{kFooterSize} + f.size);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(n));
    if (file.Seek(0) < 0 || file.Read(head.data(), n) != n ||
        ParseLeadingApeTag(head.data(), head.size(), tag) == 0) {
      return true;
    }
  }
  *found = true;
  for (const ApeText& t : kTexts) {
    const std::u16string& v = tag.tags.*(t.text);
    if (!v.empty()) tags.*(t.text) = v;
  }
  if (tag.tags.Year != 0) tags.Year = tag.tags.Year;
  if (tag.tags.Track != 0) tags.Track = tag.tags.Track;
  return true;
}

std::vector<std::uint8_t> BuildApeTag(const AudioTags& tags, const ApeTag& kept) {
  std::vector<std::uint8_t> items;
  ByteWriter w(&items);
  std::uint32_t count = kept.other_count;
  // A field as it was read keeps its stored items; true when it had any.
  auto keep = [&](int field, bool unchanged) {
    bool any = false;
    for (const ApeTag::RecordItem& item : kept.record_items) {
      if (item.field != field || !unchanged) continue;
      w.Bytes(item.bytes.data(), item.bytes.size());
      ++count;
      any = true;
    }
    return any;
  };
  for (const ApeText& t : kTexts) {
    const std::u16string& v = tags.*(t.text);
    if (keep(static_cast<int>(&t - kTexts), v == kept.tags.*(t.text)) || v.empty()) continue;
    PutItem(w, t.keys[0], platform::WideToUtf8(v));
    ++count;
  }
  for (auto [key, field, value, stored] : {std::tuple{kYear, kFieldYear, tags.Year, kept.tags.Year},
                                           std::tuple{kTrack, kFieldTrack, tags.Track, kept.tags.Track}}) {
    if (keep(field, value == stored) || value <= 0) continue;
    PutItem(w, key, std::to_string(value));
    ++count;
  }
  w.Bytes(kept.other_items.data(), kept.other_items.size());
  if (items.size() > kMaxSize - 2 * kFooterSize) return {};
  const auto size = static_cast<std::uint32_t>(items.size() + kFooterSize);
  std::vector<std::uint8_t> out;
  ByteWriter o(&out);
  PutHeader(o, size, count, true);
  o.Bytes(items.data(), items.size());
  PutHeader(o, size, count, false);
  return out;
}

bool PlanApeTags(const std::string& path, const AudioTags& tags, const std::vector<std::uint8_t>& id3v1,
                 bool only_when_present, ApePlan* plan) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  Ending e;
  if (!ReadEnding(file, e)) return false;
  ApeTag old;
  // A tag that cannot be read is replaced, as one that is not there.
  const bool had_tag = e.tag;
  if (had_tag) old = std::move(e.parsed);
  plan->found = had_tag;
  if (!had_tag && only_when_present) return true;
  const std::int64_t audio_end = e.id3v1 ? e.size - static_cast<std::int64_t>(kId3v1BlockSize) : e.size;
  // What follows the tag (an ID3v1 block, at most) follows the new one; a
  // tag is only found at the very end or just before that block.
  plan->keep_to = had_tag ? old.start : audio_end;
  const std::int64_t after_from = had_tag ? old.end : audio_end;
  std::vector<std::uint8_t> after(static_cast<std::size_t>(e.size - after_from));
  if (!after.empty() && (file.Seek(after_from) < 0 ||
                         file.Read(after.data(), static_cast<std::int64_t>(after.size())) !=
                             static_cast<std::int64_t>(after.size()))) {
    return false;
  }
  if (e.id3v1 && !id3v1.empty() && after.size() >= kId3v1BlockSize) {
    std::copy(id3v1.begin(), id3v1.end(), after.end() - static_cast<std::ptrdiff_t>(kId3v1BlockSize));
  }
  plan->tail = BuildApeTag(tags, had_tag ? old : ApeTag{});
  if (plan->tail.empty()) return false;
  plan->tail.insert(plan->tail.end(), after.begin(), after.end());
  return true;
}

bool WriteApeTags(const std::string& path, const AudioTags& tags,
                  const std::vector<std::uint8_t>& id3v1) {
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  ApePlan plan;
  if (!PlanApeTags(path, tags, id3v1, false, &plan)) return false;
  return rewrite.Splice({}, 0, plan.keep_to, plan.tail);
}

}  // namespace velmora3
