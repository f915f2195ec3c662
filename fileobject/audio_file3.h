// The AudioFile3 class: creation for the class object of server/.
#pragma once

#include <velmora3/velmora3.h>

#include "platform/com_base.h"

namespace velmora3 {

// Creates an AudioFile3 (aggregatable) and queries riid. Fails with the error
// table's 0x80040309 "Control not installed." when the conversion engine's
// class cannot be had. The engine itself is created on first use; a method
// that needs it then and cannot create it fails with the same error.
HRESULT CreateAudioFile3Object(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

}  // namespace velmora3
