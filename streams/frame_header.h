// CMpegInfo::CFrameHeader decodes one 4-byte MPEG audio frame header, taken
// with its first byte as the most significant.
#pragma once

#include <cstdint>

#include "streams/mpeg_info.h"

namespace velmora3 {

class CMpegInfo::CFrameHeader {
 public:
  CFrameHeader() = default;
  explicit CFrameHeader(std::uint32_t word) : word_(word) {}
  // From four bytes of the file.
  static CFrameHeader FromBytes(const std::uint8_t* bytes);

  std::uint32_t word() const { return word_; }

  // Sync of 11 bits, no reserved version, layer, sample-rate index or
  // emphasis, and a bit-rate index neither free format (0) nor 15.
  bool IsValid() const;
  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved.
  int Version() const;
  // 1, 2 or 3 (4 for the reserved layer bits).
  int Layer() const;
  int BitRate() const;     // kbit/s, 0 when the fields are invalid
  int SampleRate() const;  // Hz, 0 when the fields are invalid
  // 1 mono, 2 stereo and dual channel, 3 joint stereo.
  int ChannelCode() const;
  int ChannelMode() const { return (word_ >> 6) & 3; }
  bool Padding() const { return (word_ >> 9) & 1; }
  bool Protected() const { return !((word_ >> 16) & 1); }
  int Emphasis() const { return word_ & 3; }

  // Nominal frame length without padding, in bytes; 0 for invalid headers.
  int NominalLength() const;
  // Length of this frame in bytes, padding included.
  int FrameLength() const;
  // PCM sample frames this frame carries.
  int SamplesPerFrame() const;

 private:
  std::uint32_t word_ = 0;
};

// PCM sample frames per frame: 384 for layer I, 576 for layer III of MPEG-2
// and MPEG-2.5, 1152 otherwise.
int MpegSamplesPerFrame(int version, int layer);
// Frame length in bytes without padding at a bit rate (kbit/s) and rate (Hz);
// 0 when either is 0.
int MpegNominalFrameLength(int version, int layer, int bitrate_kbps, int sample_rate);

}  // namespace velmora3
