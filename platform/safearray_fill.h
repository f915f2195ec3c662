// Byte vectors that the library fills whole at once, so zeroing them first
// would be wasted work. Inside the platform library only.
#pragma once

#include <velmora3/types.h>

namespace velmora3::platform {

// A one-dimensional VT_UI1 array from 0 of `elements` bytes whose contents are
// undefined until written; nullptr when it cannot be made.
SAFEARRAY* NewByteVectorToFill(ULONG elements);

}  // namespace velmora3::platform
