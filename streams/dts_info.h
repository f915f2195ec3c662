// CDtsInfo finds the first DTS frame within the first 4096 bytes of a file, in
// any of the four sync forms (16-bit or 14-bit words, big- or little-endian),
// and reports its length, the bytes before it and the stream figures its
// header gives (parsed by libdca).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

class StreamReader;


class CDtsInfo {
 public:
  static constexpr std::size_t kProbeSize = 4096;

  CDtsInfo();
  virtual ~CDtsInfo();
  CDtsInfo(const CDtsInfo&) = delete;
  CDtsInfo& operator=(const CDtsInfo&) = delete;

  // True when a DTS frame starts within the first 4096 bytes.
  bool Analyze(const std::string& path);
  bool Analyze(StreamReader& in);

  // Length of the first frame in bytes as stored (14-bit forms converted);
  // the raw reader's block alignment.
  std::uint32_t first_frame_length() const { return first_frame_length_; }
  // Bytes before the first frame: the raw reader's data start.
  std::uint32_t bytes_before_first_frame() const { return bytes_before_; }

  // Figures of the first frame header.
  std::int32_t sample_rate() const { return sample_rate_; }      // Hz
  std::int32_t bit_rate() const { return bit_rate_; }            // bit/s
  std::int32_t channels() const { return channels_; }            // LFE included
  std::uint32_t channel_mask() const { return channel_mask_; }
  std::int32_t samples_per_frame() const { return samples_per_frame_; }
  // Frames in the stream after the first frame's start, estimated from the
  // first frame's length, times samples_per_frame().
  std::int64_t SampleCount() const { return sample_count_; }

  // The fixed format the file object describes DTS files with: tag 8, 6
  // channels, 44100 Hz, 16000 bytes per second, block alignment 1, 16 bits,
  // extra u16 0x3F.
  static WaveFormat Format();

 private:
  std::uint32_t first_frame_length_ = 0;
  std::uint32_t bytes_before_ = 0;
  std::int32_t sample_rate_ = 0;
  std::int32_t bit_rate_ = 0;
  std::int32_t channels_ = 0;
  std::uint32_t channel_mask_ = 0;
  std::int32_t samples_per_frame_ = 0;
  std::int64_t sample_count_ = 0;
  std::vector<std::uint8_t> work_;  // 24576-byte work buffer
};

}  // namespace velmora3
