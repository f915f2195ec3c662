// The entry points of libvelmora3engine.so that the component runtime asks.
#include "engine/engine_classes.h"

#define V3_ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

V3_ENGINE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return velmora3::engine::EngineGetClassObject(clsid, riid, object);
}

V3_ENGINE_EXPORT HRESULT DllCanUnloadNow() { return velmora3::engine::EngineCanUnloadNow(); }
