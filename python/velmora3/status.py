"""Named status codes and modes of the library, as in include/velmora3/status.h
(a test holds the two together). Status codes are the signed 32-bit values that
Error.status carries."""

def _signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


MESSAGES = {
    _signed(0x80040300): "Unexpected error.",
    _signed(0x80040301): "Busy error.",
    _signed(0x80040302): "Memory error.",
    _signed(0x80040303): "File access error.",
    _signed(0x80040304): "File format error.",
    _signed(0x80040305): "Video format unsupported.",
    _signed(0x80040306): "Audio format unsupported.",
    _signed(0x80040307): "Invalid operation.",
    _signed(0x80040308): "Invalid argument.",
    _signed(0x80040309): "Control not installed.",
    _signed(0x8004030A): "Index out of range.",
    _signed(0x80040401): "QuickTime container not correct.",
    _signed(0x80040402): "QuickTime video description not correct.",
    _signed(0x80040403): "QuickTime audio description not correct.",
    _signed(0x80040404): "QuickTime audio codec not installed.",
    _signed(0x80040405): "QuickTime video codec is not installed.",
    _signed(0x80040501): "AVI container not correct.",
    _signed(0x80040502): "ACM audio codec is not installed.",
    _signed(0x80040503): "ACM video codec is not installed.",
    _signed(0x80040601): "DVD content protected data.",
    _signed(0x80040701): "Output Driver error.",
    _signed(0x80040702): "Input Driver error.",
    _signed(0x80040703): "Mixer Driver error.",
    _signed(0x80040704): "Aspi Driver error.",
    _signed(0x80040705): "The stream is closed or unavailable.",
    _signed(0x80040901): "File content protected.",
    _signed(0x80040350): "The encoder cannot honour these parameters.",
    _signed(0x80040351): "The encoder failed.",
    _signed(0x80040352): "No encoder for this output format.",
    _signed(0x80040360): "No decoder for this stored format.",
    _signed(0x80040361): "The decoder failed.",
    _signed(0x80040362): "The stored format's figures cannot be decoded.",
    _signed(0x80040370): "The codec back-end module is missing.",
    _signed(0x80040371): "No encoder for this output kind.",
    _signed(0x80040372): "No decoder for this stored format.",
}

V3_E_UNEXPECTED = _signed(0x80040300)
V3_E_BUSY = _signed(0x80040301)
V3_E_MEMORY = _signed(0x80040302)
V3_E_FILE_ACCESS = _signed(0x80040303)
V3_E_FILE_FORMAT = _signed(0x80040304)
V3_E_VIDEO_FORMAT_UNSUPPORTED = _signed(0x80040305)
V3_E_AUDIO_FORMAT_UNSUPPORTED = _signed(0x80040306)
V3_E_INVALID_OPERATION = _signed(0x80040307)
V3_E_INVALID_ARGUMENT = _signed(0x80040308)
V3_E_CONTROL_NOT_INSTALLED = _signed(0x80040309)
V3_E_INDEX_OUT_OF_RANGE = _signed(0x8004030A)
V3_E_QT_CONTAINER = _signed(0x80040401)
V3_E_QT_VIDEO_DESCRIPTION = _signed(0x80040402)
V3_E_QT_AUDIO_DESCRIPTION = _signed(0x80040403)
V3_E_QT_AUDIO_CODEC_MISSING = _signed(0x80040404)
V3_E_QT_VIDEO_CODEC_MISSING = _signed(0x80040405)
V3_E_AVI_CONTAINER = _signed(0x80040501)
V3_E_ACM_AUDIO_CODEC_MISSING = _signed(0x80040502)
V3_E_ACM_VIDEO_CODEC_MISSING = _signed(0x80040503)
V3_E_DVD_PROTECTED = _signed(0x80040601)
V3_E_OUTPUT_DRIVER = _signed(0x80040701)
V3_E_INPUT_DRIVER = _signed(0x80040702)
V3_E_MIXER_DRIVER = _signed(0x80040703)
V3_E_ASPI_DRIVER = _signed(0x80040704)
V3_E_STREAM_CLOSED = _signed(0x80040705)
V3_E_CONTENT_PROTECTED = _signed(0x80040901)
V3_E_ENCODER_BAD_PARAMETERS = _signed(0x80040350)
V3_E_ENCODER_FAILED = _signed(0x80040351)
V3_E_ENCODER_MISSING = _signed(0x80040352)
V3_E_DECODER_MISSING = _signed(0x80040360)
V3_E_DECODER_FAILED = _signed(0x80040361)
V3_E_DECODER_BAD_FORMAT = _signed(0x80040362)
V3_E_ENGINE_BACKEND_MISSING = _signed(0x80040370)
V3_E_ENGINE_NO_ENCODER = _signed(0x80040371)
V3_E_ENGINE_NO_DECODER = _signed(0x80040372)

V3_STATUS_CLOSED = 0  # nothing open
V3_STATUS_READ = 1  # open for reading (FileReadMode 1)
V3_STATUS_READ_WRITE = 2  # open for reading and writing (FileReadMode 2)
V3_STATUS_CREATED = 3  # created for writing
V3_SEEK_CURRENT = 1  # from the current position
V3_SEEK_END = 2  # back from the end of the file
V3_SEEK_DATA = 3  # from the first byte of audio data (the default)
V3_CREATE_AS_IS = 0  # store the arrays' own format
V3_CREATE_CONVERT = 1000  # convert to the format chosen by SetFormat...
V3_CREATE_CONVERT_WAVE = 2000  # as 1000, in a RIFF WAVE whatever the name
V3_READ_ONLY = 1
V3_READ_WRITE = 2  # FileShareMode: what other openers of the file may do meanwhile.
V3_SHARE_COMPAT = 0x00
V3_SHARE_EXCLUSIVE = 0x10
V3_SHARE_DENY_WRITE = 0x20
V3_SHARE_DENY_READ = 0x30
V3_SHARE_DENY_NONE = 0x40  # VariantTypeRangeMode: the type of the 64-bit figures handed out in variants.
V3_VARIANT_I4 = 1  # VT_I4, the low 32 bits
V3_VARIANT_I8 = 2  # VT_I8 (the default)
V3_IMA_QUICKTIME = 1  # QuickTime "ima4" blocks (AIFC, MOV)
V3_IMA_MICROSOFT = 2  # WAVE_FORMAT_IMA_ADPCM blocks (WAV)
V3_RAW_ALAW = 1
V3_RAW_ULAW = 2
V3_RAW_GSM = 3
V3_RAW_MSADPCM = 4
V3_RAW_IMA_MICROSOFT = 5
V3_RAW_IMA_QUICKTIME = 6  # TypeCompress of SetFormatCompressedAIFC (counted from 0).
V3_AIFC_ALAW = 0
V3_AIFC_ULAW = 1
V3_AIFC_GSM = 2
V3_AIFC_IMA = 3


def message_of(status):
    """The library's text for a status code, or None."""
    return MESSAGES.get(status)
