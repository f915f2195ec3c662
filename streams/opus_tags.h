// The comment header of an Ogg Opus file ("OpusTags"), read into AudioTags
// and rewritten. The header is the second packet of the first logical
// stream, alone on the pages after the identification header's page:
//   "OpusTags", then the Vorbis comment body (vendor, comments), then
//   optionally bytes of no defined meaning: kept as they are when the lowest
//   bit of their first byte is set, else padding.
#pragma once

#include <string>

#include "support/audio_tags.h"

namespace velmora3 {

// Fills the fields of *tags that the first stream's comments name (letter
// case ignored, the first comment of a key counts); the other fields keep
// their values. False when the file does not start with an Ogg Opus stream
// whose comment header is whole.
bool ReadOpusTags(const std::string& path, AudioTags* tags);

// Rewrites the comment header with its comments merged with `tags`
// (MergeVorbisTags: only changed fields are rewritten). The vendor string,
// every other comment (pictures, R128 gains...) and bytes flagged to be kept
// stay as they are; padding is resized so the header keeps its size when the
// comments fit. The header pages are made anew; when their count changes,
// the later pages of the stream get new sequence numbers (and checksums),
// their bodies and granule positions as they were; pages of other streams
// are copied unchanged. A write that changes no comment leaves the file
// untouched (true). False, the file untouched, when it is not Ogg Opus, its
// header pages hold anything but the two headers, a page of the stream is
// damaged, or the file cannot be read or written.
bool WriteOpusTags(const std::string& path, const AudioTags& tags);

}  // namespace velmora3
