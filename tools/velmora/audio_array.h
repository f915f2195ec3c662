// Audio arrays as the file object hands them out and takes them: an 18-byte
// WAVEFORMATEX, its extra bytes, then the audio data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <velmora3/velmora3.h>

namespace velmora::cli {

// Owns one byte array.
class AudioArray {
 public:
  AudioArray() = default;
  ~AudioArray() { SafeArrayDestroy(a_); }
  AudioArray(const AudioArray&) = delete;
  AudioArray& operator=(const AudioArray&) = delete;
  SAFEARRAY** out() {
    SafeArrayDestroy(a_);
    a_ = nullptr;
    return &a_;
  }
  SAFEARRAY* get() const { return a_; }
  // Total bytes, and the bytes after the header (0 when it holds no whole header).
  std::size_t size() const;
  std::size_t data_size() const;

  // A copy of every byte (header included); empty when there is no array.
  std::vector<std::uint8_t> bytes() const;
  // The header's block alignment (bytes per PCM frame); 0 without a header.
  std::size_t block_align() const;
  // A new array with the same header and `frames` frames from frame `first`
  // of this PCM block (clamped to what it holds). The caller owns it.
  SAFEARRAY* Slice(std::size_t first, std::size_t frames) const;

  // A PCM block: header for the given format, then `samples`.
  static SAFEARRAY* MakePcm(long rate, int channels, const std::vector<std::int16_t>& samples);

 private:
  SAFEARRAY* a_ = nullptr;
};

}  // namespace velmora::cli
