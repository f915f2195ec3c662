// CAmrInfo measures an AMR narrow-band ("#!AMR\n") or wide-band ("#!AMR-WB\n")
// file in the storage format: mode, bit rate, frame size and count from the
// first frame, and the sample count.
#pragma once

#include <cstdint>
#include <string>

#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

class StreamReader;


class CAmrInfo {
 public:
  CAmrInfo() = default;
  virtual ~CAmrInfo() = default;

  // True for an AMR file larger than 100 bytes with the exact magic whose
  // first frame is a speech frame (type 0 to 7).
  bool Analyze(const std::string& path);
  bool Analyze(StreamReader& in);

  float bit_rate() const { return bit_rate_; }  // kbit/s
  std::int64_t frame_count() const { return frame_count_; }
  std::int64_t file_size() const { return file_size_; }
  std::int64_t total_samples() const { return total_samples_; }
  // Bytes of the magic: the raw reader's data start.
  std::int64_t header_length() const { return header_length_; }
  std::int32_t frame_size() const { return frame_size_; }
  std::int32_t mode() const { return mode_; }  // frame type of the first frame, -1 before
  std::int32_t sample_rate() const { return sample_rate_; }  // 8000 or 16000
  bool wide_band() const { return sample_rate_ == 16000; }

  // Tag 0x136, 1 channel, the rate, 16 bits, block alignment 64, average bytes
  // per second = bit rate x 125 rounded, extra u16 = mode.
  WaveFormat Format() const;

 private:
  float bit_rate_ = 0.0f;
  std::int64_t frame_count_ = 0;
  std::int64_t file_size_ = 0;
  std::int64_t total_samples_ = 0;
  std::int64_t header_length_ = 0;
  std::int32_t frame_size_ = 0;
  std::int32_t mode_ = -1;
  std::int32_t sample_rate_ = 0;
};

}  // namespace velmora3
