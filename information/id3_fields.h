// What ID3v1 and ID3v2 fields share: the numbered genre list and the reading
// of a decimal number from a text field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora3 {

inline constexpr int kGenreCount = 192;
inline constexpr int kGenreOther = 12;

// The genre name of a number below kGenreCount; "Other" for any other number.
std::u16string GenreName(int number);
// 0..kGenreCount: "(n)" forms give n (kGenreCount and above give kGenreCount,
// which no name has), an exact name its number, an empty text or an unknown
// name 12 ("Other").
int GenreIndex(std::u16string_view genre);

// The genre that an ID3v2 "TCON" value names: "(17)" and "17" give "Rock",
// "(17)Hard" the refinement "Hard", "(RX)"/"RX" "Remix", "(CR)"/"CR" "Cover",
// "((x" the text "(x"; any other text is the genre itself.
std::u16string Id3GenreText(std::u16string_view text);

// A signed decimal number at the start of `text`: leading blanks and one sign
// allowed, reading stops at the first other character; no digits give 0.
// Values beyond 32 bits saturate.
std::int32_t ParseDecimal(std::string_view text);
std::int32_t ParseDecimal(std::u16string_view text);

}  // namespace velmora3
