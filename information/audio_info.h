// The AudioInfo class: a live, read-only view on an owner's stream record.
#pragma once

#include <memory>

#include <velmora3/velmora3.h>

#include "information/audio_info_record.h"
#include "platform/com_base.h"

namespace velmora3 {

// Creates a stand-alone AudioInfo (its own empty record), for the class object.
HRESULT CreateAudioInfoObject(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

// Creates the AudioInfo of an owner (file object, information object). The view
// shares the record, so it stays safe to read after its owner is released.
// `variantRangeMode` points at the owner's VariantTypeRangeMode setting and is
// shared the same way.
HRESULT CreateAudioInfoView(std::shared_ptr<const AudioInfoRecord> record,
                            std::shared_ptr<const long> variantRangeMode, IAudioInfo** object,
                            ModuleLock* module);

}  // namespace velmora3
