// The type information of a dual interface, read from its description: the
// interface's identity and name, and each member's name, id, kind, parameters
// (names, types, flags, defaults), its short help text and its contract.
#include <velmora3/velmora3.h>

#include "platform/com_base.h"
#include "platform/dispatch.h"
#include "platform/dispatch_desc.h"

namespace velmora3::platform {
namespace {

// A null out means the caller does not want this text, which counts as success. When the
// allocation fails, *out is left null.
HRESULT Give(const std::u16string& text, BSTR* out) {
  if (!out) return S_OK;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Answers every query straight from the borrowed description, which is neither copied nor freed
// here and so must outlive the object. The methods use desc_ without a null check, so set_desc has
// to run before the object is handed out. GetFuncInfo and GetParamInfo take a position in the
// member table, while the two documentation methods take a member's id.
class CTypeInfo : public ComObject<CTypeInfo, ITypeInfo> {
 public:
  void set_desc(const InterfaceDesc* desc) { desc_ = desc; }

  HRESULT GetGuid(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = *desc_->iid;
    return S_OK;
  }
  HRESULT GetFuncCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = desc_->member_count;
    return S_OK;
  }
  // The id and kind are written before the name is allocated, so they stay set when that fails
  // with E_OUTOFMEMORY. A bad index leaves both untouched.
  HRESULT GetFuncInfo(UINT index, BSTR* name, DISPID* id, WORD* kind) override {
    if (name) *name = nullptr;
    if (index >= desc_->member_count) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc& m = desc_->members[index];
    if (id) *id = m.id;
    if (kind) *kind = m.kind;
    return Give(m.name, name);
  }
  HRESULT GetIDsOfNames(OLECHAR** names, UINT count, DISPID* ids) override {
    return DispGetIDsOfNames(desc_, names, count, ids);
  }
  // DISPID_UNKNOWN asks about the interface itself. For other ids the table is scanned in order,
  // so the first member answers when several share an id.
  HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* doc, DWORD* help_context,
                           BSTR* help_file) override {
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    if (help_file) *help_file = nullptr;
    if (help_context) *help_context = 0;
    std::u16string member_name, help;
    if (id == DISPID_UNKNOWN) {
      member_name = desc_->name;
      help = InterfaceHelp(*desc_);
    } else {
      const MemberDesc* found = nullptr;
      for (unsigned i = 0; i < desc_->member_count && !found; ++i)
        if (desc_->members[i].id == id) found = &desc_->members[i];
      if (!found) return TYPE_E_ELEMENTNOTFOUND;
      member_name = found->name;
      help = MemberHelp(*found);
    }
    HRESULT hr = Give(member_name, name);
    if (SUCCEEDED(hr)) hr = Give(help, doc);
    // Name and help are handed out together or not at all: a failed help text takes back the name
    // already allocated. If the name itself failed, *name is null and SysFreeString ignores it.
    if (FAILED(hr) && name) {
      SysFreeString(*name);
      *name = nullptr;
    }
    return hr;
  }
  HRESULT GetParamInfo(UINT index, UINT param, BSTR* name, VARTYPE* vt, USHORT* flags,
                       VARIANT* default_value) override {
    if (name) *name = nullptr;
    if (default_value) VariantInit(default_value);
    // The index is tested first, since the second test reads members[index].
    if (index >= desc_->member_count || param >= desc_->members[index].param_count)
      return TYPE_E_ELEMENTNOTFOUND;
    const ParamDesc& p = desc_->members[index].params[param];
    if (vt) *vt = p.vt;
    if (flags) {
      // A parameter is reported as either out or in, not both; the other flags are added to that.
      // An optional input with a default gives FIN, FOPT and FHASDEFAULT.
      USHORT f = p.out() ? PARAMFLAG_FOUT : PARAMFLAG_FIN;
      if (p.flags & kParamRetval) f |= PARAMFLAG_FRETVAL;
      if (p.optional()) f |= PARAMFLAG_FOPT;
      if (p.def.kind != DefaultValue::kNone) f |= PARAMFLAG_FHASDEFAULT;
      *flags = f;
    }
    if (default_value) {
      switch (p.def.kind) {
        case DefaultValue::kLong: default_value->vt = VT_I4; default_value->lVal = p.def.l; break;
        case DefaultValue::kFloat: default_value->vt = VT_R4; default_value->fltVal = p.def.f; break;
        case DefaultValue::kString:
          default_value->bstrVal = SysAllocString(p.def.s);
          if (!default_value->bstrVal) return E_OUTOFMEMORY;
          // The type is set only after the allocation succeeded, so a failure leaves the variant
          // empty rather than a string with a null pointer.
          default_value->vt = VT_BSTR;
          break;
        case DefaultValue::kNone: break;
      }
    }
    HRESULT hr = Give(p.name, name);
    // Releases the default's string, if it has one, so that a failed call leaves the caller
    // nothing to free.
    if (FAILED(hr) && default_value) VariantClear(default_value);
    return hr;
  }
  HRESULT GetDocumentation2(DISPID id, LCID, BSTR* help_string, DWORD* help_string_context,
                            BSTR* help_string_dll) override {
    if (help_string) *help_string = nullptr;
    if (help_string_context) *help_string_context = 0;
    if (help_string_dll) *help_string_dll = nullptr;
    const OLECHAR* text = nullptr;
    if (id == DISPID_UNKNOWN) {
      text = InterfaceContract(*desc_);
    } else {
      bool found = false;
      // The id is checked here so that an unknown member is an error, while a known member without
      // contract text succeeds with an empty string.
      for (unsigned i = 0; i < desc_->member_count && !found; ++i) found = desc_->members[i].id == id;
      if (!found) return TYPE_E_ELEMENTNOTFOUND;
      text = MemberContract(*desc_, id);
    }
    return Give(text ? text : u"", help_string);
  }

 private:
  const InterfaceDesc* desc_ = nullptr;
};

}  // namespace

HRESULT CreateTypeInfo(const InterfaceDesc* desc, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (!desc) return E_INVALIDARG;
  ITypeInfo* created = nullptr;
  HRESULT hr = CreateComObject<CTypeInfo>(nullptr, IID_ITypeInfo, reinterpret_cast<void**>(&created));
  if (FAILED(hr)) return hr;
  // The cast holds because the object was just created as a CTypeInfo. The description is attached
  // before *info is set, so the caller does not see an object without one.
  static_cast<CTypeInfo*>(created)->set_desc(desc);
  *info = created;
  return S_OK;
}

}  // namespace velmora3::platform
