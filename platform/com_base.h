// Building blocks for the component classes: reference counting with optional
// aggregation, QueryInterface over a list of interfaces, and IDispatch answered
// from the interface's description (platform/dispatch.h).
//
//   class CAudioInfo
//       : public velmora3::ComObject<CAudioInfo, velmora3::Dual<IAudioInfo>, IObjectWithSite> {...};
//   HRESULT hr = velmora3::CreateComObject<CAudioInfo>(outer, riid, out);
//
// A class lists its interfaces in QueryInterface order (mixins such as
// Dual<I>, SupportErrorInfo<I> and ObjectWithSite<Derived> count as theirs); IUnknown and IDispatch
// (for the first dual interface) are answered too. Dual interfaces derive their
// IDispatch members from velmora3::Dual<I>. Objects count themselves in the
// module lock count given by the module that created them (ModuleLock).
#pragma once

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>

#include <velmora3/velmora3.h>

#include "platform/dispatch.h"

namespace velmora3 {

// The identity of each interface of the host API.
template <class I> struct InterfaceId;
#define V3_INTERFACE_ID(I) \
  template <> struct InterfaceId<I> { static constexpr const IID& value = IID_##I; }
V3_INTERFACE_ID(IUnknown);
V3_INTERFACE_ID(IDispatch);
V3_INTERFACE_ID(IClassFactory);
V3_INTERFACE_ID(IErrorInfo);
V3_INTERFACE_ID(ICreateErrorInfo);
V3_INTERFACE_ID(ISupportErrorInfo);
V3_INTERFACE_ID(IObjectWithSite);
V3_INTERFACE_ID(ITypeInfo);
V3_INTERFACE_ID(IAudioFile3);
V3_INTERFACE_ID(IAudioInfo);
V3_INTERFACE_ID(IAudioFileInformation3);
V3_INTERFACE_ID(IAudioFormat);
V3_INTERFACE_ID(IAudioFormatMP3);
V3_INTERFACE_ID(IAudioFormatAAC);
V3_INTERFACE_ID(IAudioFormatWMA);
V3_INTERFACE_ID(IAudioFormatFLAC);
V3_INTERFACE_ID(IAudioFormatOpus);

// Module-wide count of live objects and server locks (one per shared object;
// each module defines its own counter and hands it to its objects).
struct ModuleLock {
  std::atomic<long> count{0};
};

// IDispatch for dual interface I, answered from I's description. The derived
// class implements I's own members.
template <class I>
class Dual : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = platform::FindInterfaceDesc(InterfaceId<I>::value) ? 1 : 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return platform::DispGetTypeInfo(platform::FindInterfaceDesc(InterfaceId<I>::value), info);
  }
  HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
    return platform::DispGetIDsOfNames(platform::FindInterfaceDesc(InterfaceId<I>::value), names,
                                       count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) override {
    return platform::DispInvoke(platform::FindInterfaceDesc(InterfaceId<I>::value),
                                static_cast<I*>(this), id, flags, params, result, excep, arg_err);
  }
};

template <class I> struct InterfaceId<Dual<I>> : InterfaceId<I> {};

// IDispatch of an interface that is called through its vtable only (the
// outside components' interfaces have no dispatch description).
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
template <class I> struct InterfaceId<VtableOnly<I>> : InterfaceId<I> {};
template <class D> class ObjectWithSite;
template <class I> class SupportErrorInfo;

template <class D> struct InterfaceId<ObjectWithSite<D>> : InterfaceId<IObjectWithSite> {};
template <class I> struct InterfaceId<SupportErrorInfo<I>> : InterfaceId<ISupportErrorInfo> {};

// Reference counting, aggregation and QueryInterface for a class implementing
// Interfaces... (the first one is its default interface). Derived classes may
// override FinalConstruct (run by CreateComObject before the first query; a
// failure destroys the object) and FinalRelease (run when the last reference
// goes, before destruction).
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  using Default = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (outer_) return outer_->QueryInterface(riid, object);
    return InnerQuery(riid, object);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : InnerAddRef(); }
  ULONG Release() override { return outer_ ? outer_->Release() : InnerRelease(); }

  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  // The non-delegating unknown that an aggregating outer object holds.
  IUnknown* inner_unknown() { return &inner_; }
  // The object's controlling unknown (the outer object's when aggregated).
  IUnknown* controlling_unknown() {
    return outer_ ? outer_ : static_cast<IUnknown*>(static_cast<Default*>(this));
  }

  void set_module(ModuleLock* module) {
    module_ = module;
    if (module_) ++module_->count;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() {
    if (module_) --module_->count;
  }

 private:
  template <class D> friend HRESULT CreateComObject(IUnknown*, REFIID, void**, ModuleLock*);

  struct Inner : IUnknown {
    ComObject* self;
    explicit Inner(ComObject* s) : self(s) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      if (!object) return E_POINTER;
      if (riid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      return self->InnerQuery(riid, object);
    }
    ULONG AddRef() override { return self->InnerAddRef(); }
    ULONG Release() override { return self->InnerRelease(); }
  };

  template <class I>
  bool TryInterface(REFIID riid, void** object) {
    if (riid == InterfaceId<I>::value) {
      *object = static_cast<I*>(this);
      return true;
    }
    return false;
  }

  HRESULT InnerQuery(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(static_cast<Default*>(this));
    } else if (!(TryInterface<Interfaces>(riid, object) || ...)) {
      if (riid == IID_IDispatch && std::is_base_of_v<IDispatch, Default>) {
        *object = DispatchOf();
      } else {
        return E_NOINTERFACE;
      }
    }
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  void* DispatchOf() {
    if constexpr (std::is_base_of_v<IDispatch, Default>)
      return static_cast<IDispatch*>(static_cast<Default*>(this));
    else
      return nullptr;
  }
  ULONG InnerAddRef() { return ++refs_; }
  ULONG InnerRelease() {
    ULONG r = --refs_;
    if (r == 0) {
      refs_ = 1;  // guards against re-entry while tearing down
      static_cast<Derived*>(this)->FinalRelease();
      delete static_cast<Derived*>(this);
    }
    return r;
  }

  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;
  Inner inner_{this};
  ModuleLock* module_ = nullptr;
};

// Creates a Derived object, runs its FinalConstruct and queries riid. With an
// outer object only IUnknown may be asked for; the result is then the inner
// (non-delegating) unknown.
template <class Derived>
HRESULT CreateComObject(IUnknown* outer, REFIID riid, void** object, ModuleLock* module = nullptr) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  Derived* p = new (std::nothrow) Derived();
  if (!p) return E_OUTOFMEMORY;
  p->set_module(module);
  p->outer_ = outer;
  p->refs_ = 1;  // held during construction
  HRESULT hr = p->FinalConstruct();
  if (FAILED(hr)) {
    p->outer_ = nullptr;
    p->refs_ = 0;
    delete p;
    return hr;
  }
  if (outer) {
    *object = p->inner_unknown();
    return S_OK;  // the construction reference becomes the outer's
  }
  hr = p->InnerQuery(riid, object);
  p->InnerRelease();
  return hr;
}

// IObjectWithSite: keeps the host's site (with a reference) and hands it back.
template <class Derived>
class ObjectWithSite : public IObjectWithSite {
 public:
  HRESULT SetSite(IUnknown* site) override {
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT GetSite(REFIID riid, void** site) override {
    if (!site) return E_POINTER;
    *site = nullptr;
    if (!site_) return E_FAIL;
    return site_->QueryInterface(riid, site);
  }

 protected:
  ~ObjectWithSite() {
    if (site_) site_->Release();
  }

 private:
  IUnknown* site_ = nullptr;
};

// ISupportErrorInfo: S_OK for the class's own dispatch interface I, S_FALSE
// for every other interface.
template <class I>
class SupportErrorInfo : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == InterfaceId<I>::value ? S_OK : S_FALSE;
  }
};

}  // namespace velmora3
