// ID3v2.3 tags: the block at the start of an MPEG audio or Musepack file.
//   header: "ID3", major version 3, revision, flags, tag size without the
//   header (four 7-bit groups, most significant first); then frames of
//   identifier (4), body size (32-bit big-endian), flags (2) and body; then
//   zero padding up to the tag size.
// Twelve text frames are exchanged with the tag record; other frames are
// skipped when reading and not carried over when writing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora3 {

inline constexpr std::size_t kId3v2HeaderSize = 10;
// The largest tag size field (28 bits).
inline constexpr std::int64_t kId3v2MaxSize = 0x0FFFFFFF;

// The frames handled, in their fixed order (the order of writing).
enum Id3v2Frame : int {
  kFrameTitle,           // "TIT2"
  kFrameArtist,          // "TPE1"
  kFrameAlbum,           // "TALB"
  kFrameTrack,           // "TRCK", decimal text
  kFrameYear,            // "TYER", decimal text
  kFrameGenre,           // "TCON", the text itself
  kFrameComment,         // "COMM": encoding, language, description, text
  kFrameComposer,        // "TCOM"
  kFrameUrl,             // "WXXX": encoding, description, URL
  kFrameEncodedBy,       // "TENC"
  kFrameCopyright,       // "TCOP"
  kFrameOriginalArtist,  // "TOPE"
  kFrameCount
};

struct Id3v2Tag {
  std::uint8_t header[kId3v2HeaderSize] = {};
  std::int64_t tag_size = 0;   // bytes the tag occupies, header included
  std::int64_t file_size = 0;
  std::array<std::u16string, kFrameCount> texts;
};

// The tag size (header included) when the first bytes of a file of
// `file_size` bytes are an ID3v2.3 header: "ID3", version 3, a size whose four
// bytes are all below 0x80, and a tag that fits in the file. 0 otherwise (also
// for versions 2.2 and 2.4, which are not read).
std::int64_t Id3v2TagSize(const std::uint8_t* header, std::size_t size, std::int64_t file_size);

// Decodes a whole tag held in `data` (from its header on; `size` may be less
// than the tag when the file ends early). Undoes unsynchronisation and skips an
// extended header. Frames are read up to the end of the tag; a frame whose size
// passes it gives the text inside the tag. False when `data` holds no ID3v2.3
// header for a file of `file_size` bytes.
bool ParseId3v2(const std::uint8_t* data, std::size_t size, std::int64_t file_size, Id3v2Tag& tag);

// Reads the tag at the start of the file. True when it holds an ID3v2.3 tag.
// *opened (when given) tells whether the file could be read at all.
bool ReadId3v2(const std::string& path, Id3v2Tag& tag, bool* opened = nullptr);

// The bytes of a tag for `tag.texts`: frames with text in the fixed order, then
// zero padding (at least 966 bytes). Texts that the ANSI code page holds are
// written as 8-bit text, others as UTF-16 with a byte-order mark; the URL is
// always 8-bit. False when the tag would pass the 28-bit size field.
bool BuildId3v2(const Id3v2Tag& tag, std::vector<std::uint8_t>& out);

// Puts the tag in front of the file's audio, replacing an ID3v2.3 tag found
// there (a tag of another version stays as part of the data). The file is
// rewritten through a temporary file beside it and replaced only once that is
// complete; false leaves the file as it was.
bool WriteId3v2(const Id3v2Tag& tag, const std::string& path);

}  // namespace velmora3
