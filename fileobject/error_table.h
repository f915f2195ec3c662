// The file object's error table: an internal error code (AudioErrorCode)
// becomes a status code of the form 0x8004xxxx and a message, and a reported
// failure leaves an error object on the calling thread.
#pragma once

#include <velmora3/velmora3.h>

namespace velmora3 {

// The status code of `code`; 0 for code 0, 0x80040300 for a code the table
// does not list.
HRESULT AudioErrorStatus(int code);
// The message of `code` (UTF-16, static storage); nullptr for code 0.
const char16_t* AudioErrorMessage(int code);

// Returns the status of `code` and, for a code other than 0, sets the thread's
// error information: the message as description, IID_IAudioFile3, the source
// "Velmora3.AudioFile3", no help file, help context 0.
HRESULT ReportAudioError(int code);

}  // namespace velmora3
