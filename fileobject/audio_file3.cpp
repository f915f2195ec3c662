#include "fileobject/audio_file3.h"

namespace velmora3 {

HRESULT CreateAudioFile3Object(IUnknown*, REFIID, void** object, ModuleLock*) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return E_NOTIMPL;
}

}  // namespace velmora3
