/*
 * Checks the 128-byte ID3v1 block in both directions, and the genre and number helpers around it.
 * Fill lays out a block by hand, so ParseId3v1 is tested apart from BuildId3v1, whose output is
 * then read back through that parser. The later tables cover genre texts, both as ID3v1 numbers
 * and as the forms found in ID3v2, and the decimal reader for narrow and UTF-16 text.
 */
#include "information/id3v1.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace velmora3 {
namespace {

// A block with "TAG", the given texts at their offsets and the last three bytes.
struct BlockFields {
  const char* title;
  const char* year;
  const char* comment;  // up to 30 bytes
  // Bytes 125 and 126 are either the end of a 30-byte comment or a zero and the track number.
  std::uint8_t b125, b126, genre;
};

// The title must fit in 30 bytes and the year in 4, or the copy runs into the next field. Artist
// and album stay zero.
void Fill(std::uint8_t (&b)[kId3v1Size], const BlockFields& s) {
  std::memset(b, 0, kId3v1Size);
  std::memcpy(b, "TAG", 3);
  std::memcpy(b + 3, s.title, std::strlen(s.title));
  std::memcpy(b + 93, s.year, std::strlen(s.year));
  std::memcpy(b + 97, s.comment, std::strlen(s.comment));
  // Written after the comment, so these two bytes replace its characters 29 and 30; the
  // full-length case therefore has to repeat its '3' and '4'.
  b[125] = s.b125;
  b[126] = s.b126;
  b[127] = s.genre;
}

TEST(Id3v1, ParsesBothVersions) {
  struct Case {
    BlockFields block;
    std::string title, comment;
    std::int32_t year, track;
  } const cases[] = {
      // version 1.1: byte 125 zero, byte 126 the track
      {{"Song", "1999", "note", 0, 200, 17}, "Song", "note", 1999, 200},
      // version 1.0: a 30-byte comment reaches into bytes 125 and 126
      {{"Song  ", "2001", "abcdefghijklmnopqrstuvwxyz1234", '3', '4', 0}, "Song",
       "abcdefghijklmnopqrstuvwxyz1234", 2001, 0},
      {{"", " -12", "x", 'y', 'z', 0}, "", "x", -12, 0},
      {{"A   B  ", "19x9", "", 0, 0, 0}, "A   B", "", 19, 0},
      {{"", "", "", 0, 1, 0}, "", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + "/" + c.comment);
    std::uint8_t b[kId3v1Size];
    Fill(b, c.block);
    Id3v1Record r;
    ASSERT_TRUE(ParseId3v1(b, r));
    // Spaces at the end count as padding and go, while inner ones stay: "A   B  " reads as "A
    // B".
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.comment, c.comment);
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.track, c.track);
    EXPECT_EQ(r.genre, c.block.genre);
  }
  std::uint8_t b[kId3v1Size] = {'T', 'A', 'X'};
  Id3v1Record r;
  EXPECT_FALSE(ParseId3v1(b, r));
}

TEST(Id3v1, BuildsVersion11Blocks) {
  Id3v1Record in;
  in.title = "Title";
  in.artist = "Artist  ";
  in.album = std::string(30, 'a');
  in.comment = "123456789012345678901234567890";  // 30: keeps 28
  in.year = 2024;
  in.track = 7;
  in.genre = 17;
  std::uint8_t b[kId3v1Size];
  BuildId3v1(in, b);
  Id3v1Record out;
  ASSERT_TRUE(ParseId3v1(b, out));
  EXPECT_EQ(out.title, "Title");
  EXPECT_EQ(out.artist, "Artist");
  EXPECT_EQ(out.album, in.album);
  EXPECT_EQ(out.comment, in.comment.substr(0, 28));
  EXPECT_EQ(out.year, 2024);
  EXPECT_EQ(out.track, 7);
  // The zero marks version 1.1. It and the track byte take the last two places of the 30-byte
  // comment field, which is why 28 characters remain.
  EXPECT_EQ(b[125], 0);
  EXPECT_EQ(b[127], 17);
}

// Years that need more than four characters leave the field empty rather than
// storing a cut number; tracks the byte cannot hold are stored as none.
TEST(Id3v1, OutOfRangeYearAndTrack) {
  struct Case {
    std::int32_t year, track;
    std::int32_t year_read, track_read;
  } const cases[] = {
      {9999, 255, 9999, 255}, {-999, 1, -999, 1},  {10000, 256, 0, 0},
      {-1000, -3, 0, 0},      {INT_MAX, 300, 0, 0}, {5, 0, 5, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    Id3v1Record in;
    in.year = c.year;
    in.track = c.track;
    std::uint8_t b[kId3v1Size];
    BuildId3v1(in, b);
    // A stored "0" and an empty field would both read back as 0, so only the raw byte can show
    // which one was written.
    if (c.year == 0) {
      EXPECT_EQ(b[93], 0) << "no year is an empty field";
    }
    Id3v1Record out;
    ASSERT_TRUE(ParseId3v1(b, out));
    EXPECT_EQ(out.year, c.year_read);
    EXPECT_EQ(out.track, c.track_read);
  }
}

TEST(Id3v1, GenreNumbersAndNames) {
  struct Case {
    std::u16string text;
    // Names match exactly: "rock", and "Acoustic" without its trailing space, give the fallback
    // 12. A number in parentheses decides before any text behind it, and both 192 and 255 give
    // 192, the first index without a name of its own.
    int index;
  } const cases[] = {
      {u"(17)", 17}, {u"(255)", 192}, {u"(192)", 192}, {u"(191)", 191}, {u"(1)", 1},   {u"(17)Rock", 17},
      {u"Rock", 17}, {u"rock", 12},   {u"", 12},       {u"(RX)", 12}, {u"(1234)", 12},
      {u"Acoustic ", 99}, {u"Acoustic", 12}, {u"SynthPop", 147}, {u"Blues", 0},
      {u"Abstract", 148}, {u"Psybient", 191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(GenreIndex(c.text), c.index);
  }
  EXPECT_EQ(GenreName(146), u"JPop");
  EXPECT_EQ(GenreName(200), u"Other");
  EXPECT_EQ(GenreName(148), u"Abstract");
  EXPECT_EQ(GenreName(191), u"Psybient");
  EXPECT_EQ(GenreName(192), u"Other");
}

TEST(Id3v1, Version2GenreForms) {
  struct Case {
    // Text behind a known number replaces it, "((" stands for one literal parenthesis, and a
    // number outside the list, such as 300, leaves the text as it was.
    std::u16string tcon, genre;
  } const cases[] = {
      {u"(17)", u"Rock"},       {u"17", u"Rock"},         {u"(17)Hard Rock", u"Hard Rock"},
      {u"Jazz", u"Jazz"},       {u"(RX)", u"Remix"},      {u"CR", u"Cover"},
      {u"((Live)", u"(Live)"},  {u"(300)", u"(300)"},     {u"2010", u"2010"},
      {u"191", u"Psybient"},    {u"", u""},               {u"(8)(", u"("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tcon.begin(), c.tcon.end()));
    EXPECT_EQ(Id3GenreText(c.tcon), c.genre);
  }
}

TEST(Id3v1, DecimalReading) {
  struct Case {
    const char* text;
    std::int32_t value;
  } const cases[] = {
      {"7/10", 7},          {"  +42", 42}, {"abc", 0}, {"", 0}, {"-", 0}, {"- 3", 0},
      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"0012", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDecimal(std::string_view(c.text)), c.value);
    std::string s(c.text);
    // Both overloads must agree: digits count up to the first other character, and values beyond
    // 32 bits stop at the nearest limit.
    EXPECT_EQ(ParseDecimal(std::u16string(s.begin(), s.end())), c.value);
  }
}

}  // namespace
}  // namespace velmora3
