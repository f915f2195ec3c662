// Stand-in for the size queries of the platform's audio compression manager:
// how many stored bytes a block-coded format needs for a number of sample
// frames, and how many frames whole blocks decode to. Known arithmetic only:
// IMA and Microsoft ADPCM, GSM 6.10 (65-byte blocks), A-law, u-law and the
// ITU-T G.721/G.723/G.726 codes; every other format has "no codec" (-1).
//   std::int64_t bytes = platform::AcmSamplesToBytes(format, 4410);  // whole blocks
//   if (bytes < 0) ...  // no codec: use the bytes per second
#pragma once

#include <cstdint>

#include "platform/platform_api.h"
#include "support/wave_format.h"

namespace velmora3::platform {

// One coded block: its bytes and the sample frames it decodes to.
struct AcmBlock {
  std::int64_t bytes = 0;
  std::int64_t frames = 0;
};

// The block of `format`, or false when no codec here decodes it (an unknown
// tag, or figures the codec would refuse: no channels, a block too small for
// its headers, an unsupported code size).
V3_PLATFORM_API bool AcmBlockOf(const WaveFormat& format, AcmBlock* block);

// Stored bytes (whole blocks) that decode to at least `frames` sample frames;
// -1 for no codec, or when `frames` is negative or the result overflows.
V3_PLATFORM_API std::int64_t AcmSamplesToBytes(const WaveFormat& format, std::int64_t frames);

// Sample frames that the whole blocks among `bytes` stored bytes decode to;
// -1 for no codec or a negative count.
V3_PLATFORM_API std::int64_t AcmBytesToSamples(const WaveFormat& format, std::int64_t bytes);

}  // namespace velmora3::platform
