// Text conversions. File names: UTF-16 <-> UTF-8, lossless (unpaired surrogates
// are kept through WTF-8 style encoding). 8-bit texts inside files that are not
// defined as UTF-8 (ID3v1, RIFF INFO, ...): the ANSI code page, Windows-1252
// unless VELMORA3_CODEPAGE names another (any iconv name, e.g. "CP1251").
#pragma once

#include <string>

#include "platform/platform_api.h"

namespace velmora3::platform {

V3_PLATFORM_API std::string WideToUtf8(const std::u16string& text);
V3_PLATFORM_API std::u16string Utf8ToWide(const std::string& text);
V3_PLATFORM_API std::string WideToUtf8(const char16_t* text);  // nullptr gives ""

// Characters that the code page cannot hold become '?'.
V3_PLATFORM_API std::string WideToAnsi(const std::u16string& text);
V3_PLATFORM_API std::u16string AnsiToWide(const std::string& text);

// Lower-cases ASCII letters only (extension comparison).
V3_PLATFORM_API std::string AsciiLower(std::string text);

}  // namespace velmora3::platform
