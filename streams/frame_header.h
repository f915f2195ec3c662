// CMpegInfo::CFrameHeader decodes one 4-byte MPEG audio frame header, taken
// with its first byte as the most significant. The accessors are table
// lookups, inline: a frame walk asks each header for its validity, rates and
// length, and decoding the bits again for each question cost more than the
// walk itself.
#pragma once

#include <cstdint>

#include "streams/mpeg_info.h"

namespace velmora3 {

// PCM sample frames per frame: 384 for layer I, 576 for layer III of MPEG-2
// and MPEG-2.5, 1152 otherwise.
constexpr int MpegSamplesPerFrame(int version, int layer) {
  if (layer == 1) return 384;
  if (layer == 3 && version > 1) return 576;
  return 1152;
}

// Frame length in bytes without padding at a bit rate (kbit/s) and rate (Hz);
// 0 when either is 0.
constexpr int MpegNominalFrameLength(int version, int layer, int bitrate_kbps, int sample_rate) {
  if (sample_rate <= 0 || bitrate_kbps <= 0 || layer < 1 || layer > 3) return 0;
  if (layer == 1) return (12000 * bitrate_kbps / sample_rate) * 4;
  // Bytes = samples per frame / 8 x bit rate / rate.
  const int per_kbit = MpegSamplesPerFrame(version, layer) * 125;
  return per_kbit * bitrate_kbps / sample_rate;
}

namespace frame_header_tables {

// kbit/s by [table][bit-rate index]: MPEG-1 layers I, II, III; MPEG-2 and
// MPEG-2.5 layer I, then layers II and III.
inline constexpr int kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// Version number by the two version bits: 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5,
// 0 reserved.
inline constexpr int kVersions[4] = {3, 0, 2, 1};

// Hz by [version bits][sample-rate index]; 0 for the reserved values.
inline constexpr int kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// The bit rate (kbit/s) of a header by its bits 12 to 20 (version, layer,
// protection, bit-rate index); 0 where those fields are invalid.
constexpr int BitRateOf(unsigned bits) {
  const int version = kVersions[(bits >> 7) & 3];
  const int layer = 4 - static_cast<int>((bits >> 5) & 3);
  if (version == 0 || layer < 1 || layer > 3) return 0;
  const int table = version == 1 ? layer - 1 : (layer == 1 ? 3 : 4);
  return kBitRates[table][bits & 15];
}

struct Tables {
  // kbit/s by version, layer and bit-rate index (header bits 12 to 20, the
  // protection bit among them).
  std::uint16_t bitrate[512];
  // Nominal frame length by those bits and the sample-rate index (header
  // bits 10 to 20).
  std::uint16_t length[2048];
};

constexpr Tables MakeTables() {
  Tables t{};
  for (unsigned bits = 0; bits < 512; ++bits) t.bitrate[bits] = static_cast<std::uint16_t>(BitRateOf(bits));
  for (unsigned bits = 0; bits < 2048; ++bits) {
    const int version = kVersions[(bits >> 9) & 3];
    const int layer = 4 - static_cast<int>((bits >> 7) & 3);
    const int rate = kSampleRates[(bits >> 9) & 3][bits & 3];
    t.length[bits] =
        static_cast<std::uint16_t>(MpegNominalFrameLength(version, layer, BitRateOf(bits >> 2), rate));
  }
  return t;
}

inline constexpr Tables kTables = MakeTables();

}  // namespace frame_header_tables

class CMpegInfo::CFrameHeader {
 public:
  CFrameHeader() = default;
  explicit CFrameHeader(std::uint32_t word) : word_(word) {}
  // From four bytes of the file.
  static CFrameHeader FromBytes(const std::uint8_t* b) {
    return CFrameHeader((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
                        b[3]);
  }

  std::uint32_t word() const { return word_; }

  // Sync of 11 bits, no reserved version, layer, sample-rate index or
  // emphasis, and a bit-rate index neither free format (0) nor 15.
  bool IsValid() const {
    const unsigned version_bits = (word_ >> 19) & 3;
    const unsigned layer_bits = (word_ >> 17) & 3;
    const unsigned bitrate_index = (word_ >> 12) & 15;
    const unsigned rate_index = (word_ >> 10) & 3;
    return (word_ >> 21) == 0x7FF && version_bits != 1 && layer_bits != 0 && bitrate_index != 0 &&
           bitrate_index != 15 && rate_index != 3 && Emphasis() != 2;
  }
  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved.
  int Version() const { return frame_header_tables::kVersions[(word_ >> 19) & 3]; }
  // 1, 2 or 3 (4 for the reserved layer bits).
  int Layer() const { return 4 - static_cast<int>((word_ >> 17) & 3); }
  // kbit/s, 0 when the fields are invalid.
  int BitRate() const { return frame_header_tables::kTables.bitrate[(word_ >> 12) & 511]; }
  // Hz, 0 when the fields are invalid.
  int SampleRate() const { return frame_header_tables::kSampleRates[(word_ >> 19) & 3][(word_ >> 10) & 3]; }
  // 1 mono, 2 stereo and dual channel, 3 joint stereo.
  int ChannelCode() const {
    constexpr int kCodes[4] = {2, 3, 2, 1};  // by mode: stereo, joint, dual, mono
    return kCodes[ChannelMode()];
  }
  int ChannelMode() const { return (word_ >> 6) & 3; }
  bool Padding() const { return (word_ >> 9) & 1; }
  bool Protected() const { return !((word_ >> 16) & 1); }
  int Emphasis() const { return word_ & 3; }

  // Nominal frame length without padding, in bytes; 0 for invalid headers.
  int NominalLength() const { return frame_header_tables::kTables.length[(word_ >> 10) & 2047]; }
  // Length of this frame in bytes, padding included.
  int FrameLength() const {
    const int length = NominalLength();
    if (length == 0 || !Padding()) return length;
    return length + (Layer() == 1 ? 4 : 1);  // layer I pads by one 4-byte slot
  }
  // PCM sample frames this frame carries.
  int SamplesPerFrame() const { return MpegSamplesPerFrame(Version(), Layer()); }

 private:
  std::uint32_t word_ = 0;
};

}  // namespace velmora3
