// The tags of AIFF and AIFF-C files: the "ID3 " chunk, an ID3v2 tag read and
// written as at the start of an MPEG audio file, and the text chunks "NAME"
// (title), "AUTH" (artist), "(c) " (copyright) and "ANNO" (comment), which
// are read only. Chunks: identifier (4), size (32-bit big-endian), payload,
// a pad byte after an odd payload; all inside the "FORM" chunk.
#pragma once

#include <string>

#include "support/audio_tags.h"

namespace velmora3 {

// Reads the text chunks, then the ID3 chunk, whose fields that are set win.
// True when the file could be read (whether or not it held tags); false for
// a file that cannot be opened or is no AIFF or AIFF-C file.
bool ReadAiffTags(const std::string& path, AudioTags& tags);

// Writes the record as the file's ID3 chunk: replaces the chunk that is there
// (keeping the frames the record does not hold) or adds one at the end of the
// FORM chunk; every other chunk is copied unchanged. The file is rewritten
// through a temporary file; false (also for a FORM chunk whose chunks run past
// the file) leaves it as it was. Year and track are written when above 0.
bool WriteAiffTags(const std::string& path, const AudioTags& tags);

}  // namespace velmora3
