/*
 * Pairs each lock on an automation array with its unlock: the copy holds it just for the memcpy, a
 * view until its destructor.
 */
#include "fileobject/byte_array.h"

#include <cstring>

namespace velmora3 {

SAFEARRAY* NewByteArray(const std::uint8_t* data, std::size_t size) {
  // A larger size would be cut by the ULONG cast, and memcpy would then overrun the array.
  if (size > 0xFFFFFFFFu) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!array) return nullptr;
  if (size) {
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(array, &p)) || !p) {
      SafeArrayDestroy(array);
      return nullptr;
    }
    std::memcpy(p, data, size);
    SafeArrayUnaccessData(array);
  }
  return array;
}

ByteArrayView::ByteArrayView(SAFEARRAY* array) {
  if (!array || SafeArrayGetDim(array) != 1 || array->cbElements != 1) return;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return;
  // Widened first so extreme bounds cannot overflow; bounds 0 and -1 give 0, an empty but valid
  // view.
  std::int64_t count = std::int64_t{upper} - lower + 1;
  if (count < 0) return;
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(array, &p))) return;
  // Set only after locking succeeds, so the destructor never unlocks a rejected array.
  array_ = array;
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = p ? static_cast<std::size_t>(count) : 0;
  valid_ = true;
}

ByteArrayView::~ByteArrayView() {
  if (array_) SafeArrayUnaccessData(array_);
}

}  // namespace velmora3
