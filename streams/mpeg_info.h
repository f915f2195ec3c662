// CMpegInfo measures an MPEG-1, MPEG-2 or MPEG-2.5 audio stream of layer I, II
// or III (optionally behind an ID3v2 tag or inside a RIFF file): first frame,
// sample rate, channels, layer, version, bit rates and frame count. Nothing is
// decoded: bit rates come from the frame headers themselves, the frame count
// from the encoder's information header (Xing, Info or VBRI) where the first
// frame holds one, else from the passes.
//
// Two passes: the fast pass votes over the frames of the first mebibyte and
// always runs; the exact pass walks every frame from the first to the end of
// the file unless the mode asks for the fast pass only.
#pragma once

#include <cstdint>
#include <string>

#include "support/wave_format.h"

namespace velmora3 {

class StreamReader;

class CMpegInfo {
 public:
  class CFrameHeader;  // frame_header.h

  // Analysis modes of Analyze.
  static constexpr int kModeFast = 1;   // fast pass only
  static constexpr int kModeExact = 0;  // any other value: fast and exact pass

  CMpegInfo() = default;
  virtual ~CMpegInfo() = default;

  // True when an MPEG audio stream was found; the figures below are then
  // valid. False when the file cannot be opened or read or when the fast pass
  // records fewer than two frames.
  bool Analyze(const std::string& path, int mode);
  // The same on an open reader (a file or a memory buffer).
  bool Analyze(StreamReader& in, int mode);

  std::int32_t sample_rate() const { return sample_rate_; }  // Hz
  // Channel code: 1 mono, 2 stereo or dual channel, 3 joint stereo. Capped at
  // 2 after a fast-only analysis; the exact pass leaves the code of the first
  // frame.
  std::int32_t channels() const { return channels_; }
  std::int16_t min_bitrate() const { return min_bitrate_; }  // kbit/s
  std::int16_t max_bitrate() const { return max_bitrate_; }  // kbit/s
  std::int16_t avg_bitrate() const { return avg_bitrate_; }  // kbit/s
  std::int32_t layer() const { return layer_; }              // 1, 2 or 3
  std::int32_t version() const { return version_; }          // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  std::int64_t frame_count() const { return frame_count_; }
  // File offset of the first frame; -1 while no stream was found. The raw
  // reader's data start.
  std::int64_t first_frame_offset() const { return first_frame_offset_; }
  // Bytes of audio: file size less a leading ID3v2 tag after the fast pass,
  // file size less the first-frame offset after the exact pass.
  std::int64_t stream_size() const { return stream_size_; }
  // Nominal frame length in bytes at the average bit rate (fast pass).
  std::int32_t frame_length() const { return frame_length_; }

  // PCM sample frames per audio frame: 384 for layer I, 1152 for layer II and
  // MPEG-1 layer III, 576 for layer III of MPEG-2 and MPEG-2.5.
  std::int32_t SamplesPerFrame() const;
  // frame_count() x SamplesPerFrame().
  std::int64_t SampleCount() const;

  // The stored format the file object reports for the stream: tag 0x55 with
  // the MPEG layer-3 extra data for layer III, tag 0x50 with the MPEG-1 wave
  // extra data for layers I and II; channels at most 2, average bytes per
  // second from the minimum bit rate.
  WaveFormat Format() const;

 private:
  bool FastPass(StreamReader& in);
  // What follows a fast pass that found a stream: the exact pass unless the
  // mode is fast, then the information header's count.
  void Finish(StreamReader& in, int mode);
  void ExactPass(StreamReader& in);
  std::int64_t FirstChainedFrame(StreamReader& in, std::int64_t from, std::int64_t found) const;
  // The audio frames a Xing, Info or VBRI header in the first frame counts
  // (that frame not included); 0 without one.
  std::int64_t InformationFrameCount(StreamReader& in) const;

  std::int32_t sample_rate_ = 0;
  std::int32_t channels_ = 0;
  std::int16_t min_bitrate_ = 0;
  std::int16_t max_bitrate_ = 0;
  std::int16_t avg_bitrate_ = 0;
  std::int32_t layer_ = 0;
  std::int32_t version_ = 0;
  std::int64_t frame_count_ = 0;
  std::int64_t first_frame_offset_ = -1;
  std::int64_t stream_size_ = 0;
  std::int32_t frame_length_ = 0;
};

}  // namespace velmora3
