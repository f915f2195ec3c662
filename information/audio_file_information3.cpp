#include "information/audio_file_information3.h"

namespace velmora3 {

HRESULT CreateAudioFileInformation3Object(IUnknown*, REFIID, void** object, ModuleLock*) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return E_NOTIMPL;
}

}  // namespace velmora3
