// Dispatch and type information for the dual interfaces, from one description
// per interface (platform/interface_descriptions.cpp): member names, dispatch
// ids, kinds, parameter types and defaults, help strings, and for each member a
// thunk that calls the vtable slot. Invoke, GetIDsOfNames and the type
// information are all derived from that description, so they cannot drift from
// the vtable.
#pragma once

#include <velmora3/velmora3.h>

#include "platform/platform_api.h"

namespace velmora3::platform {

struct InterfaceDesc;

// The description of a host-API dual interface, or nullptr.
V3_PLATFORM_API const InterfaceDesc* FindInterfaceDesc(REFIID iid);

// IDispatch members implemented from a description; `self` is the interface
// pointer whose vtable the thunks call.
V3_PLATFORM_API HRESULT DispGetIDsOfNames(const InterfaceDesc* desc, OLECHAR** names,
                                          UINT count, DISPID* ids);
V3_PLATFORM_API HRESULT DispInvoke(const InterfaceDesc* desc, IDispatch* self, DISPID id,
                                   WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* arg_err);
V3_PLATFORM_API HRESULT DispGetTypeInfo(const InterfaceDesc* desc, ITypeInfo** info);

}  // namespace velmora3::platform
