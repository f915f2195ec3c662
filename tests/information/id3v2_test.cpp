/*
 * Checks reading, building and rewriting of ID3v2 tags in versions 2.2, 2.3 and 2.4. Small
 * builders assemble frames and tags byte by byte, so the parser meets input that BuildId3v2 did
 * not make. The first tests work in memory through Parse; the later ones write files and compare
 * them whole, because a rewrite must replace the tags in front, carry over the frames that
 * Id3v2Tag has no text for, and leave the audio alone. The last test also lets mutagen and ffprobe
 * read the result.
 */
#include "information/id3v2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(const std::string& id, const std::string& body, std::uint8_t format_flags = 0) {
  Bytes f(id.begin(), id.end());
  auto n = static_cast<std::uint32_t>(body.size());
  // A 2.3 frame stores its size as a plain big-endian number that counts the body only, not the
  // ten header bytes.
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(n >> s));
  f.push_back(0);
  f.push_back(format_flags);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// A 2.4 frame: the size in four 7-bit groups.
Bytes Frame4(const std::string& id, const std::string& body, std::uint8_t format_flags = 0) {
  Bytes f(id.begin(), id.end());
  auto n = static_cast<std::uint32_t>(body.size());
  // Each byte carries seven bits: a body of 300 bytes is written as 0, 0, 2, 44, since 2 * 128 +
  // 44 is 300. Read as a plain number the same bytes would give 556.
  for (int s = 21; s >= 0; s -= 7) f.push_back(static_cast<std::uint8_t>((n >> s) & 0x7F));
  f.push_back(0);
  f.push_back(format_flags);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// A 2.2 frame: three-letter identifier, 24-bit size, no flags.
Bytes Frame2(const std::string& id, const std::string& body) {
  Bytes f(id.begin(), id.end());
  auto n = static_cast<std::uint32_t>(body.size());
  // Three size bytes after three letters make a header of six bytes instead of ten.
  for (int s = 16; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(n >> s));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// A frame whose size field says `declared`.
Bytes Sized(const std::string& id, std::uint32_t declared, const std::string& body) {
  Bytes f = Frame(id, body);
  // Only the size field at bytes 4 to 7 changes; the body keeps its real length, so the two can
  // disagree on purpose.
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(declared >> (24 - 8 * i));
  return f;
}

// A tag around `frames` with `padding` zero bytes; `size` replaces the size
// field's four bytes when given.
Bytes Tag(const Bytes& frames, std::uint8_t major = 3, std::uint8_t flags = 0, std::size_t padding = 16,
          const std::uint8_t* size = nullptr) {
  // The tag size counts frames and padding but not the ten-byte header, so a file holding only
  // this tag is n + 10 bytes long.
  std::size_t n = frames.size() + padding;
  Bytes t = {'I', 'D', '3', major, 0, flags};
  for (int s = 21; s >= 0; s -= 7) t.push_back(static_cast<std::uint8_t>((n >> s) & 0x7F));
  // The replacement goes in raw, which allows size bytes that the 7-bit loop above cannot produce.
  if (size) std::memcpy(t.data() + 6, size, 4);
  t.insert(t.end(), frames.begin(), frames.end());
  t.resize(t.size() + padding, 0);
  return t;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 2.4 tag with a footer, as appended at the end of a file.
Bytes Appended(const Bytes& frames) {
  // Flag 0x10 announces the footer, a copy of the header that starts with 3DI. It lets a reader
  // find the tag from its end, where no header comes first.
  Bytes t = Tag(frames, 4, 0x10, 0);
  t.insert(t.end(), {'3', 'D', 'I'});
  t.insert(t.end(), t.begin() + 3, t.begin() + 10);
  return t;
}

// The whole file is already in memory, so its length serves both as the bytes at hand and as the
// file size that a tag must fit into.
bool Parse(const Bytes& file, Id3v2Tag& tag) {
  return ParseId3v2(file.data(), file.size(), static_cast<std::int64_t>(file.size()), tag);
}

// Encoding byte 1, a little-endian byte order mark, then "Hi" in two-byte units. The length is
// given because the literal contains zeros, at which a plain string constructor would stop.
const std::string kUtf16Le("\x01\xFF\xFEH\0i\0", 7);

// Every version's frame forms.
TEST(Id3v2, ReadsFrameForms) {
  const std::string long_text(300, 'x');  // a size that differs in 7-bit groups
  Bytes footer_tag = Tag(Frame4("TIT2", std::string("\0Foot", 5)), 4, 0x10, 4);
  // The size bytes are copied from the header so that both ends of the tag state the same size.
  const Bytes footer = {'3', 'D', 'I', 4, 0, 0x10, footer_tag[6], footer_tag[7], footer_tag[8], footer_tag[9]};
  footer_tag.insert(footer_tag.end(), footer.begin(), footer.end());
  struct Case {
    const char* name;
    Bytes file;
    // Picks the one text a case looks at. Where a file holds two frames, this is often the second,
    // which is found only if the first was measured correctly.
    int frame;
    // An empty string means the frame had to be skipped, as for compressed and encrypted ones.
    // Several values in one 2.4 frame are joined with a slash, so A and B read as A/B.
    std::u16string text;
  } const cases[] = {
      {"latin", Tag(Frame("TIT2", std::string("\0Caf\xE9", 5))), kFrameTitle, u"Caf\u00e9"},
      {"utf16 le", Tag(Frame("TPE1", kUtf16Le)), kFrameArtist, u"Hi"},
      {"utf16 be", Tag(Frame("TPE1", std::string("\x01\xFE\xFF\0H\0i\0\0\0X", 11))), kFrameArtist, u"Hi"},
      {"utf16 without mark", Tag(Frame("TPE1", std::string("\x01H\0i\0", 5))), kFrameArtist, u"Hi"},
      {"text ends at zero", Tag(Frame("TALB", std::string("\0ab\0cd", 6))), kFrameAlbum, u"ab"},
      {"comment", Tag(Frame("COMM", std::string("\0eng\0note", 9))), kFrameComment, u"note"},
      {"utf16 comment",
       Tag(Frame("COMM", std::string("\x01" "eng\xFF\xFE\0\0\xFF\xFEo\0k\0", 14))), kFrameComment, u"ok"},
      {"plain comment wins",
       Tag(Cat({Frame("COMM", std::string("\0eng\0plain", 10)),
                Frame("COMM", std::string("\0engiTunNORM\0 0000", 18))})),
       kFrameComment, u"plain"},
      {"url", Tag(Frame("WXXX", std::string("\0\0http://x", 10))), kFrameUrl, u"http://x"},
      {"url with description", Tag(Frame("WXXX", std::string("\x01\xFF\xFEh\0\0\0http://y", 15))),
       kFrameUrl, u"http://y"},
      {"grouped", Tag(Frame("TCON", std::string("\x07\0Rock", 6), 0x20)), kFrameGenre, u"Rock"},
      {"compressed frame skipped", Tag(Frame("TCON", std::string("\0Rock", 5), 0x80)), kFrameGenre, u""},
      {"unknown frame skipped", Tag(Cat({Frame("TXXX", std::string("\0a\0b", 4)),
                                         Frame("TCOP", std::string("\0(c)", 4))})),
       kFrameCopyright, u"(c)"},
      // Unsynchronisation put a zero after the 0xFF; the frame size counts the
      // bytes before it was applied.
      {"unsynchronised", Tag(Sized("TENC", 3, std::string("\0\xFF\0A", 4)), 3, 0x80), kFrameEncodedBy,
       u"\u00ffA"},
      {"extended header",
       Tag(Cat({Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, Frame("TOPE", std::string("\0Orig", 5))}), 3, 0x40),
       kFrameOriginalArtist, u"Orig"},
      // A frame that claims more than the tag holds gives what lies in the tag.
      {"frame past the tag", Cat({Tag(Sized("TCOM", 1000, std::string("\0Comp", 5)), 3, 0, 0), Bytes(2000, 'x')}),
       kFrameComposer, u"Comp"},
      // Versions 2.2 and 2.4 and the forms only they have.
      {"2.2 frames", Tag(Cat({Frame2("TT2", std::string("\0Two", 4)), Frame2("TP1", std::string("\0P", 2))}), 2),
       kFrameArtist, u"P"},
      {"2.2 comment", Tag(Frame2("COM", std::string("\0eng\0c22", 8)), 2), kFrameComment, u"c22"},
      {"2.2 genre number", Tag(Frame2("TCO", std::string("\0(17)", 5)), 2), kFrameGenre, u"Rock"},
      {"2.4 synchsafe size", Tag(Cat({Frame4("TALB", "\0" + long_text), Frame4("TIT2", std::string("\0After", 6))}), 4),
       kFrameTitle, u"After"},
      {"2.4 utf-8", Tag(Frame4("TIT2", "\x03" "Caf\xC3\xA9 \xE6\x97\xA5"), 4), kFrameTitle, u"Caf\u00e9 \u65e5"},
      {"2.4 utf-16be", Tag(Frame4("TPE1", std::string("\x02\0H\0i", 5)), 4), kFrameArtist, u"Hi"},
      {"2.4 values", Tag(Frame4("TPE1", std::string("\x03" "A\0B\0", 5)), 4), kFrameArtist, u"A/B"},
      {"2.4 genre values", Tag(Frame4("TCON", std::string("\x00" "17\0Jazz", 8)), 4), kFrameGenre, u"Rock/Jazz"},
      {"2.4 time stamp year", Tag(Frame4("TDRC", std::string("\0" "2005-03-01", 11)), 4), kFrameYear, u"2005-03-01"},
      {"2.3 genre reference", Tag(Frame("TCON", std::string("\0(17)", 5))), kFrameGenre, u"Rock"},
      // Per-frame unsynchronisation with a data length indicator before the body.
      {"2.4 frame unsynchronised", Tag(Frame4("TENC", std::string("\0\0\0\x03\0\xFF\0A", 8), 0x03), 4),
       kFrameEncodedBy, u"\u00ffA"},
      {"2.4 tag unsynchronised", Tag(Frame4("TENC", std::string("\0\xFF\0B", 4)), 4, 0x80), kFrameEncodedBy,
       u"\u00ffB"},
      {"2.4 extended header",
       Tag(Cat({Bytes{0, 0, 0, 6, 1, 0}, Frame4("TOPE", std::string("\0Orig", 5))}), 4, 0x40),
       kFrameOriginalArtist, u"Orig"},
      {"2.4 footer", footer_tag, kFrameTitle, u"Foot"},
      {"2.4 compressed skipped", Tag(Frame4("TCOP", std::string("\0\0\0\x05x\x9c", 7), 0x09), 4), kFrameCopyright,
       u""},
      {"2.4 encrypted skipped", Tag(Frame4("TCOP", std::string("\x80(c)", 5), 0x04), 4), kFrameCopyright, u""},
      {"2.4 plain size bytes", Tag(Cat({Sized("TXXX", 0x80, std::string("\0", 1) + std::string(0x7F, 'p')),
                                        Frame4("TCOM", std::string("\0Comp", 5))}), 4),
       kFrameComposer, u"Comp"},
      {"user text described comment", Tag(Frame4("TXXX", std::string("\x03" "comment\0F c\0", 13)), 4),
       kFrameComment, u"F c"},
      {"plain comment before a user text one",
       Tag(Cat({Frame("TXXX", std::string("\0Comment\0other", 14)), Frame("COMM", std::string("\0eng\0plain", 10))})),
       kFrameComment, u"plain"},
      {"empty frame does not end the walk", Tag(Cat({Frame("MCDI", ""), Frame("TIT2", std::string("\0T", 2))})),
       kFrameTitle, u"T"},
  };
  // In the unsynchronised case four bytes are stored, 00 FF 00 41, while the size says 3: the zero
  // after FF is dropped before the size is applied, which leaves encoding 0 and the two
  // characters. The 2.4 frame form has four length bytes in front as well. The extended headers
  // differ too: the 2.3 size leaves out its own four bytes, so 6 means ten in total, while the 2.4
  // size includes them, so 6 means six.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Id3v2Tag tag;
    ASSERT_TRUE(Parse(c.file, tag));
    // For the frame that claims 1000 bytes, 2000 letters x follow the tag; one of them in the text
    // would show that the reader went past the tag's end.
    EXPECT_EQ(tag.texts[static_cast<std::size_t>(c.frame)], c.text);
  }
  Id3v2Tag tag;
  ASSERT_TRUE(Parse(footer_tag, tag));
  // Header and footer both count: 10 + 15 bytes of frame + 4 of padding + 10 makes 39.
  EXPECT_EQ(tag.tag_size, static_cast<std::int64_t>(footer_tag.size()));
}

TEST(Id3v2, HeadersThatAreNoTag) {
  const Bytes frame = Frame("TIT2", std::string("\0T", 2));
  // In a valid size the top bit of each byte is clear, so 0x80 rules out the header whatever the
  // number would be.
  const std::uint8_t not_synchsafe[4] = {0, 0, 0x80, 0x10};
  // Well formed, but it says 127 * 128 + 127 = 16383 bytes, far more than the file has.
  const std::uint8_t too_large[4] = {0, 0, 0x7F, 0x7F};
  struct Case {
    const char* name;
    Bytes file;
  } const cases[] = {
      {"version 2.5", Tag(frame, 5)},
      {"version 2.1", Tag(frame, 1)},
      {"size byte with top bit", Tag(frame, 3, 0, 16, not_synchsafe)},
      {"size past the file", Tag(frame, 3, 0, 16, too_large)},
      {"no identifier", Bytes{'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}},
      {"short", Bytes{'I', 'D', '3', 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Id3v2Tag tag;
    EXPECT_FALSE(Parse(c.file, tag));
  }
  Id3v2Tag tag;
  // The same frame in an ordinary tag is accepted, so the failures above come from the headers and
  // not from the frame.
  ASSERT_TRUE(Parse(Tag(frame), tag));
  EXPECT_EQ(tag.tag_size, static_cast<std::int64_t>(10 + frame.size() + 16));
}

TEST(Id3v2, BuildsWhatItReads) {
  Id3v2Tag in;
  // Every field gets its own last letter, so two frames swapped on the way out or in would show.
  // None of the texts looks like a genre number, which the reader would turn into a name.
  for (int i = 0; i < kFrameCount; ++i) in.texts[static_cast<std::size_t>(i)] = u"text " + std::u16string(1, u'a' + i);
  in.texts[kFrameArtist] = u"\u65e5\u672c";  // not in the code page: written as UTF-16
  in.texts[kFrameCopyright].clear();
  Bytes bytes;
  ASSERT_TRUE(BuildId3v2(in, bytes));
  Id3v2Tag out;
  ASSERT_TRUE(Parse(bytes, out));
  EXPECT_EQ(out.texts, in.texts);
  EXPECT_EQ(out.tag_size, static_cast<std::int64_t>(bytes.size()));
  // The comment frame: encoding 0, "eng", an empty description, the text.
  const std::string comm = "COMM";
  // The comment frame is found by its identifier, since its place depends on the frames written
  // before it.
  auto at = std::search(bytes.begin(), bytes.end(), comm.begin(), comm.end());
  ASSERT_NE(at, bytes.end());
  const std::string body("\0eng\0text g", 11);
  // The body is 1 encoding byte, 3 of language, 1 to end the empty description and 6 of text, 11
  // in all or 0x0b.
  EXPECT_EQ(std::string(at + 4, at + 8), std::string("\0\0\0\x0b", 4));
  // Bytes 8 and 9 after the identifier's start are flags, so the body begins at 10 and ends before
  // 21.
  EXPECT_EQ(std::string(at + 10, at + 21), body);
  // At least 966 bytes of padding, more for the frame left out.
  EXPECT_EQ(std::count(bytes.end() - 966 - 11, bytes.end(), 0), 966 + 11);
}

TEST(Id3v2, Version24IsBuiltInUtf8) {
  Id3v2Tag in;
  in.version = 4;
  in.texts[kFrameTitle] = u"Caf\u00e9 \u20ac";  // in the code page, but not ISO-8859-1
  in.texts[kFrameArtist] = u"plain";
  in.texts[kFrameComment] = u"\u6771";
  in.texts[kFrameYear] = u"2001";
  Bytes bytes;
  ASSERT_TRUE(BuildId3v2(in, bytes));
  EXPECT_EQ(bytes[3], 4);
  // The size 0x0a is 1 encoding byte plus 9 of UTF-8, with two for the accented letter and three
  // for the euro sign. The literal is split after \x03 because the C that follows would otherwise
  // be read as another hex digit.
  const std::string tdrc = "TDRC", text("TIT2\0\0\0\x0a\0\0\x03" "Caf\xc3\xa9 \xe2\x82\xac", 20);
  const Bytes title(text.begin(), text.end());
  // The 2.4 form keeps the year in TDRC, so its presence shows that the frame names follow the
  // version and not just the header byte.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), tdrc.begin(), tdrc.end()), bytes.end());
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), title.begin(), title.end()), bytes.end());
  Id3v2Tag out;
  ASSERT_TRUE(Parse(bytes, out));
  EXPECT_EQ(out.texts, in.texts);
}

TEST(Id3v2, LongCommentSizeReadsBack) {
  Id3v2Tag in;
  in.texts[kFrameComment] = std::u16string(20000, u'c');
  Bytes bytes;
  ASSERT_TRUE(BuildId3v2(in, bytes));
  // From 16384 on the tag size needs a third 7-bit group, which the short tags in the other tests
  // never reach.
  EXPECT_GT(bytes.size(), 16384u);
  Id3v2Tag out;
  // The bytes behind the tag make the file longer than the tag, so a reader that took the file's
  // length as the tag size would fail here.
  ASSERT_TRUE(Parse(Cat({bytes, Bytes(100, 0xEE)}), out));
  EXPECT_EQ(out.tag_size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(out.texts[kFrameComment], in.texts[kFrameComment]);
}

// A tag of any version is replaced, never stacked, and so is a row of
// stacked tags as a whole; the frames the record does not hold stay, byte for
// byte, in a tag of the same version (2.2 frames in their 2.3 form; a later
// tag adds those whose identifiers the first lacks). A 2.4 tag
// appended at the end is read and stays as it is.
TEST(Id3v2, WriteReplacesATagOfAnyVersion) {
  test::TempDir dir;
  const Bytes audio = {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3, 4, 5};
  Id3v2Tag in;
  // Only the title is set, so the old title must give way to it while the frames in other_frames
  // are carried over from the file.
  in.texts[kFrameTitle] = u"New";
  const Bytes private3 = Frame("PRIV", std::string("owner\0\x01\x02", 8));
  // A comment with a description is not the record's plain comment, so it has to survive the
  // rewrite like the private frame.
  const Bytes noted3 = Frame("COMM", std::string("\0engiTunNORM\0 0001", 18));
  // 200 bytes need two 7-bit groups, 1 and 72, so this frame would be misread if it were copied
  // unchanged into a 2.3 tag.
  const Bytes private4 = Frame4("APIC", std::string(200, '\x7E'));
  struct Case {
    const char* name;
    Bytes before;  // what precedes the audio
    int version;   // of the new tag
    Bytes kept;    // the frames it carries over
    // The default lets rows with nothing behind the audio leave this field out.
    Bytes after = {};  // what follows the audio
  } const cases[] = {
      {"no tag", {}, 3, {}},
      {"version 2.3", Tag(Cat({Frame("TIT2", std::string("\0Old", 4)), private3, noted3})), 3, Cat({private3, noted3})},
      {"version 2.4", Tag(Cat({Frame4("TIT2", std::string("\0Old", 4)), private4}), 4), 4, private4},
      {"version 2.2",
       Tag(Cat({Frame2("TT2", std::string("\0Old", 4)), Frame2("PIC", std::string("\0PNG\x03\0data", 10)),
                Frame2("CRM", std::string("owner\0\0secret", 13))}),
           2),
       3, Frame("APIC", std::string("\0image/png\0\x03\0data", 17))},
      {"stacked 2.3 tags",
       Cat({Tag(Cat({Frame("TIT2", std::string("\0Old", 4)), private3})),
            Tag(Cat({Frame("TIT2", std::string("\0Older", 6)), Frame("PRIV", "older"), noted3}))}),
       3, Cat({private3, noted3})},
      {"a 2.4 tag stacked behind a 2.3 one", Cat({Tag(private3), Tag(private4, 4)}), 3, private3},
      {"a 2.4 tag appended", {}, 3, {}, Appended(Frame4("TIT2", std::string("\0Appended", 9)))},
      {"a 2.4 tag appended before an ID3v1 block", Tag(private3), 3, private3,
       Cat({Appended(Frame4("TIT2", std::string("\0Appended", 9))), Bytes{'T', 'A', 'G'}, Bytes(125, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("a.mp3");
    ASSERT_TRUE(test::WriteAll(path, Cat({c.before, audio, c.after})));
    Id3v2Tag old;
    // stack_end is where the whole row of leading tags stops, which must be exactly where the
    // audio begins. With no tag the read fails and 0 stands in.
    EXPECT_EQ(ReadId3v2(path, old) ? old.stack_end : 0, static_cast<std::int64_t>(c.before.size()));
    ASSERT_TRUE(WriteId3v2(in, path));
    Id3v2Tag expected = in;
    expected.version = c.version;
    // In the stacked case the second tag's PRIV is missing here because the first tag already has
    // one, while its COMM is added. Frames of a 2.4 tag behind a 2.3 one are not carried over.
    expected.other_frames = c.kept;
    Bytes tag;
    ASSERT_TRUE(BuildId3v2(expected, tag));
    // Comparing the whole file covers the new tag, the audio and whatever followed it in one step.
    EXPECT_EQ(test::ReadAll(path), Cat({tag, audio, c.after}));
    Id3v2Tag out;
    // An appended tag has to be found through its footer even when a 128-byte ID3v1 block stands
    // between it and the end of the file.
    EXPECT_EQ(ReadAppendedId3v2(path, out), !c.after.empty());
    EXPECT_EQ(out.texts[kFrameTitle], c.after.empty() ? u"" : u"Appended");
    ASSERT_TRUE(ReadId3v2(path, out));
    EXPECT_EQ(out.version, c.version);
    EXPECT_EQ(out.texts[kFrameTitle], u"New");
    EXPECT_EQ(out.other_frames, c.kept);
  }
  EXPECT_FALSE(WriteId3v2(in, dir.File("missing.mp3")));
  // Starts as true so that the check for false proves the call has set it.
  bool opened = true;
  Id3v2Tag out;
  EXPECT_FALSE(ReadId3v2(dir.File("missing.mp3"), out, &opened));
  EXPECT_FALSE(opened);
}

// A comment with a description that stands in for the record's comment is
// written once, however often the tag is rewritten with that comment.
TEST(Id3v2, RewritesKeepALoneDescribedCommentOnce) {
  test::TempDir dir;
  // Encoding, language, the description iTunNORM, its closing zero and the text " 0001" add up to
  // 18 bytes.
  const std::string noted("\0engiTunNORM\0 0001", 18);
  struct Case {
    const char* name;
    Bytes before;
    Bytes kept;
  } const cases[] = {
      {"2.2", Tag(Frame2("COM", noted), 2), Frame("COMM", noted)},
      {"2.3", Tag(Frame("COMM", noted)), Frame("COMM", noted)},
      {"2.4", Tag(Frame4("COMM", noted), 4), Frame4("COMM", noted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("a.mp3");
    ASSERT_TRUE(test::WriteAll(path, Cat({c.before, Bytes{0xFF, 0xFB, 0x90, 0x00, 1, 2}})));
    Bytes first;
    // The first pass may change the layout of the old tag; the second has to reproduce the first
    // one's bytes exactly.
    for (int pass = 0; pass < 2; ++pass) {
      Id3v2Tag tag;
      ASSERT_TRUE(ReadId3v2(path, tag));
      // With no plain comment in the tag, the described one supplies the text, and the same frame
      // is also kept in other_frames. Writing both would add a comment on each pass, so the writer
      // must notice that they match.
      EXPECT_EQ(tag.texts[kFrameComment], u" 0001");
      EXPECT_EQ(tag.other_frames, c.kept);
      ASSERT_TRUE(WriteId3v2(tag, path));
      if (pass == 0) first = test::ReadAll(path);
    }
    EXPECT_EQ(test::ReadAll(path), first);
  }
}

// Each frame of a 2.2 tag as mutagen reads the 2.3 tag written over it, one
// line per frame ("ID|field|field..."), sorted; "version N" first.
const char kMutagenFrames[] = R"py(import sys
from mutagen import id3
t = id3.ID3(sys.argv[1], translate=False)
print("version", t.version[1])
lines = []
for f in t.values():
    i = f.FrameID
    if i == "APIC": v = [f.mime, int(f.type), f.desc, f.data.hex()]
    elif i in ("USLT", "COMM"): v = [f.lang, f.desc, f.text if i == "USLT" else "/".join(f.text)]
    elif i == "PCNT": v = [f.count]
    elif i == "POPM": v = [f.email, f.rating, f.count]
    elif i == "TXXX": v = [f.desc, "/".join(f.text)]
    elif i == "WXXX": v = [f.desc, f.url]
    elif i == "UFID": v = [f.owner, f.data.decode("latin-1")]
    elif i == "LINK": v = [f.frameid, f.url, f.data.decode("latin-1")]
    elif i.startswith("T"): v = ["/".join(f.text)]
    else: v = ["?"]
    lines.append("|".join([i] + [str(x) for x in v]))
print("\n".join(sorted(lines)))
)py";

// A rewrite of a file whose tag is 2.2 keeps every frame that has a 2.3 form
// in that form, which our reader, mutagen and ffprobe read; frames without
// one go. The audio after the tag is unchanged.
TEST(Id3v2, WriteOverA22TagKeepsItsFramesIn23Form) {
  using namespace std::string_literals;
  test::TempDir dir;
  const std::string mp3 =
      test::PeerFile("id3v22-plain.mp3", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=0.3 "
                                         "-c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 0");
  ASSERT_FALSE(mp3.empty());
  // Read before any tag is added, these bytes are the reference for the audio after the rewrite.
  const Bytes audio = test::ReadAll(mp3);
  const std::string jpeg("\xFF\xD8\xFF\xE0jpeg", 8), png("\x89PNG\r\n", 6);
  // The mark takes 2 bytes, "back" 8 and the closing double zero 2, making 12. The literal is
  // split after \xFE because b is itself a hex digit.
  const std::string utf16_back("\xFF\xFE" "b\0a\0c\0k\0\0\0", 12);
  struct Case {
    const char* name;
    // The forms differ in more than the identifier: a three-letter image format becomes a MIME
    // type, and a link names its target by a three-letter identifier that becomes four letters, so
    // TT2 turns into TIT2 and the body grows by one byte.
    Bytes v22;          // the frame in the old tag
    // A frame is dropped when it has no 2.3 counterpart, when it links to such a frame, or when
    // its body is too short to convert, like the picture without its type.
    Bytes v23;          // what the new tag keeps of it (empty: dropped)
    std::string peer;   // mutagen's line for it ("": none)
  } const cases[] = {
      {"jpeg picture", Frame2("PIC", "\0JPG\x03" "cover\0"s + jpeg),
       Frame("APIC", "\0image/jpeg\0\x03" "cover\0"s + jpeg),
       "APIC|image/jpeg|3|cover|ffd8ffe06a706567"},
      {"png picture, utf-16 description", Frame2("PIC", "\x01PNG\x04" + utf16_back + png),
       Frame("APIC", "\x01image/png\0\x04"s + utf16_back + png), "APIC|image/png|4|back|89504e470d0a"},
      {"other image format", Frame2("PIC", std::string("\0GIF\0\0x", 7)),
       Frame("APIC", std::string("\0image/gif\0\0\0x", 14)), "APIC|image/gif|0||78"},
      {"picture link", Frame2("PIC", "\0-->\0link\0http://p/"s), Frame("APIC", "\0-->\0\0link\0http://p/"s),
       "APIC|-->|0|link|687474703a2f2f702f"},
      {"lyrics", Frame2("ULT", std::string("\0eng\0la la", 10)), Frame("USLT", std::string("\0eng\0la la", 10)),
       "USLT|eng||la la"},
      {"comment in another language", Frame2("COM", std::string("\0deu\0Hallo", 10)),
       Frame("COMM", std::string("\0deu\0Hallo", 10)), "COMM|deu||Hallo"},
      {"described comment", Frame2("COM", std::string("\0engiTunNORM\0 01", 16)),
       Frame("COMM", std::string("\0engiTunNORM\0 01", 16)), "COMM|eng|iTunNORM| 01"},
      {"play count", Frame2("CNT", std::string("\0\0\0\x07", 4)), Frame("PCNT", std::string("\0\0\0\x07", 4)),
       "PCNT|7"},
      {"popularimeter", Frame2("POP", std::string("a@b\0\xC8\0\0\0\x02", 9)),
       Frame("POPM", std::string("a@b\0\xC8\0\0\0\x02", 9)), "POPM|a@b|200|2"},
      {"user text", Frame2("TXX", std::string("\0mood\0calm", 10)), Frame("TXXX", std::string("\0mood\0calm", 10)),
       "TXXX|mood|calm"},
      {"text frame", Frame2("TP2", std::string("\0Band", 5)), Frame("TPE2", std::string("\0Band", 5)), "TPE2|Band"},
      {"unique file id", Frame2("UFI", std::string("http://o/\0id9", 13)),
       Frame("UFID", std::string("http://o/\0id9", 13)), "UFID|http://o/|id9"},
      {"link", Frame2("LNK", std::string("TT2http://l/\0", 13)), Frame("LINK", std::string("TIT2http://l/\0", 14)),
       "LINK|TIT2|http://l/|"},
      {"link to a frame without a 2.3 form", Frame2("LNK", std::string("CRMhttp://l/\0", 13)), {}, ""},
      {"encrypted meta frame", Frame2("CRM", std::string("owner\0what\0\x01\x02", 13)), {}, ""},
      {"unknown identifier", Frame2("ZZZ", "zz"), {}, ""},
      {"picture without its type", Frame2("PIC", std::string("\0PNG", 4)), {}, ""},
  };
  // The frames the record holds: the title, the first plain comment, the URL.
  Bytes frames = Cat({Frame2("TT2", std::string("\0Old", 4)), Frame2("COM", std::string("\0eng\0plain", 10)),
                      Frame2("WXX", std::string("\0home\0http://h/", 15))});
  // Title, plain comment and URL are absent from this list because the writer makes them anew from
  // the record's texts.
  Bytes kept;
  // The WXXX line still has its description "home", although the record holds only the URL: the
  // writer must take it from the old frame.
  std::vector<std::string> peer = {"COMM|eng||plain", "TIT2|New", "WXXX|home|http://h/"};
  for (const Case& c : cases) {
    frames = Cat({frames, c.v22});
    // Kept frames are expected in the order of the old tag, so this list must not be sorted like
    // the peer lines.
    kept = Cat({kept, c.v23});
    if (!c.peer.empty()) peer.push_back(c.peer);
  }
  // The script sorts its lines too, so both sides agree whatever order mutagen returns the frames
  // in.
  std::sort(peer.begin(), peer.end());
  const std::string path = dir.File("a.mp3");
  ASSERT_TRUE(test::WriteAll(path, Cat({Tag(frames, 2), audio})));
  Id3v2Tag tag;
  ASSERT_TRUE(ReadId3v2(path, tag));
  // The other comment frames in the tag have a description or another language, and none of them
  // may replace this one.
  EXPECT_EQ(tag.texts[kFrameComment], u"plain");
  tag.texts[kFrameTitle] = u"New";
  ASSERT_TRUE(WriteId3v2(tag, path));

  Id3v2Tag out;
  ASSERT_TRUE(ReadId3v2(path, out));
  EXPECT_EQ(out.version, 3);
  EXPECT_EQ(out.texts[kFrameTitle], u"New");
  EXPECT_EQ(out.texts[kFrameComment], u"plain");
  EXPECT_EQ(out.texts[kFrameUrl], u"http://h/");
  EXPECT_EQ(out.other_frames, kept);
  // Each frame alone, so that a fault names its case.
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the test before the iterators below could run past the end of a list that came out too
    // short.
    ASSERT_LE(at + c.v23.size(), out.other_frames.size());
    EXPECT_EQ(Bytes(out.other_frames.begin() + at, out.other_frames.begin() + at + c.v23.size()), c.v23);
    // The step is the expected length, so a frame of the wrong length shifts all later ones; the
    // first case reported is the one to look at.
    at += c.v23.size();
  }
  const Bytes written = test::ReadAll(path);
  ASSERT_GE(written.size(), audio.size());
  // The audio must start right where the tag ends, padding included.
  EXPECT_EQ(Bytes(written.begin() + out.tag_size, written.end()), audio);

  EXPECT_EQ(test::FfprobeStream(path, "codec_name"), "mp3");
  EXPECT_EQ(test::FfprobeTag(path, "title"), "New");
  const std::string python = test::MutagenPython();
  // The skip comes last, so the checks on our own reader and ffprobe have already counted when
  // mutagen is not installed.
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  const std::string script = dir.File("frames.py");
  // The array ends in the literal's closing zero, which must stay out of the script file.
  ASSERT_TRUE(test::WriteAll(script, Bytes(kMutagenFrames, kMutagenFrames + sizeof kMutagenFrames - 1)));
  std::string listed;
  ASSERT_EQ(test::RunCommand(python + " '" + script + "' '" + path + "'", &listed), 0);
  std::string expected = "version 3\n";
  // Python's print ends its output with a newline, so the last line needs one here as well.
  for (const std::string& line : peer) expected += line + "\n";
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace velmora3
