// What a decoder delivers for a stored stream, found by decoding its first
// packets: the rate and channels of some streams are known only to the
// decoder (AAC whose configuration leaves spectral band replication or
// parametric stereo implicit plays at twice its core rate, a mono core in
// stereo). The file object asks before it describes such a stream, through
// the engine's parameters (SetParam "ProbeDecoder", GetParam "ProbedFormat").
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec_backend.h"
#include "engine/codec_loader.h"
#include "engine/engine_status.h"
#include "support/wave_format.h"

namespace velmora3::engine {

// `array` is an audio array: the stored record, its extra bytes, then the
// stream's first bytes as the reads hand them out (whole packets, or any
// stretch of a parsed stream). Decodes them with a decoder of its own (no
// running conversion is touched) and sets *decoded to the PCM record of
// what came out. S_FALSE, *decoded left alone, when the bytes decode to
// nothing; PCM records answer themselves.
EngineStatus ProbeDecodedFormat(BackendSlot* backend, const Params& params, const std::uint8_t* array,
                                std::size_t size, WaveFormat* decoded);

}  // namespace velmora3::engine
