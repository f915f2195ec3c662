// Byte arrays (one-dimensional automation arrays of unsigned bytes, lower bound
// 0) as the components hand them out and take them in, and audio arrays: byte
// arrays holding an 18-byte WAVEFORMATEX, its cbSize extra bytes, then the
// audio data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <velmora3/velmora3.h>

#include "platform/platform_api.h"
#include "support/wave_format.h"

namespace velmora3 {

// A new byte array holding a copy of `size` bytes; nullptr when it cannot be made.
V3_PLATFORM_API SAFEARRAY* NewByteArray(const std::uint8_t* data, std::size_t size);
inline SAFEARRAY* NewByteArray(const std::vector<std::uint8_t>& bytes) {
  return NewByteArray(bytes.data(), bytes.size());
}

// A new byte array of `size` bytes whose contents are undefined until the
// caller writes them (for arrays filled whole, or trimmed to what was
// written); nullptr when it cannot be made.
V3_PLATFORM_API SAFEARRAY* NewByteArrayToFill(std::size_t size);

// A new audio array of `header` followed by `size` bytes of `data`; nullptr
// when it cannot be made.
V3_PLATFORM_API SAFEARRAY* NewAudioArray(const WaveFormat& header, const std::uint8_t* data,
                                         std::size_t size);

// The header and the data of an audio array's bytes. False when the bytes are
// shorter than 18, or than 18 + cbSize, or cbSize passes 162.
inline bool SplitAudioArray(const std::uint8_t* bytes, std::size_t size, WaveFormat* header,
                            const std::uint8_t** data, std::size_t* dataSize) {
  std::size_t used = 0;
  if (!WaveFormat::Parse(bytes, size, *header, &used)) return false;
  *data = bytes + used;
  *dataSize = size - used;
  return true;
}

// Locks `array` and gives its bytes for the scope (never copied); not valid
// for a null array or one that is not a one-dimensional array of one-byte
// elements.
class V3_PLATFORM_API ByteArrayView {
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
