/*
 * Registers or unregisters the library by loading it and calling the matching exported entry
 * point. The path is worked out from where the runtime was loaded, and each failure is printed and
 * returned as exit status 1.
 */
#include <dlfcn.h>

#include <string>

#include <velmora3/velmora3.h>

#include "commands.h"
#include "host.h"

namespace velmora::cli {
namespace {

// The library module lies beside the runtime that this program is linked with.
std::string LibraryPath() {
  Dl_info where{};
  // Asks the loader which file holds CoInitialize; that file's folder is the one searched.
  if (!dladdr(reinterpret_cast<void*>(&CoInitialize), &where) || !where.dli_fname) return {};
  std::string runtime = where.dli_fname;
  std::size_t slash = runtime.rfind('/');
  std::string folder = slash == std::string::npos ? "." : runtime.substr(0, slash);
  return folder + "/libvelmora3.so";
}

}  // namespace

int RunRegister(bool unregister) {
  const char* what = unregister ? "unregister" : "register";
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::string path = LibraryPath();
  if (path.empty()) {
    PrintError(std::string(what) + ": cannot find the library beside the runtime");
    return 1;
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    PrintError(std::string(what) + ": cannot load " + path);
    return 1;
  }
  using Entry = HRESULT (*)();
  auto call = reinterpret_cast<Entry>(dlsym(module, entry));
  int status = 0;
  if (!call) {
    PrintError(std::string(what) + ": " + path + " has no " + entry);
    status = 1;
  } else {
    // Scoped to this branch, so the apartment is gone before dlclose unloads the module's code.
    Apartment apartment;
    // Drops error info from earlier calls, so it cannot be taken for this one's.
    ClearErrorInfo();
    HRESULT hr = call();
    if (FAILED(hr)) {
      PrintError(std::string(what) + ": " + ErrorMessage(hr));
      status = 1;
    }
  }
  dlclose(module);
  return status;
}

}  // namespace velmora::cli
