#include "server/registration.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "platform/registry.h"
#include "server/class_table.h"
#include "server/type_library.h"

namespace velmora3::server {
namespace {

using platform::RegCreateKey;
using platform::RegDeleteTree;
using platform::RegSetValue;

// Runs registry steps until one fails.
class Steps {
 public:
  void Set(const std::string& key, const std::string& name, const std::string& value) {
    if (SUCCEEDED(hr_)) hr_ = RegSetValue(key, name, value);
  }
  void Create(const std::string& key) {
    if (SUCCEEDED(hr_)) hr_ = RegCreateKey(key);
  }
  void Delete(const std::string& key) {
    if (SUCCEEDED(hr_)) hr_ = RegDeleteTree(key);
  }
  void Run(HRESULT (*step)()) {
    if (SUCCEEDED(hr_)) hr_ = step();
  }
  HRESULT status() const { return hr_; }
  void set_status(HRESULT hr) {
    if (SUCCEEDED(hr_)) hr_ = hr;
  }

 private:
  HRESULT hr_ = S_OK;
};

void RegisterClass(const ClassEntry& c, const std::string& module_path, Steps& steps) {
  const std::string clsid = GuidText(*c.clsid);
  steps.Set(c.progid, "", c.description);
  steps.Set(std::string(c.progid) + "\\CLSID", "", clsid);
  steps.Set(c.independent_progid, "", c.description);
  steps.Set(std::string(c.independent_progid) + "\\CLSID", "", clsid);
  steps.Set(std::string(c.independent_progid) + "\\CurVer", "", c.progid);
  const std::string key = std::string("CLSID\\").append(clsid);
  // The class's key (with its Programmable mark) is written anew each time.
  steps.Delete(key);
  steps.Set(key, "", c.description);
  steps.Set(key, "AppID", kAppId);
  steps.Set(key + "\\ProgID", "", c.progid);
  steps.Set(key + "\\VersionIndependentProgID", "", c.independent_progid);
  steps.Create(key + "\\Programmable");
  steps.Set(key + "\\InprocServer32", "", module_path);
  steps.Set(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  steps.Set(key + "\\TypeLib", "", GuidText(LIBID_Velmora3Lib));
}

void UnregisterClass(const ClassEntry& c, Steps& steps) {
  steps.Delete(c.progid);
  steps.Delete(c.independent_progid);
  steps.Delete(std::string("CLSID\\").append(GuidText(*c.clsid)));
}

}  // namespace

std::string ModulePath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return {};
  return resolved;
}

HRESULT RegisterServer(const std::string& module_path) {
  if (module_path.empty() || module_path[0] != '/') return E_UNEXPECTED;
  Steps steps;
  steps.Set(std::string("AppID\\") + kAppId, "", kProjectName);
  steps.Set("AppID\\Velmora3.DLL", "AppID", kAppId);
  unsigned count = 0;
  const ClassEntry* classes = Classes(&count);
  for (unsigned i = 0; i < count; ++i) RegisterClass(classes[i], module_path, steps);
  if (SUCCEEDED(steps.status())) steps.set_status(RegisterTypeLibrary(module_path));
  return steps.status();
}

HRESULT UnregisterServer() {
  Steps steps;
  unsigned count = 0;
  const ClassEntry* classes = Classes(&count);
  for (unsigned i = 0; i < count; ++i) UnregisterClass(classes[i], steps);
  steps.Run(&UnregisterTypeLibrary);
  steps.Delete(std::string("AppID\\") + kAppId);
  steps.Delete("AppID\\Velmora3.DLL");
  return steps.status();
}

}  // namespace velmora3::server
