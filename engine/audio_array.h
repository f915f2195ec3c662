// Audio arrays as the engine takes and returns them: one-dimensional arrays of
// unsigned bytes holding an 18-byte WAVEFORMATEX, its cbSize extra bytes, then
// the audio data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <velmora3/velmora3.h>

#include "support/wave_format.h"

namespace velmora3::engine {

// Holds the bytes of a byte array for the scope (locked, never copied).
class ArrayBytes {
 public:
  explicit ArrayBytes(SAFEARRAY* array);
  ~ArrayBytes();
  ArrayBytes(const ArrayBytes&) = delete;
  ArrayBytes& operator=(const ArrayBytes&) = delete;

  // False for an array that is not one-dimensional with one-byte elements.
  bool valid() const { return valid_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  SAFEARRAY* array_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool valid_ = false;
};

// The header and the data of an audio array's bytes. False when the bytes are
// shorter than 18, or than 18 + cbSize, or cbSize passes 162.
bool SplitAudioArray(const std::uint8_t* bytes, std::size_t size, WaveFormat* header,
                     const std::uint8_t** data, std::size_t* dataSize);

// A new audio array of `header` followed by `data`; nullptr when it cannot be made.
SAFEARRAY* NewAudioArray(const WaveFormat& header, const std::uint8_t* data, std::size_t size);

}  // namespace velmora3::engine
