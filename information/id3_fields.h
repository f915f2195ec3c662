// What ID3v1 and ID3v2 fields share: the numbered genre list and the reading
// of a decimal number from a text field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora3 {

inline constexpr int kGenreCount = 148;
inline constexpr int kGenreOther = 12;

// The genre name of a number below 148; "Other" for any other number.
std::u16string GenreName(int number);
// 0..148: "(n)" forms give n (149 and above give 148), an exact name its number,
// an empty text or an unknown name 12 ("Other").
int GenreIndex(std::u16string_view genre);

// A signed decimal number at the start of `text`: leading blanks and one sign
// allowed, reading stops at the first other character; no digits give 0.
// Values beyond 32 bits saturate.
std::int32_t ParseDecimal(std::string_view text);
std::int32_t ParseDecimal(std::u16string_view text);

}  // namespace velmora3
