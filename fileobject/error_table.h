// The file object's error reporting: an internal error code (AudioErrorCode)
// becomes a status code of the form 0x8004xxxx and a message through the
// table in containers/audio_error.h, and a reported failure leaves an error
// object on the calling thread.
#pragma once

#include <velmora3/velmora3.h>

#include "containers/audio_error.h"

namespace velmora3 {

// Returns the status of `code` and, for a code other than 0, sets the thread's
// error information: the message as description, IID_IAudioFile3, the source
// "Velmora3.AudioFile3", no help file, help context 0.
HRESULT ReportAudioError(int code, const std::string& reason = {});

}  // namespace velmora3
