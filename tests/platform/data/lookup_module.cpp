// A module for the class lookup tests; copies of it stand in for the project's
// modules. It uses no runtime function, so it works beside any copy of the runtime.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>

#include "lookup_module.h"

namespace {

// Calling dladdr on a static of this function finds the file that holds this very copy of the
// module, so renamed copies report their own paths. The string is computed once and kept, which
// keeps the returned pointer valid. If the lookup fails, the string is empty.
const char* OwnPath() {
  static std::string path = [] {
    Dl_info info{};
    static int anchor;
    if (!dladdr(&anchor, &info) || !info.dli_fname) return std::string();
    return std::string(info.dli_fname);
  }();
  return path.c_str();
}

class Who final : public ILookupWho {
 public:
  explicit Who(IUnknown* outer) : outer_(outer) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ILookupWho) {
      *object = static_cast<ILookupWho*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  const char* Module() override { return OwnPath(); }
  IUnknown* Outer() override { return outer_; }

 private:
  // Starts at 0, so whoever makes the object must call AddRef before any Release, as
  // CreateInstance does.
  std::atomic<ULONG> refs_{0};
  // Held without a reference and only reported back through Outer.
  IUnknown* outer_;
};

class Factory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }  // lives as long as the module
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    Who* who = new Who(outer);
    // Keeps the object alive during the query. If the interface is found, the count goes 1, 2, 1
    // and the caller owns what is left; if it is refused, the count goes 1, 0 and the object
    // deletes itself.
    who->AddRef();
    HRESULT hr = who->QueryInterface(riid, object);
    who->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;  // stateless

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID riid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const char* path = OwnPath();
  // Only the name after the last slash counts, so the directory of a copy has no effect on what it
  // serves.
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  bool serves = clsid == CLSID_LookupAlways ||
                (clsid == CLSID_LookupEngineOnly && std::strcmp(base, "libvelmora3engine.so") == 0);
  if (!serves) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}
