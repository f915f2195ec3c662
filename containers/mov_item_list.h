// MPEG-4 item lists ("moov/udta/meta/ilst"), as iTunes, ffmpeg and mutagen
// write them: one atom per item, named by its key ("\xA9nam", "trkn",
// "covr"...), holding a "data" atom of a type indicator (1 UTF-8 text, 0 or
// 21 binary or integer, 13/14 pictures), a locale and the value.
//
// Items the tag record models are read into it and, on a write, replaced
// from it; every other item (album artist, disc, cover, freeform "----"
// items...) is kept as the bytes it had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/audio_tags.h"

namespace velmora3 {

struct MovItem {
  std::uint32_t key = 0;            // MovType of the item's atom type
  std::vector<std::uint8_t> atom;  // the whole item atom, header included
};

// The leading decimal number of a text ("2004-05-01" gives 2004), at most
// INT32_MAX.
std::int32_t LeadingNumber(const std::u16string& text);

// The items of an "ilst" payload, in order; an item atom that does not fit
// the payload ends the list.
std::vector<MovItem> ParseItemList(const std::uint8_t* payload, std::size_t size);

// The gapless figures of iTunes' "----" item "iTunSMPB" (hexadecimal
// fields: 0, encoder priming, padding, frames of the stream): false when no
// item states them.
bool ItunesGapless(const std::vector<MovItem>& items, std::uint64_t* priming, std::uint64_t* frames);

// Fills the fields of *tags that an item of `items` states; others keep
// their values.
void ItemsToTags(const std::vector<MovItem>& items, AudioTags* tags);

// The "ilst" payload for `tags`: the items of `kept` that the record does not
// model, unchanged and in their order, then one item per non-empty field:
// the item of `kept` that states the field's value, as it was (a date
// beside its year, further values), else a new one.
std::vector<std::uint8_t> BuildItemList(const std::vector<MovItem>& kept, const AudioTags& tags);

}  // namespace velmora3
