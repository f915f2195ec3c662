/*
 * Checks the BSTR functions against the memory layout that callers rely on: a 32-bit byte count
 * just before the characters, and a terminator after them that the count leaves out. The tests
 * cover allocation by characters and by bytes, null and empty strings, reallocation, and lengths
 * too large to store.
 */
#include <velmora3/velmora3.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using velmora3::test::U8;

// The 32-bit byte count stored before the characters.
std::uint32_t Prefix(BSTR s) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(s) - 4, 4);
  return n;
}

TEST(Bstr, CarriesItsByteLengthAndATerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(Prefix(s), 6u);
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  const char16_t with_nul[] = {u'a', 0, u'b'};
  BSTR n = SysAllocStringLen(with_nul, 3);  // embedded NULs count
  EXPECT_EQ(SysStringLen(n), 3u);
  EXPECT_EQ(n[2], u'b');
  EXPECT_EQ(n[3], u'\0');
  SysFreeString(n);

  BSTR blank = SysAllocStringLen(nullptr, 4);  // room to fill, zeroed
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(blank[i], 0) << i;
  SysFreeString(blank);

  // Three bytes hold one whole 16-bit character and a spare byte, so the character count is 3 / 2
  // rounded down, 1.
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(std::memcmp(odd, "xyz\0", 4), 0) << "bytes and a terminator after them";
  SysFreeString(odd);
}

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, ReallocationReplacesAndMayReuseItsOwnText) {
  BSTR s = SysAllocString(u"first");
  ASSERT_TRUE(SysReAllocString(&s, u"second, longer"));
  EXPECT_EQ(U8(s), "second, longer");
  ASSERT_TRUE(SysReAllocString(&s, s + 8));  // from its own characters: copied before the free
  EXPECT_EQ(U8(s), "longer");
  ASSERT_TRUE(SysReAllocString(&s, nullptr));
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, LengthsBeyondThePrefixAreRefused) {
  EXPECT_EQ(SysAllocStringLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
  // Half the maximum is 0x7FFFFFFF characters, or 0xFFFFFFFE bytes. That count still fits in 32
  // bits, but no longer does once the prefix and the terminator are added.
  EXPECT_EQ(SysAllocStringLen(nullptr, std::numeric_limits<UINT>::max() / 2), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
}

}  // namespace
