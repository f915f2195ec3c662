// CAacInfo analyses a raw AAC file in ADTS framing: skips a leading ID3v2 tag,
// takes rate, channel layout and profile from the first frame header and
// counts the frames of the whole file. ADIF files are recognised and refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

class StreamReader;


class CAacInfo {
 public:
  static constexpr std::uint32_t kHeaderLength = 7;
  static constexpr std::int64_t kSamplesPerFrame = 1024;

  CAacInfo() = default;
  virtual ~CAacInfo() = default;

  // True when an ADTS stream was found. False when the file cannot be opened
  // or read, for ADIF, when the first 4096 bytes after the tag hold no sync,
  // and when the first header names a reserved sampling frequency (13-15).
  bool Analyze(const std::string& path);
  bool Analyze(StreamReader& in);

  std::uint32_t sample_rate() const { return sample_rate_; }  // Hz
  // Channel configuration 1-6 as 1-6 channels, 7 as 8 channels (7.1); 0 (a
  // layout given in a program config element) is reported as 2 channels.
  std::uint16_t channels() const { return channels_; }
  std::uint32_t channel_mask() const { return channel_mask_; }
  std::uint16_t profile() const { return profile_; }  // 0 Main, 1 LC, 2 SSR, 3 LTP
  std::uint64_t frame_count() const { return frame_count_; }
  // File size less a leading ID3v2 tag.
  std::uint64_t data_size() const { return data_size_; }
  // Size of the leading ID3v2 tag (0 without one).
  std::int64_t tag_length() const { return tag_length_; }
  // File offset of the first ADTS frame.
  std::int64_t first_frame_offset() const { return first_frame_offset_; }
  // The first 7 bytes of the first frame header, as stored.
  const std::array<std::uint8_t, kHeaderLength>& first_header() const { return first_header_; }
  std::uint32_t header_length() const { return kHeaderLength; }

  // frame_count() x 1024.
  std::uint64_t SampleCount() const { return frame_count_ * kSamplesPerFrame; }
  // data_size() x 8 x rate / SampleCount(), in kbit/s (64-bit integer division
  // before the division by 1000); 0 without frames.
  double BitRateKbps() const;
  // The AAC format record: tag 0xA106, 16 bits, block alignment 1, average
  // bytes per second from BitRateKbps(), 15 extra bytes (mask, 0, 0, profile,
  // the first header).
  WaveFormat Format() const;

 private:
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint32_t channel_mask_ = 0;
  std::uint16_t profile_ = 0;
  std::uint64_t frame_count_ = 0;
  std::uint64_t data_size_ = 0;
  std::int64_t tag_length_ = 0;
  std::int64_t first_frame_offset_ = -1;
  std::array<std::uint8_t, kHeaderLength> first_header_{};
};

}  // namespace velmora3
