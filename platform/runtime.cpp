// Apartments and class lookup.
//
// Each thread that calls CoInitialize is its own apartment; the count nests.
// A class object is found, in this order:
//   1. among the class objects registered in this process (CoRegisterClassObject);
//   2. through the registry: CLSID\{...}\InprocServer32 names the module. A class
//      whose key is there but whose module cannot be used fails here, so that a
//      host can hide or redirect a class;
//   3. for a class without a registry key, in the project's modules lying beside
//      this library (libvelmora3.so, then libvelmora3engine.so, then the
//      Windows Media module libvelmora3wma.so).
// Modules are loaded once and stay loaded for the life of the process.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <velmora3/identities.h>
#include <velmora3/runtime.h>

#include "platform/error_info.h"
#include "platform/module_table.h"
#include "platform/registry.h"
#include "platform/windows_media.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* factory;
  DWORD flags;
  bool used;
};

// Everything the runtime shares between threads, behind one mutex.
struct Shared {
  std::mutex mutex;
  std::vector<Registration> registered;
  DWORD next_cookie = 1;
  // Loaded module path -> its entry point; null for a module that loaded
  // without one (it stays loaded: unloading foreign code is not safe either).
  std::map<std::string, GetClassObjectFn> modules;
};

Shared& State() {
  static Shared* shared = new Shared;  // never destroyed: modules outlive static teardown
  return *shared;
}

thread_local int t_apartment_depth = 0;

// Loads a module (once) and finds its DllGetClassObject. A module that cannot
// be loaded is tried again on the next call: it may be installed meanwhile.
HRESULT EntryPoint(const std::string& path, GetClassObjectFn* fn) {
  Shared& s = State();
  {
    std::lock_guard lock(s.mutex);
    auto it = s.modules.find(path);
    if (it != s.modules.end()) {
      *fn = it->second;
      return it->second ? S_OK : CO_E_ERRORINDLL;
    }
  }
  // Outside the lock: a module's start-up code may call back into the runtime.
  // dlopen counts its own references, so a race here loads nothing twice.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto entry = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  std::lock_guard lock(s.mutex);
  s.modules.emplace(path, entry);
  *fn = entry;
  return entry ? S_OK : CO_E_ERRORINDLL;
}

std::string GuidText(REFGUID guid) {
  OLECHAR wide[39];
  StringFromGUID2(guid, wide, 39);
  return std::string(wide, wide + 38);
}

HRESULT FromRegistered(REFCLSID clsid, REFIID riid, void** object, bool* found) {
  IUnknown* factory = nullptr;
  {
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    for (Registration& r : s.registered) {
      if (r.clsid != clsid || r.used) continue;
      if ((r.flags & 0x3) == REGCLS_SINGLEUSE) r.used = true;  // one connection, then hidden
      factory = r.factory;
      factory->AddRef();
      break;
    }
  }
  *found = factory != nullptr;
  if (!factory) return REGDB_E_CLASSNOTREG;
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

HRESULT FromModule(const std::string& path, REFCLSID clsid, REFIID riid, void** object) {
  GetClassObjectFn fn = nullptr;
  HRESULT hr = EntryPoint(path, &fn);
  if (FAILED(hr)) return hr;
  return fn(clsid, riid, object);
}

// 2: S_OK or a failure when the registry has the class; *found says whether it did.
HRESULT FromRegistry(REFCLSID clsid, REFIID riid, void** object, bool* found) {
  std::string key = "CLSID\\" + GuidText(clsid);
  std::string module;
  bool class_key = false;
  HRESULT hr = velmora3::platform::RegGetValueAndKey(key + "\\InprocServer32", "", &module, key, &class_key);
  *found = true;
  if (hr == REGDB_E_READREGDB) return hr;  // a damaged registry is not read around
  if (FAILED(hr)) {
    *found = class_key;
    return REGDB_E_CLASSNOTREG;
  }
  // Only a full path: a bare name would have the loader search for it.
  if (module.empty() || module[0] != '/') return CO_E_DLLNOTFOUND;
  hr = FromModule(module, clsid, riid, object);
  return hr == CLASS_E_CLASSNOTAVAILABLE ? REGDB_E_CLASSNOTREG : hr;
}

HRESULT FromBeside(REFCLSID clsid, REFIID riid, void** object) {
  const std::string& folder = velmora3::platform::OwnFolder();
  if (folder.empty()) return REGDB_E_CLASSNOTREG;
  for (const char* name : {"libvelmora3.so", "libvelmora3engine.so", velmora3::platform::kWindowsMediaModule}) {
    HRESULT hr = FromModule(folder + "/" + name, clsid, riid, object);
    if (hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL || hr == CLASS_E_CLASSNOTAVAILABLE)
      continue;  // not this module's class
    return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace

namespace velmora3::platform {

// The folder this library was loaded from.
const std::string& OwnFolder() {
  static const std::string folder = [] {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&CoGetClassObject), &info) || !info.dli_fname)
      return std::string();
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  }();
  return folder;
}

std::size_t LoadedModuleCount() {
  Shared& s = State();
  std::lock_guard lock(s.mutex);
  return s.modules.size();
}

}  // namespace velmora3::platform

extern "C" {

HRESULT CoInitialize(void* /*reserved*/) {
  return t_apartment_depth++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_apartment_depth == 0) return;  // unbalanced: nothing to close
  if (--t_apartment_depth == 0) velmora3::platform::ClearThreadErrorInfo();
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*server_info*/, REFIID riid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if ((context & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;  // in-process only
  bool found = false;
  HRESULT hr = FromRegistered(clsid, riid, object, &found);
  if (found) return hr;
  hr = FromRegistry(clsid, riid, object, &found);
  if (found) return hr;
  return FromBeside(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD /*context*/, DWORD flags,
                              DWORD* cookie) {
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!factory) return E_INVALIDARG;
  Shared& s = State();
  factory->AddRef();
  std::lock_guard lock(s.mutex);
  DWORD c = s.next_cookie++;
  if (s.next_cookie == 0) s.next_cookie = 1;
  s.registered.push_back({c, clsid, factory, flags, false});
  *cookie = c;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* factory = nullptr;
  {
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    for (auto it = s.registered.begin(); it != s.registered.end(); ++it) {
      if (it->cookie != cookie) continue;
      factory = it->factory;
      s.registered.erase(it);
      break;
    }
  }
  if (!factory) return E_INVALIDARG;
  factory->Release();  // outside the lock: the factory may call back in
  return S_OK;
}

}  // extern "C"
