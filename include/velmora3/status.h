// Named values of the host API, for C and C++ hosts alike: the status codes the
// library returns beside the runtime's standard ones (types.h), the values of
// IAudioFile3::Status, the seek origins, and the codes that select modes and
// formats. docs/api.md says which call returns which status and why.
#pragma once

#include <velmora3/velmora3.h>

#ifdef __cplusplus
#define VELMORA3_CONSTANT(type, name, value) inline constexpr type name = static_cast<type>(value);
#else
#define VELMORA3_CONSTANT(type, name, value) static const type name = (type)(value);
#endif

// The library's own status codes: name, value, and the message that the error
// information carries (the library's error table; the engine's statuses carry
// none and the message here is the reference text).
#define VELMORA3_LIBRARY_STATUSES(X)                                                       \
  X(V3_E_UNEXPECTED, 0x80040300u, "Unexpected error.")                                      \
  X(V3_E_BUSY, 0x80040301u, "Busy error.")                                                  \
  X(V3_E_MEMORY, 0x80040302u, "Memory error.")                                              \
  X(V3_E_FILE_ACCESS, 0x80040303u, "File access error.")                                    \
  X(V3_E_FILE_FORMAT, 0x80040304u, "File format error.")                                    \
  X(V3_E_VIDEO_FORMAT_UNSUPPORTED, 0x80040305u, "Video format unsupported.")                \
  X(V3_E_AUDIO_FORMAT_UNSUPPORTED, 0x80040306u, "Audio format unsupported.")                \
  X(V3_E_INVALID_OPERATION, 0x80040307u, "Invalid operation.")                              \
  X(V3_E_INVALID_ARGUMENT, 0x80040308u, "Invalid argument.")                                \
  X(V3_E_CONTROL_NOT_INSTALLED, 0x80040309u, "Control not installed.")                      \
  X(V3_E_INDEX_OUT_OF_RANGE, 0x8004030Au, "Index out of range.")                            \
  X(V3_E_QT_CONTAINER, 0x80040401u, "QuickTime container not correct.")                     \
  X(V3_E_QT_VIDEO_DESCRIPTION, 0x80040402u, "QuickTime video description not correct.")     \
  X(V3_E_QT_AUDIO_DESCRIPTION, 0x80040403u, "QuickTime audio description not correct.")     \
  X(V3_E_QT_AUDIO_CODEC_MISSING, 0x80040404u, "QuickTime audio codec not installed.")       \
  X(V3_E_QT_VIDEO_CODEC_MISSING, 0x80040405u, "QuickTime video codec is not installed.")    \
  X(V3_E_AVI_CONTAINER, 0x80040501u, "AVI container not correct.")                          \
  X(V3_E_ACM_AUDIO_CODEC_MISSING, 0x80040502u, "ACM audio codec is not installed.")         \
  X(V3_E_ACM_VIDEO_CODEC_MISSING, 0x80040503u, "ACM video codec is not installed.")         \
  X(V3_E_DVD_PROTECTED, 0x80040601u, "DVD content protected data.")                         \
  X(V3_E_OUTPUT_DRIVER, 0x80040701u, "Output Driver error.")                                \
  X(V3_E_INPUT_DRIVER, 0x80040702u, "Input Driver error.")                                  \
  X(V3_E_MIXER_DRIVER, 0x80040703u, "Mixer Driver error.")                                  \
  X(V3_E_ASPI_DRIVER, 0x80040704u, "Aspi Driver error.")                                    \
  X(V3_E_STREAM_CLOSED, 0x80040705u, "The stream is closed or unavailable.")                \
  X(V3_E_CONTENT_PROTECTED, 0x80040901u, "File content protected.")                         \
  X(V3_E_ENCODER_BAD_PARAMETERS, 0x80040350u, "The encoder cannot honour these parameters.") \
  X(V3_E_ENCODER_FAILED, 0x80040351u, "The encoder failed.")                                \
  X(V3_E_ENCODER_MISSING, 0x80040352u, "No encoder for this output format.")                \
  X(V3_E_DECODER_MISSING, 0x80040360u, "No decoder for this stored format.")                \
  X(V3_E_DECODER_FAILED, 0x80040361u, "The decoder failed.")                                \
  X(V3_E_DECODER_BAD_FORMAT, 0x80040362u, "The stored format's figures cannot be decoded.") \
  X(V3_E_ENGINE_BACKEND_MISSING, 0x80040370u, "The codec back-end module is missing.")      \
  X(V3_E_ENGINE_NO_ENCODER, 0x80040371u, "No encoder for this output kind.")                \
  X(V3_E_ENGINE_NO_DECODER, 0x80040372u, "No decoder for this stored format.")

#define VELMORA3_STATUS_CONSTANT(name, value, message) VELMORA3_CONSTANT(HRESULT, name, value)
VELMORA3_LIBRARY_STATUSES(VELMORA3_STATUS_CONSTANT)
#undef VELMORA3_STATUS_CONSTANT

// The message of one of the statuses above (static storage, ASCII), or NULL for
// any other value. Error information, when the call left one, says the same.
static inline const char* Velmora3StatusMessage(HRESULT status) {
#define VELMORA3_STATUS_CASE(name, value, message) \
  if (status == (HRESULT)(value)) return message;
  VELMORA3_LIBRARY_STATUSES(VELMORA3_STATUS_CASE)
#undef VELMORA3_STATUS_CASE
  return 0;
}

// IAudioFile3::Status.
VELMORA3_CONSTANT(LONG, V3_STATUS_CLOSED, 0)      // nothing open
VELMORA3_CONSTANT(LONG, V3_STATUS_READ, 1)        // open for reading (FileReadMode 1)
VELMORA3_CONSTANT(LONG, V3_STATUS_READ_WRITE, 2)  // open for reading and writing (FileReadMode 2)
VELMORA3_CONSTANT(LONG, V3_STATUS_CREATED, 3)     // created for writing

// The Origin of SeekFile, SeekFileToSample and SeekFileToMs.
VELMORA3_CONSTANT(LONG, V3_SEEK_CURRENT, 1)  // from the current position
VELMORA3_CONSTANT(LONG, V3_SEEK_END, 2)      // back from the end of the file
VELMORA3_CONSTANT(LONG, V3_SEEK_DATA, 3)     // from the first byte of audio data (the default)

// The ReConvertFormat of CreateFile. Another positive value converts to the
// engine's kind of that number.
VELMORA3_CONSTANT(LONG, V3_CREATE_AS_IS, 0)            // store the arrays' own format
VELMORA3_CONSTANT(LONG, V3_CREATE_CONVERT, 1000)       // convert to the format chosen by SetFormat...
VELMORA3_CONSTANT(LONG, V3_CREATE_CONVERT_WAVE, 2000)  // as 1000, in a RIFF WAVE whatever the name

// FileReadMode: how OpenFile opens the file.
VELMORA3_CONSTANT(LONG, V3_READ_ONLY, 1)
VELMORA3_CONSTANT(LONG, V3_READ_WRITE, 2)

// FileShareMode: what other openers of the file may do meanwhile.
VELMORA3_CONSTANT(LONG, V3_SHARE_COMPAT, 0x00)
VELMORA3_CONSTANT(LONG, V3_SHARE_EXCLUSIVE, 0x10)
VELMORA3_CONSTANT(LONG, V3_SHARE_DENY_WRITE, 0x20)
VELMORA3_CONSTANT(LONG, V3_SHARE_DENY_READ, 0x30)
VELMORA3_CONSTANT(LONG, V3_SHARE_DENY_NONE, 0x40)

// VariantTypeRangeMode: the type of the 64-bit figures handed out in variants.
VELMORA3_CONSTANT(LONG, V3_VARIANT_I4, 1)  // VT_I4, the low 32 bits
VELMORA3_CONSTANT(LONG, V3_VARIANT_I8, 2)  // VT_I8 (the default)

// Platform of SetFormatIMAADPCM.
VELMORA3_CONSTANT(LONG, V3_IMA_QUICKTIME, 1)  // QuickTime "ima4" blocks (AIFC, MOV)
VELMORA3_CONSTANT(LONG, V3_IMA_MICROSOFT, 2)  // WAVE_FORMAT_IMA_ADPCM blocks (WAV)

// TypeCompress of SetFormatCompressedRAW.
VELMORA3_CONSTANT(LONG, V3_RAW_ALAW, 1)
VELMORA3_CONSTANT(LONG, V3_RAW_ULAW, 2)
VELMORA3_CONSTANT(LONG, V3_RAW_GSM, 3)
VELMORA3_CONSTANT(LONG, V3_RAW_MSADPCM, 4)
VELMORA3_CONSTANT(LONG, V3_RAW_IMA_MICROSOFT, 5)
VELMORA3_CONSTANT(LONG, V3_RAW_IMA_QUICKTIME, 6)

// TypeCompress of SetFormatCompressedAIFC (counted from 0).
VELMORA3_CONSTANT(LONG, V3_AIFC_ALAW, 0)
VELMORA3_CONSTANT(LONG, V3_AIFC_ULAW, 1)
VELMORA3_CONSTANT(LONG, V3_AIFC_GSM, 2)
VELMORA3_CONSTANT(LONG, V3_AIFC_IMA, 3)

#undef VELMORA3_CONSTANT
