// The interfaces of the host API. Each is an abstract class whose virtual
// functions stand in exactly the vtable order of the interface: IUnknown's three
// slots, IDispatch's four for the dual interfaces, then the members. There is no
// virtual destructor: objects go away through Release.
//
// Member mapping: a property is get_Name(T*) followed by put_Name(T) where it has
// both; a method takes its parameters in order, then the out pointer of its result.
#pragma once

#include <velmora3/types.h>

struct ITypeInfo;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, UINT* arg_err) = 0;
};

// Type information of one dual interface, as this runtime describes it: the
// interface's identity, its members' names, dispatch ids and help strings.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetGuid(GUID* guid) = 0;
  // Number of members (each property accessor counts once per kind).
  virtual HRESULT GetFuncCount(UINT* count) = 0;
  // Name, dispatch id and invoke kind (DISPATCH_METHOD, ...) of member `index`.
  virtual HRESULT GetFuncInfo(UINT index, BSTR* name, DISPID* id, WORD* kind) = 0;
  virtual HRESULT GetIDsOfNames(OLECHAR** names, UINT count, DISPID* ids) = 0;
  // Name and help string of a member (id) or of the interface itself (DISPID_UNKNOWN).
  virtual HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* doc, DWORD* help_context,
                                   BSTR* help_file) = 0;
  // Parameter `param` of member `index`: its name, its type (VT_I2, VT_I4, VT_R4,
  // VT_R8, VT_BOOL, VT_BSTR, VT_VARIANT, VT_ARRAY | VT_UI1, VT_UNKNOWN or
  // VT_DISPATCH), its PARAMFLAG_ bits and, when it has one, its default in
  // *default_value (VT_EMPTY otherwise; the caller clears it).
  // TYPE_E_ELEMENTNOTFOUND past the last member or parameter.
  virtual HRESULT GetParamInfo(UINT index, UINT param, BSTR* name, VARTYPE* vt, USHORT* flags,
                               VARIANT* default_value) = 0;
  // The help string proper of a member (id) or of the interface (DISPID_UNKNOWN):
  // its contract in one line, as docs/api.md gives it, where GetDocumentation's
  // doc is only "method Name" / "property Name". lcid is not used; the context is
  // 0 and the DLL null. TYPE_E_ELEMENTNOTFOUND for an id the interface lacks.
  virtual HRESULT GetDocumentation2(DISPID id, LCID lcid, BSTR* help_string,
                                    DWORD* help_string_context, BSTR* help_string_dll) = 0;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT GetHelpContext(DWORD* help_context) = 0;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR help_file) = 0;
  virtual HRESULT SetHelpContext(DWORD help_context) = 0;
};

struct ISupportErrorInfo : IUnknown {
  // S_OK when the object sets error information for calls through `riid`.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

struct IObjectWithSite : IUnknown {
  virtual HRESULT SetSite(IUnknown* site) = 0;
  virtual HRESULT GetSite(REFIID riid, void** site) = 0;
};

struct IAudioFormat;
struct IAudioFormatMP3;
struct IAudioFormatAAC;
struct IAudioFormatWMA;

// Read-only description of one audio stream; a live view on its owner's figures.
struct IAudioInfo : IDispatch {
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT get_Bitrate(LONG* value) = 0;  // kbps
  virtual HRESULT get_Duration(VARIANT* value) = 0;  // ms, VT_I4 or VT_I8
  virtual HRESULT get_Samples(VARIANT* value) = 0;  // sample frames
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT get_SampleSize(LONG* value) = 0;  // bits
  virtual HRESULT get_FormatTag(LONG* value) = 0;
  virtual HRESULT get_FormatString(BSTR* value) = 0;
  virtual HRESULT get_BlockAlign(LONG* value) = 0;
  virtual HRESULT get_CompressRate(double* value) = 0;
  virtual HRESULT get_Size(VARIANT* value) = 0;  // bytes of audio data
  virtual HRESULT get_Position(VARIANT* value) = 0;
  virtual HRESULT get_ChannelsMask(LONG* value) = 0;
};

// The file object: opens, measures, reads and seeks one audio file, or creates
// and writes one. Every read returns, and every write takes, an audio array: an
// 18-byte WAVEFORMATEX, its extra bytes, then the audio data.
struct IAudioFile3 : IDispatch {
  virtual HRESULT OpenFile(BSTR FileName) = 0;
  virtual HRESULT CreateFile(BSTR FileName, LONG ReConvertFormat) = 0;
  virtual HRESULT CloseFile() = 0;
  virtual HRESULT WriteFile(SAFEARRAY** Array) = 0;
  virtual HRESULT ReadFile(LONG Size, SAFEARRAY** Array) = 0;
  virtual HRESULT ReadFileSample(LONG Sample, SAFEARRAY** Array) = 0;
  virtual HRESULT ReadFileMs(LONG Time, SAFEARRAY** Array) = 0;
  virtual HRESULT SeekFile(VARIANT Position, LONG Origin, VARIANT* CurrentPosition) = 0;
  virtual HRESULT SeekFileToMs(VARIANT Time, LONG Origin, VARIANT* CurrentTime) = 0;
  virtual HRESULT SeekFileToSample(VARIANT Sample, LONG Origin, VARIANT* CurrentSample) = 0;
  virtual HRESULT get_Status(LONG* Status) = 0;
  virtual HRESULT get_AudioInfo(IAudioInfo** AudioInfo) = 0;
  virtual HRESULT SetFormatAudio(IUnknown* Format) = 0;
  virtual HRESULT SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                               LONG ChannelsMask) = 0;
  virtual HRESULT SetFormatGSM(LONG SampleRate) = 0;
  virtual HRESULT SetFormatMSADPCM(LONG SampleRate, LONG Channels) = 0;
  virtual HRESULT SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) = 0;
  virtual HRESULT SetFormatALAW(LONG SampleRate, LONG Channels) = 0;
  virtual HRESULT SetFormatULAW(LONG SampleRate, LONG Channels) = 0;
  virtual HRESULT SetFormatDSP() = 0;
  virtual HRESULT SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate,
                                     LONG MinBitrate, LONG MaxBitrate, LONG Quality) = 0;
  virtual HRESULT SetFormatG721(LONG SampleRate) = 0;
  virtual HRESULT SetFormatG723(LONG SampleRate, LONG SampleSize) = 0;
  virtual HRESULT SetFormatG726(LONG SampleRate, LONG SampleSize) = 0;
  virtual HRESULT SetFormatG729(LONG SampleRate) = 0;
  virtual HRESULT SetFormatVOX(LONG SampleRate) = 0;
  virtual HRESULT SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) = 0;
  virtual HRESULT SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) = 0;
  virtual HRESULT SetFormatMP3Ex(IAudioFormatMP3* Format) = 0;
  virtual HRESULT SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) = 0;
  virtual HRESULT SetFormatCompressedRAW(LONG TypeCompress, LONG SampleRate, LONG Channels) = 0;
  virtual HRESULT SetFormatCompressedAIFC(LONG TypeCompress, LONG SampleRate, LONG Channels) = 0;
  virtual HRESULT SetFormatUncompressedRAW(LONG SampleRate, LONG Channels, LONG SampleSize,
                                           LONG ChannelsMask, LONG BitsOrder) = 0;
  virtual HRESULT SetFormatUncompressedAIFC(LONG SampleRate, LONG Channels, LONG SampleSize,
                                            LONG ChannelsMask, LONG BitsOrder) = 0;
  virtual HRESULT SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                               LONG ChannelsMask) = 0;
  virtual HRESULT SetFormatAAC(IAudioFormatAAC* Format) = 0;
  virtual HRESULT SetFormatAMR(LONG SampleRate, LONG Mode) = 0;
  virtual HRESULT SetFormatWMA(IAudioFormatWMA* Format) = 0;
  virtual HRESULT get_wmaFormatEnabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_wmaFormatEnabled(VARIANT_BOOL value) = 0;
  virtual HRESULT get_qtFormatEnabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_qtFormatEnabled(VARIANT_BOOL value) = 0;
  virtual HRESULT get_FileShareMode(LONG* value) = 0;
  virtual HRESULT put_FileShareMode(LONG value) = 0;
  virtual HRESULT get_FileReadMode(LONG* value) = 0;
  virtual HRESULT put_FileReadMode(LONG value) = 0;
  virtual HRESULT get_VariantTypeRangeMode(LONG* value) = 0;
  virtual HRESULT put_VariantTypeRangeMode(LONG value) = 0;
  virtual HRESULT SetAddParam(BSTR ParamName, VARIANT ParamValue) = 0;
  virtual HRESULT GetAddParam(BSTR ParamName, VARIANT* ParamValue) = 0;
};

// The information object: measures a file and exchanges its tags and markers.
// Result of Get/SetAudioInformation is 1 for true.
struct IAudioFileInformation3 : IDispatch {
  virtual HRESULT GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) = 0;
  virtual HRESULT SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) = 0;
  virtual HRESULT get_AudioInfo(IAudioInfo** AudioInfo) = 0;
  virtual HRESULT get_mp3TagInfoVersion(SHORT* value) = 0;
  virtual HRESULT put_mp3TagInfoVersion(SHORT value) = 0;
  virtual HRESULT get_mp3FastAnalysis(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_mp3FastAnalysis(VARIANT_BOOL value) = 0;
  virtual HRESULT get_wmaFormatEnabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_wmaFormatEnabled(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Album(BSTR* value) = 0;
  virtual HRESULT put_Album(BSTR value) = 0;
  virtual HRESULT get_Artist(BSTR* value) = 0;
  virtual HRESULT put_Artist(BSTR value) = 0;
  virtual HRESULT get_Comments(BSTR* value) = 0;
  virtual HRESULT put_Comments(BSTR value) = 0;
  virtual HRESULT get_Copyright(BSTR* value) = 0;
  virtual HRESULT put_Copyright(BSTR value) = 0;
  virtual HRESULT get_Title(BSTR* value) = 0;
  virtual HRESULT put_Title(BSTR value) = 0;
  virtual HRESULT get_Year(LONG* value) = 0;
  virtual HRESULT put_Year(LONG value) = 0;
  virtual HRESULT get_URL(BSTR* value) = 0;
  virtual HRESULT put_URL(BSTR value) = 0;
  virtual HRESULT get_Track(LONG* value) = 0;
  virtual HRESULT put_Track(LONG value) = 0;
  virtual HRESULT get_EncodedBy(BSTR* value) = 0;
  virtual HRESULT put_EncodedBy(BSTR value) = 0;
  virtual HRESULT get_Composer(BSTR* value) = 0;
  virtual HRESULT put_Composer(BSTR value) = 0;
  virtual HRESULT get_Genre(BSTR* value) = 0;
  virtual HRESULT put_Genre(BSTR value) = 0;
  virtual HRESULT get_OriginalArtist(BSTR* value) = 0;
  virtual HRESULT put_OriginalArtist(BSTR value) = 0;
  virtual HRESULT InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note) = 0;
  virtual HRESULT DeleteMarker() = 0;
  virtual HRESULT get_MarkerCount(LONG* value) = 0;
  virtual HRESULT get_MarkerNum(LONG* value) = 0;
  virtual HRESULT put_MarkerNum(LONG value) = 0;
  virtual HRESULT get_MarkerPosition(LONG* value) = 0;
  virtual HRESULT put_MarkerPosition(LONG value) = 0;
  virtual HRESULT get_MarkerLength(LONG* value) = 0;
  virtual HRESULT put_MarkerLength(LONG value) = 0;
  virtual HRESULT get_MarkerLabel(BSTR* value) = 0;
  virtual HRESULT put_MarkerLabel(BSTR value) = 0;
  virtual HRESULT get_MarkerNote(BSTR* value) = 0;
  virtual HRESULT put_MarkerNote(BSTR value) = 0;
  virtual HRESULT get_VariantTypeRangeMode(LONG* value) = 0;
  virtual HRESULT put_VariantTypeRangeMode(LONG value) = 0;
  virtual HRESULT SetAddParam(BSTR ParamName, VARIANT ParamValue) = 0;
  virtual HRESULT GetAddParam(BSTR ParamName, VARIANT* ParamValue) = 0;
};

// A wave format chosen by a host, handed to SetFormatAudio.
struct IAudioFormat : IDispatch {
  virtual HRESULT get_FormatTag(LONG* value) = 0;
  virtual HRESULT put_FormatTag(LONG value) = 0;
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT put_Channels(LONG value) = 0;
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT put_SampleRate(LONG value) = 0;
  virtual HRESULT get_BlockAlign(LONG* value) = 0;
  virtual HRESULT put_BlockAlign(LONG value) = 0;
  virtual HRESULT get_AvgBytesPerSec(LONG* value) = 0;
  virtual HRESULT put_AvgBytesPerSec(LONG value) = 0;
  virtual HRESULT get_SampleSize(LONG* value) = 0;
  virtual HRESULT put_SampleSize(LONG value) = 0;
  virtual HRESULT get_ExtraDataSize(LONG* value) = 0;
  virtual HRESULT put_ExtraDataSize(LONG value) = 0;
  virtual HRESULT get_ExtraData(SAFEARRAY** value) = 0;
  virtual HRESULT put_ExtraData(SAFEARRAY** value) = 0;
  virtual HRESULT SetFromQuickTimeMenu(VARIANT_BOOL* Result) = 0;
  virtual HRESULT SetFromACMMenu(VARIANT_BOOL* Result) = 0;
  virtual HRESULT SetFromFile(BSTR FileName, VARIANT_BOOL* Result) = 0;
};

// MPEG layer-3 encoder settings, handed to SetFormatMP3Ex.
struct IAudioFormatMP3 : IDispatch {
  virtual HRESULT get_Preset(LONG* value) = 0;
  virtual HRESULT put_Preset(LONG value) = 0;
  virtual HRESULT get_AltPreset(LONG* value) = 0;
  virtual HRESULT put_AltPreset(LONG value) = 0;
  virtual HRESULT get_VbrBitrate(LONG* value) = 0;
  virtual HRESULT put_VbrBitrate(LONG value) = 0;
  virtual HRESULT get_VbrQuality(LONG* value) = 0;
  virtual HRESULT put_VbrQuality(LONG value) = 0;
  virtual HRESULT get_VbrCodingMethod(LONG* value) = 0;
  virtual HRESULT put_VbrCodingMethod(LONG value) = 0;
  virtual HRESULT get_AbrBitrate(LONG* value) = 0;
  virtual HRESULT put_AbrBitrate(LONG value) = 0;
  virtual HRESULT get_TypeStereo(LONG* value) = 0;
  virtual HRESULT put_TypeStereo(LONG value) = 0;
  virtual HRESULT get_EncoderQuality(LONG* value) = 0;
  virtual HRESULT put_EncoderQuality(LONG value) = 0;
  virtual HRESULT get_WritingVBRHeader(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_WritingVBRHeader(VARIANT_BOOL value) = 0;
  virtual HRESULT get_BitReservoir(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_BitReservoir(VARIANT_BOOL value) = 0;
  virtual HRESULT get_BlockTypeControl(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_BlockTypeControl(VARIANT_BOOL value) = 0;
  virtual HRESULT get_ShortBlocks(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_ShortBlocks(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Emphasis(LONG* value) = 0;
  virtual HRESULT put_Emphasis(LONG value) = 0;
  virtual HRESULT get_StrictISOCompliance(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_StrictISOCompliance(VARIANT_BOOL value) = 0;
  virtual HRESULT get_StrictlyEnforceMinBitrate(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_StrictlyEnforceMinBitrate(VARIANT_BOOL value) = 0;
  virtual HRESULT get_ATHControlMode(LONG* value) = 0;
  virtual HRESULT put_ATHControlMode(LONG value) = 0;
  virtual HRESULT get_LowPassFrequency(LONG* value) = 0;
  virtual HRESULT put_LowPassFrequency(LONG value) = 0;
  virtual HRESULT get_HighPassFrequency(LONG* value) = 0;
  virtual HRESULT put_HighPassFrequency(LONG value) = 0;
  virtual HRESULT get_LowPassWidth(LONG* value) = 0;
  virtual HRESULT put_LowPassWidth(LONG value) = 0;
  virtual HRESULT get_HighPassWidth(LONG* value) = 0;
  virtual HRESULT put_HighPassWidth(LONG value) = 0;
  virtual HRESULT get_ErrorProtection(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_ErrorProtection(VARIANT_BOOL value) = 0;
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT put_SampleRate(LONG value) = 0;
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT put_Channels(LONG value) = 0;
  virtual HRESULT get_Bitrate(LONG* value) = 0;
  virtual HRESULT put_Bitrate(LONG value) = 0;
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};

// AAC encoder settings, handed to SetFormatAAC.
struct IAudioFormatAAC : IDispatch {
  virtual HRESULT get_ChannelsMask(LONG* value) = 0;
  virtual HRESULT put_ChannelsMask(LONG value) = 0;
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT put_SampleRate(LONG value) = 0;
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT put_Channels(LONG value) = 0;
  virtual HRESULT get_Bitrate(LONG* value) = 0;
  virtual HRESULT put_Bitrate(LONG value) = 0;
  virtual HRESULT get_Quality(LONG* value) = 0;
  virtual HRESULT put_Quality(LONG value) = 0;
  virtual HRESULT get_BandWidth(LONG* value) = 0;
  virtual HRESULT put_BandWidth(LONG value) = 0;
  virtual HRESULT get_TNS(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_TNS(VARIANT_BOOL value) = 0;
  virtual HRESULT get_LFE(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_LFE(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Type(LONG* value) = 0;
  virtual HRESULT put_Type(LONG value) = 0;
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};

// Windows Media profile choice, handed to SetFormatWMA.
struct IAudioFormatWMA : IDispatch {
  virtual HRESULT get_ProfilesFile(BSTR* value) = 0;
  virtual HRESULT put_ProfilesFile(BSTR value) = 0;
  virtual HRESULT get_ProfileCount(LONG* value) = 0;
  virtual HRESULT get_ProfileName(BSTR* value) = 0;
  virtual HRESULT get_ProfileNum(LONG* value) = 0;
  virtual HRESULT put_ProfileNum(LONG value) = 0;
  virtual HRESULT get_ProfileData(BSTR* value) = 0;
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};
