// The module's class table and lock count (libvelmora3wma.so): the WMA
// component, the WMA information component and the Windows Media profile
// object, served through DllGetClassObject.
#pragma once

#include <velmora3/velmora3.h>

#include "outside/wma_component.h"
#include "outside/wma_info_component.h"
#include "platform/com_base.h"

namespace velmora3 {
template <> struct InterfaceId<IWmaComponent> {
  static constexpr const IID& value = IID_IWmaComponent;
};
template <> struct InterfaceId<IWmaInfoComponent> {
  static constexpr const IID& value = IID_IWmaInfoComponent;
};
}  // namespace velmora3

namespace velmora3::wma {

ModuleLock* WmaModuleLock();
HRESULT WmaGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT WmaCanUnloadNow();

HRESULT CreateWmaComponent(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);
HRESULT CreateWmaInfoComponent(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);
HRESULT CreateAudioFormatWMA(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

}  // namespace velmora3::wma
