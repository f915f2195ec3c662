// Error information: the error object (ICreateErrorInfo to fill it, IErrorInfo
// to read it) and the one slot per thread that SetErrorInfo fills and
// GetErrorInfo empties.
#include <mutex>
#include <string>

#include <velmora3/runtime.h>

#include "platform/com_base.h"
#include "platform/error_info.h"

namespace {

// A null pointer reads as empty text, so passing null to a setter clears the field.
std::u16string Text(const OLECHAR* s) { return s ? std::u16string(s) : std::u16string(); }

// The caller owns the returned string and frees it with SysFreeString. Empty text still yields an
// allocated zero-length string, so a null result here means that memory ran out.
HRESULT Hand(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

class ErrorObject : public velmora3::ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    std::lock_guard lock(mutex_);
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return Get(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return Get(description_, description); }
  HRESULT GetHelpFile(BSTR* help_file) override { return Get(help_file_, help_file); }
  HRESULT GetHelpContext(DWORD* help_context) override {
    if (!help_context) return E_POINTER;
    std::lock_guard lock(mutex_);
    *help_context = help_context_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    std::lock_guard lock(mutex_);
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return Set(&source_, source); }
  HRESULT SetDescription(LPOLESTR description) override { return Set(&description_, description); }
  HRESULT SetHelpFile(LPOLESTR help_file) override { return Set(&help_file_, help_file); }
  HRESULT SetHelpContext(DWORD help_context) override {
    std::lock_guard lock(mutex_);
    help_context_ = help_context;
    return S_OK;
  }

 private:
  // `field` is a reference to a member, so it is read only once the lock is held; the copy is
  // complete before a concurrent Set can swap the text.
  HRESULT Get(const std::u16string& field, BSTR* out) {
    std::lock_guard lock(mutex_);
    return Hand(field, out);
  }
  HRESULT Set(std::u16string* field, const OLECHAR* text) {
    // The new text is built before the lock is taken. After the swap `t` holds the old text, and
    // being declared before `lock` it is freed after the unlock.
    std::u16string t = Text(text);
    std::lock_guard lock(mutex_);
    field->swap(t);
    return S_OK;
  }

  std::mutex mutex_;  // a host may pass the object on to another thread
  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, help_file_;
  DWORD help_context_ = 0;
};

// The calling thread's error object; released when the thread ends.
struct ThreadSlot {
  IErrorInfo* info = nullptr;
  ~ThreadSlot() {
    if (info) info->Release();
  }
};
thread_local ThreadSlot t_slot;

}  // namespace

namespace velmora3::platform {

void ClearThreadErrorInfo() {
  // The slot is emptied before Release, which may destroy the object: code run from there finds no
  // dangling pointer in the slot.
  IErrorInfo* old = t_slot.info;
  t_slot.info = nullptr;
  if (old) old->Release();
}

}  // namespace velmora3::platform

extern "C" {

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_POINTER;
  return velmora3::CreateComObject<ErrorObject>(nullptr, IID_ICreateErrorInfo,
                                                reinterpret_cast<void**>(info));
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // AddRef comes before the old object's Release because both may be the same object; releasing
  // first could drop its last reference. A null `info` just empties the slot.
  if (info) info->AddRef();
  IErrorInfo* old = t_slot.info;
  t_slot.info = info;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  // S_FALSE passes SUCCEEDED, so callers must test for S_OK or a non-null pointer.
  if (!t_slot.info) return S_FALSE;
  *info = t_slot.info;  // the slot's reference becomes the caller's
  // Clearing without Release completes the transfer; a second call in a row returns S_FALSE.
  t_slot.info = nullptr;
  return S_OK;
}

}  // extern "C"
