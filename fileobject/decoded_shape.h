// Asking the conversion engine what a stream decodes to, for streams whose
// stored description cannot say (AAC with implicit spectral band replication
// or parametric stereo): the engine decodes the first packets with a decoder
// of its own ("ProbeDecoder") and hands back the PCM record it produced
// ("ProbedFormat").
#pragma once

#include <cstddef>
#include <cstdint>

#include "outside/conversion_engine.h"
#include "support/wave_format.h"

namespace velmora3 {

// True with *decoded set to the decoder's PCM record when the engine decoded
// something of `first` (`size` bytes of the stream as the reads hand it out);
// false when it cannot say (no back-end, nothing decoded, an engine without
// the probe).
bool DecodedShape(IConversionEngine* engine, const WaveFormat& stored, const std::uint8_t* first, std::size_t size,
                  WaveFormat* decoded);

}  // namespace velmora3
