// The Windows Media runtime of this platform: the module libvelmora3wma.so
// beside this library (the WMA component, the WMA information component and
// the profile object, on FFmpeg's libavformat and libavcodec). The probe
// loads it and lets it go, so asking costs a host that never uses Windows
// Media nothing.
#pragma once

#include <string>

#include "platform/platform_api.h"

namespace velmora3::platform {

inline constexpr const char* kWindowsMediaModule = "libvelmora3wma.so";

// True when the module and the FFmpeg libraries it needs load.
V3_PLATFORM_API bool WindowsMediaRuntimeAvailable();

// The folder this library was loaded from; "" when it cannot be told.
V3_PLATFORM_API const std::string& OwnFolder();

}  // namespace velmora3::platform
