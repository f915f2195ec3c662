#include "engine/codecs/codecs.h"

namespace velmora3::engine {

Decoder* CreateDecoderFor(const WaveFormat&, const Params&, HRESULT* status) {
  if (status) *status = E_NOTIMPL;
  return nullptr;
}

}  // namespace velmora3::engine
