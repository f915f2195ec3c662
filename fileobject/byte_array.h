// Byte arrays (one-dimensional automation arrays of unsigned bytes, lower bound
// 0) as the file object hands them out and takes them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <velmora3/velmora3.h>

namespace velmora3 {

// A new byte array holding a copy of `size` bytes; nullptr when it cannot be made.
SAFEARRAY* NewByteArray(const std::uint8_t* data, std::size_t size);
inline SAFEARRAY* NewByteArray(const std::vector<std::uint8_t>& bytes) {
  return NewByteArray(bytes.data(), bytes.size());
}

// Locks `array` and gives its bytes for the scope; empty for a null array or
// one that is not a one-dimensional array of one-byte elements.
class ByteArrayView {
 public:
  explicit ByteArrayView(SAFEARRAY* array);
  ~ByteArrayView();
  ByteArrayView(const ByteArrayView&) = delete;
  ByteArrayView& operator=(const ByteArrayView&) = delete;

  bool valid() const { return valid_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  SAFEARRAY* array_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool valid_ = false;
};

}  // namespace velmora3
