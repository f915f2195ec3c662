/*
 * Writes and removes the registry entries that let a host find the module's classes. Both
 * directions walk the same class table and queue their changes on a RegistrySteps, which skips the
 * remaining steps after a failure. Registration adds the type library after the class entries are
 * written; removal runs it between the classes and the AppID keys.
 */
#include "server/registration.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "server/class_table.h"
#include "server/registry_steps.h"
#include "server/type_library.h"

namespace velmora3::server {
namespace {

void RegisterClass(const ClassEntry& c, const std::string& module_path, RegistrySteps& steps) {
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

void UnregisterClass(const ClassEntry& c, RegistrySteps& steps) {
  steps.Delete(c.progid);
  steps.Delete(c.independent_progid);
  steps.Delete(std::string("CLSID\\").append(GuidText(*c.clsid)));
}

}  // namespace

// Asks the loader which shared object contains this function. An empty result means failure, and
// RegisterServer refuses it.
std::string ModulePath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname ||
      !*info.dli_fname)
    return {};
  // The folder is made absolute; the file name is kept as the loader reports
  // it rather than resolved, so a name that is a link stays a link.
  const std::string loaded = info.dli_fname;
  const auto slash = loaded.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : loaded.substr(0, slash + 1);
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return {};
  std::string path = resolved;
  if (path.back() != '/') path += '/';
  // If the loader reports "lib/a.so" and the working directory is /opt, the result is
  // "/opt/lib/a.so".
  return path + (slash == std::string::npos ? loaded : loaded.substr(slash + 1));
}

HRESULT RegisterServer(const std::string& module_path) {
  // The path is stored for other processes to load, and a relative one would depend on their
  // working directory.
  if (module_path.empty() || module_path[0] != '/') return E_UNEXPECTED;
  RegistrySteps steps;
  steps.Set(std::string("AppID\\") + kAppId, "", kProjectName);
  steps.Set("AppID\\Velmora3.DLL", "AppID", kAppId);
  unsigned count = 0;
  const ClassEntry* classes = Classes(&count);
  for (unsigned i = 0; i < count; ++i) RegisterClass(classes[i], module_path, steps);
  // Finish writes the values still pending, so the type library is registered only once the class
  // entries are in place.
  HRESULT hr = steps.Finish();
  if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(module_path);
  return hr;
}

HRESULT UnregisterServer() {
  RegistrySteps steps;
  unsigned count = 0;
  const ClassEntry* classes = Classes(&count);
  for (unsigned i = 0; i < count; ++i) UnregisterClass(classes[i], steps);
  // Queued through Then, so it runs only if the class keys were deleted, and its failure keeps the
  // AppID keys.
  steps.Then(&UnregisterTypeLibrary);
  steps.Delete(std::string("AppID\\") + kAppId);
  steps.Delete("AppID\\Velmora3.DLL");
  return steps.Finish();
}

}  // namespace velmora3::server
