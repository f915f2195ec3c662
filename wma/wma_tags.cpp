/*
 * Copies tag texts between a fixed array and an ASF header. Both directions walk the field indexes
 * and use the same two helpers to place a field: ContentField for the content description, Names
 * for a descriptor. Writing edits the descriptor list in place but changes a copy of the content
 * description, which goes back to the header once, at the end.
 */
#include "wma/wma_tags.h"

#include <algorithm>

namespace velmora3::wma {
namespace {

// The rows with a null canonical name must be the very fields ContentField handles, since
// WriteWmaTags passes `canonical` to FromText for the others.
struct FieldNames {
  const char16_t* canonical;  // nullptr: stored in the content description
  const char16_t* aliases[3];
};

// Indexed by WmaTagField.
constexpr FieldNames kNames[kWmaTagCount] = {
    {nullptr, {u"Copyright", nullptr, nullptr}},
    {nullptr, {u"Title", nullptr, nullptr}},
    {nullptr, {u"Author", u"artist", nullptr}},
    {u"WM/AlbumTitle", {u"album", nullptr, nullptr}},
    {nullptr, {u"Description", u"comment", nullptr}},
    {u"WM/Composer", {u"composer", nullptr, nullptr}},
    {u"WM/AuthorURL", {nullptr, nullptr, nullptr}},
    {u"WM/EncodedBy", {u"encoded_by", nullptr, nullptr}},
    {u"WM/Genre", {u"genre", nullptr, nullptr}},
    {u"WM/OriginalArtist", {nullptr, nullptr, nullptr}},
    {u"WM/Year", {u"date", u"year", nullptr}},
    {u"WM/TrackNumber", {u"track", nullptr, nullptr}},
};

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameName(const std::u16string& a, const char16_t* b) {
  if (!b) return false;
  const std::u16string bs(b);
  return a.size() == bs.size() && std::equal(a.begin(), a.end(), bs.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

bool Names(const std::u16string& name, int field) {
  const FieldNames& n = kNames[field];
  if (SameName(name, n.canonical)) return true;
  for (const char16_t* a : n.aliases)
    if (SameName(name, a)) return true;
  return false;
}

std::u16string* ContentField(AsfContentDescription& c, int field) {
  switch (field) {
    case kWmaTagCopyright: return &c.copyright;
    case kWmaTagTitle: return &c.title;
    case kWmaTagArtist: return &c.author;
    case kWmaTagComments: return &c.description;
    default: return nullptr;
  }
}

// A number as a descriptor of `type` (DWORD, QWORD, WORD); false when the
// text is no number in its range.
bool NumberValue(const std::u16string& text, std::uint16_t type, std::vector<std::uint8_t>* out) {
  std::uint64_t n = 0;
  // Nineteen digits reach at most 9999999999999999999, below 2^64, so n cannot wrap in the loop.
  if (text.empty() || text.size() > 19) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  const int bytes = type == kAsfQword ? 8 : type == kAsfWord ? 2 : 4;
  // The test for 8 bytes comes first because shifting a 64-bit value by 64 is undefined. As a
  // WORD, 70000 is refused (70000 >> 16 is 1), while 300 is stored as 2C 01.
  if (bytes < 8 && n >> (8 * bytes)) return false;
  out->clear();
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  return true;
}

}  // namespace

WmaTagTexts ReadWmaTags(AsfHeader& header) {
  WmaTagTexts tags;
  for (int field = 0; field < kWmaTagCount; ++field) {
    if (std::u16string* c = ContentField(header.content(), field); c && !c->empty()) {
      tags[field] = *c;
      continue;
    }
    // Reached also when the content description has the field but its text is empty.
    for (const AsfDescriptor& d : header.descriptors())
      if (Names(d.name, field) && !d.Text().empty()) {
        tags[field] = d.Text();
        break;
      }
  }
  return tags;
}

void WriteWmaTags(const WmaTagTexts& tags, AsfHeader* header) {
  auto& ds = header->descriptors();
  AsfContentDescription content = header->content();
  for (int field = 0; field < kWmaTagCount; ++field) {
    const std::u16string& text = tags[field];
    if (std::u16string* c = ContentField(content, field)) {
      *c = text;
      // Dropped even when the text is empty: ReadWmaTags falls back to descriptors then, and a
      // cleared title would come back from an old "Title" descriptor.
      std::erase_if(ds, [&](const AsfDescriptor& d) { return Names(d.name, field); });
      continue;
    }
    auto first = std::find_if(ds.begin(), ds.end(), [&](const AsfDescriptor& d) { return Names(d.name, field); });
    if (first == ds.end()) {
      if (!text.empty()) ds.push_back(AsfDescriptor::FromText(kNames[field].canonical, text));
      continue;
    }
    AsfDescriptor replaced = AsfDescriptor::FromText(kNames[field].canonical, text);
    // A number stored as a number stays one.
    if (first->type == kAsfDword || first->type == kAsfQword || first->type == kAsfWord) {
      std::vector<std::uint8_t> value;
      if (NumberValue(text, first->type, &value)) {
        replaced.type = first->type;
        replaced.value = std::move(value);
      }
    }
    // The index is taken before erase_if invalidates `first`. No match stands ahead of it, so it
    // still marks the place afterwards: with matches at 2 and 5, both go and the new one enters at
    // 2.
    const std::size_t at = static_cast<std::size_t>(first - ds.begin());
    std::erase_if(ds, [&](const AsfDescriptor& d) { return Names(d.name, field); });
    if (!text.empty()) ds.insert(ds.begin() + static_cast<std::ptrdiff_t>(std::min(at, ds.size())), std::move(replaced));
  }
  header->set_content(content);
}

}  // namespace velmora3::wma
