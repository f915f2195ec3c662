#include "information/id3v2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(const std::string& id, const std::string& body, std::uint8_t format_flags = 0) {
  Bytes f(id.begin(), id.end());
  auto n = static_cast<std::uint32_t>(body.size());
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(n >> s));
  f.push_back(0);
  f.push_back(format_flags);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// A frame whose size field says `declared`.
Bytes Sized(const std::string& id, std::uint32_t declared, const std::string& body) {
  Bytes f = Frame(id, body);
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(declared >> (24 - 8 * i));
  return f;
}

// A tag around `frames` with `padding` zero bytes; `size` replaces the size
// field's four bytes when given.
Bytes Tag(const Bytes& frames, std::uint8_t major = 3, std::uint8_t flags = 0, std::size_t padding = 16,
          const std::uint8_t* size = nullptr) {
  std::size_t n = frames.size() + padding;
  Bytes t = {'I', 'D', '3', major, 0, flags};
  for (int s = 21; s >= 0; s -= 7) t.push_back(static_cast<std::uint8_t>((n >> s) & 0x7F));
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

bool Parse(const Bytes& file, Id3v2Tag& tag) {
  return ParseId3v2(file.data(), file.size(), static_cast<std::int64_t>(file.size()), tag);
}

const std::string kUtf16Le("\x01\xFF\xFEH\0i\0", 7);

TEST(Id3v2, ReadsFrameForms) {
  struct Case {
    const char* name;
    Bytes file;
    int frame;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Id3v2Tag tag;
    ASSERT_TRUE(Parse(c.file, tag));
    EXPECT_EQ(tag.texts[static_cast<std::size_t>(c.frame)], c.text);
  }
}

TEST(Id3v2, HeadersThatAreNoTag) {
  const Bytes frame = Frame("TIT2", std::string("\0T", 2));
  const std::uint8_t not_synchsafe[4] = {0, 0, 0x80, 0x10};
  const std::uint8_t too_large[4] = {0, 0, 0x7F, 0x7F};
  struct Case {
    const char* name;
    Bytes file;
  } const cases[] = {
      {"version 2.4", Tag(frame, 4)},
      {"version 2.2", Tag(frame, 2)},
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
  ASSERT_TRUE(Parse(Tag(frame), tag));
  EXPECT_EQ(tag.tag_size, static_cast<std::int64_t>(10 + frame.size() + 16));
}

TEST(Id3v2, BuildsWhatItReads) {
  Id3v2Tag in;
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
  auto at = std::search(bytes.begin(), bytes.end(), comm.begin(), comm.end());
  ASSERT_NE(at, bytes.end());
  const std::string body("\0eng\0text g", 11);
  EXPECT_EQ(std::string(at + 4, at + 8), std::string("\0\0\0\x0b", 4));
  EXPECT_EQ(std::string(at + 10, at + 21), body);
  // At least 966 bytes of padding, more for the frame left out.
  EXPECT_EQ(std::count(bytes.end() - 966 - 11, bytes.end(), 0), 966 + 11);
}

TEST(Id3v2, LongCommentSizeReadsBack) {
  Id3v2Tag in;
  in.texts[kFrameComment] = std::u16string(20000, u'c');
  Bytes bytes;
  ASSERT_TRUE(BuildId3v2(in, bytes));
  EXPECT_GT(bytes.size(), 16384u);
  Id3v2Tag out;
  ASSERT_TRUE(Parse(Cat({bytes, Bytes(100, 0xEE)}), out));
  EXPECT_EQ(out.tag_size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(out.texts[kFrameComment], in.texts[kFrameComment]);
}

TEST(Id3v2, WriteReplacesOnlyAVersion23Tag) {
  test::TempDir dir;
  const Bytes audio = {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3, 4, 5};
  Id3v2Tag in;
  in.texts[kFrameTitle] = u"New";
  struct Case {
    const char* name;
    Bytes before;   // what precedes the audio
    Bytes kept;     // what must still precede the audio after the new tag
  } const cases[] = {
      {"no tag", {}, {}},
      {"version 2.3", Tag(Frame("TIT2", std::string("\0Old", 4))), {}},
      {"version 2.4 stays as data", Tag(Frame("TIT2", std::string("\0Old", 4)), 4),
       Tag(Frame("TIT2", std::string("\0Old", 4)), 4)},
  };
  Bytes tag;
  ASSERT_TRUE(BuildId3v2(in, tag));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("a.mp3");
    ASSERT_TRUE(test::WriteAll(path, Cat({c.before, audio})));
    ASSERT_TRUE(WriteId3v2(in, path));
    EXPECT_EQ(test::ReadAll(path), Cat({tag, c.kept, audio}));
    Id3v2Tag out;
    ASSERT_TRUE(ReadId3v2(path, out));
    EXPECT_EQ(out.texts[kFrameTitle], u"New");
  }
  EXPECT_FALSE(WriteId3v2(in, dir.File("missing.mp3")));
  bool opened = true;
  Id3v2Tag out;
  EXPECT_FALSE(ReadId3v2(dir.File("missing.mp3"), out, &opened));
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace velmora3
