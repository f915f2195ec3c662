// IDispatch answered from an interface description: names to ids, and Invoke
// that unpacks the arguments (positional ones arrive last-first, named ones
// first), fills in defaults, coerces each to its parameter's type, calls the
// member's thunk and hands out-values back by reference or as the result.
#include "platform/dispatch.h"

#include <cstring>

#include "platform/dispatch_desc.h"

namespace velmora3::platform {
namespace {

constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;

OLECHAR Fold(OLECHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<OLECHAR>(c + 32) : c; }

bool SameName(const OLECHAR* a, const OLECHAR* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (Fold(*a) != Fold(*b)) return false;
  return *a == *b;
}

const MemberDesc* FindByName(const InterfaceDesc* desc, const OLECHAR* name) {
  for (unsigned i = 0; i < desc->member_count; ++i)
    if (SameName(desc->members[i].name, name)) return &desc->members[i];
  return nullptr;
}

// The member that `flags` asks for under `id`: a put for the put flags;
// otherwise a method, or a property get, as the flags allow (hosts often ask
// for both at once).
const MemberDesc* FindMember(const InterfaceDesc* desc, DISPID id, WORD flags) {
  const MemberDesc* get = nullptr;
  for (unsigned i = 0; i < desc->member_count; ++i) {
    const MemberDesc& m = desc->members[i];
    if (m.id != id) continue;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (m.kind == DISPATCH_PROPERTYPUT) return &m;
    } else if (m.kind == DISPATCH_METHOD && (flags & DISPATCH_METHOD)) {
      return &m;
    } else if (m.kind == DISPATCH_PROPERTYGET && (flags & DISPATCH_PROPERTYGET)) {
      get = &m;
    }
  }
  return get;
}

// An argument left out on purpose: hosts pass VT_ERROR with DISP_E_PARAMNOTFOUND.
bool IsMissing(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// A non-owning view of the value behind a by-reference argument.
bool Deref(const VARIANT& in, VARIANT* view) {
  VariantInit(view);
  if (!(in.vt & VT_BYREF)) {
    *view = in;
    return true;
  }
  if (!in.byref) return false;
  const VARTYPE vt = in.vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    if (in.pvarVal->vt & VT_BYREF) return false;  // one level only
    *view = *in.pvarVal;
    return true;
  }
  view->vt = vt;
  if (vt & VT_ARRAY) {
    view->parray = *in.pparray;
    return true;
  }
  switch (vt) {
    case VT_I1: case VT_UI1: view->bVal = *in.pbVal; return true;
    case VT_I2: case VT_UI2: case VT_BOOL: view->iVal = *in.piVal; return true;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR:
      view->lVal = *in.plVal;
      return true;
    case VT_I8: case VT_UI8: view->llVal = *in.pllVal; return true;
    case VT_R4: view->fltVal = *in.pfltVal; return true;
    case VT_R8: case VT_DATE: view->dblVal = *in.pdblVal; return true;
    case VT_CY: view->cyVal = *reinterpret_cast<const CY*>(in.byref); return true;
    case VT_BSTR: view->bstrVal = *in.pbstrVal; return true;
    case VT_UNKNOWN: case VT_DISPATCH: view->punkVal = *in.ppunkVal; return true;
    default: return false;
  }
}

// Writes an owned value of the by-reference target's type through the
// reference, releasing what the target held (it is the caller's variable).
HRESULT StoreByRef(const VARIANT& target, VARIANT* value) {
  const VARTYPE vt = target.vt & ~VT_BYREF;
  if (vt & VT_ARRAY) {
    if (*target.pparray) SafeArrayDestroy(*target.pparray);
    *target.pparray = value->vt == VT_EMPTY ? nullptr : value->parray;
    VariantInit(value);
    return S_OK;
  }
  switch (vt) {
    case VT_I1: case VT_UI1: *target.pbVal = value->bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: *target.piVal = value->iVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: *target.plVal = value->lVal; break;
    case VT_I8: case VT_UI8: *target.pllVal = value->llVal; break;
    case VT_R4: *target.pfltVal = value->fltVal; break;
    case VT_R8: case VT_DATE: *target.pdblVal = value->dblVal; break;
    case VT_BSTR:
      SysFreeString(*target.pbstrVal);
      *target.pbstrVal = value->bstrVal;
      break;
    case VT_UNKNOWN: case VT_DISPATCH:
      if (*target.ppunkVal) (*target.ppunkVal)->Release();
      *target.ppunkVal = value->punkVal;
      break;
    default: return DISP_E_TYPEMISMATCH;
  }
  VariantInit(value);  // ownership went to the target
  return S_OK;
}

HRESULT WriteBack(const VARIANT& target, VARIANT* value) {
  if (!target.byref) return DISP_E_TYPEMISMATCH;
  const VARTYPE vt = target.vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    VariantClear(target.pvarVal);
    *target.pvarVal = *value;
    VariantInit(value);
    return S_OK;
  }
  if (vt == value->vt || ((vt & VT_ARRAY) && value->vt == VT_EMPTY)) {
    if ((vt & VT_ARRAY) && vt != kBytes) return DISP_E_TYPEMISMATCH;
    return StoreByRef(target, value);
  }
  if (vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  VARIANT converted;
  VariantInit(&converted);
  HRESULT hr = VariantChangeType(&converted, value, 0, vt);
  if (FAILED(hr)) return hr;
  VariantClear(value);
  hr = StoreByRef(target, &converted);
  VariantClear(&converted);
  return hr;
}

HRESULT MakeDefault(const ParamDesc& p, VARIANT* out) {
  VARIANT def;
  VariantInit(&def);
  switch (p.def.kind) {
    case DefaultValue::kLong: def.vt = VT_I4; def.lVal = p.def.l; break;
    case DefaultValue::kFloat: def.vt = VT_R4; def.fltVal = p.def.f; break;
    case DefaultValue::kString: def.vt = VT_BSTR; def.bstrVal = const_cast<BSTR>(p.def.s); break;
    case DefaultValue::kNone: break;
  }
  if (def.vt == p.vt && def.vt != VT_BSTR) {
    *out = def;
    return S_OK;
  }
  if (def.vt == VT_BSTR && p.vt == VT_BSTR) {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocString(p.def.s);
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  // The literal is not a BSTR the runtime allocated: convert from a copy.
  VARIANT src = def;
  if (def.vt == VT_BSTR) {
    src.bstrVal = SysAllocString(p.def.s);
    if (!src.bstrVal) return E_OUTOFMEMORY;
  }
  HRESULT hr = VariantChangeType(out, &src, 0, p.vt);
  if (def.vt == VT_BSTR) SysFreeString(src.bstrVal);
  return hr;
}

// Converts a supplied argument to the parameter's type. *owned tells whether
// `out` holds references or memory to release after the call.
HRESULT Coerce(const VARIANT& given, const ParamDesc& p, VARIANT* out, bool* owned) {
  *owned = false;
  VARIANT view;
  if (!Deref(given, &view)) return DISP_E_TYPEMISMATCH;
  if (p.vt == VT_VARIANT) {
    *owned = true;
    return VariantCopy(out, &view);
  }
  if (p.vt == kBytes) {
    if (view.vt == kBytes) {
      out->vt = kBytes;
      out->parray = view.parray;  // borrowed: the member only reads it
      return S_OK;
    }
    if (view.vt == VT_EMPTY || view.vt == VT_NULL) {
      out->vt = kBytes;
      out->parray = nullptr;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (p.vt == VT_UNKNOWN || p.vt == VT_DISPATCH) {
    out->vt = p.vt;
    out->punkVal = nullptr;
    if (view.vt == VT_EMPTY || view.vt == VT_NULL) return S_OK;
    if (view.vt != VT_UNKNOWN && view.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (!view.punkVal) return S_OK;
    void* object = nullptr;
    if (FAILED(view.punkVal->QueryInterface(p.iid == GUID_NULL ? IID_IUnknown : p.iid, &object)) || !object)
      return DISP_E_TYPEMISMATCH;
    // QueryInterface returned the interface pointer itself; keep it as such.
    out->punkVal = static_cast<IUnknown*>(object);
    *owned = true;
    return S_OK;
  }
  *owned = true;
  if (view.vt == p.vt) return VariantCopy(out, &view);
  return VariantChangeType(out, &view, 0, p.vt);
}

void ReleaseArg(VARIANT* v, bool owned) {
  if (owned) VariantClear(v);
  VariantInit(v);
}

// Gives out-values their type tag once the thunk has filled their field.
void TagOut(const ParamDesc& p, VARIANT* v) {
  if (p.vt == VT_VARIANT) return;
  if (p.vt == kBytes && !v->parray) {
    VariantInit(v);
    return;
  }
  v->vt = p.vt;
}

// Moves the thread's error object into `excep`; false when there is none.
bool FillException(HRESULT hr, EXCEPINFO* excep) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return false;
  std::memset(excep, 0, sizeof(*excep));
  excep->scode = hr;
  info->GetSource(&excep->bstrSource);
  info->GetDescription(&excep->bstrDescription);
  info->GetHelpFile(&excep->bstrHelpFile);
  info->GetHelpContext(&excep->dwHelpContext);
  info->Release();
  return true;
}

class ArgSet {
 public:
  explicit ArgSet(unsigned n) : n_(n) {
    for (unsigned i = 0; i < kMaxParams; ++i) VariantInit(&v_[i]);
  }
  ~ArgSet() {
    for (unsigned i = 0; i < n_; ++i) ReleaseArg(&v_[i], owned_[i]);
  }
  ArgSet(const ArgSet&) = delete;
  ArgSet& operator=(const ArgSet&) = delete;
  VARIANT* data() { return v_; }
  VARIANT& operator[](unsigned i) { return v_[i]; }
  bool& owned(unsigned i) { return owned_[i]; }

 private:
  unsigned n_;
  VARIANT v_[kMaxParams];
  bool owned_[kMaxParams] = {};
};

}  // namespace

HRESULT DispGetIDsOfNames(const InterfaceDesc* desc, OLECHAR** names, UINT count, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const MemberDesc* member = desc ? FindByName(desc, names[0]) : nullptr;
  if (!member) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    // Parameter names: their position in the member's list (both accessors of
    // a property share the name, so look through every entry with it).
    for (unsigned m = 0; m < desc->member_count && ids[i] == DISPID_UNKNOWN; ++m) {
      const MemberDesc& entry = desc->members[m];
      if (!SameName(entry.name, names[0])) continue;
      for (unsigned k = 0; k < entry.param_count; ++k) {
        if (SameName(entry.params[k].name, names[i])) {
          ids[i] = static_cast<DISPID>(k);
          break;
        }
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispInvoke(const InterfaceDesc* desc, IDispatch* self, DISPID id, WORD flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  if (!desc || !self) return E_NOTIMPL;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs && !params->rgdispidNamedArgs) return E_INVALIDARG;

  const MemberDesc* m = FindMember(desc, id, flags);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  const unsigned n = m->param_count;
  auto fail_at = [&](const VARIANT* arg, HRESULT hr) {
    if (arg_err && arg) *arg_err = static_cast<UINT>(arg - params->rgvarg);
    return hr;
  };

  const UINT positional = params->cArgs - params->cNamedArgs;
  // Properties take no index: a get has no arguments, a put only its value.
  const unsigned accepted = m->kind == DISPATCH_PROPERTYGET ? 0 : n;
  if (params->cArgs > accepted) return DISP_E_BADPARAMCOUNT;

  // Which argument carries each parameter.
  const VARIANT* given[kMaxParams] = {};
  for (UINT i = 0; i < params->cNamedArgs; ++i) {
    DISPID named = params->rgdispidNamedArgs[i];
    if (named == DISPID_PROPERTYPUT && m->kind == DISPATCH_PROPERTYPUT) named = DISPID(n - 1);
    if (named < 0 || static_cast<unsigned>(named) >= n || given[named])
      return fail_at(&params->rgvarg[i], DISP_E_PARAMNOTFOUND);
    given[named] = &params->rgvarg[i];
  }
  for (UINT k = 0; k < positional; ++k) {
    const VARIANT* arg = &params->rgvarg[params->cArgs - 1 - k];
    if (given[k]) return fail_at(arg, DISP_E_PARAMNOTFOUND);
    given[k] = arg;
  }

  ArgSet args(n);
  for (unsigned k = 0; k < n; ++k) {
    const ParamDesc& p = m->params[k];
    const VARIANT* arg = given[k];
    const bool omitted = !arg || IsMissing(*arg);
    if (p.out()) {
      // Out-values go through a by-reference argument, or become the result.
      if (!omitted && !(arg->vt & VT_BYREF)) return fail_at(arg, DISP_E_TYPEMISMATCH);
      continue;
    }
    if (omitted) {
      if (!p.optional()) return arg ? fail_at(arg, DISP_E_PARAMNOTOPTIONAL) : DISP_E_BADPARAMCOUNT;
      args.owned(k) = true;
      HRESULT hr = MakeDefault(p, &args[k]);
      if (FAILED(hr)) return hr;
      continue;
    }
    HRESULT hr = Coerce(*arg, p, &args[k], &args.owned(k));
    if (FAILED(hr)) return fail_at(arg, hr);
  }

  // An error object left from an earlier call must not be taken for this one's.
  SetErrorInfo(0, nullptr);
  HRESULT hr = m->thunk(self, args.data());
  for (unsigned k = 0; k < n; ++k) {
    if (!m->params[k].out()) continue;
    TagOut(m->params[k], &args[k]);
    args.owned(k) = true;
  }
  if (FAILED(hr)) {
    if (excep && FillException(hr, excep)) return DISP_E_EXCEPTION;
    return hr;
  }
  for (unsigned k = 0; k < n; ++k) {
    if (!m->params[k].out()) continue;
    const VARIANT* arg = given[k];
    if (arg && !IsMissing(*arg)) {
      HRESULT wr = WriteBack(*arg, &args[k]);
      if (FAILED(wr)) return fail_at(arg, wr);
    } else if (result && k + 1 == n) {
      *result = args[k];
      VariantInit(&args[k]);
    }
  }
  return hr;
}

HRESULT DispGetTypeInfo(const InterfaceDesc* desc, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (!desc) return E_NOTIMPL;
  return CreateTypeInfo(desc, info);
}

}  // namespace velmora3::platform
