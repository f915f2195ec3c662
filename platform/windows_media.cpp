#include "platform/windows_media.h"

namespace velmora3::platform {

bool WindowsMediaRuntimeAvailable() { return false; }

}  // namespace velmora3::platform
