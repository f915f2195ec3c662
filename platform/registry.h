// The registry: a text file of keys and values that registration writes and
// class lookup reads. Its path is $VELMORA3_REGISTRY, else
// $XDG_CONFIG_HOME/velmora3/registry, else ~/.config/velmora3/registry.
// Keys are backslash-separated paths under the classes root, compared without
// regard to ASCII case ("CLSID\{...}\InprocServer32"); a value name of "" is the
// key's default value. Every change is one locked read-modify-write of the file,
// saved atomically (temporary file in the same folder, then rename).
#pragma once

#include <string>
#include <vector>

#include <velmora3/types.h>

#include "platform/platform_api.h"

namespace velmora3::platform {

V3_PLATFORM_API std::string RegistryPath();
// Creates the key (and its parents) when missing.
V3_PLATFORM_API HRESULT RegCreateKey(const std::string& key);
// Sets a value, creating the key when missing.
V3_PLATFORM_API HRESULT RegSetValue(const std::string& key, const std::string& name,
                                    const std::string& value);
// Sets many values as one change (one locked read-modify-write of the file).
struct RegValue {
  std::string key;
  std::string name;
  std::string value;
};
V3_PLATFORM_API HRESULT RegSetValues(const std::vector<RegValue>& values);
// S_OK and *value, or REGDB_E_KEYMISSING when the key or value is absent.
V3_PLATFORM_API HRESULT RegGetValue(const std::string& key, const std::string& name,
                                    std::string* value);
V3_PLATFORM_API bool RegKeyExists(const std::string& key);
// RegGetValue(key, name, value), and RegKeyExists(other_key) in
// *other_exists, from one reading of the registry: a class lookup asks both
// on every object creation.
V3_PLATFORM_API HRESULT RegGetValueAndKey(const std::string& key, const std::string& name, std::string* value,
                                          const std::string& other_key, bool* other_exists);
// Deletes the key with all its subkeys and values; S_OK when it was absent.
V3_PLATFORM_API HRESULT RegDeleteTree(const std::string& key);
// Names of the direct subkeys.
V3_PLATFORM_API std::vector<std::string> RegSubKeys(const std::string& key);

}  // namespace velmora3::platform
