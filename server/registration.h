// Registration of the module's classes and type library in the registry, and
// its removal. Keys written (under the classes root):
//
//   AppID\{app}                    @ = "Velmora3"
//   AppID\Velmora3.DLL             AppID = {app}
//   <ProgID>                       @ = description; CLSID\ @ = {clsid}
//   <version-independent ProgID>   @ = description; CLSID\ @ = {clsid}; CurVer\ @ = ProgID
//   CLSID\{clsid}                  @ = description; AppID = {app}; ProgID\,
//                                  VersionIndependentProgID\, Programmable\,
//                                  InprocServer32\ (@ = module, ThreadingModel = Apartment),
//                                  TypeLib\ @ = {lib}
//
// and the type library record (server/type_library.h).
#pragma once

#include <string>

#include <velmora3/velmora3.h>

namespace velmora3::server {

inline constexpr const char* kAppId = "{743C11FB-A61D-4EDD-8DE3-4EE92548A39A}";
inline constexpr const char* kProjectName = "Velmora3";

// The absolute path of the shared object this code is in (its folder
// resolved, its file name as the loader reports it).
std::string ModulePath();

// Both stop at the first failing step and return its status; what was done
// before stays in the registry.
HRESULT RegisterServer(const std::string& module_path);
HRESULT UnregisterServer();

}  // namespace velmora3::server
