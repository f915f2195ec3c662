/*
 * Checks how lists of "KEY=value" comments turn into AudioTags and back, and how such a list is
 * packed into bytes. The merge test reads a stored list, changes one field at a time, merges the
 * result into the same list and reads it again, so both the exact comments and the tags they give
 * are verified. The body test packs a list, parses it back and then feeds the parser damaged
 * input.
 */
#include "streams/vorbis_comment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora3 {
namespace {

// The table is a template argument so that each instance is a plain function that fits in kRule.
// The name ends at the first '='; a comment without one has no key and gives nullptr.
template <const auto& kTable>
const VorbisTagKey* Named(std::string_view comment) {
  const std::size_t eq = comment.find('=');
  return eq == std::string_view::npos ? nullptr : FindVorbisKey(kTable, comment.substr(0, eq));
}

// The Ogg reader's rule: whole names, the first comment of a key wins.
constexpr VorbisReadRule kRule{Named<kVorbisTagKeys>, Named<kVorbisTagAliases>, /*later_wins=*/false};

using Comments = std::vector<std::string>;

TEST(VorbisComment, MergeRewritesOnlyWhatChanged) {
  const Comments stored = {"TITLE=Old", "artist=One", "ARTIST=Two", "DATE=1997-06-20",
                           "TRACKNUMBER=01/02", "ALBUMARTIST=Band", "METADATA_BLOCK_PICTURE=AAAA",
                           "DESCRIPTION=described"};
  AudioTags read;
  ReadVorbisTags(stored, kRule, &read);
  ASSERT_EQ(read.Title, u"Old");
  ASSERT_EQ(read.Artist, u"One");  // the first of its key
  ASSERT_EQ(read.Year, 1997);
  ASSERT_EQ(read.Track, 1);
  ASSERT_EQ(read.Comments, u"described");  // from the alias

  // Only the changed field's comments may differ from `stored`. A new artist replaces both
  // "artist=One" and "ARTIST=Two" with one comment at the first one's place. Clearing the comments
  // adds an empty "COMMENT=" because "DESCRIPTION=described" stays and would otherwise be read
  // back through the alias.
  const struct {
    const char* name;
    void (*change)(AudioTags*);
    Comments expected;
  } kCases[] = {
      {"nothing", [](AudioTags*) {}, stored},
      {"title in its place", [](AudioTags* t) { t->Title = u"New"; },
       {"TITLE=New", "artist=One", "ARTIST=Two", "DATE=1997-06-20", "TRACKNUMBER=01/02", "ALBUMARTIST=Band",
        "METADATA_BLOCK_PICTURE=AAAA", "DESCRIPTION=described"}},
      {"artist: one comment of its key, the album artist stays", [](AudioTags* t) { t->Artist = u"Me"; },
       {"TITLE=Old", "ARTIST=Me", "DATE=1997-06-20", "TRACKNUMBER=01/02", "ALBUMARTIST=Band",
        "METADATA_BLOCK_PICTURE=AAAA", "DESCRIPTION=described"}},
      {"year as a number", [](AudioTags* t) { t->Year = 2001; },
       {"TITLE=Old", "artist=One", "ARTIST=Two", "DATE=2001", "TRACKNUMBER=01/02", "ALBUMARTIST=Band",
        "METADATA_BLOCK_PICTURE=AAAA", "DESCRIPTION=described"}},
      {"track cleared", [](AudioTags* t) { t->Track = 0; },
       {"TITLE=Old", "artist=One", "ARTIST=Two", "DATE=1997-06-20", "ALBUMARTIST=Band",
        "METADATA_BLOCK_PICTURE=AAAA", "DESCRIPTION=described"}},
      {"a field set anew", [](AudioTags* t) { t->Genre = u"Jazz"; },
       {"TITLE=Old", "artist=One", "ARTIST=Two", "DATE=1997-06-20", "TRACKNUMBER=01/02", "ALBUMARTIST=Band",
        "METADATA_BLOCK_PICTURE=AAAA", "DESCRIPTION=described", "GENRE=Jazz"}},
      {"a field that only an alias gave, cleared", [](AudioTags* t) { t->Comments.clear(); },
       {"TITLE=Old", "artist=One", "ARTIST=Two", "DATE=1997-06-20", "TRACKNUMBER=01/02", "ALBUMARTIST=Band",
        "METADATA_BLOCK_PICTURE=AAAA", "DESCRIPTION=described", "COMMENT="}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts from what was read, so the merge sees a difference only in the field the case
    // changes.
    AudioTags tags = read;
    c.change(&tags);
    const Comments merged = MergeVorbisTags(stored, kRule, tags);
    EXPECT_EQ(merged, c.expected);
    AudioTags again;
    ReadVorbisTags(merged, kRule, &again);
    EXPECT_EQ(again.Title, tags.Title);
    EXPECT_EQ(again.Artist, tags.Artist);
    EXPECT_EQ(again.Comments, tags.Comments);
    EXPECT_EQ(again.Genre, tags.Genre);
    EXPECT_EQ(again.Year, tags.Year);
    EXPECT_EQ(again.Track, tags.Track);
  }
}

TEST(VorbisComment, BodiesRoundTripAndCutOnesAreRefused) {
  // An empty comment must keep its place in the list, and the last one holds a two-byte UTF-8
  // letter, so lengths count bytes.
  const Comments comments = {"TITLE=x", "", "A=\xc3\xa9"};
  const std::vector<std::uint8_t> body = VorbisCommentBody("vendor", comments);
  EXPECT_EQ(body.size(), VorbisCommentBodySize("vendor", comments));
  std::string vendor;
  Comments parsed;
  ASSERT_TRUE(ParseVorbisCommentBody(body.data(), body.size(), &vendor, &parsed));
  EXPECT_EQ(vendor, "vendor");
  EXPECT_EQ(parsed, comments);
  // Tries every shorter prefix, the empty one included, so a cut inside a length field or inside a
  // text must be noticed.
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(ParseVorbisCommentBody(body.data(), cut, &vendor, &parsed));
  }
  std::vector<std::uint8_t> lying = VorbisCommentBody("v", {});
  // The vendor length takes bytes 0 to 3 and "v" byte 4, so byte 5 is the low byte of the count,
  // which now claims 255 comments.
  lying[5] = 0xFF;  // a count of comments the body cannot hold
  EXPECT_FALSE(ParseVorbisCommentBody(lying.data(), lying.size(), &vendor, &parsed));
}

}  // namespace
}  // namespace velmora3
