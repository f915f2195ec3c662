/*
 * Runs tag writes and reads on real files in a temporary folder to check that WriteId3Tags and
 * ReadId3Tags agree and that the audio bytes survive. Version 1 puts a block of kId3v1Size bytes
 * behind the audio, version 2 a tag of varying length before it. A write also changes the record
 * it is given, putting the adjusted numbers into Year and Track, so some tests look at the input
 * record after the call.
 */
#include "information/id3_tags.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "information/id3v1.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stand-in audio: a few bytes that must come through every rewrite unchanged.
const Bytes kAudio = {0xFF, 0xFB, 0x90, 0x64, 0, 1, 2, 3, 0xFF, 0, 0x54, 0x41, 0x47};

// The genre is a name from the ID3v1 list and the texts are short, so version 1 can store the
// fields it has without cutting them.
AudioTags Full() {
  AudioTags t;
  t.Title = u"Title";
  t.Artist = u"Artist";
  t.Album = u"Album";
  t.Comments = u"Comment";
  t.Genre = u"Rock";
  t.Composer = u"Composer";
  t.URL = u"http://example.org/";
  t.EncodedBy = u"Enc";
  t.Copyright = u"(c)";
  t.OriginalArtist = u"Orig";
  t.Year = 1999;
  t.Track = 7;
  return t;
}

// Capping n at the size keeps the end iterator in range when the file is shorter than expected;
// the comparison then fails cleanly.
Bytes Prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

TEST(Id3Tags, Version1RoundTripLeavesAudioAndOtherFields) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3");
  ASSERT_TRUE(test::WriteAll(path, kAudio));
  AudioTags in = Full();
  ASSERT_TRUE(WriteId3Tags(path, 1, in));
  Bytes file = test::ReadAll(path);
  ASSERT_EQ(file.size(), kAudio.size() + kId3v1Size);
  EXPECT_EQ(Prefix(file, kAudio.size()), kAudio);
  AudioTags out;
  // Set before the read to show that version 1 assigns only the fields its block has.
  out.Composer = u"kept";
  ASSERT_TRUE(ReadId3Tags(path, 1, out));
  EXPECT_EQ(out.Title, u"Title");
  EXPECT_EQ(out.Artist, u"Artist");
  EXPECT_EQ(out.Album, u"Album");
  EXPECT_EQ(out.Comments, u"Comment");
  EXPECT_EQ(out.Genre, u"Rock");
  EXPECT_EQ(out.Year, 1999);
  EXPECT_EQ(out.Track, 7);
  EXPECT_EQ(out.Composer, u"kept");  // not an ID3v1 field
  // A second write replaces the block instead of adding one.
  in.Title = u"Other";
  ASSERT_TRUE(WriteId3Tags(path, 1, in));
  EXPECT_EQ(test::ReadAll(path).size(), kAudio.size() + kId3v1Size);
  // An empty record removes the block.
  AudioTags empty;
  ASSERT_TRUE(WriteId3Tags(path, 1, empty));
  EXPECT_EQ(test::ReadAll(path), kAudio);
  EXPECT_EQ(empty.Track, 1);
  // The previous call left Track at 1, so the record is reset to be empty again. This time there
  // is no block to remove, and the write must not cut into the audio.
  ASSERT_TRUE(WriteId3Tags(path, 1, (empty = AudioTags{})));
  EXPECT_EQ(test::ReadAll(path), kAudio);
}

TEST(Id3Tags, Version1TrackZeroStoresOne) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3");
  ASSERT_TRUE(test::WriteAll(path, kAudio));
  AudioTags in;
  in.Title = u"T";
  ASSERT_TRUE(WriteId3Tags(path, 1, in));
  EXPECT_EQ(in.Track, 1);
  // The track is byte 126 of the block; behind 13 bytes of audio that is index 139 of the file.
  EXPECT_EQ(test::ReadAll(path)[kAudio.size() + 126], 1);
  AudioTags out;
  ASSERT_TRUE(ReadId3Tags(path, 1, out));
  EXPECT_EQ(out.Track, 1);
  EXPECT_EQ(out.Genre, u"Other");
}

TEST(Id3Tags, Version2RoundTripKeepsTheAudio) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3");
  ASSERT_TRUE(test::WriteAll(path, kAudio));
  AudioTags in = Full();
  in.Title = u"\u65e5\u672c\u8a9e";
  ASSERT_TRUE(WriteId3Tags(path, 2, in));
  ASSERT_TRUE(WriteId3Tags(path, 2, in));  // the second replaces the first
  Bytes file = test::ReadAll(path);
  // The next check steps back from the end by the audio's length, which is valid only if the file
  // is at least that long.
  ASSERT_GT(file.size(), kAudio.size());
  EXPECT_EQ(Bytes(file.end() - static_cast<std::ptrdiff_t>(kAudio.size()), file.end()), kAudio);
  AudioTags out;
  ASSERT_TRUE(ReadId3Tags(path, 2, out));
  EXPECT_EQ(out.Title, in.Title);
  EXPECT_EQ(out.Artist, in.Artist);
  EXPECT_EQ(out.Album, in.Album);
  EXPECT_EQ(out.Comments, in.Comments);
  EXPECT_EQ(out.Genre, in.Genre);
  EXPECT_EQ(out.Composer, in.Composer);
  EXPECT_EQ(out.URL, in.URL);
  EXPECT_EQ(out.EncodedBy, in.EncodedBy);
  EXPECT_EQ(out.Copyright, in.Copyright);
  EXPECT_EQ(out.OriginalArtist, in.OriginalArtist);
  EXPECT_EQ(out.Year, 1999);
  EXPECT_EQ(out.Track, 7);
  // Version 1 sees no tag and leaves the record alone.
  AudioTags v1;
  v1.Title = u"untouched";
  // A missing block is not an error: the call returns true, so its result does not tell a caller
  // whether a tag was found.
  ASSERT_TRUE(ReadId3Tags(path, 1, v1));
  EXPECT_EQ(v1.Title, u"untouched");
}

TEST(Id3Tags, Version2NumbersAreNeverEmpty) {
  struct Case {
    std::int32_t year, track;
    // What the write leaves in the record and a read returns: track 0 becomes 1, but track -2 and
    // year -5 become 0.
    std::int32_t year_after, track_after;
  } const cases[] = {{0, 0, 0, 1}, {-5, -2, 0, 0}, {2020, 12, 2020, 12}};
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    const std::string path = dir.File("n.mp3");
    ASSERT_TRUE(test::WriteAll(path, kAudio));
    AudioTags in;
    in.Year = c.year;
    in.Track = c.track;
    ASSERT_TRUE(WriteId3Tags(path, 2, in));
    EXPECT_EQ(in.Year, c.year_after);
    EXPECT_EQ(in.Track, c.track_after);
    AudioTags out;
    ASSERT_TRUE(ReadId3Tags(path, 2, out));
    EXPECT_EQ(out.Year, c.year_after);
    EXPECT_EQ(out.Track, c.track_after);
  }
}

// A numbered genre is read from ID3v2 as its name; written as ID3v1 it
// becomes that number again.
TEST(Id3Tags, NumberedGenreTextCarriesItsNumberIntoVersion1) {
  test::TempDir dir;
  const std::string path = dir.File("g.mp3");
  ASSERT_TRUE(test::WriteAll(path, kAudio));
  AudioTags in;
  in.Genre = u"(17)";
  ASSERT_TRUE(WriteId3Tags(path, 2, in));
  AudioTags out;
  ASSERT_TRUE(ReadId3Tags(path, 2, out));
  EXPECT_EQ(out.Genre, u"Rock");
  // The file now carries both tags, the version 2 one in front and the version 1 block at the end.
  ASSERT_TRUE(WriteId3Tags(path, 1, out));
  Bytes file = test::ReadAll(path);
  // The genre number is the last byte of the block, and the block ends the file.
  EXPECT_EQ(file.back(), 17);
  AudioTags v1;
  ASSERT_TRUE(ReadId3Tags(path, 1, v1));
  EXPECT_EQ(v1.Genre, u"Rock");
}

TEST(Id3Tags, MissingFileIsAFailureThatTouchesNothing) {
  test::TempDir dir;
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    AudioTags t = Full();
    EXPECT_FALSE(ReadId3Tags(dir.File("none.mp3"), version, t));
    EXPECT_EQ(t.Title, u"Title");
    EXPECT_FALSE(WriteId3Tags(dir.File("none.mp3"), version, t));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no file made, no temporary left
}

}  // namespace
}  // namespace velmora3
