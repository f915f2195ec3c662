// The four entry points that a host's component runtime looks up in
// libvelmora3.so.
#include <velmora3/velmora3.h>

#include "server/class_factory.h"
#include "server/registration.h"

#define V3_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

V3_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return velmora3::server::GetClassObject(clsid, riid, object);
}

V3_SERVER_EXPORT HRESULT DllCanUnloadNow() { return velmora3::server::CanUnloadNow(); }

V3_SERVER_EXPORT HRESULT DllRegisterServer() {
  return velmora3::server::RegisterServer(velmora3::server::ModulePath());
}

V3_SERVER_EXPORT HRESULT DllUnregisterServer() { return velmora3::server::UnregisterServer(); }
