#include "streams/wavpack_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "support/byte_reader.h"
#include "support/wave_format_tag.h"

namespace velmora3 {
namespace {

// Block header: "wvpk", size of the rest (4), version (2), block index high
// byte (1), total samples high byte (1), total samples (4), block index (4),
// block samples (4), flags (4), CRC (4); then metadata sub-blocks.
constexpr std::size_t kHeader = 32;
constexpr std::uint32_t kBytesMask = 0x3;        // bytes per sample - 1
constexpr std::uint32_t kMono = 0x4;
constexpr std::uint32_t kHybrid = 0x8;
constexpr std::uint32_t kFloat = 0x80;
constexpr std::uint32_t kInitial = 0x800;
constexpr std::uint32_t kFinal = 0x1000;
constexpr std::uint32_t kDsd = 0x80000000u;
constexpr int kRateShift = 23;
constexpr std::int32_t kRates[15] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                     32000, 44100, 48000, 64000, 88200, 96000, 192000};
// Sub-block ids (without their size flags): channel count and mask, and a
// rate the table does not hold.
constexpr std::uint8_t kIdMask = 0x3F;
constexpr std::uint8_t kIdChannelInfo = 0x0D;
constexpr std::uint8_t kIdSampleRate = 0x27;
constexpr std::uint8_t kIdLarge = 0x80;
constexpr std::uint8_t kIdOdd = 0x40;
// A frame's blocks are looked for in the first bytes of the file only.
constexpr std::int64_t kHeadWindow = 1 << 20;

struct Block {
  std::uint32_t size = 0;  // whole block, header included
  std::uint32_t flags = 0;
  std::uint16_t version = 0;
  std::uint64_t total_samples = 0;
  bool total_known = false;
};

bool ParseBlock(ByteReader r, Block* b) {
  if (r.String(4) != "wvpk") return false;
  const std::uint32_t rest = r.U32le();
  b->version = r.U16le();
  r.U8();  // block index high byte
  const std::uint8_t total_high = r.U8();
  const std::uint32_t total = r.U32le();
  r.Skip(8);  // block index, block samples
  b->flags = r.U32le();
  r.Skip(4);  // CRC
  if (!r || rest < kHeader - 8 || rest > (1u << 24)) return false;
  b->size = rest + 8;
  b->total_known = total != 0xFFFFFFFFu;
  // The high byte counts 2^32 - 1 samples each (so that the low word of an
  // unknown length is never all ones).
  b->total_samples = (std::uint64_t{total_high} << 32) + total - total_high;
  return true;
}

}  // namespace

bool CWavPackInfo::Open(const std::string& path) {
  *this = CWavPackInfo{};
  platform::File f;
  if (!f.Open(path, platform::kAccessRead, platform::kShareDenyNone)) return false;
  const std::int64_t size = f.Size();
  if (size < static_cast<std::int64_t>(kHeader)) return false;
  // Every other file is refused by its first four bytes, before the window is read.
  char magic[4];
  if (f.Read(magic, 4) != 4 || std::memcmp(magic, "wvpk", 4) != 0) return false;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(size, kHeadWindow)));
  if (f.Seek(0) != 0 || f.Read(head.data(), static_cast<std::int64_t>(head.size())) != static_cast<std::int64_t>(head.size()))
    return false;
  Block first;
  if (!ParseBlock(ByteReader(head), &first) || first.version < 0x402 || first.version > 0x410 ||
      !(first.flags & kInitial) || (first.flags & kDsd))
    return false;
  const std::uint32_t rate_index = (first.flags >> kRateShift) & 0xF;
  std::int32_t rate = rate_index < 15 ? kRates[rate_index] : 0;

  // The first block's sub-blocks: a rate outside the table, the channels.
  int channels_declared = 0;
  std::uint32_t mask = 0;
  if (first.size <= head.size()) {
    ByteReader m(head.data() + kHeader, first.size - kHeader);
    while (m.remaining() >= 2) {
      const std::uint8_t id = m.U8();
      std::size_t words = m.U8();
      if (id & kIdLarge) words |= (std::size_t{m.U8()} << 8) | (std::size_t{m.U8()} << 16);
      std::size_t bytes = words * 2;
      if (!m || bytes > m.remaining()) break;
      const std::size_t data = bytes - ((id & kIdOdd) ? 1 : 0);
      ByteReader sub(head.data() + kHeader + m.position(), data);
      if ((id & kIdMask) == kIdChannelInfo && data >= 1) {
        channels_declared = sub.U8();
        for (std::size_t i = 0; i < std::min<std::size_t>(data - 1, 4); ++i) mask |= std::uint32_t{sub.U8()} << (8 * i);
      } else if ((id & kIdMask) == kIdSampleRate && data >= 3 && rate == 0) {
        rate = static_cast<std::int32_t>(sub.U24le());
      }
      m.Skip(bytes);  // each sub-block is skipped whole: the walk always advances
    }
  }
  if (rate <= 0) return false;

  // Channels from the frame's blocks: one or two each, up to the final one.
  int channels = 0;
  std::size_t at = 0;
  for (int blocks = 0; blocks < 256 && at + kHeader <= head.size(); ++blocks) {
    Block b;
    if (!ParseBlock(ByteReader(head.data() + at, head.size() - at), &b)) break;
    channels += (b.flags & kMono) ? 1 : 2;
    if (b.flags & kFinal) break;
    at += b.size;
  }
  if (channels_declared > 0) channels = channels_declared;
  if (channels <= 0 || channels > 255) return false;

  sample_rate_ = rate;
  channels_ = static_cast<std::int16_t>(channels);
  channel_mask_ = mask;
  float_ = (first.flags & kFloat) != 0;
  hybrid_ = (first.flags & kHybrid) != 0;
  bits_per_sample_ = static_cast<std::int16_t>(((first.flags & kBytesMask) + 1) * 8);
  total_samples_ = first.total_known ? static_cast<std::int64_t>(std::min<std::uint64_t>(first.total_samples, INT64_MAX / 2)) : 0;
  file_size_ = size;
  if (total_samples_ > 0)
    bit_rate_ = static_cast<std::int32_t>(std::min<std::int64_t>(size * 8 / 1000 * rate / total_samples_, 0x7FFFFFFF));
  return true;
}

WaveFormat CWavPackInfo::Format() const {
  WaveFormat f;
  f.tag = kWaveTagWavPack;
  f.channels = static_cast<std::uint16_t>(channels_);
  f.samplesPerSec = static_cast<std::uint32_t>(sample_rate_);
  f.avgBytesPerSec = static_cast<std::uint32_t>(std::max(bit_rate_, 0)) * 125u;
  f.blockAlign = 1;
  f.bitsPerSample = static_cast<std::uint16_t>(bits_per_sample_);
  return f;
}

bool IsWavPackFile(const std::string& path) { return CWavPackInfo().Open(path); }

}  // namespace velmora3
