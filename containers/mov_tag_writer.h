// Writes the tag record into a QuickTime-family file as an MPEG-4 item list
// ("moov/udta/meta/ilst"), keeping every item and atom it does not model byte
// for byte. The movie header is rebuilt in memory; when it lies in front of
// the media data and grows, a "free" atom right after it gives up the room,
// and otherwise every chunk offset ("stco"/"co64") moves with the data.
#pragma once

#include <string>

#include "support/audio_tags.h"

namespace velmora3 {

// False, leaving the file as it was, when it has no movie header, when the
// header is compressed or larger than kMovMaxTaggedMovie, when fragments
// follow a header that would move them, when a moved chunk offset no longer
// fits its table, or when the new file cannot be written whole.
bool WriteMovTags(const std::string& path, const AudioTags& tags);

inline constexpr std::uint64_t kMovMaxTaggedMovie = 64u << 20;

}  // namespace velmora3
