// The engine's interfaces are called through their vtables only: their
// identities for QueryInterface and the IDispatch half that answers "no
// description".
#pragma once

#include <velmora3/velmora3.h>

#include "outside/conversion_engine.h"
#include "platform/com_base.h"

namespace velmora3 {
template <> struct InterfaceId<IConversionEngine> {
  static constexpr const IID& value = IID_IConversionEngine;
};
template <> struct InterfaceId<IOutputStreamInfo> {
  static constexpr const IID& value = IID_IOutputStreamInfo;
};
}  // namespace velmora3

namespace velmora3::engine {

// IDispatch of an interface that is called through its vtable only (the
// engine's interfaces have no dispatch description).
template <class I>
class VtableOnly : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

}  // namespace velmora3::engine

namespace velmora3 {
template <class I> struct InterfaceId<engine::VtableOnly<I>> : InterfaceId<I> {};
}  // namespace velmora3

