/*
 * Exercises the byte arrays that carry audio: building one from bytes, viewing it under a lock,
 * and packing a wave header in front of sample data and splitting the two again. Arrays come from
 * the functions under test or from the shared helpers, are read back through ByteArrayView or
 * those helpers, and are destroyed by each test. A view has to go out of scope before its array is
 * destroyed, because SafeArrayDestroy refuses a locked array.
 */
#include "platform/audio_array.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteArray, NewArrayHoldsACopyFromLowerBoundZero) {
  for (const Bytes& bytes : {Bytes{}, Bytes{7}, Bytes{1, 2, 3, 4, 5}}) {
    SAFEARRAY* a = NewByteArray(bytes);
    ASSERT_NE(a, nullptr);
    // Starts at -1 so that a call that leaves the bound unwritten cannot pass for a bound of 0.
    LONG lower = -1;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(test::ArrayBytes(a), bytes);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  }
}

TEST(ByteArray, ViewGivesTheBytesOnlyOfAVectorOfBytes) {
  const Bytes three{9, 8, 7};
  SAFEARRAY* bytes = test::MakeByteArray(three);
  SAFEARRAY* empty = test::MakeByteArray({});
  SAFEARRAY* offset = SafeArrayCreateVector(VT_UI1, 5, 2);
  SAFEARRAY* shorts = SafeArrayCreateVector(VT_I2, 0, 3);
  struct Case {
    const char* what;
    SAFEARRAY* array;
    bool valid;
    std::size_t size;
  } const cases[] = {
      {"bytes", bytes, true, 3},  {"empty", empty, true, 0},       {"lower bound 5", offset, true, 2},
      {"null", nullptr, false, 0}, {"two-byte elements", shorts, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ByteArrayView view(c.array);
      EXPECT_EQ(view.valid(), c.valid);
      EXPECT_EQ(view.size(), c.size);
      if (c.array == bytes) {
        EXPECT_EQ(Bytes(view.data(), view.data() + view.size()), three);
      }
    }
    // The view's lock ends with it.
    if (c.array) {
      EXPECT_EQ(SafeArrayDestroy(c.array), S_OK);
    }
  }
}

TEST(AudioArray, HeaderThenDataSplitsBackIntoBoth) {
  WaveFormat header = WaveFormat::Pcm(22050, 2, 16);
  header.tag = 0x0055;
  header.extra = {1, 2, 3};
  const Bytes data{10, 20, 30, 40};
  SAFEARRAY* a = NewAudioArray(header, data.data(), data.size());
  ASSERT_NE(a, nullptr);
  {
    ByteArrayView view(a);
    ASSERT_TRUE(view.valid());
    // 18 bytes of fixed header with its cbSize field, 3 extra format bytes and 4 data bytes: 25 in
    // all, with no padding between the parts.
    EXPECT_EQ(view.size(), 18u + 3u + 4u);
    WaveFormat back;
    const std::uint8_t* got = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(SplitAudioArray(view.data(), view.size(), &back, &got, &size));
    EXPECT_EQ(back.Serialize(), header.Serialize());
    EXPECT_EQ(Bytes(got, got + size), data);
  }
  SafeArrayDestroy(a);
}

TEST(AudioArray, SplitRefusesBytesShorterThanTheirHeader) {
  Bytes head = WaveFormat::Pcm(8000, 1, 8).Serialize();
  WaveFormat back;
  const std::uint8_t* got = nullptr;
  std::size_t size = 0;
  // 17 bytes cut the 18-byte header inside its cbSize field. With all 18 the split succeeds and
  // leaves no data.
  EXPECT_FALSE(SplitAudioArray(head.data(), 17, &back, &got, &size));
  EXPECT_TRUE(SplitAudioArray(head.data(), head.size(), &back, &got, &size));
  EXPECT_EQ(size, 0u);
  head[16] = 4;  // cbSize names four extra bytes the array lacks
  EXPECT_FALSE(SplitAudioArray(head.data(), head.size(), &back, &got, &size));
}

}  // namespace
}  // namespace velmora3
