// The tags of a QuickTime-family file: the text atoms of every "moov"/"udta"
// and the MPEG-4 item list of a "meta" there (containers/mov_item_list.h); a
// compressed movie header is inflated and walked too.
#pragma once

#include <string>

#include "containers/audio_error.h"
#include "containers/mov_file_raw.h"
#include "support/audio_tags.h"

namespace velmora3 {

// Fills the fields of *tags that have a matching atom (the last atom of a
// kind wins; "name" only fills an empty title); other fields keep their
// values. kAudioFileAccess when the file cannot be opened.
AudioErrorCode ReadMovTags(const std::string& path, AudioTags* tags);

// The "ilst" of a "meta" atom (MPEG-4 full atom or QuickTime atom) into
// *ilst; false when it has none.
bool FindItemList(CMovFileRaw& raw, const MovAtomHeader& meta, MovAtomHeader* ilst);

}  // namespace velmora3
