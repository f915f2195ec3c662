/*
 * Assembles APEv2 tags byte by byte, places them before or after filler audio, and checks what the
 * reader finds and what a rewrite leaves in the file. Items are joined first and then wrapped in a
 * header and footer, whose sizes and flags the tests can make disagree with the file. The write
 * tests compare whole files, so the audio, an ID3v1 block and items without a field of their own
 * must come through unchanged. The last test works on parsed tags in memory and looks at which
 * stored items a rebuild reuses.
 */
#include "information/apev2.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, the opposite of the AIFF chunk sizes.
void U32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The key ends with a zero byte but the value does not: its length comes only from the size field,
// which leaves out the 8 bytes of size and flags and the key.
Bytes Item(const std::string& key, const std::string& value, std::uint32_t flags = 0) {
  Bytes b;
  U32(b, static_cast<std::uint32_t>(value.size()));
  U32(b, flags);
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Header and footer share this layout of 32 bytes: 8 of signature, four numbers of 4 bytes each,
// and 8 reserved zeros. Other sums in these tests rely on the 32.
Bytes Block(std::uint32_t version, std::uint32_t size, std::uint32_t count, std::uint32_t flags) {
  Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  U32(b, version);
  U32(b, size);
  U32(b, count);
  U32(b, flags);
  b.resize(b.size() + 8, 0);
  return b;
}

// A tag around `items`; `count` replaces the item count when not 0.
Bytes Tag(const Bytes& items, std::uint32_t n_items, bool header, std::uint32_t version = 2000) {
  // The size covers the items and the footer but not the header. A reader that starts at the
  // footer therefore goes back `size` bytes from the end of the tag to reach the first item, and
  // 32 more to reach a header.
  const auto size = static_cast<std::uint32_t>(items.size() + 32);
  // Bit 31 says that the tag has a header and stands in both blocks. Bit 29 marks the block that
  // is the header itself, so the footer goes without it.
  const std::uint32_t has = header ? 1u << 31 : 0;
  Bytes out;
  if (header) out = Block(version, size, n_items, has | 1u << 29);
  out.insert(out.end(), items.begin(), items.end());
  Bytes footer = Block(version, size, n_items, has);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A tag at the start of a file as a few writers leave it: a header whose
// size counts a footer, then the items, and no footer.
Bytes LeadingTag(const Bytes& items, std::uint32_t n_items) {
  const auto size = static_cast<std::uint32_t>(items.size() + 32);
  return Cat({Block(2000, size, n_items, 1u << 31 | 1u << 29), items});
}

const Bytes kAudio(300, 0x55);

// The byte after "TAG" is the first of the title. It gives the block a mark of its own, which a
// later test changes to tell a new block from the old one.
Bytes Id3v1Block() {
  Bytes b(128, 0);
  b[0] = 'T', b[1] = 'A', b[2] = 'G', b[3] = 'x';
  return b;
}

TEST(Apev2, ReadsTheFormsOfTheTag) {
  const Bytes items = Cat({Item("TITLE", "Caf\xC3\xA9"), Item("Artist", std::string("A\0B", 3)),
                           Item("Year", "2007-01-02"), Item("Track", "4/9"),
                           Item("Cover Art (Front)", "jpg\0data", 2), Item("Comment", "note")});
  // In the case with a count of 1000 only six items exist, so the walk has to stop at the end of
  // the items and not trust the count. The sizes of 5000 reach far past files of 42 and 332 bytes,
  // and such a tag counts as absent.
  struct Case {
    const char* name;
    Bytes file;
    bool found;
  } const cases[] = {
      {"header and footer", Cat({kAudio, Tag(items, 6, true)}), true},
      {"footer only", Cat({kAudio, Tag(items, 6, false)}), true},
      {"before an ID3v1 block", Cat({kAudio, Tag(items, 6, true), Id3v1Block()}), true},
      {"count larger than the items", Cat({kAudio, Tag(items, 1000, true)}), true},
      {"no tag", kAudio, false},
      {"size past the file", Cat({Bytes(10, 0), Block(2000, 5000, 1, 0)}), false},
      {"a footer counting a header that is not there",
       [&] {
         // Only the 32 header bytes are overwritten. The footer still has bit 31 set, and that
         // contradiction is enough for the tag not to be found.
         Bytes file = Cat({kAudio, Tag(items, 6, true)});
         std::fill(file.begin() + static_cast<std::ptrdiff_t>(kAudio.size()),
                   file.begin() + static_cast<std::ptrdiff_t>(kAudio.size()) + 32, 'x');
         return file;
       }(),
       false},
      {"at the start, a header and no footer", Cat({LeadingTag(items, 6), kAudio}), true},
      {"at the start, a header and a footer", Cat({Tag(items, 6, true), kAudio}), true},
      {"at the start, a size past the file", Cat({Block(2000, 5000, 1, 1u << 31 | 1u << 29), kAudio}), false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("a.mpc");
    ASSERT_TRUE(test::WriteAll(path, c.file));
    AudioTags tags;
    // Starts as true so that the cases without a tag prove the reader sets it to false. A missing
    // tag is no failure: the call itself still returns true.
    bool found = true;
    ASSERT_TRUE(ReadApeTags(path, tags, &found));
    EXPECT_EQ(found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(tags.Title, u"Caf\u00e9");
    // An item may hold several values separated by zero bytes; they are joined with a slash. Year
    // and track below take only the leading number, so "2007-01-02" gives 2007 and "4/9" gives 4.
    EXPECT_EQ(tags.Artist, u"A/B");
    EXPECT_EQ(tags.Year, 2007);
    EXPECT_EQ(tags.Track, 4);
    EXPECT_EQ(tags.Comments, u"note");
  }
}

// Items that run past the tag end the walk there.
TEST(Apev2, CutItemsStayInBounds) {
  Bytes items = Cat({Item("Title", "T"), Item("Album", "Al")});
  // Counting back from the end: 2 bytes of value, 6 of key with its zero byte, 8 of size and
  // flags. That is the low byte of the size, which goes from 2 to 255 while two bytes of items
  // remain. The title before it must still be read.
  items[items.size() - 2 - 6 - 8] = 0xFF;  // the album's value size
  ApeTag tag;
  const Bytes t = Tag(items, 2, true);
  ASSERT_TRUE(ParseApeTag(t.data(), t.size(), tag));
  EXPECT_EQ(tag.tags.Title, u"T");
  EXPECT_EQ(tag.tags.Album, u"");
}

// The stored title or album is dropped when the record has a new value or an empty one, while the
// picture and the unknown text item are carried over byte for byte.
TEST(Apev2, WriteReplacesTheTagAndKeepsWhatItDoesNotHold) {
  const Bytes picture = Item("Cover Art (Front)", std::string("jpg\0\x01\x02", 6), 2);
  const Bytes private_text = Item("MUSICBRAINZ_TRACKID", "abc");
  struct Case {
    const char* name;
    Bytes file;
    Bytes kept;  // the other items of the new tag
    bool id3v1;
    Bytes before = {};  // in front of `file`, kept as it is
  } const cases[] = {
      {"no tag", kAudio, {}, false},
      {"no tag, an ID3v1 block", Cat({kAudio, Id3v1Block()}), {}, true},
      {"a tag", Cat({kAudio, Tag(Cat({Item("Title", "Old"), picture, private_text}), 3, false)}),
       Cat({picture, private_text}), false},
      {"a tag and an ID3v1 block", Cat({kAudio, Tag(Cat({picture, Item("Album", "Old")}), 2, true), Id3v1Block()}),
       picture, true},
      {"a tag at the start stays, the one at the end is written",
       Cat({kAudio, Tag(Item("Title", "Old"), 1, true)}), {}, false,
       LeadingTag(Cat({Item("Title", "Start"), picture}), 2)},
  };
  test::TempDir dir;
  AudioTags tags;
  tags.Title = u"New \u65e5";
  tags.Year = 2020;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("w.mpc");
    ASSERT_TRUE(test::WriteAll(path, Cat({c.before, c.file})));
    ASSERT_TRUE(WriteApeTags(path, tags));
    ApeTag kept;
    kept.other_items = c.kept;
    // The count is worked out from the lengths: the picture item has 32 bytes and the private text
    // 31, so more than 32 means both were kept. A further case with other items would need this
    // line changed.
    kept.other_count = c.kept.empty() ? 0 : (c.kept.size() > picture.size() ? 2 : 1);
    // The new tag goes between the audio and the ID3v1 block, which has to stay the last 128 bytes
    // of the file to be recognised.
    const Bytes expected = Cat({c.before, kAudio, BuildApeTag(tags, kept), c.id3v1 ? Id3v1Block() : Bytes{}});
    EXPECT_EQ(test::ReadAll(path), expected);
    AudioTags read;
    bool found = false;
    ASSERT_TRUE(ReadApeTags(path, read, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(read.Title, tags.Title);
    EXPECT_EQ(read.Album, u"");
    EXPECT_EQ(read.Year, 2020);
  }
  // A new ID3v1 block replaces one that is there, and none is added.
  const std::string path = dir.File("v1.mpc");
  Bytes other = Id3v1Block();
  other[3] = 'y';
  ASSERT_TRUE(test::WriteAll(path, Cat({kAudio, Id3v1Block()})));
  ASSERT_TRUE(WriteApeTags(path, tags, other));
  EXPECT_EQ(test::ReadAll(path), Cat({kAudio, BuildApeTag(tags, ApeTag{}), other}));
  ASSERT_TRUE(test::WriteAll(path, kAudio));
  ASSERT_TRUE(WriteApeTags(path, tags, other));
  EXPECT_EQ(test::ReadAll(path), Cat({kAudio, BuildApeTag(tags, ApeTag{})}));
  EXPECT_FALSE(WriteApeTags(dir.File("missing.mpc"), tags));
}

// A rewrite keeps the stored items of the fields it leaves as they were
// ("01/02", a full date under ffmpeg's "Date"), in the record's order of
// fields, and writes the changed ones anew under the record's own key.
TEST(ApeTag, UnchangedFieldsKeepTheirItems) {
  // The stored order is title, track, date, while the rebuilt tag has the date before the track.
  // Even the case that changes nothing therefore shows the reordering.
  const Bytes track = Item("Track", "01/02"), date = Item("date", "2019-03-01"), title = Item("Title", "Old");
  const Bytes stored = Tag(Cat({title, track, date}), 3, true);
  ApeTag tag;
  ASSERT_TRUE(ParseApeTag(stored.data(), stored.size(), tag));
  EXPECT_EQ(tag.tags.Year, 2019);
  EXPECT_EQ(tag.tags.Track, 1);
  const struct {
    const char* name;
    void (*change)(AudioTags*);
    Bytes items;
  } kCases[] = {
      {"nothing", [](AudioTags*) {}, Cat({title, date, track})},
      {"the title", [](AudioTags* t) { t->Title = u"New"; }, Cat({Item("Title", "New"), date, track})},
      {"the track", [](AudioTags* t) { t->Track = 5; }, Cat({title, date, Item("Track", "5")})},
      {"the year", [](AudioTags* t) { t->Year = 1999; }, Cat({title, Item("Year", "1999"), track})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The changed copy is compared with the values in `tag`, which also holds the stored items. A
    // field that still has its parsed value, such as track 1 from "01/02", gets its old item back
    // with the leading zero and the total.
    AudioTags tags = tag.tags;
    c.change(&tags);
    ApeTag again;
    const Bytes built = BuildApeTag(tags, tag);
    ASSERT_TRUE(ParseApeTag(built.data(), built.size(), again));
    // Cuts off the 32-byte header and the 32-byte footer, leaving the items alone.
    EXPECT_EQ(Bytes(built.begin() + 32, built.end() - 32), c.items);
  }
}

}  // namespace
}  // namespace velmora3
