// ID3v1 tags: the 128-byte block at the end of an MPEG audio file (versions
// 1.0 and 1.1).
//   offset 0 "TAG", 3 title (30), 33 artist (30), 63 album (30), 93 year (4),
//   97 comment (30; 28 in version 1.1), 125 zero and 126 track in version 1.1,
//   127 genre number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "information/id3_fields.h"

namespace velmora3 {

inline constexpr std::size_t kId3v1Size = 128;
inline constexpr std::size_t kId3v1TextSize = 30;

// The decoded block. Texts are the stored 8-bit bytes (ANSI code page), at most
// 30 bytes each, without padding.
struct Id3v1Record {
  std::string title;
  std::string artist;
  std::string album;
  std::string comment;
  std::int32_t year = 0;
  std::int32_t track = 0;  // 0 for a version 1.0 block
  std::uint8_t genre = 0;
};

// False when the block does not begin with "TAG".
bool ParseId3v1(const std::uint8_t (&block)[kId3v1Size], Id3v1Record& record);
// Always writes a version 1.1 block: the comment keeps at most 28 bytes, the
// track byte holds tracks 1 to 255 (any other track is written as none, 0), and
// a year that needs more than the four characters of its field is written as
// an empty field.
void BuildId3v1(const Id3v1Record& record, std::uint8_t (&block)[kId3v1Size]);

}  // namespace velmora3
