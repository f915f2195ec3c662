#include "mpeg_frame.h"

#include <cstring>

namespace velmora::cli {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

}  // namespace

std::optional<std::int64_t> MpegFrame::Samples() const {
  if (!frames) return std::nullopt;
  std::int64_t total = *frames * samples_per_frame - delay - padding;
  return total > 0 ? std::optional<std::int64_t>(total) : std::nullopt;
}

std::optional<MpegFrame> ParseMpegFrame(const std::uint8_t* b, std::size_t n) {
  if (n < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (b[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int layerBits = (b[1] >> 1) & 3;    // 1 layer III, 2 layer II, 3 layer I
  const int rateIndex = (b[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || rateIndex == 3 || (b[2] >> 4) == 15) return std::nullopt;
  static constexpr long kRates[] = {44100, 48000, 32000};
  MpegFrame f;
  f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  f.layer = 4 - layerBits;
  f.sample_rate = kRates[rateIndex] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
  f.samples_per_frame = f.layer == 1 ? 384 : (f.layer == 3 && f.version != 1) ? 576 : 1152;
  if (f.layer != 3) return f;

  // The Xing/Info header follows the side information: 32 or 17 bytes for
  // MPEG-1 (stereo, mono), 17 or 9 for the lower rates.
  const bool mono = (b[3] >> 6) == 3;
  const std::size_t side = f.version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  std::size_t at = 4 + side;
  if (n < at + 8 || (std::memcmp(b + at, "Xing", 4) != 0 && std::memcmp(b + at, "Info", 4) != 0))
    return f;
  const std::uint32_t flags = Be32(b + at + 4);
  at += 8;
  if (flags & 1) {
    if (n < at + 4) return f;
    f.frames = Be32(b + at);
    at += 4;
  }
  if (flags & 2) at += 4;    // byte count
  if (flags & 4) at += 100;  // seek table
  if (flags & 8) at += 4;    // quality
  // LAME tag: 9 bytes of encoder name, then 12 bytes of settings, then the
  // delay and padding as two 12-bit numbers.
  if (n >= at + 24 && (std::memcmp(b + at, "LAME", 4) == 0 || std::memcmp(b + at, "Lavc", 4) == 0 ||
                        std::memcmp(b + at, "Lavf", 4) == 0)) {
    f.delay = (b[at + 21] << 4) | (b[at + 22] >> 4);
    f.padding = ((b[at + 22] & 0x0F) << 8) | b[at + 23];
  }
  return f;
}

}  // namespace velmora::cli
