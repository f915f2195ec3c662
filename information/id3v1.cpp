/*
 * Converts between the raw 128-byte ID3v1 block and a record of its fields, working only in
 * memory. Parsing and building share one set of offsets, so a change to the layout affects both
 * directions.
 */
#include "information/id3v1.h"

#include <array>
#include <cstring>

#include "support/byte_reader.h"

namespace velmora3 {
namespace {

constexpr std::size_t kTitleAt = 3, kArtistAt = 33, kAlbumAt = 63, kYearAt = 93, kCommentAt = 97;
constexpr std::size_t kYearSize = 4;
constexpr std::size_t kZeroAt = 125, kTrackAt = 126, kGenreAt = 127;
constexpr std::size_t kShortCommentSize = 28;  // version 1.1

// The text of a padded field: up to the first zero byte, trailing blanks dropped.
std::string FieldText(const std::uint8_t* p, std::size_t n) {
  // A text that fills its field has no terminator, so n must bound the scan.
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Writes no padding: the rest of the field keeps its bytes, so the block must be zeroed
// beforehand. Blanks are trimmed after the cut to n.
void PutField(std::uint8_t* p, std::size_t n, const std::string& text) {
  std::size_t len = std::min(n, text.size());
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
  std::memcpy(p, text.data(), len);
}

}  // namespace

bool ParseId3v1(const std::uint8_t (&block)[kId3v1Size], Id3v1Record& record) {
  ByteReader r(block, kId3v1Size);
  if (r.String(3) != "TAG") return false;
  Id3v1Record out;
  out.title = FieldText(block + kTitleAt, kId3v1TextSize);
  out.artist = FieldText(block + kArtistAt, kId3v1TextSize);
  out.album = FieldText(block + kAlbumAt, kId3v1TextSize);
  out.year = ParseDecimal(std::string_view(reinterpret_cast<const char*>(block + kYearAt), kYearSize));
  // A nonzero byte 125 is still comment text, so byte 126 is then no track number.
  bool v11 = block[kZeroAt] == 0 && block[kTrackAt] != 0;
  out.track = v11 ? block[kTrackAt] : 0;
  out.comment = FieldText(block + kCommentAt, v11 ? kShortCommentSize : kId3v1TextSize);
  out.genre = block[kGenreAt];
  record = std::move(out);
  return true;
}

void BuildId3v1(const Id3v1Record& record, std::uint8_t (&block)[kId3v1Size]) {
  std::memset(block, 0, kId3v1Size);
  std::memcpy(block, "TAG", 3);
  PutField(block + kTitleAt, kId3v1TextSize, record.title);
  PutField(block + kArtistAt, kId3v1TextSize, record.artist);
  PutField(block + kAlbumAt, kId3v1TextSize, record.album);
  // A year of 0 is no year: the field stays empty, as peers expect.
  std::string year = std::to_string(record.year);
  if (record.year != 0 && year.size() <= kYearSize) std::memcpy(block + kYearAt, year.data(), year.size());
  // Stopping at 28 bytes ends the comment at offset 124, clear of the zero and track bytes.
  PutField(block + kCommentAt, kShortCommentSize, record.comment);
  block[kZeroAt] = 0;
  // Without the range check the cast would wrap: track 300 would be stored as 44.
  block[kTrackAt] =
      record.track >= 1 && record.track <= 255 ? static_cast<std::uint8_t>(record.track) : 0;
  block[kGenreAt] = record.genre;
}

}  // namespace velmora3
