// ID3v2 tags (versions 2.2, 2.3 and 2.4): the block at the start of an MPEG
// audio file, and the body of an AIFF "ID3 " chunk.
//   header: "ID3", major version, revision, flags, tag size without the
//   header (four 7-bit groups, most significant first); an optional extended
//   header; frames; zero padding up to the tag size; in 2.4 an optional
//   10-byte footer after it.
//   frame 2.2: identifier (3), body size (24-bit big-endian), body.
//   frame 2.3: identifier (4), body size (32-bit big-endian), flags (2), body.
//   frame 2.4: as 2.3, but the size in four 7-bit groups and other flag bits.
// Twelve text frames are exchanged with the tag record. Every other frame of a
// 2.3 or 2.4 tag is kept as stored and written back into the new tag; those
// of a 2.2 tag are kept in their 2.3 form (the 2.3 identifier, a picture's
// image format as a MIME type, a link's frame identifier of four letters,
// flags clear). A 2.2 frame that has no 2.3 form (an encrypted meta frame
// "CRM", an identifier no version defines, a link to such a frame, a
// picture without its type) is dropped: no 2.3 frame could hold it.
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
  kFrameTitle,           // "TIT2" ("TT2" in 2.2)
  kFrameArtist,          // "TPE1"
  kFrameAlbum,           // "TALB"
  kFrameTrack,           // "TRCK", decimal text
  kFrameYear,            // "TYER" in 2.3, "TDRC" (a time stamp) in 2.4; either is read
  kFrameGenre,           // "TCON"; "(17)" and "17" are read as the name of genre 17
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
  int version = 3;             // major version: 2, 3 or 4 (written: 3 or 4)
  std::int64_t tag_size = 0;   // bytes the tag occupies, header and footer included
  // One past the last of the tags that follow one another from the file's
  // start (older writers left several); tag_size for a tag on its own.
  std::int64_t stack_end = 0;
  std::int64_t file_size = 0;
  // The texts; several values of one frame are joined with '/'.
  std::array<std::u16string, kFrameCount> texts;
  // The frames that the texts do not hold (a comment with a description or a
  // second comment, pictures, private frames...), whole and in file order, as
  // a tag of `version` stores them without unsynchronisation; of a 2.2 tag,
  // as a 2.3 tag stores them.
  std::vector<std::uint8_t> other_frames;
  // The frame each text came from, whole and as other_frames holds frames. BuildId3v2 writes a frame held here as it
  // stands in place of encoding its text; CarryOverId3v2 fills it for texts
  // that did not change.
  std::array<std::vector<std::uint8_t>, kFrameCount> stored_frames;
  // The comment text is that of a comment with a description (the tag has
  // no plain one), which other_frames holds: CarryOverId3v2 writes no frame
  // of its own for it while the text stays as it is.
  bool comment_kept = false;
};

// The tag size (header and footer included) when the first bytes of a file
// of `file_size` bytes are an ID3v2 header: "ID3", version 2, 3 or 4, a
// size whose four bytes are all below 0x80, and a tag that fits in the file.
// 0 otherwise.
std::int64_t Id3v2TagSize(const std::uint8_t* header, std::size_t size, std::int64_t file_size);

// Decodes a whole tag held in `data` (from its header on; `size` may be less
// than the tag when the file ends early). Undoes unsynchronisation (of the
// tag in 2.2 and 2.3, of each frame in 2.4), skips an extended header, data
// length indicators and group bytes. Empty and unknown frames are passed
// over; the walk ends at the padding. Compressed and encrypted frames are
// not decoded (2.3 and 2.4 keep them in other_frames). The first comment
// without a description is the record's. A frame whose size
// passes the end of the tag gives the text inside the tag. False when `data`
// holds no ID3v2 header for a file of `file_size` bytes.
bool ParseId3v2(const std::uint8_t* data, std::size_t size, std::int64_t file_size, Id3v2Tag& tag);

// Reads the tag at the start of the file: the first of several in a row,
// whose texts are the tag's. Later tags of the same version add the frames
// the texts do not hold whose identifiers the first tag lacks, so that a
// rewrite of the whole row keeps them. True when the file starts with an
// ID3v2 tag. *opened (when given) tells whether the file could be read.
bool ReadId3v2(const std::string& path, Id3v2Tag& tag, bool* opened = nullptr);

// Reads a 2.4 tag appended to the file, found by its footer ("3DI") at the
// end of the file or just before an ID3v1 block. True when there is one.
bool ReadAppendedId3v2(const std::string& path, Id3v2Tag& tag);

// The bytes of a tag of `tag.version` (4, else 2.3): frames with text in the
// fixed order (a stored frame where the tag holds one), then
// `tag.other_frames`, then zero padding (at least 966 bytes). 2.3: texts that the ANSI code page holds are written as 8-bit
// text, others as UTF-16 with a byte-order mark. 2.4: ASCII texts as 8-bit
// text, others as UTF-8. The URL is always 8-bit. False when the tag would
// pass the 28-bit size field.
bool BuildId3v2(const Id3v2Tag& tag, std::vector<std::uint8_t>& out);

// Makes `tag` the replacement of `old`: a 2.4 tag stays 2.4, every other
// becomes 2.3, and the frames of `old` that the texts do not hold are carried
// over (those of a 2.2 tag in their 2.3 form). A text of `tag` that
// says what `old` says as the record reads it (the year and track by their
// numbers: "1997" is "1997-06-20", "1" is "01/02") keeps the frame of `old`
// byte for byte; the comment text of a kept frame (comment_kept) is cleared.
void CarryOverId3v2(const Id3v2Tag& old, Id3v2Tag& tag);

// Puts the tag in front of the file's audio, replacing the ID3v2 tags of
// any version found there, one or several (CarryOverId3v2 applies). The file is rewritten
// through a temporary file beside it and replaced only once that is
// complete; false leaves the file as it was.
bool WriteId3v2(const Id3v2Tag& tag, const std::string& path);

}  // namespace velmora3
