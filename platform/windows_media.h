// Probe for a Windows Media runtime. None exists on this platform: the probe
// answers "not installed", so the WMA kinds fall back to raw files.
#pragma once

#include "platform/platform_api.h"

namespace velmora3::platform {

V3_PLATFORM_API bool WindowsMediaRuntimeAvailable();

}  // namespace velmora3::platform
