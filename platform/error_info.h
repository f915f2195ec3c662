// The runtime's own use of the per-thread error slot.
#pragma once

namespace velmora3::platform {

// Drops the calling thread's error object (its apartment is closing).
void ClearThreadErrorInfo();

}  // namespace velmora3::platform
