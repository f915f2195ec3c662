// Musepack SV7 and SV8 through libmpcdec.
#include "engine/codecs/decode.h"

namespace velmora3::engine {

std::unique_ptr<Decoder> MakeMpcDecoder(const WaveFormat&, HRESULT* status) {
  *status = kDecoderMissing;
  return nullptr;
}

}  // namespace velmora3::engine
