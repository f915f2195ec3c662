// What the first frame of an MPEG audio stream says: version and layer from
// its header, and for layer III the frame count, encoder delay and padding of
// a Xing/Info (LAME) header when the encoder wrote one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::cli {

struct MpegFrame {
  int version = 0;            // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  int layer = 0;              // 1, 2 or 3
  long sample_rate = 0;       // Hz
  int samples_per_frame = 0;
  // From a Xing/Info header: frames after the header frame, and the samples
  // the encoder added at the start and end (0 without a LAME tag).
  std::optional<std::int64_t> frames;
  int delay = 0;
  int padding = 0;
  // Sample frames of the audio the header describes, as decoders that honour
  // it play them; nullopt without a frame count.
  std::optional<std::int64_t> Samples() const;
};

// Reads the frame that starts `bytes`; nullopt when no valid header is there.
std::optional<MpegFrame> ParseMpegFrame(const std::uint8_t* bytes, std::size_t size);

}  // namespace velmora::cli
