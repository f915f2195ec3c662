// Basic types of the host API: integer widths, status codes, GUIDs, strings,
// variants, byte arrays and the dispatch records. The names and layouts are the
// ones hosts of dual automation interfaces expect, so their code compiles
// unchanged against this header. The same header serves C11 (velmora3_c.h) and
// C++17: where the two languages spell a thing differently, both forms stand
// here side by side.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <cstring>
#endif

// A named constant: of `type` in both languages, or of `type` in C++ and in C
// the literal as it stands (as C hosts have always had it, usable in #if).
#ifdef __cplusplus
#define VELMORA3_TYPED(type, value) static_cast<type>(value)
#define VELMORA3_LITERAL(type, value) static_cast<type>(value)
#else
#define VELMORA3_TYPED(type, value) ((type)(value))
#define VELMORA3_LITERAL(type, value) (value)
#endif

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t LCID;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef float FLOAT;
typedef double DOUBLE;
typedef double DATE;
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
typedef LONG DISPID;
typedef DISPID MEMBERID;
#ifdef __cplusplus
typedef char16_t OLECHAR;
#else
typedef uint16_t OLECHAR; /* UTF-16; u"..." literals in C11 */
#endif
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// UTF-16 text allocated by SysAllocString*: preceded by a 32-bit length in bytes
// (without the terminator) and followed by a 16-bit NUL.
typedef OLECHAR* BSTR;

#define VARIANT_TRUE VELMORA3_TYPED(VARIANT_BOOL, -1)
#define VARIANT_FALSE VELMORA3_TYPED(VARIANT_BOOL, 0)
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// ---------------------------------------------------------------- status codes
#ifdef __cplusplus
constexpr HRESULT MakeHresult(std::uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
#else
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

#define S_OK VELMORA3_TYPED(HRESULT, 0)
#define S_FALSE VELMORA3_TYPED(HRESULT, 1)
#define E_NOTIMPL VELMORA3_TYPED(HRESULT, 0x80004001u)
#define E_NOINTERFACE VELMORA3_TYPED(HRESULT, 0x80004002u)
#define E_POINTER VELMORA3_TYPED(HRESULT, 0x80004003u)
#define E_ABORT VELMORA3_TYPED(HRESULT, 0x80004004u)
#define E_FAIL VELMORA3_TYPED(HRESULT, 0x80004005u)
#define E_UNEXPECTED VELMORA3_TYPED(HRESULT, 0x8000FFFFu)
#define E_ACCESSDENIED VELMORA3_TYPED(HRESULT, 0x80070005u)
#define E_OUTOFMEMORY VELMORA3_TYPED(HRESULT, 0x8007000Eu)
#define E_INVALIDARG VELMORA3_TYPED(HRESULT, 0x80070057u)
#define CLASS_E_NOAGGREGATION VELMORA3_TYPED(HRESULT, 0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE VELMORA3_TYPED(HRESULT, 0x80040111u)
#define REGDB_E_READREGDB VELMORA3_TYPED(HRESULT, 0x80040150u)
#define REGDB_E_WRITEREGDB VELMORA3_TYPED(HRESULT, 0x80040151u)
#define REGDB_E_KEYMISSING VELMORA3_TYPED(HRESULT, 0x80040152u)
#define REGDB_E_CLASSNOTREG VELMORA3_TYPED(HRESULT, 0x80040154u)
#define CO_E_NOTINITIALIZED VELMORA3_TYPED(HRESULT, 0x800401F0u)
#define CO_E_CLASSSTRING VELMORA3_TYPED(HRESULT, 0x800401F3u)
#define CO_E_DLLNOTFOUND VELMORA3_TYPED(HRESULT, 0x800401F8u)
#define CO_E_ERRORINDLL VELMORA3_TYPED(HRESULT, 0x800401F9u)
#define DISP_E_UNKNOWNINTERFACE VELMORA3_TYPED(HRESULT, 0x80020001u)
#define DISP_E_MEMBERNOTFOUND VELMORA3_TYPED(HRESULT, 0x80020003u)
#define DISP_E_PARAMNOTFOUND VELMORA3_TYPED(HRESULT, 0x80020004u)
#define DISP_E_TYPEMISMATCH VELMORA3_TYPED(HRESULT, 0x80020005u)
#define DISP_E_UNKNOWNNAME VELMORA3_TYPED(HRESULT, 0x80020006u)
#define DISP_E_NONAMEDARGS VELMORA3_TYPED(HRESULT, 0x80020007u)
#define DISP_E_BADVARTYPE VELMORA3_TYPED(HRESULT, 0x80020008u)
#define DISP_E_EXCEPTION VELMORA3_TYPED(HRESULT, 0x80020009u)
#define DISP_E_OVERFLOW VELMORA3_TYPED(HRESULT, 0x8002000Au)
#define DISP_E_BADINDEX VELMORA3_TYPED(HRESULT, 0x8002000Bu)
#define DISP_E_ARRAYISLOCKED VELMORA3_TYPED(HRESULT, 0x8002000Du)
#define DISP_E_BADPARAMCOUNT VELMORA3_TYPED(HRESULT, 0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL VELMORA3_TYPED(HRESULT, 0x8002000Fu)
#define TYPE_E_ELEMENTNOTFOUND VELMORA3_TYPED(HRESULT, 0x8002802Bu)
#define TYPE_E_CANTLOADLIBRARY VELMORA3_TYPED(HRESULT, 0x80029C4Au)
#define SELFREG_E_CLASS VELMORA3_TYPED(HRESULT, 0x80040201u)

// ---------------------------------------------------------------- identities
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

#ifdef __cplusplus
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;
#else
// C passes identities by pointer (&IID_IAudioFile3).
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#define IsEqualGUID(a, b) (memcmp((a), (b), sizeof(GUID)) == 0)
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

static const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL
#endif

// ---------------------------------------------------------------- creation
#define CLSCTX_INPROC_SERVER VELMORA3_LITERAL(DWORD, 0x1u)
#define CLSCTX_INPROC_HANDLER VELMORA3_LITERAL(DWORD, 0x2u)
#define CLSCTX_LOCAL_SERVER VELMORA3_LITERAL(DWORD, 0x4u)
#define CLSCTX_REMOTE_SERVER VELMORA3_LITERAL(DWORD, 0x10u)
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define REGCLS_SINGLEUSE VELMORA3_LITERAL(DWORD, 0u)
#define REGCLS_MULTIPLEUSE VELMORA3_LITERAL(DWORD, 1u)

// ---------------------------------------------------------------- variants
#ifdef __cplusplus
enum : VARTYPE {
#else
enum VARENUM {
#endif
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_SAFEARRAY = 27,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Flags of VariantChangeType.
#define VARIANT_NOVALUEPROP VELMORA3_LITERAL(USHORT, 0x01)
#define VARIANT_ALPHABOOL VELMORA3_LITERAL(USHORT, 0x02)  // booleans as "True"/"False" rather than -1/0
#define VARIANT_LOCALBOOL VELMORA3_LITERAL(USHORT, 0x10)

struct IUnknown;
struct IDispatch;
typedef struct SAFEARRAY SAFEARRAY;
typedef struct VARIANT VARIANT;
typedef VARIANT VARIANTARG;

typedef union CY {
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
} CY;

// 24 bytes on 64-bit targets: the type, three reserved words, then the value.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    struct IUnknown* punkVal;
    struct IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    struct IUnknown** ppunkVal;
    struct IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecVal;
  };
};
#ifdef __cplusplus
static_assert(sizeof(void*) != 8 || sizeof(VARIANT) == 24, "VARIANT must be 24 bytes");
#endif

// ---------------------------------------------------------------- byte arrays
typedef struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

#define FADF_AUTO VELMORA3_LITERAL(USHORT, 0x0001)
#define FADF_STATIC VELMORA3_LITERAL(USHORT, 0x0002)
#define FADF_EMBEDDED VELMORA3_LITERAL(USHORT, 0x0004)
#define FADF_FIXEDSIZE VELMORA3_LITERAL(USHORT, 0x0010)
#define FADF_HAVEVARTYPE VELMORA3_LITERAL(USHORT, 0x0080)

// ---------------------------------------------------------------- dispatch
#define DISPATCH_METHOD VELMORA3_LITERAL(WORD, 0x1)
#define DISPATCH_PROPERTYGET VELMORA3_LITERAL(WORD, 0x2)
#define DISPATCH_PROPERTYPUT VELMORA3_LITERAL(WORD, 0x4)
#define DISPATCH_PROPERTYPUTREF VELMORA3_LITERAL(WORD, 0x8)
#define DISPID_UNKNOWN VELMORA3_LITERAL(DISPID, -1)
#define DISPID_VALUE VELMORA3_LITERAL(DISPID, 0)
#define DISPID_PROPERTYPUT VELMORA3_LITERAL(DISPID, -3)

// Parameter flags of ITypeInfo::GetParamInfo.
#define PARAMFLAG_NONE VELMORA3_LITERAL(USHORT, 0x00)
#define PARAMFLAG_FIN VELMORA3_LITERAL(USHORT, 0x01)
#define PARAMFLAG_FOUT VELMORA3_LITERAL(USHORT, 0x02)
#define PARAMFLAG_FRETVAL VELMORA3_LITERAL(USHORT, 0x08)  // the member's result
#define PARAMFLAG_FOPT VELMORA3_LITERAL(USHORT, 0x10)     // may be left out
#define PARAMFLAG_FHASDEFAULT VELMORA3_LITERAL(USHORT, 0x20)

typedef struct DISPPARAMS {
  VARIANTARG* rgvarg;          // arguments in reverse order: the last one first
  DISPID* rgdispidNamedArgs;   // ids of the named arguments (DISPID_PROPERTYPUT for a put)
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct EXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

// Locale numbers used by the type library and registration.
#define LOCALE_SYSTEM_DEFAULT VELMORA3_LITERAL(LCID, 0x0800u)
#define LOCALE_USER_DEFAULT VELMORA3_LITERAL(LCID, 0x0400u)
