/*
 * Unpacks byte SAFEARRAYs into a wave header and audio data, and packs them again. SplitAudioArray
 * returns a pointer into its input, so an ArrayBytes supplying those bytes must outlive that
 * pointer.
 */
#include "engine/audio_array.h"

#include <cstring>

namespace velmora3::engine {

ArrayBytes::ArrayBytes(SAFEARRAY* array) {
  if (!array || SafeArrayGetDim(array) != 1 || array->cbElements != 1) return;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return;
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(array, &p))) return;
  // Set only once the lock has succeeded, so the destructor unlocks exactly what was locked.
  array_ = array;
  data_ = static_cast<const std::uint8_t*>(p);
  // Bounds are inclusive: 0 and 17 give 18 bytes, while an empty array (0 and -1) gives 0 and is
  // still valid. Widening first keeps the subtraction from overflowing LONG.
  size_ = upper >= lower ? static_cast<std::size_t>(std::int64_t{upper} - lower + 1) : 0;
  valid_ = true;
}

ArrayBytes::~ArrayBytes() {
  if (array_) SafeArrayUnaccessData(array_);
}

bool SplitAudioArray(const std::uint8_t* bytes, std::size_t size, WaveFormat* header,
                     const std::uint8_t** data, std::size_t* dataSize) {
  std::size_t used = 0;
  if (!WaveFormat::Parse(bytes, size, *header, &used)) return false;
  *data = bytes + used;
  *dataSize = size - used;
  return true;
}

SAFEARRAY* NewAudioArray(const WaveFormat& header, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> head = header.Serialize();
  std::size_t total = head.size() + size;
  // The element count is passed as a 32-bit ULONG; a larger total would be truncated by the cast.
  if (total > 0xFFFFFFFFu) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(total));
  if (!array) return nullptr;
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(array, &p))) {
    SafeArrayDestroy(array);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(p);
  std::memcpy(out, head.data(), head.size());
  if (size) std::memcpy(out + head.size(), data, size);
  SafeArrayUnaccessData(array);
  return array;
}

}  // namespace velmora3::engine
