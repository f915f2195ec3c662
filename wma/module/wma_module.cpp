// The entry points of libvelmora3wma.so that the component runtime asks.
#include "wma/wma_classes.h"

#define V3_WMA_EXPORT extern "C" __attribute__((visibility("default")))

V3_WMA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return velmora3::wma::WmaGetClassObject(clsid, riid, object);
}

V3_WMA_EXPORT HRESULT DllCanUnloadNow() { return velmora3::wma::WmaCanUnloadNow(); }
