// The member tables of the seven dual interfaces, in vtable order. Each entry's
// parameter types are checked against the interface's C++ signature when this
// file compiles (platform/dispatch_desc.h).
#include <iterator>

#include "platform/dispatch.h"
#include "platform/dispatch_desc.h"

namespace velmora3::platform {
namespace {

// VT_ARRAY (0x2000) combined with VT_UI1 (0x11) gives 0x2011, the variant type of a SAFEARRAY of
// bytes. Audio arrays and the ExtraData property both use it, so changing it changes the declared
// type of every member that names kBytes.
constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;

// Wraps Opt for the commonest optional parameter, a 32-bit integer. The default given here is part
// of the published interface: a late-bound caller that leaves the argument out gets this number,
// so altering it changes what existing scripts ask for.
constexpr ParamDesc Long(const OLECHAR* name, LONG def) { return Opt(name, VT_I4, DefLong(def)); }
// Keeps the spelling "SampleRate" identical across the tables, since named arguments are matched
// by this text. Only the default varies: 8000 for the speech formats and for PCM, 44100 for the
// music formats.
constexpr ParamDesc Rate(LONG def) { return Long(u"SampleRate", def); }
constexpr ParamDesc Channels(LONG def) { return Long(u"Channels", def); }

// ------------------------------------------------------------------ IAudioFile3
constexpr ParamDesc kFileName[] = {{u"FileName", VT_BSTR}};
// Omitting ReConvertFormat means 0, which stores the arrays in their own format. Conversion to a
// format picked by a SetFormat... call therefore has to be requested explicitly, with 1000 or
// 2000.
constexpr ParamDesc kCreateFile[] = {{u"FileName", VT_BSTR}, Long(u"ReConvertFormat", 0)};
constexpr ParamDesc kWriteFile[] = {{u"Array", kBytes}};
// Array is an Out parameter, not a Retval, so the caller supplies a variable for it. The seek
// tables below use Retval instead, which automation clients see as the result of the call.
constexpr ParamDesc kReadFile[] = {{u"Size", VT_I4}, Out(u"Array", kBytes)};
constexpr ParamDesc kReadFileSample[] = {{u"Sample", VT_I4}, Out(u"Array", kBytes)};
constexpr ParamDesc kReadFileMs[] = {{u"Time", VT_I4}, Out(u"Array", kBytes)};
// The position travels as a variant so that one signature can carry 32-bit or 64-bit figures.
// Origin 3 means the start of the data, so a call with Position 1000 alone is an absolute seek to
// byte 1000, while Origin 1 would move 1000 bytes onward from the current place.
constexpr ParamDesc kSeekFile[] = {{u"Position", VT_VARIANT}, Long(u"Origin", 3),
                                   Retval(u"CurrentPosition", VT_VARIANT)};
// Has the same shape as kSeekFile, but the unit is milliseconds. It stays a table of its own
// because the parameter names differ, and those names are visible to clients.
constexpr ParamDesc kSeekFileToMs[] = {{u"Time", VT_VARIANT}, Long(u"Origin", 3),
                                       Retval(u"CurrentTime", VT_VARIANT)};
constexpr ParamDesc kSeekFileToSample[] = {{u"Sample", VT_VARIANT}, Long(u"Origin", 3),
                                           Retval(u"CurrentSample", VT_VARIANT)};
// Typed as plain IUnknown because SetFormatAudio accepts several kinds of format object. The MP3,
// AAC and WMA tables below each name the one interface they take.
constexpr ParamDesc kFormatUnknown[] = {Object(u"Format", VT_UNKNOWN, IID_IUnknown)};
// With every argument left out this describes 8000 Hz mono at 16 bits, which is 8000 x 1 x 2 =
// 16000 bytes per second. A ChannelsMask of 0 asks for the default speaker layout of the channel
// count.
constexpr ParamDesc kFormatPCM[] = {Rate(8000), Channels(1), Long(u"SampleSize", 16),
                                    Long(u"ChannelsMask", 0)};
// Shared by the G.721, G.729, GSM and VOX selectors. A new default or parameter needed by just one
// of them calls for a separate table, or the other three change with it.
constexpr ParamDesc kRate8000[] = {Rate(8000)};
constexpr ParamDesc kRate44100Stereo[] = {Rate(44100), Channels(2)};
// Platform 1 selects QuickTime blocks and 2 Microsoft blocks, so a caller that omits it gets the
// QuickTime layout.
constexpr ParamDesc kFormatIMAADPCM[] = {Rate(44100), Channels(2), Long(u"Platform", 1)};
constexpr ParamDesc kRate8000Mono[] = {Rate(8000), Channels(1)};
// Quality -1 stands for bit-rate mode, so the defaults ask for a nominal 128 kbps, with the
// minimum and maximum left unset by their zeros. Zero would not do as the default for Quality,
// because it is a real setting at the low end of 0..10.
constexpr ParamDesc kFormatOggVorbis[] = {Rate(44100),
                                          Channels(2),
                                          Long(u"NominalBitrate", 128),
                                          Long(u"MinBitrate", 0),
                                          Long(u"MaxBitrate", 0),
                                          Long(u"Quality", -1)};
// SampleSize counts coded bits per sample: 8000 samples x 3 bits gives 24000 bits per second.
constexpr ParamDesc kFormatG723[] = {Rate(8000), Long(u"SampleSize", 3)};
// By the same arithmetic as G.723, the default of 4 bits at 8000 Hz comes to 32000 bits per
// second.
constexpr ParamDesc kFormatG726[] = {Rate(8000), Long(u"SampleSize", 4)};
// Bitrate comes before Channels here, unlike the Vorbis and AC-3-free tables that put Channels
// second. All three parameters are VT_I4, so the type check cannot tell one from another; their
// order has to be kept in step with the signature by hand.
constexpr ParamDesc kFormatMPEG[] = {Rate(44100), Long(u"Bitrate", 128), Channels(2)};
constexpr ParamDesc kFormatMP3Ex[] = {Object(u"Format", VT_DISPATCH, IID_IAudioFormatMP3)};
// Quality is the one floating-point default among these tables. It needs VT_R4 and DefFloat
// together, since Long would declare an integer parameter that does not match the signature.
constexpr ParamDesc kFormatMPC[] = {Rate(44100), Channels(2),
                                    Opt(u"Quality", VT_R4, DefFloat(5.0f))};
// Shared by the RAW and AIFC selectors, which number TypeCompress differently. The default of 1
// therefore means A-law for SetFormatCompressedRAW but u-law for SetFormatCompressedAIFC, where
// A-law is 0.
constexpr ParamDesc kFormatCompressed[] = {Long(u"TypeCompress", 1), Rate(44100), Channels(2)};
// BitsOrder has no effect on the output, but it is part of both signatures and must stay in the
// table for the parameter count to match.
constexpr ParamDesc kFormatUncompressed[] = {Rate(44100), Channels(2), Long(u"SampleSize", 16),
                                             Long(u"ChannelsMask", 0), Long(u"BitsOrder", 1)};
// Like the MPEG table, this places Bitrate between the rate and the channels. A positional call of
// (48000, 192, 6) means 48000 Hz, 192 kbps and six channels.
constexpr ParamDesc kFormatAC3[] = {Rate(44100), Long(u"Bitrate", 192), Channels(2),
                                    Long(u"ChannelsMask", 0)};
constexpr ParamDesc kFormatAAC[] = {Object(u"Format", VT_DISPATCH, IID_IAudioFormatAAC)};
constexpr ParamDesc kFormatAMR[] = {Rate(8000), Long(u"Mode", 8)};
constexpr ParamDesc kFormatWMA[] = {Object(u"Format", VT_DISPATCH, IID_IAudioFormatWMA)};
// ParamValue is a variant because its type depends on the parameter named. This table and
// kGetAddParam also serve IAudioFileInformation3, so an edit reaches both objects.
constexpr ParamDesc kSetAddParam[] = {{u"ParamName", VT_BSTR}, {u"ParamValue", VT_VARIANT}};
constexpr ParamDesc kGetAddParam[] = {{u"ParamName", VT_BSTR},
                                      Retval(u"ParamValue", VT_VARIANT)};

// Position and id are independent: the array follows the vtable, while the hexadecimal number is
// the DISPID that late-bound callers use. ReadFileSample (0x9) and ReadFileMs (0xA) thus stand
// before SeekFile (0x6), and sorting by id would break the vtable order. The ids are also the keys
// of the contract texts in member_contracts.cpp, so an id changed here must be changed there as
// well.
constexpr MemberDesc kAudioFile3[] = {
    V3_METHOD(IAudioFile3, OpenFile, 0x1, kFileName),
    V3_METHOD(IAudioFile3, CreateFile, 0x2, kCreateFile),
    V3_METHOD0(IAudioFile3, CloseFile, 0x3),
    V3_METHOD(IAudioFile3, WriteFile, 0x4, kWriteFile),
    V3_METHOD(IAudioFile3, ReadFile, 0x5, kReadFile),
    V3_METHOD(IAudioFile3, ReadFileSample, 0x9, kReadFileSample),
    V3_METHOD(IAudioFile3, ReadFileMs, 0xA, kReadFileMs),
    V3_METHOD(IAudioFile3, SeekFile, 0x6, kSeekFile),
    V3_METHOD(IAudioFile3, SeekFileToMs, 0x7, kSeekFileToMs),
    V3_METHOD(IAudioFile3, SeekFileToSample, 0x8, kSeekFileToSample),
    V3_GET(IAudioFile3, Status, 0x13, VT_I4),
    V3_GET_OBJECT(IAudioFile3, AudioInfo, 0x14, IAudioInfo),
    V3_METHOD(IAudioFile3, SetFormatAudio, 0x15, kFormatUnknown),
    V3_METHOD(IAudioFile3, SetFormatPCM, 0x16, kFormatPCM),
    V3_METHOD(IAudioFile3, SetFormatGSM, 0x17, kRate8000),
    V3_METHOD(IAudioFile3, SetFormatMSADPCM, 0x18, kRate44100Stereo),
    V3_METHOD(IAudioFile3, SetFormatIMAADPCM, 0x19, kFormatIMAADPCM),
    V3_METHOD(IAudioFile3, SetFormatALAW, 0x1A, kRate8000Mono),
    V3_METHOD(IAudioFile3, SetFormatULAW, 0x1B, kRate8000Mono),
    V3_METHOD0(IAudioFile3, SetFormatDSP, 0x1C),
    V3_METHOD(IAudioFile3, SetFormatOggVorbis, 0x1D, kFormatOggVorbis),
    V3_METHOD(IAudioFile3, SetFormatG721, 0x1E, kRate8000),
    V3_METHOD(IAudioFile3, SetFormatG723, 0x1F, kFormatG723),
    V3_METHOD(IAudioFile3, SetFormatG726, 0x20, kFormatG726),
    V3_METHOD(IAudioFile3, SetFormatG729, 0x21, kRate8000),
    V3_METHOD(IAudioFile3, SetFormatVOX, 0x22, kRate8000),
    V3_METHOD(IAudioFile3, SetFormatMP2, 0x23, kFormatMPEG),
    V3_METHOD(IAudioFile3, SetFormatMP3, 0x24, kFormatMPEG),
    V3_METHOD(IAudioFile3, SetFormatMP3Ex, 0x25, kFormatMP3Ex),
    V3_METHOD(IAudioFile3, SetFormatMPC, 0x26, kFormatMPC),
    V3_METHOD(IAudioFile3, SetFormatCompressedRAW, 0x27, kFormatCompressed),
    V3_METHOD(IAudioFile3, SetFormatCompressedAIFC, 0x28, kFormatCompressed),
    V3_METHOD(IAudioFile3, SetFormatUncompressedRAW, 0x29, kFormatUncompressed),
    V3_METHOD(IAudioFile3, SetFormatUncompressedAIFC, 0x2A, kFormatUncompressed),
    V3_METHOD(IAudioFile3, SetFormatAC3, 0x2B, kFormatAC3),
    V3_METHOD(IAudioFile3, SetFormatAAC, 0x2C, kFormatAAC),
    V3_METHOD(IAudioFile3, SetFormatAMR, 0x2D, kFormatAMR),
    V3_METHOD(IAudioFile3, SetFormatWMA, 0x2E, kFormatWMA),
    V3_PROP(IAudioFile3, wmaFormatEnabled, 0x37, VT_BOOL),
    V3_PROP(IAudioFile3, qtFormatEnabled, 0x38, VT_BOOL),
    V3_PROP(IAudioFile3, FileShareMode, 0x41, VT_I4),
    V3_PROP(IAudioFile3, FileReadMode, 0x42, VT_I4),
    V3_PROP(IAudioFile3, VariantTypeRangeMode, 0x64, VT_I4),
    V3_METHOD(IAudioFile3, SetAddParam, 0xB4, kSetAddParam),
    V3_METHOD(IAudioFile3, GetAddParam, 0xB5, kGetAddParam),
};

// ------------------------------------------------------------------ IAudioInfo
constexpr MemberDesc kAudioInfo[] = {
    V3_GET(IAudioInfo, SampleRate, 0x1, VT_I4),
    V3_GET(IAudioInfo, Bitrate, 0x2, VT_I4),
    V3_GET(IAudioInfo, Duration, 0x3, VT_VARIANT),
    V3_GET(IAudioInfo, Samples, 0x4, VT_VARIANT),
    V3_GET(IAudioInfo, Channels, 0x5, VT_I4),
    V3_GET(IAudioInfo, SampleSize, 0x6, VT_I4),
    V3_GET(IAudioInfo, FormatTag, 0x7, VT_I4),
    V3_GET(IAudioInfo, FormatString, 0x8, VT_BSTR),
    V3_GET(IAudioInfo, BlockAlign, 0x9, VT_I4),
    V3_GET(IAudioInfo, CompressRate, 0xA, VT_R8),
    V3_GET(IAudioInfo, Size, 0xB, VT_VARIANT),
    V3_GET(IAudioInfo, Position, 0xC, VT_VARIANT),
    V3_GET(IAudioInfo, ChannelsMask, 0xD, VT_I4),
};

// ------------------------------------------------------- IAudioFileInformation3
constexpr ParamDesc kInformation[] = {{u"FileName", VT_BSTR}, Retval(u"Result", VT_BOOL)};
// Position and Length are both VT_I4 counts of sample frames, so exchanging them would still pass
// the type check. At 44100 Hz, Position 44100 with Length 22050 marks half a second starting one
// second in. Note comes last because optional parameters have to follow the required ones.
constexpr ParamDesc kInsertMarker[] = {{u"Position", VT_I4},
                                       {u"Length", VT_I4},
                                       {u"Label", VT_BSTR},
                                       Opt(u"Note", VT_BSTR, DefString(u""))};

// Ids are private to an interface: wmaFormatEnabled is 0x20 here and 0x37 in IAudioFile3, although
// AudioInfo happens to be 0x14 in both. GetAudioInformation and SetAudioInformation share
// kInformation, as each takes a file name and returns a success flag beside its status.
constexpr MemberDesc kAudioFileInformation3[] = {
    V3_METHOD(IAudioFileInformation3, GetAudioInformation, 0x1, kInformation),
    V3_METHOD(IAudioFileInformation3, SetAudioInformation, 0x2, kInformation),
    V3_GET_OBJECT(IAudioFileInformation3, AudioInfo, 0x14, IAudioInfo),
    V3_PROP(IAudioFileInformation3, mp3TagInfoVersion, 0x1E, VT_I2),
    V3_PROP(IAudioFileInformation3, mp3FastAnalysis, 0x1F, VT_BOOL),
    V3_PROP(IAudioFileInformation3, wmaFormatEnabled, 0x20, VT_BOOL),
    V3_PROP(IAudioFileInformation3, Album, 0x29, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Artist, 0x2A, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Comments, 0x2B, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Copyright, 0x2C, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Title, 0x2E, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Year, 0x2F, VT_I4),
    V3_PROP(IAudioFileInformation3, URL, 0x30, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Track, 0x31, VT_I4),
    V3_PROP(IAudioFileInformation3, EncodedBy, 0x32, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Composer, 0x33, VT_BSTR),
    V3_PROP(IAudioFileInformation3, Genre, 0x34, VT_BSTR),
    V3_PROP(IAudioFileInformation3, OriginalArtist, 0x35, VT_BSTR),
    V3_METHOD(IAudioFileInformation3, InsertMarker, 0x46, kInsertMarker),
    V3_METHOD0(IAudioFileInformation3, DeleteMarker, 0x47),
    V3_GET(IAudioFileInformation3, MarkerCount, 0x48, VT_I4),
    V3_PROP(IAudioFileInformation3, MarkerNum, 0x49, VT_I4),
    V3_PROP(IAudioFileInformation3, MarkerPosition, 0x4A, VT_I4),
    V3_PROP(IAudioFileInformation3, MarkerLength, 0x4B, VT_I4),
    V3_PROP(IAudioFileInformation3, MarkerLabel, 0x4C, VT_BSTR),
    V3_PROP(IAudioFileInformation3, MarkerNote, 0x4D, VT_BSTR),
    V3_PROP(IAudioFileInformation3, VariantTypeRangeMode, 0x64, VT_I4),
    V3_METHOD(IAudioFileInformation3, SetAddParam, 0xB4, kSetAddParam),
    V3_METHOD(IAudioFileInformation3, GetAddParam, 0xB5, kGetAddParam),
};

// ------------------------------------------------------------------ IAudioFormat
constexpr ParamDesc kResult[] = {Retval(u"Result", VT_BOOL)};

// SetFromFile borrows kInformation from the information object because its shape is the same, a
// FileName in and a Boolean Result out. Renaming a parameter there therefore renames it in three
// members across two interfaces.
constexpr MemberDesc kAudioFormat[] = {
    V3_PROP(IAudioFormat, FormatTag, 0x1, VT_I4),
    V3_PROP(IAudioFormat, Channels, 0x2, VT_I4),
    V3_PROP(IAudioFormat, SampleRate, 0x3, VT_I4),
    V3_PROP(IAudioFormat, BlockAlign, 0x4, VT_I4),
    V3_PROP(IAudioFormat, AvgBytesPerSec, 0x5, VT_I4),
    V3_PROP(IAudioFormat, SampleSize, 0x6, VT_I4),
    V3_PROP(IAudioFormat, ExtraDataSize, 0x7, VT_I4),
    V3_PROP(IAudioFormat, ExtraData, 0x8, kBytes),
    V3_METHOD(IAudioFormat, SetFromQuickTimeMenu, 0x9, kResult),
    V3_METHOD(IAudioFormat, SetFromACMMenu, 0xA, kResult),
    V3_METHOD(IAudioFormat, SetFromFile, 0xB, kInformation),
};

// The format object that GetAudioFormat of the encoder settings hands out.
constexpr ParamDesc kGetAudioFormat[] = {Out(u"Format", VT_DISPATCH, IID_IAudioFormat)};

// --------------------------------------------------------------- IAudioFormatMP3
constexpr MemberDesc kAudioFormatMP3[] = {
    V3_PROP(IAudioFormatMP3, Preset, 0x5, VT_I4),
    V3_PROP(IAudioFormatMP3, AltPreset, 0x6, VT_I4),
    V3_PROP(IAudioFormatMP3, VbrBitrate, 0xA, VT_I4),
    V3_PROP(IAudioFormatMP3, VbrQuality, 0xB, VT_I4),
    V3_PROP(IAudioFormatMP3, VbrCodingMethod, 0xC, VT_I4),
    V3_PROP(IAudioFormatMP3, AbrBitrate, 0xD, VT_I4),
    V3_PROP(IAudioFormatMP3, TypeStereo, 0xE, VT_I4),
    V3_PROP(IAudioFormatMP3, EncoderQuality, 0xF, VT_I4),
    // The help text of this property has always spelt it "WritingVbrHeader".
    Member<&IAudioFormatMP3::get_WritingVBRHeader, detail::kGetParam<VT_BOOL>>(
        u"WritingVBRHeader", 0x10, DISPATCH_PROPERTYGET, u"WritingVbrHeader"),
    Member<&IAudioFormatMP3::put_WritingVBRHeader, detail::kPutParam<VT_BOOL>>(
        u"WritingVBRHeader", 0x10, DISPATCH_PROPERTYPUT, u"WritingVbrHeader"),
    V3_PROP(IAudioFormatMP3, BitReservoir, 0x11, VT_BOOL),
    V3_PROP(IAudioFormatMP3, BlockTypeControl, 0x12, VT_BOOL),
    V3_PROP(IAudioFormatMP3, ShortBlocks, 0x13, VT_BOOL),
    V3_PROP(IAudioFormatMP3, Emphasis, 0x14, VT_I4),
    V3_PROP(IAudioFormatMP3, StrictISOCompliance, 0x15, VT_BOOL),
    V3_PROP(IAudioFormatMP3, StrictlyEnforceMinBitrate, 0x16, VT_BOOL),
    V3_PROP(IAudioFormatMP3, ATHControlMode, 0x17, VT_I4),
    V3_PROP(IAudioFormatMP3, LowPassFrequency, 0x18, VT_I4),
    V3_PROP(IAudioFormatMP3, HighPassFrequency, 0x19, VT_I4),
    V3_PROP(IAudioFormatMP3, LowPassWidth, 0x1A, VT_I4),
    V3_PROP(IAudioFormatMP3, HighPassWidth, 0x1B, VT_I4),
    V3_PROP(IAudioFormatMP3, ErrorProtection, 0x1D, VT_BOOL),
    V3_PROP(IAudioFormatMP3, SampleRate, 0x1E, VT_I4),
    V3_PROP(IAudioFormatMP3, Channels, 0x1F, VT_I4),
    V3_PROP(IAudioFormatMP3, Bitrate, 0x20, VT_I4),
    V3_METHOD(IAudioFormatMP3, GetAudioFormat, 0x28, kGetAudioFormat),
};

// --------------------------------------------------------------- IAudioFormatAAC
constexpr MemberDesc kAudioFormatAAC[] = {
    V3_PROP(IAudioFormatAAC, ChannelsMask, 0x1, VT_I4),
    V3_PROP(IAudioFormatAAC, SampleRate, 0x2, VT_I4),
    V3_PROP(IAudioFormatAAC, Channels, 0x3, VT_I4),
    V3_PROP(IAudioFormatAAC, Bitrate, 0x4, VT_I4),
    V3_PROP(IAudioFormatAAC, Quality, 0x5, VT_I4),
    V3_PROP(IAudioFormatAAC, BandWidth, 0x6, VT_I4),
    V3_PROP(IAudioFormatAAC, TNS, 0x7, VT_BOOL),
    V3_PROP(IAudioFormatAAC, LFE, 0x8, VT_BOOL),
    V3_PROP(IAudioFormatAAC, Type, 0x9, VT_I4),
    V3_METHOD(IAudioFormatAAC, GetAudioFormat, 0xF, kGetAudioFormat),
};

// -------------------------------------------------------------- IAudioFormatFLAC
constexpr MemberDesc kAudioFormatFLAC[] = {
    V3_PROP(IAudioFormatFLAC, SampleRate, 0x1, VT_I4),
    V3_PROP(IAudioFormatFLAC, Channels, 0x2, VT_I4),
    V3_PROP(IAudioFormatFLAC, SampleSize, 0x3, VT_I4),
    V3_PROP(IAudioFormatFLAC, CompressionLevel, 0x4, VT_I4),
    V3_PROP(IAudioFormatFLAC, SeekTable, 0x5, VT_BOOL),
    V3_METHOD(IAudioFormatFLAC, GetAudioFormat, 0xF, kGetAudioFormat),
};

// -------------------------------------------------------------- IAudioFormatOpus
constexpr MemberDesc kAudioFormatOpus[] = {
    V3_PROP(IAudioFormatOpus, SampleRate, 0x1, VT_I4),
    V3_PROP(IAudioFormatOpus, Channels, 0x2, VT_I4),
    V3_PROP(IAudioFormatOpus, Bitrate, 0x3, VT_I4),
    V3_PROP(IAudioFormatOpus, VBR, 0x4, VT_I4),
    V3_PROP(IAudioFormatOpus, Application, 0x5, VT_I4),
    V3_PROP(IAudioFormatOpus, Complexity, 0x6, VT_I4),
    V3_PROP(IAudioFormatOpus, FrameSize, 0x7, VT_I4),
    V3_METHOD(IAudioFormatOpus, GetAudioFormat, 0xF, kGetAudioFormat),
};

// --------------------------------------------------------------- IAudioFormatWMA
constexpr MemberDesc kAudioFormatWMA[] = {
    V3_PROP(IAudioFormatWMA, ProfilesFile, 0x1, VT_BSTR),
    V3_GET(IAudioFormatWMA, ProfileCount, 0x2, VT_I4),
    V3_GET(IAudioFormatWMA, ProfileName, 0x3, VT_BSTR),
    V3_PROP(IAudioFormatWMA, ProfileNum, 0x4, VT_I4),
    V3_GET(IAudioFormatWMA, ProfileData, 0x5, VT_BSTR),
    V3_METHOD(IAudioFormatWMA, GetAudioFormat, 0xA, kGetAudioFormat),
};

// Builds one descriptor from a member table. N is deduced from the array, so the stored count
// follows the table when entries are added or removed. The result keeps only pointers to the IID,
// the name and the members, so all three must outlive it; the namespace-scope tables and string
// literals used below do.
template <std::size_t N>
constexpr InterfaceDesc Describe(const IID& iid, const OLECHAR* name,
                                 const MemberDesc (&members)[N]) {
  return {&iid, name, members, static_cast<unsigned>(N)};
}

// Each row joins an IID to its name and table. Nothing checks that the three belong together, so a
// row must be copied with care. A new interface needs a row here, a pointer in kDescriptionList,
// and an entry in the contract list of member_contracts.cpp if it is to have help strings.
constexpr InterfaceDesc kDescriptions[] = {
    Describe(IID_IAudioFile3, u"IAudioFile3", kAudioFile3),
    Describe(IID_IAudioInfo, u"IAudioInfo", kAudioInfo),
    Describe(IID_IAudioFormatMP3, u"IAudioFormatMP3", kAudioFormatMP3),
    Describe(IID_IAudioFormat, u"IAudioFormat", kAudioFormat),
    Describe(IID_IAudioFormatAAC, u"IAudioFormatAAC", kAudioFormatAAC),
    Describe(IID_IAudioFormatWMA, u"IAudioFormatWMA", kAudioFormatWMA),
    Describe(IID_IAudioFileInformation3, u"IAudioFileInformation3", kAudioFileInformation3),
    Describe(IID_IAudioFormatFLAC, u"IAudioFormatFLAC", kAudioFormatFLAC),
    Describe(IID_IAudioFormatOpus, u"IAudioFormatOpus", kAudioFormatOpus),
};

// Repeats the descriptions as an array of pointers, the form AllInterfaceDescs returns. The
// pointers lead to the same objects that FindInterfaceDesc returns, so an address from one can be
// compared with an address from the other.
constexpr const InterfaceDesc* kDescriptionList[] = {
    &kDescriptions[0], &kDescriptions[1], &kDescriptions[2], &kDescriptions[3],
    &kDescriptions[4], &kDescriptions[5], &kDescriptions[6], &kDescriptions[7],
    &kDescriptions[8],
};
// Stops the build when a description is added without its pointer: ten descriptions against nine
// pointers would not compile. It compares lengths only, so it does not notice an index that is
// listed twice.
static_assert(std::size(kDescriptionList) == std::size(kDescriptions));

}  // namespace

// Returns the static pointer array, which the caller must not free. The array has no null
// terminator, so a caller that walks it needs the count; passing null for count is allowed when
// the length is not wanted.
const InterfaceDesc* const* AllInterfaceDescs(unsigned* count) {
  if (count) *count = static_cast<unsigned>(std::size(kDescriptionList));
  return kDescriptionList;
}

// Scans the descriptions in order and compares IIDs by value, so any copy of the same IID finds
// its entry. The result points into static storage and stays valid for the life of the program. An
// IID outside the list gives null, which callers have to check for.
const InterfaceDesc* FindInterfaceDesc(REFIID iid) {
  for (const InterfaceDesc& d : kDescriptions)
    if (*d.iid == iid) return &d;
  return nullptr;
}

// Forms the short help text from the member's kind and name. Every kind other than DISPATCH_METHOD
// counts as a property, so a getter and its setter yield the same text. For SeekFile the result is
// "method SeekFile".
std::u16string MemberHelp(const MemberDesc& m) {
  std::u16string help = m.kind == DISPATCH_METHOD ? u"method " : u"property ";
  // help_name replaces the name only in this text, not in name lookup. WritingVBRHeader sets it,
  // so its help reads "property WritingVbrHeader" while clients still call the member by its own
  // spelling.
  help += m.help_name ? m.help_name : m.name;
  return help;
}

// Appends a fixed suffix to the interface name, giving for example "IAudioInfo Interface". The
// longer description comes from InterfaceContract.
std::u16string InterfaceHelp(const InterfaceDesc& d) {
  return std::u16string(d.name) + u" Interface";
}

}  // namespace velmora3::platform
