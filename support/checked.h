// Overflow-checked arithmetic for sizes and offsets that come from files, and
// the rounded multiply-divide the figures use.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace velmora3 {

// Each returns false (leaving *out untouched) when the result does not fit.
template <typename T>
bool CheckedAdd(T a, T b, T* out) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}
template <typename T>
bool CheckedSub(T a, T b, T* out) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}
template <typename T>
bool CheckedMul(T a, T b, T* out) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

// number * numerator / denominator rounded to nearest (halves away from zero),
// with a 64-bit intermediate; -1 when the denominator is 0 or the result does
// not fit in 32 bits.
inline std::int32_t MulDiv(std::int32_t number, std::int32_t numerator,
                           std::int32_t denominator) {
  if (denominator == 0) return -1;
  std::int64_t p = std::int64_t{number} * numerator;
  bool negative = (p < 0) != (denominator < 0);
  std::uint64_t ap = p < 0 ? 0 - static_cast<std::uint64_t>(p) : static_cast<std::uint64_t>(p);
  std::uint64_t ad = denominator < 0 ? 0 - static_cast<std::uint64_t>(std::int64_t{denominator})
                                     : static_cast<std::uint64_t>(denominator);
  std::uint64_t q = (ap + ad / 2) / ad;
  if (q > (negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1)) return -1;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(q))
                  : static_cast<std::int32_t>(q);
}

// 64-bit form for figures that exceed 32 bits; saturates instead of failing.
inline std::int64_t MulDiv64(std::int64_t number, std::int64_t numerator,
                             std::int64_t denominator) {
  if (denominator == 0) return 0;
  __int128 p = static_cast<__int128>(number) * numerator;
  __int128 d = denominator;
  bool negative = (p < 0) != (d < 0);
  if (p < 0) p = -p;
  if (d < 0) d = -d;
  __int128 q = (p + d / 2) / d;
  if (negative) q = -q;
  if (q > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (q < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}

// Sums and products of sizes that stop at the largest value instead of
// wrapping: a saturated figure is larger than any file, so checks against
// file sizes still refuse it.
inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return CheckedAdd(a, b, &r) ? r : UINT64_MAX;
}
inline std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return CheckedMul(a, b, &r) ? r : UINT64_MAX;
}
// a * b / c truncated, with a 128-bit product; 0 when c is 0, saturating.
inline std::uint64_t MulDivFloor(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return 0;
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(q);
}

}  // namespace velmora3
