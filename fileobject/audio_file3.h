// The AudioFile3 class: creation for the class object of server/.
#pragma once

#include <velmora3/velmora3.h>

#include "platform/com_base.h"

namespace velmora3 {

// Creates an AudioFile3 (aggregatable) and queries riid. The object creates
// its conversion engine on first use: the methods that need one fail with the
// error table's 0x80040309 "Control not installed." when it cannot be created.
HRESULT CreateAudioFile3Object(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

}  // namespace velmora3
