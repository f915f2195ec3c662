// The type information of a dual interface, read from its description: the
// interface's identity and name, and each member's name, id, kind and help text.
#include <velmora3/velmora3.h>

#include "platform/com_base.h"
#include "platform/dispatch.h"
#include "platform/dispatch_desc.h"

namespace velmora3::platform {
namespace {

HRESULT Give(const std::u16string& text, BSTR* out) {
  if (!out) return S_OK;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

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
    if (FAILED(hr) && name) {
      SysFreeString(*name);
      *name = nullptr;
    }
    return hr;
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
  static_cast<CTypeInfo*>(created)->set_desc(desc);
  *info = created;
  return S_OK;
}

}  // namespace velmora3::platform
