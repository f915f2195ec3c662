#include "streams/aac_info.h"

#include <cmath>
#include <cstring>

#include "streams/stream_reader.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

constexpr std::size_t kProbeSize = 4096;  // bytes after the tag searched for ADIF and sync
constexpr std::int64_t kWalkHeader = 10;  // bytes read per frame of the walk

// Hz by sampling_frequency_index; index 12 is 7350 Hz, 13 and 14 are
// reserved and 15 (an explicit rate) does not occur in ADTS.
constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};

struct Layout {
  std::uint16_t channels;
  std::uint32_t mask;
};
// By channel_configuration. 0 defers the layout to a program config element;
// it is described as stereo, what decoders assume without one. 7 is 7.1.
constexpr Layout kLayouts[8] = {{2, 0x3},   {1, 0x3},   {2, 0x3},   {3, 0x7},
                                {4, 0x107}, {5, 0x37}, {6, 0x3F}, {8, 0x63F}};

bool IsSync(const std::uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

}  // namespace

bool CAacInfo::Analyze(const std::string& path) {
  *this = CAacInfo();
  StreamReader in;
  if (!in.OpenFile(path)) return false;
  return Analyze(in);
}

bool CAacInfo::Analyze(StreamReader& in) {
  *this = CAacInfo();
  if (!in.is_open()) return false;
  const std::int64_t file_size = in.size();
  // The stream starts after the ID3v2 tags, one or several.
  const std::int64_t tag = Id3v2TagsLength(in);
  if (tag >= file_size) return false;
  tag_length_ = tag;
  data_size_ = static_cast<std::uint64_t>(file_size - tag);

  std::uint8_t probe[kProbeSize];
  std::int64_t n = in.ReadAt(tag, probe, kProbeSize);
  if (n <= 0) return false;
  for (std::int64_t i = 0; i + 4 <= n; ++i)
    if (std::memcmp(probe + i, "ADIF", 4) == 0) return false;
  std::int64_t first = -1;
  for (std::int64_t i = 0; i + 1 < n; ++i)
    if (IsSync(probe + i)) {
      first = i;
      break;
    }
  if (first < 0) return false;
  if (in.ReadAt(tag + first, first_header_.data(), kHeaderLength) != kHeaderLength) return false;

  BitReader bits(first_header_.data(), first_header_.size());
  bits.SkipBits(12 + 1 + 2 + 1);  // syncword, ID, layer, protection_absent
  profile_ = static_cast<std::uint16_t>(bits.Bits(2));
  unsigned rate_index = bits.Bits(4);
  bits.SkipBits(1);  // private_bit
  unsigned configuration = bits.Bits(3);
  if (rate_index >= std::size(kRates)) return false;
  sample_rate_ = kRates[rate_index];
  channels_ = kLayouts[configuration].channels;
  channel_mask_ = kLayouts[configuration].mask;
  first_frame_offset_ = tag + first;

  // Count the frames: only the 12-bit sync is tested per frame; anything else
  // is skipped byte by byte.
  const std::int64_t data_size = static_cast<std::int64_t>(data_size_);
  std::uint8_t h[kWalkHeader];
  for (std::int64_t p = first; p < data_size - kWalkHeader;) {
    if (in.ReadAt(tag + p, h, kWalkHeader) != kWalkHeader) break;
    if (!IsSync(h)) {
      ++p;
      continue;
    }
    std::int64_t length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    // A length shorter than the header cannot be a frame (0 would not move).
    if (length < static_cast<std::int64_t>(kHeaderLength)) {
      ++p;
      continue;
    }
    // A frame cut short by the end of the file is not counted.
    if (p + length > data_size) break;
    p += length;
    ++frame_count_;
  }
  return true;
}

double CAacInfo::BitRateKbps() const {
  std::uint64_t samples = SampleCount();
  if (samples == 0) return 0;
  unsigned __int128 bits = static_cast<unsigned __int128>(data_size_) * sample_rate_ * 8;
  return static_cast<double>(static_cast<std::uint64_t>(bits / samples)) / 1000.0;
}

WaveFormat CAacInfo::Format() const {
  WaveFormat f;
  f.tag = kWaveTagAac;
  f.channels = channels_;
  f.samplesPerSec = sample_rate_;
  f.avgBytesPerSec = static_cast<std::uint32_t>(std::lround(BitRateKbps() * 125));
  f.blockAlign = 1;
  f.bitsPerSample = 16;
  ByteWriter w(&f.extra);
  w.U16le(static_cast<std::uint16_t>(channel_mask_));
  w.U16le(0);
  w.U16le(0);
  w.U16le(profile_);
  w.Bytes(first_header_.data(), first_header_.size());
  return f;
}

}  // namespace velmora3
