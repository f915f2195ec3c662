#include "information/audio_info.h"

namespace velmora3 {

HRESULT CreateAudioInfoObject(IUnknown*, REFIID, void** object, ModuleLock*) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return E_NOTIMPL;
}

HRESULT CreateAudioInfoView(std::shared_ptr<const AudioInfoRecord>, std::shared_ptr<const long>,
                            IAudioInfo** object, ModuleLock*) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return E_NOTIMPL;
}

}  // namespace velmora3
