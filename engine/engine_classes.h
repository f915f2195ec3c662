// The classes the engine module serves and its class objects: the conversion
// engine and the three format objects.
#pragma once

#include <velmora3/velmora3.h>

#include "outside/conversion_engine.h"
#include "platform/com_base.h"

namespace velmora3::engine {

// The class object of `clsid` (CLASS_E_CLASSNOTAVAILABLE for other classes).
HRESULT EngineGetClassObject(REFCLSID clsid, REFIID riid, void** object);
// Live objects and server locks of the module; objects the engine hands out
// itself count here too, so the module is never unloaded under them.
ModuleLock* EngineModuleLock();

// S_OK when no object of the module is alive and no server lock is held.
HRESULT EngineCanUnloadNow();

}  // namespace velmora3::engine
