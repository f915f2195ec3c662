// UTF-16 <-> UTF-8 for file names and the ANSI code page for 8-bit texts.
//
// File names use the generalised UTF-8 known as WTF-8: a surrogate that is not
// part of a pair is written as the three-byte form of its code unit, so that
// any UTF-16 name (such names occur on the platform the names come from) goes
// to UTF-8 and back unchanged. Decoding accepts those three-byte forms and
// turns each byte of a malformed sequence into U+FFFD.
//
// The ANSI code page is Windows-1252 (built in) unless VELMORA3_CODEPAGE names
// another, which iconv then converts.
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmora3::platform {
namespace {

bool IsHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Calls f(code point) for each code point of UTF-16 text; unpaired surrogates
// are passed as themselves.
template <typename F>
void ForEachCodePoint(const char16_t* text, std::size_t size, F f) {
  for (std::size_t i = 0; i < size; ++i) {
    char32_t u = text[i];
    if (IsHigh(u) && i + 1 < size && IsLow(text[i + 1])) {
      f(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      f(u);
    }
  }
}

std::string WideToUtf8Impl(const char16_t* text, std::size_t size) {
  std::string out;
  out.reserve(size);
  ForEachCodePoint(text, size, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

// Windows-1252 bytes 0x80 to 0x9F. The five bytes the code page leaves
// undefined map to the C1 control of the same value, as the platform does,
// so that every byte survives a round trip.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int Cp1252Byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

char16_t Cp1252Char(unsigned char b) {
  return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

// The iconv name of the configured code page, or "" for the built-in 1252.
std::string ConfiguredCodePage() {
  const char* env = std::getenv("VELMORA3_CODEPAGE");
  if (!env || !*env) return {};
  std::string name = env;
  bool digits = name.find_first_not_of("0123456789") == std::string::npos;
  if (digits) name = "CP" + name;
  std::string lower = AsciiLower(name);
  if (lower == "cp1252" || lower == "windows-1252") return {};
  return name;
}

// An iconv descriptor for the scope; invalid when the name is unknown.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string WideToUtf8(const std::u16string& text) { return WideToUtf8Impl(text.data(), text.size()); }

std::string WideToUtf8(const char16_t* text) {
  if (!text) return {};
  return WideToUtf8Impl(text, std::char_traits<char16_t>::length(text));
}

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    std::size_t len;
    char32_t c;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    // Surrogates in three-byte form are accepted (unpaired surrogates of names).
    if (k < len || c < min || c > 0x10FFFF) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += len;
  }
  return out;
}

std::string WideToAnsi(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  std::string page = ConfiguredCodePage();
  if (!page.empty()) {
    Iconv cd(page, "UTF-32LE");
    if (cd.valid()) {
      ForEachCodePoint(text.data(), text.size(), [&](char32_t c) {
        unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
        char buf[16];
        char* inp = reinterpret_cast<char*>(in);
        std::size_t inleft = 4;
        char* outp = buf;
        std::size_t outleft = sizeof buf;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        if (IsHigh(c) || IsLow(c) || iconv(cd.get(), &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1)) {
          out += '?';
        } else {
          iconv(cd.get(), nullptr, nullptr, &outp, &outleft);  // shift back to the initial state
          out.append(buf, static_cast<std::size_t>(outp - buf));
        }
      });
      return out;
    }
  }
  ForEachCodePoint(text.data(), text.size(), [&](char32_t c) {
    int b = Cp1252Byte(c);
    out += b < 0 ? '?' : static_cast<char>(b);
  });
  return out;
}

std::u16string AnsiToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  std::string page = ConfiguredCodePage();
  if (!page.empty()) {
    Iconv cd("UTF-16LE", page);
    if (cd.valid()) {
      char* inp = const_cast<char*>(text.data());
      std::size_t inleft = text.size();
      char buf[1024];
      while (inleft > 0) {
        char* outp = buf;
        std::size_t outleft = sizeof buf;
        std::size_t r = iconv(cd.get(), &inp, &inleft, &outp, &outleft);
        int err = errno;
        for (char* p = buf; p + 1 < outp; p += 2)
          out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
        if (r == static_cast<std::size_t>(-1) && err != E2BIG) {
          // A byte the code page does not define (or a cut sequence at the end).
          out += u'\uFFFD';
          ++inp;
          --inleft;
          iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        }
      }
      return out;
    }
  }
  for (char ch : text) out += Cp1252Char(static_cast<unsigned char>(ch));
  return out;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace velmora3::platform
