// The user-data tags of a QuickTime-family file: the text atoms of every
// "moov"/"udta" (a compressed movie header is inflated and walked too).
#pragma once

#include <string>

#include "containers/audio_error.h"
#include "support/audio_tags.h"

namespace velmora3 {

// Fills the fields of *tags that have a matching atom (the last atom of a
// kind wins; "name" only fills an empty title); other fields keep their
// values. kAudioFileAccess when the file cannot be opened.
AudioErrorCode ReadMovTags(const std::string& path, AudioTags* tags);

}  // namespace velmora3
