// Variant helpers for the library's own code (hosts use the runtime functions).
#pragma once

#include <cstdint>

#include <velmora3/velmora3.h>

namespace velmora3 {

// A variant's value as a 64-bit integer (0 when it has none that converts).
// Positions and counts arrive as VT_I4 or VT_I8 depending on the range mode.
inline std::int64_t VariantInt64(const VARIANT& v) {
  if (v.vt == VT_I8) return v.llVal;
  if (v.vt == VT_I4) return v.lVal;
  VARIANT out;
  VariantInit(&out);
  if (FAILED(VariantChangeType(&out, &v, 0, VT_I8))) return 0;
  return out.llVal;
}

// A variant cleared when it goes.
struct VariantValue {
  VARIANT value;
  VariantValue() { VariantInit(&value); }
  ~VariantValue() { VariantClear(&value); }
  VariantValue(const VariantValue&) = delete;
  VariantValue& operator=(const VariantValue&) = delete;
};

}  // namespace velmora3
