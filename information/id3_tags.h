// The ID3 tags of MPEG audio, Musepack and AAC files exchanged with the tag
// record. `version` chooses exactly one tag kind per call: 1 the ID3v1 block at
// the end of the file, 2 the ID3v2.3 tag at its start; the other kind is
// neither read nor touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "information/id3v2.h"
#include "support/audio_tags.h"

namespace velmora3 {

// True when the file could be opened for reading, whether or not it held a
// tag. A tag found replaces the fields it carries (ID3v1: title, artist, album,
// comments, genre, year and track; ID3v2: all twelve, absent frames giving
// empty texts); without one the record is not touched.
// *found (when given) tells whether a tag of that kind was there.
bool ReadId3Tags(const std::string& path, int version, AudioTags& tags, bool* found = nullptr);

// Writes the record's tag of the chosen kind. A Track of 0 is stored as 1 and
// the record keeps that value (ID3v2 also raises negative Year and Track to 0).
// ID3v1: an empty record (no title, artist, album, comments or genre, Year and
// Track 0) removes an old block and adds none. False leaves the file as it was.
bool WriteId3Tags(const std::string& path, int version, AudioTags& tags);

// The write of hosts that want what other tools do: the ID3v2 tag as
// version 2 writes it (but Id3v2TagAsPeers), and the ID3v1 block updated when the file already has
// one (none is added), and so is an APEv2 tag, in one rewrite. False leaves
// the file as it was.
bool WriteId3TagsAsPeers(const std::string& path, AudioTags& tags);

// The ID3v1 block of the record (texts cut to their fields).
// Id3v1Shortened names the fields ("Title", "Artist", "Album", "Comments")
// that the block cannot hold whole: too long, or with characters the code
// page lacks.
std::vector<std::string> Id3v1Shortened(const AudioTags& tags);
std::vector<std::uint8_t> Id3v1BlockOf(const AudioTags& tags);

// The ID3v2 form of the record and back. Id3v2TagOf follows version 2's
// rules: Track 0 stored as 1, negative numbers as 0 (the record keeps the
// changes), so year and track are never absent. Id3v2TagAsPeers writes a year
// and a track only when they are above 0, and changes nothing.
Id3v2Tag Id3v2TagOf(AudioTags& tags);
Id3v2Tag Id3v2TagAsPeers(const AudioTags& tags);
void FillFromId3v2(const Id3v2Tag& tag, AudioTags& tags);
// A tag beside another kind of the same file (an ID3 chunk in AIFF or
// WAVE): the fields the tag sets replace the record's when `tag_wins`, else
// fill only the record's fields that are empty (0 for year and track).
void MergeFromId3v2(const Id3v2Tag& tag, AudioTags& tags, bool tag_wins);

}  // namespace velmora3
