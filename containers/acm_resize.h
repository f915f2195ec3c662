// CAcmResize answers, for a compressed format, how many stored bytes are
// needed for a number of sample frames and how many frames those bytes really
// decode to (whole blocks, so possibly more than asked). It asks the platform's
// compression-manager stand-in (platform/acm.h); formats it has no codec for
// give -1 and the caller falls back to its own bytes-per-second arithmetic.
//   CAcmResize acm;
//   std::int64_t decoded = 0;
//   std::int64_t bytes = acm.SamplesToBytes(format, 4410, &decoded);
#pragma once

#include <cstdint>

#include "support/wave_format.h"

namespace velmora3 {

class CAcmResize {
 public:
  CAcmResize() = default;
  virtual ~CAcmResize() = default;

  // Stored bytes of `format` that decode to at least `samples` frames, or -1
  // when no conversion to PCM is available (or `samples` is negative).
  // `decodedSamples` (may be null) receives the frames those bytes decode
  // to; with -1 it keeps the requested number.
  std::int64_t SamplesToBytes(const WaveFormat& format, std::int64_t samples,
                              std::int64_t* decodedSamples) const;
};

// Sample frames that the whole blocks among `bytes` stored bytes of an IMA or
// Microsoft ADPCM format decode to (blocks x samples per block); -1 for other
// formats, whose length the bytes per second give.
std::int64_t AdpcmBlockFrames(const WaveFormat& format, std::int64_t bytes);

}  // namespace velmora3
