// The information object's file kinds as one table: each row names how a
// kind is measured, how its tags are read and how they are written. A kind
// without a row is not measured; a row without a writer is not written.
#pragma once

#include <string>
#include <vector>

#include "information/cue_list.h"
#include "information/info_measure.h"
#include "support/audio_tags.h"

struct IWmaInfoComponent;

namespace velmora3 {

// What the object lends its tag readers and writers: the settings that choose
// which tag of a file is exchanged, and the outside component of the kinds
// that go through one.
struct TagSettings {
  int id3_version = 1;  // mp3TagInfoVersion: 1 ID3v1, 2 ID3v2
  // The "TagPolicy" parameter 1: MPEG audio reads ID3v2 of any version, else
  // ID3v1, and writes ID3v2 while updating an ID3v1 block already there.
  // mp3TagInfoVersion is then not consulted.
  bool as_peers = false;
  // Where a writer names the fields it could not store whole (8-bit tags
  // whose code page lacks a character, ID3v1 fields cut to their size);
  // nullptr: not asked.
  std::vector<std::string>* shortened = nullptr;
  IWmaInfoComponent* wma = nullptr;  // WMA: the held component, not owned
};

// Reads the file's tags into `tags` (fields it finds replace the record's)
// and its markers into `markers`.
using InfoTagReader = void (*)(const TagSettings& settings, const std::string& path,
                               AudioTags& tags, CCueList& markers);
// Writes `tags` and `markers` into the file; false leaves it as it was. A
// writer may normalise the record (ID3 stores a track of 0 as 1).
using InfoTagWriter = bool (*)(const TagSettings& settings, const std::string& path,
                               AudioTags& tags, const CCueList& markers);

struct InfoKindRow {
  int kind;                  // InfoFileType
  InfoMeasurer measure;
  InfoTagReader read_tags;   // nullptr: no tags, or the measurer reads them
  InfoTagWriter write_tags;  // nullptr: the kind is not written
  bool keeps_markers = false;  // the writer stores the markers too
};

// The row of `kind`; nullptr for a kind that nothing measures.
const InfoKindRow* FindInfoKind(int kind);

}  // namespace velmora3
