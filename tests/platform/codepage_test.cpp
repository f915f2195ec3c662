#include "platform/codepage.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace velmora3::platform {
namespace {

// Sets VELMORA3_CODEPAGE for the scope.
class CodePageScope {
 public:
  explicit CodePageScope(const char* name) {
    if (name)
      setenv("VELMORA3_CODEPAGE", name, 1);
    else
      unsetenv("VELMORA3_CODEPAGE");
  }
  ~CodePageScope() { unsetenv("VELMORA3_CODEPAGE"); }
};

TEST(CodePage, Utf8EncodingOfNames) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  } const cases[] = {
      {u"", ""},
      {u"song.wav", "song.wav"},
      {u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {u"\U0001F3B5.mp3", "\xf0\x9f\x8e\xb5.mp3"},  // a surrogate pair is one code point
      // Unpaired surrogates keep their three-byte form (WTF-8).
      {std::u16string{char16_t{0xD800}, u'a'}, "\xed\xa0\x80" "a"},
      {std::u16string{u'a', char16_t{0xDFFF}}, "a\xed\xbf\xbf"},
      // A low surrogate before a high one is two unpaired surrogates.
      {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xed\xb0\x80\xed\xa0\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(WideToUtf8(c.wide.c_str()), c.utf8.substr(0, c.utf8.find('\0')));
  }
  EXPECT_EQ(WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

// Every sequence of UTF-16 code units, unpaired surrogates included, comes
// back unchanged from its UTF-8 form.
TEST(CodePage, EveryUtf16NameRoundTrips) {
  const char16_t units[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                            0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  for (char16_t a : units)
    for (char16_t b : units)
      for (char16_t c : units) {
        std::u16string s{a, b, c};
        ASSERT_EQ(Utf8ToWide(WideToUtf8(s)), s) << std::hex << int{a} << " " << int{b} << " " << int{c};
      }
}

TEST(CodePage, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  } const cases[] = {
      {"\x80", u"\uFFFD"},
      {"a\xc3", u"a\uFFFD"},                      // cut at the end
      {"\xc0\xaf", u"\uFFFD\uFFFD"},              // overlong
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},    // overlong
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xff" "b", u"\uFFFD" "b"},
      {"\xe2\x82" "x", u"\uFFFD\uFFFD" "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

TEST(CodePage, Windows1252IsTheDefault) {
  CodePageScope scope(nullptr);
  EXPECT_EQ(WideToAnsi(u"caf\u00e9 \u20ac \u2019 \u0178"), "caf\xe9 \x80 \x92 \x9f");
  EXPECT_EQ(AnsiToWide("caf\xe9 \x80 \x92 \x9f"), u"caf\u00e9 \u20ac \u2019 \u0178");
  // Not in the code page: one '?' per character, a surrogate pair included.
  EXPECT_EQ(WideToAnsi(u"\u0416\U0001F3B5!"), "?" "?!");
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t{0xD800})), "?");
  // Every byte survives a round trip, the five the code page leaves undefined too.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
  EXPECT_EQ(AnsiToWide("\x81\x8d\x8f\x90\x9d"), u"\u0081\u008d\u008f\u0090\u009d");
}

TEST(CodePage, OtherCodePageThroughIconv) {
  {
    CodePageScope scope("CP1251");
    EXPECT_EQ(WideToAnsi(u"\u0416\u0438\u0437\u043d\u044c \u00e9"), "\xc6\xe8\xe7\xed\xfc ?");
    EXPECT_EQ(AnsiToWide("\xc6\xe8\xe7\xed\xfc"), u"\u0416\u0438\u0437\u043d\u044c");
  }
  {
    CodePageScope scope("1251");  // a bare number names the Windows code page
    EXPECT_EQ(WideToAnsi(u"\u0416"), "\xc6");
  }
  {
    CodePageScope scope("CP1253");  // Greek: 0xAA is not defined
    EXPECT_EQ(AnsiToWide("\xe1\xaa" "b"), u"\u03b1\uFFFD" "b");
  }
  {
    CodePageScope scope("no-such-code-page");  // falls back to Windows-1252
    EXPECT_EQ(WideToAnsi(u"\u20ac"), "\x80");
    EXPECT_EQ(AnsiToWide("\x80"), u"\u20ac");
  }
}

TEST(CodePage, AsciiLowerTouchesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("A.WAV"), "a.wav");
  EXPECT_EQ(AsciiLower("\xc3\x89T\xc3\xa9.Mp3"), "\xc3\x89t\xc3\xa9.mp3");
}

}  // namespace
}  // namespace velmora3::platform
