// The sample tables of a track and the chunk list built from them: what
// "stts", "stsc", "stsz", "stco"/"co64" and "stss" hold, and for every chunk
// its file offset, byte count and sample count, which is what the reader
// walks when it hands out a track's data.
#pragma once

#include <cstdint>

#include "containers/mov_file_raw.h"
#include "containers/mov_track.h"

namespace velmora3 {

// Reads a table atom's entries into *table: version/flags, count, then count
// entries of `fields` values of `width` bytes (4 or 8), cut to what the atom
// holds. A count of 0 reads one entry when the atom has its bytes. "stsz"
// keeps its fixed sample size and reads per-sample sizes only without one.
void ReadMovSampleTable(CMovFileRaw& raw, const MovAtomHeader& atom, int fields, int width, MovSampleTable* table);

// Builds track.chunks and track.dataSize from the tables (and, for sound, the
// packet fields of the first description, completed here). file_end is the
// file's size (0: unknown), mdat the media data atom (size 0: none); no chunk
// reaches past either. A last chunk whose size the tables leave open is
// estimated from the first chunk's bytes per sample.
void BuildMovChunks(MovTrack& track, std::uint64_t file_end, const MovAtomHeader& mdat);

// True for a sound track of fixed-size frames: PCM, float, A-law or u-law. A
// table sample may hold one frame or, as in fragments, many; the frames are
// found by their bytes, whatever the table samples are.
bool HasFixedFrames(const MovTrack& track);

// For a track of fixed-size frames: drops `skip` frames from the front of
// the chunk list and keeps `keep` frames after them, so reading and seeking
// see only the edited sound. False, changing nothing, for other tracks.
bool TrimFrameChunks(MovTrack& track, std::uint64_t skip, std::uint64_t keep);

}  // namespace velmora3
