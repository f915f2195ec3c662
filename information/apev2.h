// APEv2 tags (and the older APEv1): the block at the end of Musepack files,
// also found on MP3 files, before an ID3v1 block when there is one; a few
// writers put it at the start of the file instead, read when the end has
// none and never moved or changed by a write.
//   header/footer (32 bytes): "APETAGEX", version (1000 or 2000), tag size
//   (items and footer, header excluded), item count, flags, 8 zero bytes; all
//   32-bit little-endian. Flags bit 31: the tag has a header; bit 29: this is
//   the header. APEv1 has a footer only.
//   item: value size, flags (bits 1-2: 0 UTF-8 text, 1 binary, 2 locator),
//   key (ASCII, zero-terminated), value (several texts separated by zero
//   bytes).
// Keys are compared without letter case; "Date" (ffmpeg's) gives the year
// when there is no "Year". Items the record does not hold, and those of the
// fields a write does not change, are kept byte for byte when the tag is
// rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/audio_tags.h"

namespace velmora3 {

// Where a tag lies in a file and what it holds.
struct ApeTag {
  std::int64_t start = 0;  // first byte (of the header when there is one)
  std::int64_t end = 0;    // one past the footer
  std::uint32_t version = 2000;
  // The record's fields found, as texts (several values joined with '/').
  AudioTags tags;
  // Whole items (size, flags, key, value) the record does not hold.
  std::vector<std::uint8_t> other_items;
  std::uint32_t other_count = 0;
  // The whole items of the record's fields as stored (APEv2 tags only), so
  // that a write keeps those of the fields it does not change byte for byte
  // ("Track" "01/02" stays when the track stays 1).
  struct RecordItem {
    int field;  // kApeFields order: the texts, then the year, then the track
    std::vector<std::uint8_t> bytes;
  };
  std::vector<RecordItem> record_items;
};

// Finds the tag that ends at the end of a file of `file_size` bytes, or just
// before its ID3v1 block, from `tail` (the file's last min(file size, 32 +
// 128) bytes); with `before_id3v1_only`, only just before that block.
// Returns false when there is none. *size gets the tag's size
// (header included), which the caller reads from *start on and passes to
// ParseApeTag.
bool LocateApeTag(const std::uint8_t* tail, std::size_t tail_size, std::int64_t file_size,
                  std::int64_t* start, std::int64_t* size, bool before_id3v1_only = false);

// Decodes a whole tag (header, when the tag has one, to footer). False when
// `data` ends in no APE footer, or starts with no header that the footer
// says is there.
bool ParseApeTag(const std::uint8_t* data, std::size_t size, ApeTag& tag);

// Decodes a tag at the start of `data` (the first `size` bytes of a file):
// a header, then the items, then a footer when the writer put one there.
// Returns the bytes the tag takes (start 0, end that size); 0 when `data`
// starts with no APE header.
std::int64_t ParseLeadingApeTag(const std::uint8_t* data, std::size_t size, ApeTag& tag);

// Reads the file's tag into `tags` (the fields it holds replace the
// record's). True when the file could be read; *found tells whether it held
// a tag.
bool ReadApeTags(const std::string& path, AudioTags& tags, bool* found);

// The bytes of an APEv2 tag with header and footer: the record's fields that
// are set, then `other_items`. A field whose value is the one `kept` read
// keeps its stored items. Empty when the tag would pass 32-bit sizes.
std::vector<std::uint8_t> BuildApeTag(const AudioTags& tags, const ApeTag& kept);

// What a write of the tag changes at the end of a file: the file's bytes
// [0, keep_to) are followed by `tail` (the new tag and what followed the old
// one).
struct ApePlan {
  bool found = false;  // the file had a tag
  std::int64_t keep_to = 0;
  std::vector<std::uint8_t> tail;
};

// Plans WriteApeTags (below) without writing. With `only_when_present`, a
// file without a tag gets no plan (found false, true returned). False when
// the file cannot be read or the tag would be too large.
bool PlanApeTags(const std::string& path, const AudioTags& tags, const std::vector<std::uint8_t>& id3v1,
                 bool only_when_present, ApePlan* plan);

// Writes the record as the file's APEv2 tag: replaces a tag that is there
// (keeping its other items), else adds one at the end, before an ID3v1 block.
// `id3v1` (when not empty) replaces an ID3v1 block that is there. The file is
// rewritten through a temporary file; false leaves it as it was.
bool WriteApeTags(const std::string& path, const AudioTags& tags,
                  const std::vector<std::uint8_t>& id3v1 = {});

}  // namespace velmora3
