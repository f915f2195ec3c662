#include "engine/codecs/codecs.h"

namespace velmora3::engine {

Encoder* CreateEncoderFor(const EncoderRequest&, HRESULT* status) {
  if (status) *status = E_NOTIMPL;
  return nullptr;
}

}  // namespace velmora3::engine
