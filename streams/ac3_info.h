// CAc3Info checks that a file holds an AC-3 stream, bare or carried in private
// stream 1 of an MPEG program stream, and measures it from the frames it
// reads (at most five per pass): rate, channels, channel mask, bit-rate
// extremes. Frame headers are parsed by liba52; nothing is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

class StreamReader;


// Extracts the payload of private stream 1 packets from an MPEG-1 or MPEG-2
// program stream. State carries over between blocks, so a file may be fed in
// blocks of any size.
class ProgramStreamDemuxer {
 public:
  // Moves the payload bytes of `block` to its front and returns their count.
  std::size_t Process(std::uint8_t* block, std::size_t size);
  std::uint32_t stream_errors() const { return stream_errors_; }
  void Reset() { *this = ProgramStreamDemuxer(); }

 private:
  enum Mode { kSeek, kPayload, kSkip };
  Mode mode_ = kSeek;
  std::uint8_t header_[268] = {};  // start code and packet header collected so far
  std::size_t header_fill_ = 0;
  std::uint64_t count_ = 0;      // bytes still to skip or copy
  std::uint64_t then_copy_ = 0;  // payload that follows the bytes being skipped
  std::uint32_t stream_errors_ = 0;
};

class CAc3Info {
 public:
  static constexpr std::size_t kMaxFrameSize = 3840;
  static constexpr std::int64_t kSamplesPerFrame = 1536;

  CAc3Info() = default;
  virtual ~CAc3Info() = default;

  // True for an AC-3 file: at least one good frame and no frame that failed
  // to parse in the last pass.
  bool Analyze(const std::string& path);
  bool Analyze(StreamReader& in);

  std::int32_t sample_rate() const { return sample_rate_; }  // Hz
  std::int32_t channels() const { return channels_; }
  std::uint32_t channel_mask() const { return channel_mask_; }
  std::int16_t min_bitrate() const { return min_bitrate_; }  // kbit/s
  std::int16_t max_bitrate() const { return max_bitrate_; }  // kbit/s
  std::uint64_t frame_count() const { return frame_count_; }  // good frames seen
  std::uint64_t file_size() const { return file_size_; }
  // True when the file was measured as an MPEG program stream.
  bool demultiplexed() const { return demultiplex_; }
  // File offset of the first good frame of a bare stream (0 for a program
  // stream, whose bytes are read from the start).
  std::int64_t first_frame_offset() const { return first_frame_offset_; }

  // Sample frames of the whole stream estimated from its size and the
  // minimum bit rate (frame_count() covers only the frames read); for a
  // program stream the other packets are counted in. 0 without a frame.
  std::int64_t EstimatedSampleCount() const;

  // Tag 0x92, the stream's channels and rate, average bytes per second =
  // minimum bit rate x 125, block alignment 1, 16 bits, no extra bytes.
  WaveFormat Format() const;

 private:
  bool ReadFrame(StreamReader& in, void* a52_state);
  std::int64_t Fill(StreamReader& in, std::uint8_t* out, std::size_t n);

  std::int32_t sample_rate_ = 0;
  std::int32_t channels_ = 0;
  std::uint32_t channel_mask_ = 0;
  std::int16_t min_bitrate_ = 0;
  std::int16_t max_bitrate_ = 0;
  std::uint64_t frame_count_ = 0;
  std::uint64_t file_size_ = 0;
  std::int64_t first_frame_offset_ = -1;
  bool demultiplex_ = false;
  std::uint32_t error_count_ = 0;
  ProgramStreamDemuxer demuxer_;
  std::int64_t offset_ = 0;             // file offset of the next read
  std::vector<std::uint8_t> frame_;     // the frame being assembled
};

}  // namespace velmora3
