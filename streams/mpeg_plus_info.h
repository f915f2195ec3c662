// CMpegPlusInfo finds a Musepack stream header ("MP+" and the stream version)
// in a file, reads the stream information of stream versions 4 to 7 and
// derives rate, frame count, total samples and average bit rate. PatchHeader
// completes the header of a stream version 7 file the encoder has written.
#pragma once

#include <cstdint>
#include <string>

#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

class StreamReader;


class CMpegPlusInfo {
 public:
  static constexpr std::int64_t kSamplesPerFrame = 1152;
  static constexpr std::uint16_t kBlockAlign = 4096;

  CMpegPlusInfo() = default;
  virtual ~CMpegPlusInfo() = default;

  // True when a Musepack header was found and read. False when the file
  // cannot be opened, holds no "MP+", has fewer than 30 bytes from the header
  // on, or carries an unsupported stream version.
  bool Analyze(const std::string& path);
  bool Analyze(StreamReader& in);

  // Parses the stream information at the start of `header` (the bytes from
  // "MP+" on; at most 4096 are looked at). Sets the version, frame count,
  // rate and profile; the bit rate of versions 4 to 6.
  bool ReadHeader(const std::uint8_t* header, std::size_t size);

  // Writes the frame count (u32 at offset 4) and the last-frame length with
  // the gapless flag (u16 at offset 22) into the stream version 7 header at
  // the start of `path`. False when the file cannot be opened or written; a
  // file shorter than the header is left unchanged.
  static bool PatchHeader(const std::string& path, std::uint32_t frame_count,
                          std::uint32_t last_frame_samples);

  float profile() const { return profile_; }  // SV7 profile number - 6
  std::int32_t bit_rate() const { return bit_rate_; }          // kbit/s
  std::int32_t sample_rate() const { return sample_rate_; }    // Hz
  std::int32_t stream_version() const { return stream_version_; }  // 4-7, 0x17, 0xF7
  std::int64_t frame_count() const { return frame_count_; }
  std::int64_t file_size() const { return file_size_; }
  // File offset of "MP+": the raw reader's data start.
  std::int64_t header_offset() const { return header_offset_; }
  std::int64_t total_samples() const { return total_samples_; }

  // Tag 0x888, 2 channels, the stream's rate, bit rate x 125 bytes per
  // second, block alignment 4096, 16 bits, no extra bytes.
  WaveFormat Format() const;

 private:
  float profile_ = 0;
  std::int32_t bit_rate_ = 0;
  std::int32_t sample_rate_ = 0;
  std::int32_t stream_version_ = 0;
  std::int64_t frame_count_ = 0;
  std::int64_t file_size_ = 0;
  std::int64_t header_offset_ = 0;
  std::int64_t total_samples_ = 0;
};

}  // namespace velmora3
