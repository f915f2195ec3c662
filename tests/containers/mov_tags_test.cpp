/*
 * Builds small QuickTime movies in memory, writes them to a temporary folder and checks what
 * ReadMovTags takes from the text atoms in their user data.
 */
#include "containers/mov_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/mov_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Atom;
using test::Cat;
using test::Text;
using test::U16;

// The length field counts the text alone, so "Title" stores 5 although nine bytes follow the atom
// header; the second field is 0 in every atom built here.
Bytes TextAtom(const std::string& type, const std::string& text) {
  return Atom(type, Cat({U16(static_cast<std::uint16_t>(text.size())), U16(0), Text(text)}));
}

TEST(MovTagsTest, UserDataTexts) {
  test::TempDir dir;
  const Bytes media = test::Pattern(400);
  auto movie = [&](const Bytes& udta) {
    return Cat({Atom("mdat", media), Atom("moov", Cat({test::Mvhd(), test::SoundTrak(test::PcmLayout(100, 100), 8),
                                                        Atom("udta", udta)}))});
  };
  const std::string path = dir.File("tags.mov");
  // Where the letter after \xA9 is a hex digit, as in ART, day and cmt, the literal is split, or
  // the escape would swallow that letter.
  ASSERT_TRUE(test::WriteAll(path, movie(Cat({TextAtom("name", "Plain"), TextAtom("\xA9nam", "Title"),
                                               TextAtom("\xA9" "ART", "Artist"), TextAtom("\xA9" "day", "2004-05-01"),
                                               TextAtom("\xA9trk", "3/12"), TextAtom("\xA9" "cmt", "caf\xE9")}))));
  AudioTags tags;
  ASSERT_EQ(ReadMovTags(path, &tags), kAudioOk);
  EXPECT_EQ(tags.Title, u"Title");
  EXPECT_EQ(tags.Artist, u"Artist");
  EXPECT_EQ(tags.Year, 2004);
  EXPECT_EQ(tags.Track, 3);
  EXPECT_EQ(tags.Comments, u"caf\u00E9");  // the ANSI code page
  EXPECT_EQ(tags.Album, u"");

  ASSERT_TRUE(test::WriteAll(path, movie(Cat({TextAtom("\xA9nam", "Title"), TextAtom("name", "Plain")}))));
  AudioTags second;
  // The movie holds no album atom, so a preset value shows that reading leaves fields without an
  // atom alone.
  second.Album = u"kept";
  ASSERT_EQ(ReadMovTags(path, &second), kAudioOk);
  EXPECT_EQ(second.Title, u"Title");
  EXPECT_EQ(second.Album, u"kept");
  EXPECT_EQ(ReadMovTags(dir.File("missing.mov"), &second), kAudioFileAccess);
}

}  // namespace
}  // namespace velmora3
