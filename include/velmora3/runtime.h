// The component runtime that hosts call: apartments, class lookup, strings,
// variants, byte arrays and per-thread error information. Exported by
// libv3platform.so with C linkage; the same declarations serve C and C++.
#pragma once

#ifdef __cplusplus
#include <velmora3/types.h>
#include <velmora3/interfaces.h>
#else
#include <velmora3/velmora3_c.h>
#endif

#if defined(__GNUC__)
#define VELMORA3_EXPORT __attribute__((visibility("default")))
#else
#define VELMORA3_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Apartments: each thread that calls CoInitialize is its own apartment.
VELMORA3_EXPORT HRESULT CoInitialize(void* reserved);
VELMORA3_EXPORT void CoUninitialize(void);

// Class lookup: class objects registered in this process, then the registry file's
// CLSID\{...}\InprocServer32 module, then the project's modules beside the runtime.
VELMORA3_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server_info,
                                         REFIID riid, void** object);
VELMORA3_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                         REFIID riid, void** object);
VELMORA3_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context,
                                              DWORD flags, DWORD* cookie);
VELMORA3_EXPORT HRESULT CoRevokeClassObject(DWORD cookie);
VELMORA3_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
VELMORA3_EXPORT HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its terminator; returns the
// characters written including the terminator, 0 when `max` is below 39.
VELMORA3_EXPORT int StringFromGUID2(REFGUID guid, LPOLESTR out, int max);

// Strings.
VELMORA3_EXPORT BSTR SysAllocString(const OLECHAR* text);
VELMORA3_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
VELMORA3_EXPORT BSTR SysAllocStringByteLen(const char* bytes, UINT length);
VELMORA3_EXPORT int SysReAllocString(BSTR* target, const OLECHAR* text);
VELMORA3_EXPORT void SysFreeString(BSTR text);
VELMORA3_EXPORT UINT SysStringLen(BSTR text);
VELMORA3_EXPORT UINT SysStringByteLen(BSTR text);

// Variants.
VELMORA3_EXPORT void VariantInit(VARIANT* v);
VELMORA3_EXPORT HRESULT VariantClear(VARIANT* v);
VELMORA3_EXPORT HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts among the integer, floating, boolean and string types; DISP_E_OVERFLOW
// when the value does not fit, DISP_E_TYPEMISMATCH when there is no conversion.
VELMORA3_EXPORT HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags,
                                          VARTYPE vt);

// Byte arrays (one dimension).
VELMORA3_EXPORT SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements);
VELMORA3_EXPORT HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
VELMORA3_EXPORT HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
VELMORA3_EXPORT HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
VELMORA3_EXPORT HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
VELMORA3_EXPORT UINT SafeArrayGetDim(SAFEARRAY* array);
VELMORA3_EXPORT HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
VELMORA3_EXPORT HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);
VELMORA3_EXPORT HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
VELMORA3_EXPORT HRESULT SafeArrayDestroy(SAFEARRAY* array);

// Error information, one slot per thread.
VELMORA3_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** info);
VELMORA3_EXPORT HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the thread's error object and clears the slot; S_FALSE when none.
VELMORA3_EXPORT HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

#ifdef __cplusplus
}  // extern "C"
#endif
