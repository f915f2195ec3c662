// The classes this module serves, in the order registration walks them, with
// their identities, ProgIDs and creators.
#pragma once

#include <velmora3/velmora3.h>

#include "platform/com_base.h"

namespace velmora3::server {

using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

struct ClassEntry {
  const CLSID* clsid;
  const char* name;               // "AudioFile3"
  const char* progid;             // "Velmora3.AudioFile3.1"
  const char* independent_progid; // "Velmora3.AudioFile3"
  const char* description;        // "AudioFile3 Class"
  const IID* default_iid;         // the class's own dispatch interface
  Creator create;
};

// AudioInfo, AudioFile3, AudioFileInformation3.
const ClassEntry* Classes(unsigned* count);
const ClassEntry* FindClass(REFCLSID clsid);

// Live objects and server locks of this module.
ModuleLock& ServerLock();

}  // namespace velmora3::server
