// The descriptive chunks of RIFF WAVE and AVI files: "DISP" (the title),
// "LIST" "INFO" (text tags), "cue " (marker positions) and "LIST" "adtl"
// (marker lengths, labels, notes and texts). Texts are 8-bit in the ANSI code
// page of the platform layer. Paths are UTF-8.
//
// The title and album as other tools read them: Title from DISP when there is
// one, else from INAM; Album from IPRD when there is one, else from INAM only
// when a DISP chunk is there too (files that kept the album in INAM and the
// title in DISP). Written: INAM and DISP the title, IPRD the album.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "information/cue_list.h"
#include "support/audio_tags.h"

namespace velmora3 {

enum class RiffInfoKind { kWave, kAvi };

// Reads the chunks of the file's RIFF chunk of form "WAVE" or "AVI " into
// *tags (fields found in the file are overwritten, others are kept) and
// appends the cue points to *markers (which the caller normally empties
// first), then sorts the markers by position. Returns false when the file
// cannot be opened or is not a RIFF file of that form, or when a read fails;
// what was read until then is kept. *id3 (when given) gets the payload of
// the first "id3 " or "ID3 " chunk (an ID3v2 tag, as some tools add one),
// and stays empty without one.
bool ReadRiffInfo(const std::string& path, RiffInfoKind kind, AudioTags* tags,
                  CCueList* markers, std::vector<std::uint8_t>* id3 = nullptr);

// Writes `tags` and `markers` into the file, replacing the DISP, INFO, cue
// and adtl chunks that the file held (INFO items that this code does not map
// are kept, and so are the stored items of every field whose value in `tags`
// is the one the file holds; so is every other chunk, an ID3 chunk too).
// WAVE: the new chunks follow the "data" chunk; other chunks keep
// their order. AVI: the new chunks end the RIFF "AVI " chunk, which must be
// the whole file; nothing before its "movi" list moves: the room of old
// chunks there holds a copy of the new INFO list where it fits (for readers
// that look only there) and "JUNK" otherwise. The file is rewritten through a
// temporary file beside it and renamed over it only when complete; on false
// the file is unchanged. The audio data bytes are copied unchanged. A file
// that cannot be opened for writing, or that another open holds against
// writers, is refused.
bool WriteRiffInfo(const std::string& path, RiffInfoKind kind, const AudioTags& tags,
                   const CCueList& markers);

// The text fields ("Title", "Artist", ...) that the chunks cannot hold
// whole: characters the code page lacks are stored as '?'.
std::vector<std::string> RiffInfoShortened(const AudioTags& tags);

// What a rewrite keeps of the chunks it replaces, as whole chunks copied
// from the file (each padded to an even size).
struct RiffInfoKept {
  // INFO items that this code does not map.
  std::vector<std::uint8_t> unmapped_items;
  // The stored items of mapped identifiers whose field did not change: they
  // stand where that field's new item would, so a field the host left alone
  // keeps its text byte for byte ("1997-06-20" for the year 1997).
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> items;
  // The stored DISP chunk when the title did not change.
  std::vector<std::uint8_t> disp;
};

// The chunks that WriteRiffInfo adds, as bytes (each chunk padded to an even
// size): "DISP" when the title is set, "LIST" "INFO" always (its mapped items,
// then the unmapped items kept), and "cue " with "LIST" "adtl" when there are
// markers. Empty when a chunk would exceed the 32-bit size.
std::vector<std::uint8_t> BuildRiffInfoChunks(const AudioTags& tags, const CCueList& markers,
                                              const RiffInfoKept& kept = {});

}  // namespace velmora3
