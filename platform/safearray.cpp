// One-dimensional arrays: a header with the bounds and the lock count, the
// element type kept beside it, and the data in a block of its own so that a
// resize can move it. Arrays of strings and variants own their elements.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <velmora3/runtime.h>

#include "platform/safearray_fill.h"
#include "support/checked.h"

namespace {

// Most locks a host may hold on one array at a time.
constexpr ULONG kMaxLocks = 65535;

// The header block: the element type before the array itself.
struct Block {
  VARTYPE vt;
  SAFEARRAY array;
};

Block* BlockOf(SAFEARRAY* a) {
  return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(a) - offsetof(Block, array));
}

// Arrays made here carry their element type before the header. A host may lay
// out a header of its own (on its stack, say): that one is never read before,
// resized or freed.
bool IsOurs(const SAFEARRAY* a) { return (a->fFeatures & FADF_HAVEVARTYPE) != 0; }

constexpr USHORT kFadfBstr = 0x0100, kFadfUnknown = 0x0200, kFadfDispatch = 0x0400,
                 kFadfVariant = 0x0800;

// The element type; VT_EMPTY when a foreign header does not say.
VARTYPE TypeOf(SAFEARRAY* a) {
  if (IsOurs(a)) return BlockOf(a)->vt;
  if (a->fFeatures & kFadfBstr) return VT_BSTR;
  if (a->fFeatures & kFadfVariant) return VT_VARIANT;
  if (a->fFeatures & kFadfUnknown) return VT_UNKNOWN;
  if (a->fFeatures & kFadfDispatch) return VT_DISPATCH;
  return VT_EMPTY;
}

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT Features(VARTYPE vt) {
  USHORT f = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) f |= kFadfBstr;
  if (vt == VT_UNKNOWN) f |= kFadfUnknown;
  if (vt == VT_DISPATCH) f |= kFadfDispatch;
  if (vt == VT_VARIANT) f |= kFadfVariant;
  return f;
}

// The bounds are representable: the upper bound lower + elements - 1 fits a LONG.
bool BoundsFit(LONG lower, ULONG elements) {
  std::int64_t upper = std::int64_t{lower} + std::int64_t{elements} - 1;
  return upper <= std::numeric_limits<LONG>::max() && upper >= std::numeric_limits<LONG>::min();
}

bool DataBytes(ULONG elements, ULONG size, std::size_t* bytes) {
  return velmora3::CheckedMul<std::size_t>(elements, size, bytes);
}

// Releases elements [from, to) of an array of owning elements.
void ClearElements(VARTYPE vt, void* data, ULONG from, ULONG to) {
  for (ULONG i = from; i < to; ++i) {
    if (vt == VT_BSTR) {
      BSTR* s = static_cast<BSTR*>(data) + i;
      SysFreeString(*s);
      *s = nullptr;
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      IUnknown** p = static_cast<IUnknown**>(data) + i;
      if (*p) (*p)->Release();
      *p = nullptr;
    } else if (vt == VT_VARIANT) {
      VariantClear(static_cast<VARIANT*>(data) + i);
    }
  }
}

bool OwnsElements(VARTYPE vt) {
  return vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT;
}

SAFEARRAY* CreateVector(VARTYPE vt, LONG lower_bound, ULONG elements, bool zeroed) {
  ULONG size = ElementSize(vt);
  std::size_t bytes = 0;
  if (size == 0 || !BoundsFit(lower_bound, elements) || !DataBytes(elements, size, &bytes))
    return nullptr;
  Block* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
  if (!block) return nullptr;
  void* data = !bytes ? nullptr : zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  if (bytes && !data) {
    std::free(block);
    return nullptr;
  }
  block->vt = vt;
  SAFEARRAY* a = &block->array;
  a->cDims = 1;
  a->fFeatures = Features(vt);
  a->cbElements = size;
  a->cLocks = 0;
  a->pvData = data;
  a->rgsabound[0].cElements = elements;
  a->rgsabound[0].lLbound = lower_bound;
  return a;
}

}  // namespace

namespace velmora3::platform {
SAFEARRAY* NewByteVectorToFill(ULONG elements) { return CreateVector(VT_UI1, 0, elements, false); }
}  // namespace velmora3::platform

extern "C" {

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  // Zeroed data: null strings and interfaces, empty variants (VT_EMPTY is 0).
  return CreateVector(vt, lower_bound, elements, true);
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[0];
  *bound = static_cast<LONG>(std::int64_t{b.lLbound} + std::int64_t{b.cElements} - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  VARTYPE t = TypeOf(array);
  if (t == VT_EMPTY) return E_INVALIDARG;
  *vt = t;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  if (array->fFeatures & FADF_FIXEDSIZE) return DISP_E_ARRAYISLOCKED;
  if (!IsOurs(array)) return E_INVALIDARG;
  if (!BoundsFit(bound->lLbound, bound->cElements)) return E_INVALIDARG;
  std::size_t bytes = 0;
  if (!DataBytes(bound->cElements, array->cbElements, &bytes)) return E_OUTOFMEMORY;
  VARTYPE vt = BlockOf(array)->vt;
  ULONG old = array->rgsabound[0].cElements;
  ULONG now = bound->cElements;
  void* data = array->pvData;
  if (now != old) {
    void* grown = nullptr;
    if (bytes) {
      grown = std::calloc(1, bytes);
      if (!grown) return E_OUTOFMEMORY;  // the array is unchanged
      std::size_t kept = std::size_t{array->cbElements} * (now < old ? now : old);
      if (kept) std::memcpy(grown, data, kept);
    }
    if (now < old && OwnsElements(vt)) ClearElements(vt, data, now, old);
    std::free(data);
    data = grown;
  }
  array->pvData = data;
  array->rgsabound[0] = *bound;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!array) return S_OK;
  VARTYPE vt = TypeOf(array);
  if (vt == VT_EMPTY) {
    // A foreign header without a type: its elements are copied as bytes.
    switch (array->cbElements) {
      case 1: vt = VT_UI1; break;
      case 2: vt = VT_I2; break;
      case 4: vt = VT_I4; break;
      case 8: vt = VT_I8; break;
      default: return E_INVALIDARG;
    }
  }
  if (array->cDims != 1 || ElementSize(vt) != array->cbElements) return E_INVALIDARG;
  SAFEARRAY* c =
      SafeArrayCreateVector(vt, array->rgsabound[0].lLbound, array->rgsabound[0].cElements);
  if (!c) return E_OUTOFMEMORY;
  ULONG n = array->rgsabound[0].cElements;
  if (vt == VT_BSTR) {
    for (ULONG i = 0; i < n; ++i) {
      BSTR s = static_cast<BSTR*>(array->pvData)[i];
      if (!s) continue;
      BSTR d = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
      if (!d) {
        SafeArrayDestroy(c);
        return E_OUTOFMEMORY;
      }
      static_cast<BSTR*>(c->pvData)[i] = d;
    }
  } else if (vt == VT_VARIANT) {
    for (ULONG i = 0; i < n; ++i) {
      HRESULT hr = VariantCopy(static_cast<VARIANT*>(c->pvData) + i,
                               static_cast<VARIANT*>(array->pvData) + i);
      if (FAILED(hr)) {
        SafeArrayDestroy(c);
        return hr;
      }
    }
  } else if (n) {
    std::memcpy(c->pvData, array->pvData, std::size_t{n} * array->cbElements);
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      for (ULONG i = 0; i < n; ++i)
        if (IUnknown* p = static_cast<IUnknown**>(c->pvData)[i]) p->AddRef();
    }
  }
  *copy = c;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  VARTYPE vt = TypeOf(array);
  if (OwnsElements(vt) && array->pvData)
    ClearElements(vt, array->pvData, 0, array->rgsabound[0].cElements);
  if (!IsOurs(array)) return S_OK;  // the header and the data block stay the host's
  std::free(array->pvData);
  std::free(BlockOf(array));
  return S_OK;
}

}  // extern "C"
