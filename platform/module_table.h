// What the runtime's class lookup keeps of the modules it loads.
#pragma once

#include <cstddef>

#include "platform/platform_api.h"

namespace velmora3::platform {

// The modules class lookup has loaded, with or without an entry point. Each is
// loaded by the first lookup that needs it and stays loaded for the life of
// the process (objects of a module may outlive every reference to its
// factory), so the count never falls.
V3_PLATFORM_API std::size_t LoadedModuleCount();

}  // namespace velmora3::platform
