#include "mpeg_frame.h"

namespace velmora::cli {

std::optional<MpegFrame> ParseMpegFrame(const std::uint8_t* b, std::size_t n) {
  if (n < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (b[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int layerBits = (b[1] >> 1) & 3;    // 1 layer III, 2 layer II, 3 layer I
  const int rateIndex = (b[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || rateIndex == 3 || (b[2] >> 4) == 15) return std::nullopt;
  MpegFrame f;
  f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  f.layer = 4 - layerBits;
  return f;
}

}  // namespace velmora::cli
