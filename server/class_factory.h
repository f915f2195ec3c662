// The class objects of the module: one per class, living as long as the
// module. Creating through them counts each live object in the module's lock
// count; LockServer adds and removes server locks.
#pragma once

#include <velmora3/velmora3.h>

#include "server/class_table.h"

namespace velmora3::server {

// The class object of `clsid` asked for `riid`; CLASS_E_CLASSNOTAVAILABLE for
// a class this module does not serve.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);

// S_OK when no object of this module is alive and no server lock is held.
HRESULT CanUnloadNow();

}  // namespace velmora3::server
