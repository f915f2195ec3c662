// The type library of the module: library name, version and help text, and
// the ten types it describes, read from the class table and the interface
// descriptions. Registration records it in the registry.
#pragma once

#include <string>

#include <velmora3/velmora3.h>

#include "platform/dispatch_desc.h"
#include "server/class_table.h"

namespace velmora3::server {

inline constexpr const char* kLibraryName = "Velmora3Lib";
inline constexpr const char* kLibraryVersion = "1.0";
inline constexpr const char* kLibraryHelp = "Velmora 3.0 Type Library";

// One type of the library: a coclass (its class entry) or a dual interface.
struct LibraryType {
  const ClassEntry* coclass;              // or nullptr
  const platform::InterfaceDesc* iface;   // the interface, or the coclass's default one
  std::string name() const;
  std::string help() const;               // "AudioFile3 Class", "IAudioFile3 Interface"
  const GUID& guid() const;
};

// The types in library order; false when a description is missing.
// The library's types in their registered order (later additions go last, so
// no earlier index changes).
inline constexpr unsigned kLibraryTypeCount = 12;
bool LibraryTypes(LibraryType (&types)[kLibraryTypeCount]);

// Writes and removes the library's record: TypeLib\{lib}\1.0 with the types
// and their members, and Interface\{iid} for each interface.
HRESULT RegisterTypeLibrary(const std::string& module_path);
HRESULT UnregisterTypeLibrary();

// "{XXXXXXXX-...}" of a GUID, as the registry keys name them.
std::string GuidText(const GUID& guid);

}  // namespace velmora3::server
