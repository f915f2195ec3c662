// Inside the codec back-end: the decoder and encoder tables behind
// Velmora3CodecBackend().
#pragma once

#include "engine/codec_backend.h"

namespace velmora3::engine {

// decoders.cpp: a decoder for the stored format, or nullptr with *status set.
Decoder* CreateDecoderFor(const WaveFormat& stored, const Params& params, HRESULT* status);
// encoders.cpp: an encoder for the request, or nullptr with *status set.
Encoder* CreateEncoderFor(const EncoderRequest& request, HRESULT* status);

}  // namespace velmora3::engine
