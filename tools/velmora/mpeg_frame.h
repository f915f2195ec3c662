// The MPEG version and layer of a stream, from the header of its first frame.
// Figures (rate, samples, duration) are the library's; this reads no more than
// the four header bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::cli {

struct MpegFrame {
  int version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  int layer = 0;    // 1, 2 or 3
};

// Reads the frame header that starts `bytes`; nullopt when no valid header is there.
std::optional<MpegFrame> ParseMpegFrame(const std::uint8_t* bytes, std::size_t size);

}  // namespace velmora::cli
