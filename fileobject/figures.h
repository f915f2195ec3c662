// Small numeric helpers for the stream figures: saturating conversions to
// 64-bit integers and reading positions out of variants.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include <velmora3/velmora3.h>

namespace velmora3 {

inline std::int64_t ClampToInt64(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Truncates toward zero; NaN gives 0, values out of range saturate.
inline std::int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

inline std::int32_t ClampToInt32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// A variant's value as a 64-bit integer (0 when it has none that converts).
inline std::int64_t VariantInt64(const VARIANT& v) {
  if (v.vt == VT_I8) return v.llVal;
  if (v.vt == VT_I4) return v.lVal;
  VARIANT out;
  VariantInit(&out);
  if (FAILED(VariantChangeType(&out, &v, 0, VT_I8))) return 0;
  return out.llVal;
}

}  // namespace velmora3
