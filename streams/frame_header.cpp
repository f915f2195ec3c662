/*
 * Turns a 32-bit MPEG audio header word into usable figures by shifting out bit fields and looking
 * them up in two tables. Frame length builds on the rest: version and layer pick the bit-rate row,
 * and bit rate and sample rate then go through the free functions at the end. Reserved fields
 * yield 0, which carries through to a length of 0.
 */
#include "streams/frame_header.h"

namespace velmora3 {
namespace {

// kbit/s by [table][bit-rate index]: MPEG-1 layers I, II, III; MPEG-2 and
// MPEG-2.5 layer I, then layers II and III.
constexpr int kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// Hz by [version number - 1][sample-rate index].
constexpr int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

}  // namespace

// Needs four readable bytes at b. Widening to 32 unsigned bits before the shift keeps a first byte
// of 0xFF out of a signed int's sign bit.
CMpegInfo::CFrameHeader CMpegInfo::CFrameHeader::FromBytes(const std::uint8_t* b) {
  return CFrameHeader((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                      (std::uint32_t{b[2]} << 8) | b[3]);
}

bool CMpegInfo::CFrameHeader::IsValid() const {
  unsigned version_bits = (word_ >> 19) & 3;
  unsigned layer_bits = (word_ >> 17) & 3;
  unsigned bitrate_index = (word_ >> 12) & 15;
  unsigned rate_index = (word_ >> 10) & 3;
  // Only 11 bits count as sync, because the twelfth is the high version bit, which is 0 for
  // MPEG-2.5.
  return (word_ >> 21) == 0x7FF && version_bits != 1 && layer_bits != 0 && bitrate_index != 0 &&
         bitrate_index != 15 && rate_index != 3 && Emphasis() != 2;
}

int CMpegInfo::CFrameHeader::Version() const {
  switch ((word_ >> 19) & 3) {
    case 3: return 1;
    case 2: return 2;
    case 0: return 3;
    default: return 0;
  }
}

int CMpegInfo::CFrameHeader::Layer() const { return 4 - static_cast<int>((word_ >> 17) & 3); }

int CMpegInfo::CFrameHeader::BitRate() const {
  int version = Version();
  int layer = Layer();
  if (version == 0 || layer < 1 || layer > 3) return 0;
  // MPEG-1 layer III with index 9 reads row 2 and gives 128; the same index in MPEG-2 reads row 4
  // and gives 80.
  int table = version == 1 ? layer - 1 : (layer == 1 ? 3 : 4);
  return kBitRates[table][(word_ >> 12) & 15];
}

int CMpegInfo::CFrameHeader::SampleRate() const {
  int version = Version();
  unsigned index = (word_ >> 10) & 3;
  // Both tests guard the lookup: version 0 would index row -1, and index 3 lies past the three
  // columns.
  if (version == 0 || index == 3) return 0;
  return kSampleRates[version - 1][index];
}

int CMpegInfo::CFrameHeader::ChannelCode() const {
  switch (ChannelMode()) {
    case 3: return 1;
    case 1: return 3;
    default: return 2;
  }
}

int CMpegInfo::CFrameHeader::NominalLength() const {
  return MpegNominalFrameLength(Version(), Layer(), BitRate(), SampleRate());
}

int CMpegInfo::CFrameHeader::FrameLength() const {
  int length = NominalLength();
  // A length of 0 is returned before padding is added, so callers can still test for it.
  if (length == 0 || !Padding()) return length;
  return length + (Layer() == 1 ? 4 : 1);  // layer I pads by one 4-byte slot
}

int CMpegInfo::CFrameHeader::SamplesPerFrame() const { return MpegSamplesPerFrame(Version(), Layer()); }

int MpegSamplesPerFrame(int version, int layer) {
  if (layer == 1) return 384;
  if (layer == 3 && version > 1) return 576;
  return 1152;
}

int MpegNominalFrameLength(int version, int layer, int bitrate_kbps, int sample_rate) {
  if (sample_rate <= 0 || bitrate_kbps <= 0 || layer < 1 || layer > 3) return 0;
  // Dividing before multiplying by 4 keeps the result in whole slots: 384 kbit/s at 44100 Hz gives
  // 104 slots, 416 bytes.
  if (layer == 1) return (12000 * bitrate_kbps / sample_rate) * 4;
  // Bytes = samples per frame / 8 x bit rate / rate.
  int per_kbit = MpegSamplesPerFrame(version, layer) * 125;
  // For 1152 samples per_kbit is 144000, so 128 kbit/s at 44100 Hz gives 417, rounded down.
  return per_kbit * bitrate_kbps / sample_rate;
}

}  // namespace velmora3
