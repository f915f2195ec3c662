// The internal error codes that container and stream classes return, and the
// table that turns one into a status code of the form 0x8004xxxx and a message
// (the file object and the information object report through it). 0 is
// success; any value not listed here is reported as an unexpected error.
#pragma once

#include <string>

#include <velmora3/velmora3.h>

namespace velmora3 {

enum AudioErrorCode : int {
  kAudioOk = 0,
  kAudioBusy = 1,                       // "Busy error."
  kAudioMemory = 2,                     // "Memory error."
  kAudioFileAccess = 3,                 // "File access error."
  kAudioFileFormat = 4,                 // "File format error."
  kAudioVideoFormatUnsupported = 5,     // "Video format unsupported."
  kAudioFormatUnsupported = 6,          // "Audio format unsupported."
  kAudioInvalidOperation = 7,           // "Invalid operation."
  kAudioInvalidArgument = 8,            // "Invalid argument."
  kAudioControlNotInstalled = 9,        // "Control not installed."
  kAudioIndexOutOfRange = 10,           // "Index out of range."
  kAudioQtContainer = 11,               // "QuickTime container not correct."
  kAudioQtVideoDescription = 12,        // "QuickTime video description not correct."
  kAudioQtAudioDescription = 13,        // "QuickTime audio description not correct."
  kAudioQtAudioCodecMissing = 14,       // "QuickTime audio codec not installed."
  kAudioQtVideoCodecMissing = 15,       // "QuickTime video codec is not installed."
  kAudioAviContainer = 16,              // "AVI container not correct."
  kAudioAcmAudioCodecMissing = 17,      // "ACM audio codec is not installed."
  kAudioAcmVideoCodecMissing = 18,      // "ACM video codec is not installed."
  kAudioDvdProtected = 19,              // "DVD content protected data."
  kAudioOutputDriver = 20,              // "Output Driver error."
  kAudioInputDriver = 21,               // "Input Driver error."
  kAudioMixerDriver = 22,               // "Mixer Driver error."
  kAudioAspiDriver = 23,                // "Aspi Driver error."
  kAudioStreamClosed = 24,              // "The stream is closed or unavailable."
  kAudioContentProtected = 31,          // "File content protected."
};

// The status code of `code`; 0 for code 0, 0x80040300 for a code the table
// does not list.
HRESULT AudioErrorStatus(int code);
// The message of `code` (UTF-16, static storage); nullptr for code 0.
const char16_t* AudioErrorMessage(int code);

// Returns the status of `code` and, for a code other than 0, sets the calling
// thread's error information: the message as description, `iid`, `source`, no
// help file, help context 0. A `reason` (what the system said: "No such file
// or directory", "in use by another program") follows the message in
// parentheses; the status stays the table's.
HRESULT ReportAudioErrorFor(int code, REFIID iid, const char16_t* source, const std::string& reason = {});

}  // namespace velmora3
