// The Vorbis comment vocabulary that Ogg Vorbis, Ogg Opus and FLAC share: the
// keys that fill AudioTags, how a comment's text is read as a number, and the
// body of a comment block as all three store it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/audio_tags.h"

namespace velmora3 {

// The number at the start of a comment text, as a year or track number is
// read: leading blanks, an optional sign, then the decimal digits up to the
// first other character ("2004-05-01" gives 2004, "7/12" gives 7); 0 when
// there are no digits. Values beyond the 32-bit range stop at its limits.
inline std::int32_t TagNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::numeric_limits<std::int32_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// The Vorbis comment keys that fill AudioTags (Ogg Vorbis and FLAC), in the
// order a reader tries them; a key names either a text or a number field.
struct VorbisTagKey {
  const char* key;  // lower case
  std::u16string AudioTags::*text;
  std::int32_t AudioTags::*number;
};

inline constexpr VorbisTagKey kVorbisTagKeys[] = {
    {"album", &AudioTags::Album, nullptr},
    {"copyright", &AudioTags::Copyright, nullptr},
    {"title", &AudioTags::Title, nullptr},
    {"artist", &AudioTags::Artist, nullptr},
    {"genre", &AudioTags::Genre, nullptr},
    {"date", nullptr, &AudioTags::Year},
    {"tracknumber", nullptr, &AudioTags::Track},
    {"comment", &AudioTags::Comments, nullptr},
    {"composer", &AudioTags::Composer, nullptr},
    {"encodedby", &AudioTags::EncodedBy, nullptr},
    {"url", &AudioTags::URL, nullptr},
    {"originalartist", &AudioTags::OriginalArtist, nullptr},
};

// Keys other writers use for the record's fields: DESCRIPTION for the
// comment, YEAR for the date, ALBUMARTIST and PERFORMER for the artist, and
// other spellings. A reader takes them first, so that a comment under the
// key of kVorbisTagKeys wins; a rewrite keeps them as they are (ALBUMARTIST
// is the album's artist, whatever the track's artist becomes).
inline constexpr VorbisTagKey kVorbisTagAliases[] = {
    {"description", &AudioTags::Comments, nullptr},
    {"year", nullptr, &AudioTags::Year},
    {"track", nullptr, &AudioTags::Track},
    {"performer", &AudioTags::Artist, nullptr},
    {"albumartist", &AudioTags::Artist, nullptr},
    {"album artist", &AudioTags::Artist, nullptr},
    {"encoded-by", &AudioTags::EncodedBy, nullptr},
    {"encoded_by", &AudioTags::EncodedBy, nullptr},
    {"original artist", &AudioTags::OriginalArtist, nullptr},
    {"website", &AudioTags::URL, nullptr},
};

// Stores `value` (UTF-8) into the field that `key` names.
void SetVorbisTag(const VorbisTagKey& key, std::string_view value, AudioTags* tags);

// The key of `table` that the comment field name `name` is, letter case
// ignored; nullptr for none.
template <std::size_t N>
const VorbisTagKey* FindVorbisKey(const VorbisTagKey (&table)[N], std::string_view name) {
  for (const VorbisTagKey& k : table) {
    std::string_view key(k.key);
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == key[i];
    }
    if (same) return &k;
  }
  return nullptr;
}

// The comments of a block body ("KEY=value" texts, in order, bytes as
// stored) from the body at the start of `size` bytes; false when the body is
// cut short. Counts and lengths are checked against the body.
bool ParseVorbisCommentBody(const std::uint8_t* data, std::size_t size, std::string* vendor,
                            std::vector<std::string>* comments);

// The body of a Vorbis comment block: vendor length (u32 LE) and bytes, the
// number of comments (u32 LE), then each comment's length and bytes. FLAC
// stores exactly this; the Ogg comment packet wraps it in its packet type,
// "vorbis" and a framing bit.
std::vector<std::uint8_t> VorbisCommentBody(std::string_view vendor,
                                            const std::vector<std::string>& comments);

// The bytes a body of `vendor` and `comments` takes (as VorbisCommentBody
// writes it).
std::size_t VorbisCommentBodySize(std::string_view vendor, const std::vector<std::string>& comments);

// How a reader of one format turns comments into AudioTags: which key of
// kVorbisTagKeys and which of kVorbisTagAliases a comment stands for (null:
// none), and whether a later comment of a key wins over an earlier one.
// Aliases are read first, so that a field's own key wins.
struct VorbisReadRule {
  const VorbisTagKey* (*key_of)(std::string_view comment);
  const VorbisTagKey* (*alias_of)(std::string_view comment);
  bool later_wins;
};

// How Ogg comment readers (libvorbis's comment query, opusfile's) read a
// comment: the key (or alias) whose name is the comment's name, letter case
// ignored; the first comment of a key counts. Ogg Vorbis and Ogg Opus read so.
extern const VorbisReadRule kOggCommentRule;

// Fills the fields of *tags that `comments` name, as `rule` reads them; the
// other fields keep their values. Texts are UTF-8, numbers as TagNumber.
void ReadVorbisTags(const std::vector<std::string>& comments, const VorbisReadRule& rule,
                    AudioTags* tags);

// The comments after a write of `tags` over `comments`. A field whose value
// in `tags` is what `rule` reads from `comments` was not changed: its
// comments stay as they are ("DATE=1997-06-20" stays for the year 1997), as
// do the comments of no modelled key (pictures, ReplayGain, lyrics...) and
// every alias. A changed field's first comment under its own key becomes
// "KEY=value" in place, the others of that key go; a field set anew without
// such a comment gets one at the end. A field cleared (empty, 0) loses its
// own comments, or gets an empty "KEY=" where an alias would otherwise give
// it its old value back.
std::vector<std::string> MergeVorbisTags(const std::vector<std::string>& comments,
                                         const VorbisReadRule& rule, const AudioTags& tags);

}  // namespace velmora3
