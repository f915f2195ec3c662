/*
 * Builds one-dimensional byte SAFEARRAYs and locks existing ones for reading. Both copying
 * builders share one helper that allocates the full size once and writes two pieces back to back.
 * The caller owns a returned array; a view only borrows its array and must end before that array
 * is destroyed.
 */
#include "platform/audio_array.h"

#include <cstring>

#include "platform/safearray_fill.h"

namespace velmora3 {
namespace {

// A new byte array of `head` then `tail`; nullptr when it cannot be made.
SAFEARRAY* NewJoinedArray(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* tail,
                          std::size_t tailSize) {
  // Subtracting keeps the test itself from wrapping: with an 18-byte head, the tail may reach
  // 0xFFFFFFED bytes.
  if (headSize > 0xFFFFFFFFu || tailSize > 0xFFFFFFFFu - headSize) return nullptr;
  const std::size_t total = headSize + tailSize;
  // Every byte is written below.
  SAFEARRAY* array = platform::NewByteVectorToFill(static_cast<ULONG>(total));
  if (!array) return nullptr;
  if (total) {
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(array, &p)) || !p) {
      SafeArrayDestroy(array);
      return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(p);
    // A zero-size piece may come with a null pointer, which memcpy must not be given.
    if (headSize) std::memcpy(out, head, headSize);
    if (tailSize) std::memcpy(out + headSize, tail, tailSize);
    SafeArrayUnaccessData(array);
  }
  return array;
}

}  // namespace

SAFEARRAY* NewByteArray(const std::uint8_t* data, std::size_t size) {
  return NewJoinedArray(data, size, nullptr, 0);
}

SAFEARRAY* NewByteArrayToFill(std::size_t size) {
  if (size > 0xFFFFFFFFu) return nullptr;
  return platform::NewByteVectorToFill(static_cast<ULONG>(size));
}

SAFEARRAY* NewAudioArray(const WaveFormat& header, const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> head = header.Serialize();
  return NewJoinedArray(head.data(), head.size(), data, size);
}

ByteArrayView::ByteArrayView(SAFEARRAY* array) {
  if (!array || SafeArrayGetDim(array) != 1 || array->cbElements != 1) return;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return;
  // Widened first, since extreme LONG bounds would overflow; bounds 0 and -1 give 0, a valid empty
  // view.
  const std::int64_t count = std::int64_t{upper} - lower + 1;
  if (count < 0) return;
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(array, &p))) return;
  // Set only once the lock is held, so the destructor unlocks nothing after an early return.
  array_ = array;
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = p ? static_cast<std::size_t>(count) : 0;
  valid_ = true;
}

ByteArrayView::~ByteArrayView() {
  if (array_) SafeArrayUnaccessData(array_);
}

}  // namespace velmora3
