/*
 * Pairs each class identifier of the module with its create function and keeps the one lock whose
 * count decides whether the module may be unloaded.
 */
#include "wma/wma_classes.h"

#include "platform/class_table.h"

namespace velmora3::wma {
namespace {

const ClassRow kClasses[] = {
    {CLSID_WmaComponent, &CreateWmaComponent},
    {CLSID_WmaInfoComponent, &CreateWmaInfoComponent},
    {CLSID_AudioFormatWMA, &CreateAudioFormatWMA},
};

}  // namespace

ModuleLock* WmaModuleLock() {
  // Built on the first call, so it is ready for whichever caller comes first.
  static ModuleLock lock;
  return &lock;
}

HRESULT WmaGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return ClassTableGetClassObject(kClasses, WmaModuleLock(), clsid, riid, object);
}

HRESULT WmaCanUnloadNow() { return WmaModuleLock()->count.load() == 0 ? S_OK : S_FALSE; }

}  // namespace velmora3::wma
