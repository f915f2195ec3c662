/*
 * Loads the module from this library's own folder, checks that it exports DllGetClassObject and
 * closes it again, so no handle outlives the call.
 */
#include "platform/windows_media.h"

#include <dlfcn.h>

namespace velmora3::platform {

bool WindowsMediaRuntimeAvailable() {
  const std::string& folder = OwnFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "/" + kWindowsMediaModule;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  const bool ok = ::dlsym(handle, "DllGetClassObject") != nullptr;
  ::dlclose(handle);
  return ok;
}

}  // namespace velmora3::platform
