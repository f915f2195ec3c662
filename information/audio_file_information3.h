// The AudioFileInformation3 class: creation for the class object of server/.
#pragma once

#include <velmora3/velmora3.h>

#include "platform/com_base.h"

namespace velmora3 {

HRESULT CreateAudioFileInformation3Object(IUnknown* outer, REFIID riid, void** object,
                                          ModuleLock* module);

}  // namespace velmora3
