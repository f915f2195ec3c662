/*
 * Tests the reading, building and writing of tag and marker chunks in WAV and AVI files. Small
 * builders assemble RIFF images byte by byte, so a test can give a chunk a false size as easily as
 * a right one. The fixture stores such an image in a temporary directory, and ReadRiffInfo turns
 * it into tags and a marker list. The write tests send the file through WriteRiffInfo, then check
 * the values read back and the raw bytes, often against BuildRiffInfoChunks. Input and expected
 * bytes come from the same builders, so a change to one of those shifts both sides of a
 * comparison.
 */
#include "information/riff_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "support/byte_writer.h"
#include "tests/support/test_support.h"

namespace velmora3 {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// Copies exactly the string's characters and adds no terminator. A NUL inside the text survives
// only when the caller passes an s-literal: a plain literal is cut at its first NUL on its way
// into std::string.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One top-level chunk for RiffForm. A nonzero `declared` replaces the size field alone, which is
// how tests make chunks that claim more than they hold.
struct Chunk {
  std::string id;
  Bytes payload;
  std::uint32_t declared = 0;  // 0: the payload's size
};

// A RIFF file of form type `form` holding the chunks in order (odd payloads
// padded), its size covering them all.
Bytes RiffForm(const std::vector<Chunk>& chunks, const std::string& form) {
  Bytes out;
  ByteWriter w(&out);
  w.Text("RIFF");
  // Placeholder for the RIFF size, patched once all chunks are written and the total is known.
  w.U32le(0);
  w.Text(form);
  for (const Chunk& c : chunks) {
    w.Text(c.id);
    // Zero means "use the real size", so a chunk cannot be made to claim zero bytes while carrying
    // some. The payload and its pad byte follow the real size whatever is declared.
    w.U32le(c.declared ? c.declared : static_cast<std::uint32_t>(c.payload.size()));
    w.Bytes(c.payload.data(), c.payload.size());
    if (c.payload.size() & 1) w.U8(0);
  }
  // The size at offset 4 leaves out the identifier and the size field itself, hence the 8. A form
  // with no chunks has 12 bytes and stores 4.
  w.PatchU32le(4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

// One sub-chunk: identifier, size, payload, pad byte.
Bytes Sub(const std::string& id, const Bytes& payload, std::uint32_t declared = 0) {
  Bytes out;
  ByteWriter w(&out);
  w.Text(id);
  // As in RiffForm, a nonzero `declared` changes the size field only: a 4-byte payload declared as
  // 5000 still takes 12 bytes in the result.
  w.U32le(declared ? declared : static_cast<std::uint32_t>(payload.size()));
  w.Bytes(payload.data(), payload.size());
  if (payload.size() & 1) w.U8(0);
  return out;
}

// Joins the parts with nothing between them. Alignment is kept because Sub has already padded each
// odd payload.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Chunk List(const std::string& type, const Bytes& items) {
  // The list type is the first four payload bytes, so the LIST size counts it: an INFO list
  // without items has size 4.
  return {"LIST", Cat({Str(type), items})};
}

// A "cue " payload with (identifier, position) points; `count` overrides the
// stored count.
Bytes Cue(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points,
          std::int64_t count = -1) {
  Bytes out;
  ByteWriter w(&out);
  // The parameter is 64 bits wide so that -1 can mean "count the points" while 0xFFFFFFFF still
  // passes as a positive, false count.
  w.U32le(count < 0 ? static_cast<std::uint32_t>(points.size()) : static_cast<std::uint32_t>(count));
  for (auto [id, pos] : points) {
    // Each point takes 24 bytes and carries its position twice, in the second and the last field,
    // so a payload of two points is 4 + 48 = 52 bytes.
    w.U32le(id);
    w.U32le(pos);
    w.Text("data");
    w.U32le(0);
    w.U32le(0);
    w.U32le(pos);
  }
  return out;
}

// Payload of a labl or note sub-chunk: the cue point identifier, then the text. With `terminated`
// false the text ends where the chunk ends, which a reader has to cope with.
Bytes IdText(std::uint32_t id, const std::string& text, bool terminated = true) {
  Bytes out;
  ByteWriter w(&out);
  w.U32le(id);
  w.Text(text);
  if (terminated) w.U8(0);
  return out;
}

// A 16-bit mono PCM format at 8000 samples a second; the byte rate follows as 8000 * 2 = 16000.
Chunk Fmt() {
  Bytes out;
  ByteWriter w(&out);
  w.U16le(1);
  w.U16le(1);
  w.U32le(8000);
  w.U32le(16000);
  w.U16le(2);
  w.U16le(16);
  return {"fmt ", out};
}

Chunk Data(std::size_t bytes = 64) {
  Bytes audio(bytes);
  // The step of 7 is odd, so no value repeats within 256 bytes, and lost, shifted or overwritten
  // audio shows up in a comparison. An odd `bytes` gives a chunk that needs a pad byte.
  for (std::size_t i = 0; i < bytes; ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return {"data", audio};
}

Bytes Wave(std::vector<Chunk> chunks) { return RiffForm(chunks, "WAVE"); }

// Result of one ReadRiffInfo call: `ok` is its return value, and the other two are its outputs,
// which start out as default objects.
struct Read {
  bool ok = false;
  AudioTags tags;
  CCueList markers;
};

// googletest builds a new fixture for each test, so each one gets its own `dir_` and files do not
// carry over from test to test.
class RiffInfoTest : public ::testing::Test {
 protected:
  // Calls that leave out `name` share one path within a test. The loops over cases depend on this
  // replacing the previous case's file.
  std::string Store(const Bytes& bytes, const std::string& name = "f.wav") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(test::WriteAll(path, bytes));
    return path;
  }
  Read ReadBack(const std::string& path, RiffInfoKind kind = RiffInfoKind::kWave) {
    Read r;
    r.ok = ReadRiffInfo(path, kind, &r.tags, &r.markers);
    return r;
  }
  Read ReadBytes(const Bytes& bytes) { return ReadBack(Store(bytes)); }

  test::TempDir dir_;
};

// Shows an absent label as "<absent>", so it cannot be mistaken for a present but empty one.
// Characters are narrowed one by one, which is exact for the ASCII labels used here.
std::vector<std::string> Labels(const CCueList& list) {
  std::vector<std::string> out;
  for (const MarkerEntry& m : list.markers())
    out.push_back(m.label ? std::string(m.label->begin(), m.label->end()) : "<absent>");
  return out;
}

std::vector<std::uint32_t> Positions(const CCueList& list) {
  std::vector<std::uint32_t> out;
  for (const MarkerEntry& m : list.markers()) out.push_back(m.position);
  return out;
}

TEST_F(RiffInfoTest, InfoItemsMapToTheirFieldsAndTitleComesFromDisp) {
  // "Art\0x" must stop at its NUL, and the items after the 3-byte "odd" are found only if its pad
  // byte is skipped. IKEY maps to no field. The DISP payload starts with a 4-byte little-endian 1,
  // the clipboard format for plain text, and the title follows it. Because DISP is there, INAM
  // gives the album.
  Read r = ReadBytes(Wave({Fmt(), Data(),
                           List("INFO", Cat({Sub("INAM", Str("Album name")), Sub("IART", Str("Art\0x"s)),
                                             Sub("IKEY", Str("skipped")), Sub("ICMT", Str("odd")),
                                             Sub("ICOP", Str("(c)")), Sub("IGNR", Str("Rock")),
                                             Sub("ISFT", Str("enc")), Sub("ICMS", Str("Comp")),
                                             Sub("IURL", Str("http://x")), Sub("IOAR", Str("Orig")),
                                             Sub("ICRD", Str("2024-05-01")), Sub("ITRK", Str(" +7/12"))})),
                           {"DISP", Cat({Bytes{1, 0, 0, 0}, Str("The title"), Bytes{0}})}}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tags.Album, u"Album name");
  EXPECT_EQ(r.tags.Title, u"The title");
  EXPECT_EQ(r.tags.Artist, u"Art");
  EXPECT_EQ(r.tags.Comments, u"odd");
  EXPECT_EQ(r.tags.Copyright, u"(c)");
  EXPECT_EQ(r.tags.Genre, u"Rock");
  EXPECT_EQ(r.tags.EncodedBy, u"enc");
  EXPECT_EQ(r.tags.Composer, u"Comp");
  EXPECT_EQ(r.tags.URL, u"http://x");
  EXPECT_EQ(r.tags.OriginalArtist, u"Orig");
  EXPECT_EQ(r.tags.Year, 2024);
  EXPECT_EQ(r.tags.Track, 7);
  EXPECT_EQ(r.markers.count(), 0);
}

// INAM is the title as other tools read it, except beside a DISP chunk, where
// files of the older layout kept the album in it.
TEST_F(RiffInfoTest, TitleAndAlbumFromDispInamAndIprd) {
  // Added after the INFO list below, so whether INAM is the title or the album cannot be settled
  // at the moment the item is met.
  const Chunk disp{"DISP", Cat({Bytes{1, 0, 0, 0}, Str("Disp"), Bytes{0}})};
  struct Case {
    const char* name;
    bool disp;
    const char* inam;  // nullptr: no item
    const char* iprd;
    std::u16string title, album;
  } const cases[] = {
      {"INAM alone, as ffmpeg writes", false, "Name", nullptr, u"Name", u""},
      {"INAM and IPRD", false, "Name", "Product", u"Name", u"Product"},
      {"DISP and INAM, the older layout", true, "Name", nullptr, u"Disp", u"Name"},
      {"DISP, INAM and IPRD, as written now", true, "Disp", "Product", u"Disp", u"Product"},
      {"DISP alone", true, nullptr, nullptr, u"Disp", u""},
      {"IPRD alone", false, nullptr, "Product", u"", u"Product"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes items = Sub("IPRT", Str("6\0"s));  // the track as ffmpeg writes it
    if (c.inam) items = Cat({items, Sub("INAM", Str(std::string(c.inam) + '\0'))});
    if (c.iprd) items = Cat({items, Sub("IPRD", Str(std::string(c.iprd) + '\0'))});
    std::vector<Chunk> chunks = {Fmt(), Data(), List("INFO", items)};
    if (c.disp) chunks.push_back(disp);
    Read r = ReadBytes(Wave(chunks));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.tags.Title, c.title);
    EXPECT_EQ(r.tags.Album, c.album);
    EXPECT_EQ(r.tags.Track, 6);
  }
  // What is written reads back the same way.
  AudioTags tags;
  tags.Title = u"T";
  tags.Album = u"A";
  // A WAV with no tags at all, so the title and album read back can come only from what the writer
  // put there.
  std::string path = Store(Wave({Fmt(), Data()}), "w.wav");
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, CCueList{}));
  Read r = ReadBack(path);
  EXPECT_EQ(r.tags.Title, u"T");
  EXPECT_EQ(r.tags.Album, u"A");
}

TEST_F(RiffInfoTest, NumbersReadAsSignedDecimals) {
  // Leading spaces and a sign are accepted and reading stops at the first other character, so "
  // -12x" gives -12. Text without digits gives 0, and values beyond 32 bits stop at the nearest
  // limit. The lowest value is spelled as a subtraction because 2147483648 does not fit an int
  // literal.
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"1999", 1999}, {"  -12x", -12}, {"abc", 0}, {"", 0},
               {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Read r = ReadBytes(Wave({Data(), List("INFO", Sub("ICRD", Cat({Str(c.text), Bytes{0}})))}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.tags.Year, c.value);
  }
}

TEST_F(RiffInfoTest, AnsiTextsBecomeUnicode) {
  // 0xE9 is the same letter in Latin-1, but 0x80 is a control code there and the euro sign in
  // Windows-1252, so this byte tells the two apart.
  Read r = ReadBytes(Wave({Data(), List("INFO", Sub("IART", Bytes{'B', 0xE9, 'a', 0x80, 0}))}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tags.Artist, u"B\u00e9a\u20ac");  // Windows-1252
}

TEST_F(RiffInfoTest, CuePointsWithLabelsAreSortedByPosition) {
  // The identifiers run against the positions: point 2 lies first, at 100. Its label "one" and its
  // note must therefore move with it to index 0 rather than stay at index 1, where it was stored.
  Read r = ReadBytes(Wave({Fmt(), Data(), {"cue ", Cue({{1, 300}, {2, 100}, {3, 200}})},
                           List("adtl", Cat({Sub("labl", IdText(1, "three")), Sub("labl", IdText(2, "one")),
                                             Sub("labl", IdText(3, "two")), Sub("note", IdText(2, "n1"))}))}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Positions(r.markers), (std::vector<std::uint32_t>{100, 200, 300}));
  EXPECT_EQ(Labels(r.markers), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(r.markers.markers()[0].note, u"n1");
  EXPECT_FALSE(r.markers.markers()[1].note.has_value());
  EXPECT_FALSE(r.markers.markers()[0].text.has_value());
}

// Other writers number their cue points freely; labels follow the identifier
// they name. Identifiers that name no cue point count as 1-based numbers.
TEST_F(RiffInfoTest, LabelsFollowTheirCuePointIdentifier) {
  // In "unknown ids clamp", 0 and 99 name no point; taken as numbers they clamp to 1 and 2, the
  // first and last point. In "duplicate ids", label 5 goes to the first point with that
  // identifier, and 2, which names none, counts as the second point.
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> points;
    std::vector<std::uint32_t> label_ids;
    std::vector<std::string> labels;
  } cases[] = {
      {"ids from 0", {{0, 10}, {1, 20}, {2, 30}}, {0, 1, 2}, {"L0", "L1", "L2"}},
      {"ids from 10", {{10, 10}, {20, 20}, {30, 30}}, {30, 10, 20}, {"L10", "L20", "L30"}},
      {"unknown ids clamp", {{1, 10}, {2, 20}}, {0, 99}, {"L0", "L99"}},
      {"duplicate ids", {{5, 10}, {5, 20}}, {5, 2}, {"L5", "L2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes labels;
    for (std::uint32_t id : c.label_ids) {
      std::string label = std::to_string(id);
      label.insert(0, 1, 'L');
      Bytes one = Sub("labl", IdText(id, label));
      labels.insert(labels.end(), one.begin(), one.end());
    }
    Read r = ReadBytes(Wave({Data(), {"cue ", Cue(c.points)}, List("adtl", labels)}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Labels(r.markers), c.labels);
  }
}

TEST_F(RiffInfoTest, MalformedMarkerChunksStayInBounds) {
  // A count far above what the chunk holds, a label without terminator, a
  // note too short for its identifier, an adtl list before any cue point.
  Read r = ReadBytes(Wave({List("adtl", Sub("labl", IdText(1, "early"))), Data(),
                           {"cue ", Cue({{1, 5}, {2, 6}}, 0xFFFFFFFF)},
                           List("adtl", Cat({Sub("labl", IdText(1, "unterminated", false)),
                                             Sub("note", Bytes{1, 0}), Sub("ltxt", Bytes(10, 0))}))}));
  ASSERT_TRUE(r.ok);
  // Two points take 52 bytes of payload, so two are read although the count says 4294967295.
  EXPECT_EQ(Positions(r.markers), (std::vector<std::uint32_t>{5, 6}));
  // The label "early" is not kept for the cue points that come later, and the unterminated text
  // ends with its chunk. The second point has no label of its own and stays without one.
  EXPECT_EQ(Labels(r.markers), (std::vector<std::string>{"unterminated", "<absent>"}));
  EXPECT_FALSE(r.markers.markers()[0].note.has_value());
}

TEST_F(RiffInfoTest, LtxtGivesLengthCodesAndText) {
  // Builds an ltxt payload without terminator: 20 bytes of fixed fields, then the text. The caller
  // appends the NUL where there is one.
  auto ltxt = [](std::uint32_t id, bool reserved, const std::string& text) {
    Bytes out;
    ByteWriter w(&out);
    w.U32le(id);
    w.U32le(441);
    w.Text("rgn ");
    w.U16le(1);  // country
    w.U16le(9);  // language
    w.U16le(2);  // dialect
    w.U16le(1252);
    // These four bytes move the text from offset 20 to offset 24. Both forms occur in the list
    // below, and the reader has to find the text in each.
    if (reserved) w.Zeros(4);
    w.Text(text);
    return out;
  };
  Read r = ReadBytes(Wave({Data(), {"cue ", Cue({{1, 10}, {2, 20}, {3, 30}})},
                           List("adtl", Cat({Sub("ltxt", Cat({ltxt(1, true, "ours"), Bytes{0}})),
                                             Sub("ltxt", Cat({ltxt(2, false, "standard"), Bytes{0}})),
                                             Sub("ltxt", ltxt(3, true, ""))}))}));
  ASSERT_TRUE(r.ok);
  const auto& m = r.markers.markers();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].text, u"ours");
  EXPECT_EQ(m[1].text, u"standard");
  EXPECT_FALSE(m[2].text.has_value());  // 24 bytes: no text
  for (const MarkerEntry& e : m) {
    EXPECT_EQ(e.length, 441u);
    EXPECT_EQ(e.country, 1);
    EXPECT_EQ(e.language, 9);
    EXPECT_EQ(e.dialect, 2);
    EXPECT_EQ(e.code_page, 1252);
  }
}

TEST_F(RiffInfoTest, ChunksPastTheirParentEndTheWalk) {
  // An INFO item claiming more than its list: the items before it count.
  Read items = ReadBytes(Wave({Data(), List("INFO", Cat({Sub("IART", Str("kept")),
                                                          Sub("ICMT", Str("lost"), 5000)}))}));
  // A bad size inside a list does not fail the read: what was collected before it is still
  // returned.
  ASSERT_TRUE(items.ok);
  EXPECT_EQ(items.tags.Artist, u"kept");
  EXPECT_EQ(items.tags.Comments, u"");

  // A chunk claiming more than the file: it and everything after it are left.
  Bytes file = Wave({Data(), List("INFO", Sub("IART", Str("first"))), {"cue ", Cue({{1, 1}}), 0x7FFFFFF0},
                     List("INFO", Sub("IART", Str("after")))});
  // 0x7FFFFFF0 is so close to the signed 32-bit limit that adding the chunk's offset would
  // overflow an int32, so the bounds check has to hold for such sizes too. The chunk's real
  // payload is well formed, yet it is not used.
  Read chunks = ReadBytes(file);
  ASSERT_TRUE(chunks.ok);
  // "after" sits in a later INFO list, behind the oversized chunk, and must not replace this
  // value.
  EXPECT_EQ(chunks.tags.Artist, u"first");
  EXPECT_EQ(chunks.markers.count(), 0);
}

TEST_F(RiffInfoTest, NotTheExpectedRiffForm) {
  Bytes wave = Wave({Data(), List("INFO", Sub("IART", Str("a")))});
  Bytes avi = RiffForm({List("INFO", Sub("IART", Str("a")))}, "AVI ");
  const struct {
    const char* name;
    Bytes bytes;
    RiffInfoKind kind;
  } cases[] = {
      {"avi read as wave", avi, RiffInfoKind::kWave},
      {"wave read as avi", wave, RiffInfoKind::kAvi},
      {"not riff", Str("RIFX\x10\0\0\0WAVE"s), RiffInfoKind::kWave},
      {"empty", {}, RiffInfoKind::kWave},
      {"header only", Str("RIF"), RiffInfoKind::kWave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Store(c.bytes);
    Read r = ReadBack(path, c.kind);
    EXPECT_FALSE(r.ok);
    AudioTags tags;
    CCueList markers;
    // Gives the writer something to store, so an unchanged file afterwards shows a refusal and not
    // a write with nothing to do.
    markers.InsertMarker(1, 0, u"x", u"");
    EXPECT_FALSE(WriteRiffInfo(path, c.kind, tags, markers));
    // A refused write must leave the file byte for byte as it was, even when it is empty or
    // shorter than a RIFF header.
    EXPECT_EQ(test::ReadAll(path), c.bytes);
  }
  Read missing = ReadBack(dir_.File("missing.wav"));
  EXPECT_FALSE(missing.ok);
}

// Each field has its own value, so two swapped items fail the comparison. The accented letter
// takes the title through the code page in both directions, and the numbers are nonzero because a
// zero year is not written.
AudioTags SomeTags() {
  AudioTags t;
  t.Title = u"Title \u00e9";
  t.Artist = u"Artist";
  t.Album = u"Album";
  t.Comments = u"A comment";
  t.Copyright = u"(c) 2026";
  t.Genre = u"Jazz";
  t.EncodedBy = u"velmora";
  t.Composer = u"Composer";
  t.URL = u"https://example.org/";
  t.OriginalArtist = u"Orig";
  t.Year = 2026;
  t.Track = 4;
  return t;
}

// Inserted out of position order, with labels and notes that are filled, empty or absent. A round
// trip must sort the markers and keep "empty" apart from "absent". The arguments are position,
// length, label and note.
CCueList SomeMarkers() {
  CCueList m;
  m.InsertMarker(300, 10, u"third", u"");
  m.InsertMarker(100, 0, std::nullopt, u"note one");
  m.InsertMarker(200, 5, u"second", std::nullopt);
  m.set_text(u"region text");
  return m;
}

// Uses EXPECT throughout, so one run reports each field that differs.
void ExpectSameTags(const AudioTags& a, const AudioTags& b) {
  EXPECT_EQ(a.Title, b.Title);
  EXPECT_EQ(a.Artist, b.Artist);
  EXPECT_EQ(a.Album, b.Album);
  EXPECT_EQ(a.Comments, b.Comments);
  EXPECT_EQ(a.Copyright, b.Copyright);
  EXPECT_EQ(a.Genre, b.Genre);
  EXPECT_EQ(a.EncodedBy, b.EncodedBy);
  EXPECT_EQ(a.Composer, b.Composer);
  EXPECT_EQ(a.URL, b.URL);
  EXPECT_EQ(a.OriginalArtist, b.OriginalArtist);
  EXPECT_EQ(a.Year, b.Year);
  EXPECT_EQ(a.Track, b.Track);
}

// Compares the optionals themselves, so an absent text does not equal an empty one. The count
// check protects the indexing of `b`; being an ASSERT in a helper, it leaves this function only
// and the calling test goes on.
void ExpectSameMarkers(const CCueList& a, const CCueList& b) {
  ASSERT_EQ(a.count(), b.count());
  for (std::size_t i = 0; i < a.markers().size(); ++i) {
    SCOPED_TRACE(i);
    const MarkerEntry& x = a.markers()[i];
    const MarkerEntry& y = b.markers()[i];
    EXPECT_EQ(x.position, y.position);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.label, y.label);
    EXPECT_EQ(x.note, y.note);
    EXPECT_EQ(x.text, y.text);
  }
}

// The payload bytes of the data chunk, found by walking the file.
Bytes DataPayload(const Bytes& file) {
  // The walk starts after "RIFF", the size and the form type.
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::string id(file.begin() + at, file.begin() + at + 4);
    // The top byte is cast before the shift: as a promoted int, a value of 0x80 or more would be
    // shifted into the sign bit.
    std::uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                         static_cast<std::uint32_t>(file[at + 7]) << 24;
    // The stored size is used as it stands, so the data chunk must lie wholly inside the file.
    // Without a data chunk the result is empty.
    if (id == "data") return Bytes(file.begin() + at + 8, file.begin() + at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST_F(RiffInfoTest, WriteThenReadGivesTheSameTagsAndMarkers) {
  // An odd data size, so the new chunks have to start after the pad byte.
  Bytes original = Wave({Fmt(), Data(63)});
  std::string path = Store(original);
  AudioTags tags = SomeTags();
  CCueList markers = SomeMarkers();
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, markers));
  Read r = ReadBack(path);
  ASSERT_TRUE(r.ok);
  ExpectSameTags(r.tags, tags);
  ExpectSameMarkers(r.markers, markers);

  Bytes written = test::ReadAll(path);
  EXPECT_EQ(DataPayload(written), DataPayload(original));
  // The RIFF size covers the whole file, which ends in the new chunks.
  std::uint32_t riff = written[4] | written[5] << 8 | written[6] << 16 |
                       static_cast<std::uint32_t>(written[7]) << 24;
  EXPECT_EQ(riff + 8u, written.size());
  Bytes chunks = BuildRiffInfoChunks(tags, markers);
  ASSERT_GE(written.size(), chunks.size());
  // Compares the end of the file with a fresh build: the written set must be the last thing in it
  // and match BuildRiffInfoChunks exactly.
  EXPECT_TRUE(std::equal(chunks.begin(), chunks.end(), written.end() - chunks.size()));
}

TEST_F(RiffInfoTest, WrittenChunksFollowTheLayout) {
  AudioTags tags;
  tags.Artist = u"A\u00c4";  // Windows-1252 0xC4
  tags.Album = u"C";
  CCueList markers;
  markers.InsertMarker(7, 3, u"L", std::nullopt);
  // The cue point gets identifier 1, which ltxt and labl refer to. The ltxt payload is 4 + 4 + 4 +
  // 8 + 4 = 24 bytes plus a NUL for the empty text. The absent note writes no chunk, and neither
  // do the empty tag fields.
  Bytes expected = Cat({Sub("LIST", Cat({Str("INFO"), Sub("IART", Str("A\xc4\0"s)), Sub("IPRD", Str("C\0"s))})),
                        Sub("cue ", Cue({{1, 7}})),
                        Sub("LIST", Cat({Str("adtl"),
                                         Sub("ltxt", Cat({Bytes{1, 0, 0, 0, 3, 0, 0, 0}, Str("rgn "),
                                                          Bytes(8, 0), Bytes(4, 0), Bytes{0}})),
                                         Sub("labl", IdText(1, "L"))}))});
  EXPECT_EQ(BuildRiffInfoChunks(tags, markers), expected);

  // No title, no markers, no numbers: an INFO list and nothing else.
  EXPECT_EQ(BuildRiffInfoChunks(AudioTags{}, CCueList{}), Sub("LIST", Str("INFO")));
  // A track of -1 and a year of 0 count as "no number" and write no item.
  AudioTags numbers;
  numbers.Track = -1;
  numbers.Year = 0;
  EXPECT_EQ(BuildRiffInfoChunks(numbers, CCueList{}), Sub("LIST", Str("INFO")));
}

// The identifiers and payload sizes of the sub-chunks of the adtl list.
std::vector<std::string> AdtlItems(const Bytes& chunks) {
  std::vector<std::string> out;
  const std::string adtl = "adtl";
  // Finds the list by its type text, so that text must not occur earlier, as in a tag. The walk
  // then runs to the end of the buffer, not of the list, which works because adtl is the last
  // chunk built.
  auto at = std::search(chunks.begin(), chunks.end(), adtl.begin(), adtl.end());
  if (at == chunks.end()) return out;
  std::size_t p = static_cast<std::size_t>(at - chunks.begin()) + 4;
  while (p + 8 <= chunks.size()) {
    std::uint32_t size = chunks[p + 4] | chunks[p + 5] << 8 | chunks[p + 6] << 16 |
                         static_cast<std::uint32_t>(chunks[p + 7]) << 24;
    out.push_back(std::string(chunks.begin() + p, chunks.begin() + p + 4) + ":" + std::to_string(size));
    p += 8 + size + (size & 1);
  }
  return out;
}

TEST_F(RiffInfoTest, PresentStringsWriteChunksEvenWhenEmpty) {
  CCueList markers;
  markers.InsertMarker(5, 0, u"", u"");                  // present, empty: text too
  markers.InsertMarker(9, 0, std::nullopt, std::nullopt);  // no label, no note
  MarkerEntry bare;                                      // as read from a cue point
  bare.position = 12;
  markers.AppendMarker(bare);
  // Inserted markers carry an empty text, hence 24 + 1 = 25 bytes; the bare one has no text and
  // stays at 24. The note and label of the first marker take 4 + 1 = 5 bytes each. All three ltxt
  // chunks come before the note, and the note before the label.
  EXPECT_EQ(AdtlItems(BuildRiffInfoChunks(AudioTags{}, markers)),
            (std::vector<std::string>{"ltxt:25", "ltxt:25", "ltxt:24", "note:5", "labl:5"}));
}

TEST_F(RiffInfoTest, RewritingReplacesTheOldSetAndKeepsEverythingElse) {
  // An INFO list before the data (as other writers place it) with an item we
  // do not map, a chunk of another kind after the data, bytes after the RIFF
  // chunk.
  Bytes trailer = Str("TAG-after-the-riff");
  Bytes original = Wave({Fmt(), List("INFO", Cat({Sub("IART", Str("old")), Sub("IENG", Str("Engineer"))})),
                         {"cue ", Cue({{1, 50}})}, Data(33), {"smpl", Bytes(36, 9)}});
  // Appended after RiffForm has set the size, so these bytes lie outside the RIFF chunk.
  original.insert(original.end(), trailer.begin(), trailer.end());
  std::string path = Store(original);
  AudioTags tags = SomeTags();
  CCueList markers = SomeMarkers();
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, markers));
  Bytes once = test::ReadAll(path);
  // Writing the same set again must give the same file; an old set left in place would make it
  // grow with each write.
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, markers));
  Bytes twice = test::ReadAll(path);
  EXPECT_EQ(once, twice);

  Read r = ReadBack(path);
  ASSERT_TRUE(r.ok);
  ExpectSameTags(r.tags, tags);
  ExpectSameMarkers(r.markers, markers);
  EXPECT_EQ(DataPayload(twice), DataPayload(original));
  auto contains = [&twice](const Bytes& part) {
    return std::search(twice.begin(), twice.end(), part.begin(), part.end()) != twice.end();
  };
  // The old INFO list goes, but its unmapped item has to be carried over into the new one.
  EXPECT_TRUE(contains(Sub("IENG", Str("Engineer"))));
  EXPECT_TRUE(contains(Sub("smpl", Bytes(36, 9))));
  EXPECT_FALSE(contains(Str("old")));
  // The trailer still comes last, so the new chunks went in at the end of the RIFF chunk, ahead of
  // it.
  EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), twice.end() - trailer.size()));
}

// A field the host did not change keeps its chunk byte for byte: the date and
// track texts beyond their numbers, a title DISP chunk, text the code page
// would not give back; only the changed field is written anew.
TEST_F(RiffInfoTest, UnchangedFieldsKeepTheirStoredText) {
  const Bytes date = Sub("ICRD", Str("1997-06-20\0"s));
  const Bytes track = Sub("ITRK", Str("01/02\0"s));
  const Bytes genre = Sub("IGNR", Str("Rock\x81\0"s));  // 0x81: no character in Windows-1252
  const Bytes engineer = Sub("IENG", Str("Engineer"));
  const Bytes disp_text = Cat({Bytes{1, 0, 0, 0}, Str("Title\0"s)});
  const Bytes disp = Sub("DISP", disp_text);
  std::string path = Store(Wave({Fmt(), Data(33), {"DISP", disp_text},
                                 List("INFO", Cat({Sub("IART", Str("old\0"s)), date, genre, engineer, track}))}));
  // The fields hold less than the stored texts: "1997-06-20" reads as 1997 and "01/02" as 1.
  // Writing them anew from the numbers would lose the day and the track total.
  Read before = ReadBack(path);
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.tags.Year, 1997);
  EXPECT_EQ(before.tags.Track, 1);
  EXPECT_EQ(before.tags.Title, u"Title");
  // WriteRiffInfo is not given the earlier tags, so it can tell a changed field only by comparing
  // with what the file itself holds. Starting from the values just read leaves the artist as the
  // one difference.
  AudioTags tags = before.tags;
  tags.Artist = u"new";
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, before.markers));
  const Bytes after = test::ReadAll(path);
  auto contains = [&after](const Bytes& part) {
    return std::search(after.begin(), after.end(), part.begin(), part.end()) != after.end();
  };
  for (const Bytes* kept : {&date, &track, &genre, &engineer, &disp}) EXPECT_TRUE(contains(*kept));
  EXPECT_TRUE(contains(Sub("IART", Str("new\0"s))));
  EXPECT_FALSE(contains(Str("old")));
  Read r = ReadBack(path);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tags.Artist, u"new");
  EXPECT_EQ(r.tags.Genre, before.tags.Genre);
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, before.markers));
  EXPECT_EQ(test::ReadAll(path), after);  // nothing changed the second time

  // A changed number is written as the number.
  tags.Year = 2001;
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, before.markers));
  const Bytes later = test::ReadAll(path);
  const Bytes year = Sub("ICRD", Str("2001\0"s));
  EXPECT_NE(std::search(later.begin(), later.end(), year.begin(), year.end()), later.end());
  // Once the year differs, the whole old date text has to go, month and day included.
  EXPECT_EQ(std::search(later.begin(), later.end(), date.begin(), date.end()), later.end());
}

// In the older layout (the title in DISP, the album in INAM) a new title
// takes INAM, and the album the host did not change moves to IPRD whole.
TEST_F(RiffInfoTest, NewTitleOverTheOlderLayoutKeepsTheAlbum) {
  const Bytes disp_text = Cat({Bytes{1, 0, 0, 0}, Str("Title\0"s)});
  std::string path = Store(Wave({Fmt(), Data(33), {"DISP", disp_text},
                                 List("INFO", Cat({Sub("INAM", Str("Album\0"s)), Sub("IPRT", Str("03/10\0"s))}))}));
  Read before = ReadBack(path);
  ASSERT_TRUE(before.ok);
  ASSERT_EQ(before.tags.Album, u"Album");
  ASSERT_EQ(before.tags.Track, 3);
  AudioTags tags = before.tags;
  tags.Title = u"New";
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, tags, before.markers));
  Read r = ReadBack(path);
  ASSERT_TRUE(r.ok);
  // Title and album are checked together because they depend on each other: beside a DISP chunk
  // and without IPRD, INAM reads as the album, so a new title put there alone could come back as
  // "New" in the wrong field.
  EXPECT_EQ(r.tags.Title, u"New");
  EXPECT_EQ(r.tags.Album, u"Album");
  EXPECT_EQ(r.tags.Track, 3);
  const Bytes after = test::ReadAll(path);
  const Bytes part = Sub("IPRT", Str("03/10\0"s));  // ffmpeg's track text, as it was
  EXPECT_NE(std::search(after.begin(), after.end(), part.begin(), part.end()), after.end());
}

TEST_F(RiffInfoTest, WaveWithoutUsableDataIsLeftAlone) {
  // The second case declares 1000 data bytes and holds 16. The reader gets by with sizes like
  // this, but the writer refuses, since it cannot tell where the audio ends.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"no data chunk", Wave({Fmt(), List("INFO", Sub("IART", Str("a")))})},
      {"data past the file", Wave({Fmt(), {"data", Bytes(16, 1), 1000}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Store(c.bytes);
    EXPECT_FALSE(WriteRiffInfo(path, RiffInfoKind::kWave, SomeTags(), SomeMarkers()));
    EXPECT_EQ(test::ReadAll(path), c.bytes);
  }
}

TEST_F(RiffInfoTest, AFileHeldAgainstWritersIsNotReplaced) {
  Bytes original = Wave({Fmt(), Data()});
  std::string path = Store(original);
  {
    // Lives in an inner scope so that its destructor closes the file before the last write. Other
    // readers are still let in, which the ReadAll below needs.
    platform::File held;
    ASSERT_TRUE(held.Open(path, platform::kAccessRead, platform::kShareDenyWrite));
    EXPECT_FALSE(WriteRiffInfo(path, RiffInfoKind::kWave, SomeTags(), SomeMarkers()));
    EXPECT_EQ(test::ReadAll(path), original);
  }
  // The same call succeeds once the file is released, so the hold was what made it fail.
  EXPECT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, SomeTags(), SomeMarkers()));
}

TEST_F(RiffInfoTest, AnOddDataChunkWithoutItsPadByteGetsOne) {
  Bytes original = Wave({Fmt(), Data(63)});
  original.pop_back();  // the pad byte
  // Takes the missing pad byte out of the RIFF size as well. The file shrinks from 108 to 107
  // bytes and the stored size from 100 to 99, so lowering the first byte is enough and nothing has
  // to be borrowed.
  original[4] = static_cast<std::uint8_t>(original[4] - 1);
  std::string path = Store(original);
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, SomeTags(), CCueList{}));
  Bytes written = test::ReadAll(path);
  EXPECT_EQ(DataPayload(written), DataPayload(original));
  const std::size_t data_end = original.size();
  // The pad byte goes at offset 107. Without it the new chunks would start there, and a reader
  // that skips the pad of an odd chunk would begin one byte too late.
  EXPECT_EQ(written[data_end], 0);
  Bytes chunks = BuildRiffInfoChunks(SomeTags(), CCueList{});
  EXPECT_EQ(written.size(), data_end + 1 + chunks.size());
  Read r = ReadBack(path);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tags.Album, u"Album");
}

TEST_F(RiffInfoTest, BrokenTailAfterTheDataIsReplaced) {
  Bytes original = Wave({Fmt(), Data(20)});
  // The four letters after "LIST" are read as a size, 0x6B6E756A, over 1.8 billion and far past
  // the end of the file.
  Bytes junk = Str("LISTjunk-with-a-bad-size");
  original.insert(original.end(), junk.begin(), junk.end());
  // Sets only the lowest size byte, which is enough because the value is 88 - 8 = 80 and the
  // higher bytes are already zero.
  original[4] = static_cast<std::uint8_t>(original.size() - 8);  // junk inside the RIFF
  std::string path = Store(original);
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, SomeTags(), CCueList{}));
  Read r = ReadBack(path);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tags.Artist, u"Artist");
  EXPECT_EQ(DataPayload(test::ReadAll(path)), DataPayload(original));
}

// An AVI file with a header list, an INFO list and a cue chunk before its
// stream data, and an index after it.
Bytes Avi(const Bytes& movi_payload) {
  return RiffForm({List("hdrl", Sub("avih", Bytes(56, 0))), List("INFO", Sub("ISFT", Str("muxer"))),
                         {"cue ", Cue({{1, 77}})}, List("movi", movi_payload), {"idx1", Bytes(16, 3)}},
                        "AVI ");
}

// Before the stream data the old INFO list and cue chunk (62 bytes in all) are
// rewritten in place: a copy of the new INFO list where it fits, JUNK for the
// rest. The whole new set ends the RIFF chunk.
TEST_F(RiffInfoTest, AviGetsOneSetAtTheEndAndKeepsItsStreamDataInPlace) {
  AudioTags small;
  small.Artist = u"A";
  const struct {
    const char* name;
    AudioTags tags;
    // The exact 62 bytes expected where the old INFO list (26) and cue chunk (36) stood. JUNK
    // alone is 8 + 54; with the copied list it is 22 + 8 + 32.
    Bytes room;
  } cases[] = {
      {"INFO too big for the room", SomeTags(), Sub("JUNK", Bytes(54, 0))},
      {"INFO copied into the room", small,
       Cat({Sub("LIST", Cat({Str("INFO"), Sub("IART", Str("A\0"s))})), Sub("JUNK", Bytes(32, 0))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes original = Avi(Sub("01wb", Bytes(21, 5)));
    const std::size_t room_at = 12 + 8 + 4 + 8 + 56;  // after the hdrl list
    const std::size_t room_end = room_at + 62;
    std::string path = Store(original, "f.avi");
    CCueList markers = SomeMarkers();
    ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kAvi, c.tags, markers));
    Bytes once = test::ReadAll(path);
    Bytes chunks = BuildRiffInfoChunks(c.tags, markers);
    // The file grows by the appended set alone, since the space before the stream data is reused
    // and not resized.
    ASSERT_EQ(once.size(), original.size() + chunks.size());
    // Starts at offset 8 because the RIFF size before it changes with the appended chunks.
    EXPECT_TRUE(std::equal(original.begin() + 8, original.begin() + room_at, once.begin() + 8));
    EXPECT_EQ(Bytes(once.begin() + room_at, once.begin() + room_end), c.room);
    // The stream data and index must stay at their offsets, as an AVI index finds stream chunks by
    // position.
    EXPECT_TRUE(std::equal(original.begin() + room_end, original.end(), once.begin() + room_end));
    EXPECT_TRUE(std::equal(chunks.begin(), chunks.end(), once.end() - chunks.size()));

    // A second write gives the same file; reading does not double the markers.
    ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kAvi, c.tags, markers));
    EXPECT_EQ(test::ReadAll(path), once);
    // In the second case the file now holds two INFO lists, the copy before the stream data and
    // the one at the end, and they must still read as one set of tags.
    Read r = ReadBack(path, RiffInfoKind::kAvi);
    ASSERT_TRUE(r.ok);
    ExpectSameTags(r.tags, c.tags);
    ExpectSameMarkers(r.markers, markers);
  }
}

TEST_F(RiffInfoTest, AviWithMoreAfterItsRiffChunkIsLeftAlone) {
  Bytes original = Avi(Sub("01wb", Bytes(8, 5)));
  // A second RIFF chunk with stream data of its own. Adding the set to the end of the first chunk
  // would move that data, so the write is refused, whereas plain bytes after a WAV's RIFF chunk
  // are carried along.
  Bytes extension = RiffForm({List("movi", Sub("01wb", Bytes(8, 6)))}, "AVIX");
  original.insert(original.end(), extension.begin(), extension.end());
  std::string path = Store(original, "f.avi");
  EXPECT_FALSE(WriteRiffInfo(path, RiffInfoKind::kAvi, SomeTags(), SomeMarkers()));
  EXPECT_EQ(test::ReadAll(path), original);
}

}  // namespace
}  // namespace velmora3
