/*
 * Ties each class identifier to its creator in one table and serves class objects from it; one
 * module lock, passed along with every request, also decides whether the module may unload.
 */
#include "engine/engine_classes.h"

#include "engine/conversion_engine.h"
#include "engine/format_objects.h"
#include "platform/class_table.h"

namespace velmora3::engine {
namespace {

const ClassRow kClasses[] = {
    {CLSID_ConversionEngine, &CreateConversionEngine},
    {CLSID_AudioFormat, &CreateAudioFormat},
    {CLSID_AudioFormatMP3, &CreateAudioFormatMP3},
    {CLSID_AudioFormatAAC, &CreateAudioFormatAAC},
    {CLSID_AudioFormatFLAC, &CreateAudioFormatFLAC},
    {CLSID_AudioFormatOpus, &CreateAudioFormatOpus},
};

}  // namespace

ModuleLock* EngineModuleLock() {
  // Constructed on the first call, so it does not depend on the initialisation order of other
  // statics.
  static ModuleLock lock;
  return &lock;
}

HRESULT EngineGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return ClassTableGetClassObject(kClasses, EngineModuleLock(), clsid, riid, object);
}

HRESULT EngineCanUnloadNow() { return EngineModuleLock()->count.load() == 0 ? S_OK : S_FALSE; }

}  // namespace velmora3::engine
