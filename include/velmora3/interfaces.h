// The interfaces of the host API. Each is an abstract class whose virtual
// functions stand in exactly the vtable order of the interface: IUnknown's three
// slots, IDispatch's four for the dual interfaces, then the members. There is no
// virtual destructor: objects go away through Release.
//
// Member mapping: a property is get_Name(T*) followed by put_Name(T) where it has
// both; a method takes its parameters in order, then the out pointer of its result.
//
// Ownership, for every member below unless its comment says otherwise: strings
// and arrays passed in are borrowed (the object copies what it keeps); a BSTR
// returned is new and the caller frees it with SysFreeString; a byte array
// returned is new and the caller frees it with SafeArrayDestroy (an out pointer
// that already holds an array is overwritten, not freed); an interface returned
// carries a reference the caller releases; a VARIANT returned is the caller's to
// VariantClear. Null out pointers give E_POINTER.
//
// Statuses: S_OK, or a failure whose message the object leaves as the thread's
// error information (GetErrorInfo); the library's own codes are named in
// <velmora3/status.h>. Units: rates in Hz, bit rates in kbps, sizes and
// positions in bytes of stored data unless a member says sample frames or ms.
// docs/api.md is the whole reference; ITypeInfo::GetDocumentation2 gives each
// member's contract at run time.
#pragma once

#include <velmora3/types.h>

struct ITypeInfo;

struct IUnknown {
  // S_OK with a new reference in *object, or E_NOINTERFACE with *object null.
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  // Both return the new count, for debugging only; the last Release frees.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  // A new instance asked for `riid` in *object (a reference the caller
  // releases). With an `outer` object to aggregate into, riid must be
  // IID_IUnknown: CLASS_E_NOAGGREGATION otherwise.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  // Keeps the serving module loaded while locked (counted).
  virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IDispatch : IUnknown {
  // 1: every dual interface has its type information.
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  // Index 0 only; *info is a new reference. lcid is not used.
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // Dispatch ids of names[0] (a member, matched without regard to case) and of
  // names[1..] (its parameters, by position); unknown ones get DISPID_UNKNOWN
  // and the call DISP_E_UNKNOWNNAME. riid and lcid are not used.
  virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  // Calls member `id` with params->rgvarg holding the arguments last first
  // (named ones by rgdispidNamed; a put passes DISPID_PROPERTYPUT); omitted
  // optional ones take their defaults. A failing member gives DISP_E_EXCEPTION
  // with its status and message in *excep (the caller frees its strings) when
  // excep is given; a bad argument gives DISP_E_TYPEMISMATCH or
  // DISP_E_PARAMNOTFOUND with its rgvarg index in *arg_err.
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, UINT* arg_err) = 0;
};

// Type information of one dual interface, as this runtime describes it: the
// interface's identity, its members' names, dispatch ids and help strings.
struct ITypeInfo : IUnknown {
  // The interface identity.
  virtual HRESULT GetGuid(GUID* guid) = 0;
  // Number of members (each property accessor counts once per kind).
  virtual HRESULT GetFuncCount(UINT* count) = 0;
  // Name, dispatch id and invoke kind (DISPATCH_METHOD, ...) of member `index`.
  virtual HRESULT GetFuncInfo(UINT index, BSTR* name, DISPID* id, WORD* kind) = 0;
  // As IDispatch::GetIDsOfNames.
  virtual HRESULT GetIDsOfNames(OLECHAR** names, UINT count, DISPID* ids) = 0;
  // Name and short help string of a member (id: "method Name", "property Name")
  // or of the interface itself (DISPID_UNKNOWN: "IName Interface"). Any out
  // pointer may be null; *help_context is 0 and *help_file null.
  // TYPE_E_ELEMENTNOTFOUND for an id the interface lacks.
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

// The error information a failed call leaves on its thread (GetErrorInfo takes
// it): the interface that failed, the source (a ProgID) and the message.
struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  // The library's message, as "File format error.".
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT GetHelpContext(DWORD* help_context) = 0;
};

// Builds error information (CreateErrorInfo) before SetErrorInfo hands it to
// the thread; each setter copies its string.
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

// The host's site object, kept (with a reference) and handed back; the
// library's objects make no other use of it.
struct IObjectWithSite : IUnknown {
  // Replaces the kept site (null drops it).
  virtual HRESULT SetSite(IUnknown* site) = 0;
  // The kept site asked for `riid` (a new reference); E_FAIL when there is none.
  virtual HRESULT GetSite(REFIID riid, void** site) = 0;
};

struct IAudioFormat;
struct IAudioFormatMP3;
struct IAudioFormatAAC;
struct IAudioFormatWMA;
struct IAudioFormatFLAC;
struct IAudioFormatOpus;

// Read-only description of one audio stream; a live view on its owner's figures.
struct IAudioInfo : IDispatch {
  // Sample frames per second.
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  // Average bit rate in kbps.
  virtual HRESULT get_Bitrate(LONG* value) = 0;
  // Length in milliseconds (VT_I4 or VT_I8 by VariantTypeRangeMode).
  virtual HRESULT get_Duration(VARIANT* value) = 0;
  // Length in sample frames (VT_I4 or VT_I8).
  virtual HRESULT get_Samples(VARIANT* value) = 0;
  // Number of channels.
  virtual HRESULT get_Channels(LONG* value) = 0;
  // Bits per sample (0 for compressed kinds without one).
  virtual HRESULT get_SampleSize(LONG* value) = 0;
  // The WAVEFORMATEX format tag (1 PCM, 0x55 MP3, ...).
  virtual HRESULT get_FormatTag(LONG* value) = 0;
  // Readable text of the format, as "PCM 44100 Hz, 16 Bit, Stereo".
  virtual HRESULT get_FormatString(BSTR* value) = 0;
  // Bytes per block (PCM: per sample frame).
  virtual HRESULT get_BlockAlign(LONG* value) = 0;
  // Ratio of the PCM size to the stored size.
  virtual HRESULT get_CompressRate(double* value) = 0;
  // Bytes of stored audio data (VT_I4 or VT_I8).
  virtual HRESULT get_Size(VARIANT* value) = 0;
  // Current read position in bytes of stored data (VT_I4 or VT_I8).
  virtual HRESULT get_Position(VARIANT* value) = 0;
  // Speaker positions of the channels (WAVE_FORMAT_EXTENSIBLE bits); 0 when unknown.
  virtual HRESULT get_ChannelsMask(LONG* value) = 0;
};

// The file object: opens, measures, reads and seeks one audio file, or creates
// and writes one. Every read returns, and every write takes, an audio array: an
// 18-byte WAVEFORMATEX, its extra bytes, then the audio data.
struct IAudioFile3 : IDispatch {
  // Opens FileName (UTF-16; opened as UTF-8) for reading and measures it into AudioInfo; closes
  // what was open first. Fails with V3_E_FILE_ACCESS or V3_E_FILE_FORMAT (and the container's own
  // statuses) and leaves Status 0.
  virtual HRESULT OpenFile(BSTR FileName) = 0;
  // Creates FileName for writing, the container chosen by the extension; ReConvertFormat 0 stores
  // the arrays' own format, 1000 (V3_CREATE_CONVERT) converts to the format chosen by SetFormat...,
  // 2000 also forces RIFF WAVE. Status becomes 3.
  virtual HRESULT CreateFile(BSTR FileName, LONG ReConvertFormat) = 0;
  // Finishes a created file (flushes the engine, completes headers) or closes a read one; Status
  // becomes 0 either way. S_OK, or the status of the first step of finishing that failed (a full
  // disk: "File access error."): the file is then incomplete.
  virtual HRESULT CloseFile() = 0;
  // Writes one audio array (header, extra, data; the caller keeps ownership). Without conversion
  // the first array's header becomes the file's format.
  virtual HRESULT WriteFile(SAFEARRAY** Array) = 0;
  // Returns in *Array a new audio array with at most Size bytes of the stored data (the caller
  // frees it with SafeArrayDestroy); an empty array when nothing is open.
  virtual HRESULT ReadFile(LONG Size, SAFEARRAY** Array) = 0;
  // Returns in *Array a new audio array with at most Sample frames of PCM, decoded and converted by
  // the engine; the header alone when the source is exhausted. The caller frees it.
  virtual HRESULT ReadFileSample(LONG Sample, SAFEARRAY** Array) = 0;
  // ReadFileSample for Time milliseconds (Time x SampleRate / 1000, rounded).
  virtual HRESULT ReadFileMs(LONG Time, SAFEARRAY** Array) = 0;
  // Moves to Position bytes of stored data from Origin (1 current, 2 end, 3 start of data);
  // *CurrentPosition receives the position reached (VT_I4 or VT_I8). Always S_OK.
  virtual HRESULT SeekFile(VARIANT Position, LONG Origin, VARIANT* CurrentPosition) = 0;
  // Moves to Time milliseconds from Origin; *CurrentTime receives the time reached in ms. Always
  // S_OK.
  virtual HRESULT SeekFileToMs(VARIANT Time, LONG Origin, VARIANT* CurrentTime) = 0;
  // Moves to sample frame Sample from Origin; *CurrentSample receives the frame reached. Always
  // S_OK.
  virtual HRESULT SeekFileToSample(VARIANT Sample, LONG Origin, VARIANT* CurrentSample) = 0;
  // 0 nothing open, 1 open for reading, 2 open for reading and writing, 3 created for writing
  // (V3_STATUS_...).
  virtual HRESULT get_Status(LONG* Status) = 0;
  // The stream description of the open or created file: a new reference the caller releases; it
  // stays live as the object changes.
  virtual HRESULT get_AudioInfo(IAudioInfo** AudioInfo) = 0;
  // Selects the output format from a format object (IAudioFormat, IAudioFormatMP3,
  // IAudioFormatAAC, IAudioFormatFLAC or IAudioFormatOpus); other objects are accepted and ignored.
  virtual HRESULT SetFormatAudio(IUnknown* Format) = 0;
  // Selects PCM output: rate in Hz, channels, bits per sample (8, 16, 24, 32), channel mask (0: the
  // default for the count).
  virtual HRESULT SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                               LONG ChannelsMask) = 0;
  // Selects GSM 6.10 output (mono) at SampleRate Hz.
  virtual HRESULT SetFormatGSM(LONG SampleRate) = 0;
  // Selects Microsoft ADPCM output.
  virtual HRESULT SetFormatMSADPCM(LONG SampleRate, LONG Channels) = 0;
  // Selects IMA ADPCM output; Platform 1 QuickTime blocks (V3_IMA_QUICKTIME), 2 Microsoft blocks
  // (V3_IMA_MICROSOFT).
  virtual HRESULT SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) = 0;
  // Selects A-law output.
  virtual HRESULT SetFormatALAW(LONG SampleRate, LONG Channels) = 0;
  // Selects u-law output.
  virtual HRESULT SetFormatULAW(LONG SampleRate, LONG Channels) = 0;
  // Selects the DSP kind; nothing encodes it here, so a converting CreateFile then fails with
  // V3_E_ENGINE_NO_ENCODER.
  virtual HRESULT SetFormatDSP() = 0;
  // Selects Ogg Vorbis output: bit rates in kbps (0: unset), Quality 0..10 or -1 for bit-rate mode.
  virtual HRESULT SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate,
                                     LONG MinBitrate, LONG MaxBitrate, LONG Quality) = 0;
  // Selects G.721 ADPCM output (remembered for .g721 files).
  virtual HRESULT SetFormatG721(LONG SampleRate) = 0;
  // Selects G.723 ADPCM output; SampleSize 3 or 5 bits per sample.
  virtual HRESULT SetFormatG723(LONG SampleRate, LONG SampleSize) = 0;
  // Selects G.726 ADPCM output; SampleSize 2 to 5 bits per sample.
  virtual HRESULT SetFormatG726(LONG SampleRate, LONG SampleSize) = 0;
  // Selects G.729 output (remembered for .g729 files).
  virtual HRESULT SetFormatG729(LONG SampleRate) = 0;
  // Selects Dialogic ADPCM output (remembered for .vox files).
  virtual HRESULT SetFormatVOX(LONG SampleRate) = 0;
  // Selects MPEG layer 2 output: rate in Hz, Bitrate in kbps, channels.
  virtual HRESULT SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) = 0;
  // Selects MPEG layer 3 output: rate in Hz, Bitrate in kbps, channels.
  virtual HRESULT SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) = 0;
  // Selects MPEG layer 3 output with the settings of an AudioFormatMP3 object (borrowed for the
  // call).
  virtual HRESULT SetFormatMP3Ex(IAudioFormatMP3* Format) = 0;
  // Selects Musepack output with Quality; nothing encodes it here (V3_E_ENGINE_NO_ENCODER at
  // CreateFile).
  virtual HRESULT SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) = 0;
  // Selects a headerless compressed format by TypeCompress: 1 A-law, 2 u-law, 3 GSM, 4 MS ADPCM, 5
  // IMA (Microsoft), 6 IMA (QuickTime).
  virtual HRESULT SetFormatCompressedRAW(LONG TypeCompress, LONG SampleRate, LONG Channels) = 0;
  // Selects an AIFC compression by TypeCompress: 0 A-law, 1 u-law, 2 GSM, 3 IMA.
  virtual HRESULT SetFormatCompressedAIFC(LONG TypeCompress, LONG SampleRate, LONG Channels) = 0;
  // Selects headerless PCM; BitsOrder is accepted and not used.
  virtual HRESULT SetFormatUncompressedRAW(LONG SampleRate, LONG Channels, LONG SampleSize,
                                           LONG ChannelsMask, LONG BitsOrder) = 0;
  // Selects uncompressed AIFC PCM; BitsOrder is accepted and not used.
  virtual HRESULT SetFormatUncompressedAIFC(LONG SampleRate, LONG Channels, LONG SampleSize,
                                            LONG ChannelsMask, LONG BitsOrder) = 0;
  // Selects AC-3 output: Bitrate in kbps.
  virtual HRESULT SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                               LONG ChannelsMask) = 0;
  // Selects AAC (ADTS) output with the settings of an AudioFormatAAC object.
  virtual HRESULT SetFormatAAC(IAudioFormatAAC* Format) = 0;
  // Selects AMR output: narrow band at 12000 Hz and below, wide band above; Mode is the codec mode
  // (0..7 narrow, 0..8 wide).
  virtual HRESULT SetFormatAMR(LONG SampleRate, LONG Mode) = 0;
  // Selects a Windows Media profile; does nothing while wmaFormatEnabled is false.
  virtual HRESULT SetFormatWMA(IAudioFormatWMA* Format) = 0;
  // Whether the Windows Media component is loaded; setting true loads it when installed (otherwise
  // it stays false).
  virtual HRESULT get_wmaFormatEnabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_wmaFormatEnabled(VARIANT_BOOL value) = 0;
  // The engine's QuickTime format switch.
  virtual HRESULT get_qtFormatEnabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_qtFormatEnabled(VARIANT_BOOL value) = 0;
  // What other openers may do while a file is open: 0 compatible, 0x10 exclusive, 0x20 deny write,
  // 0x30 deny read, 0x40 deny none.
  virtual HRESULT get_FileShareMode(LONG* value) = 0;
  virtual HRESULT put_FileShareMode(LONG value) = 0;
  // How OpenFile opens: 1 read only (default), 2 read and write.
  virtual HRESULT get_FileReadMode(LONG* value) = 0;
  virtual HRESULT put_FileReadMode(LONG value) = 0;
  // Type of the 64-bit figures in variants: 1 VT_I4, 2 VT_I8 (default); other values are limited to
  // 1..2.
  virtual HRESULT get_VariantTypeRangeMode(LONG* value) = 0;
  virtual HRESULT put_VariantTypeRangeMode(LONG value) = 0;
  // Sets an additional parameter by exact name ("AudioArrayEnabled", "AudioArraySampleRate",
  // "MpegAnalyzingExact", "HighQualityResampling", ...); unknown names do nothing. Always S_OK.
  virtual HRESULT SetAddParam(BSTR ParamName, VARIANT ParamValue) = 0;
  // Reads an additional parameter: "ChannelsMask" (VT_I4) or "GetAudioFormat"; other names leave
  // the result untouched.
  virtual HRESULT GetAddParam(BSTR ParamName, VARIANT* ParamValue) = 0;
};

// The information object: measures a file and exchanges its tags and markers.
// Result of Get/SetAudioInformation is 1 for true.
struct IAudioFileInformation3 : IDispatch {
  // Measures FileName and reads its tags and markers into the properties; *Result 1 on success,
  // 0 when the file cannot be measured (the status then fails only where it could not be read).
  virtual HRESULT GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) = 0;
  // Writes the tag properties and markers into FileName, keeping what it does not model; *Result
  // 1 on success, 0 (with S_OK) for a kind whose tags are not written or a write that failed.
  virtual HRESULT SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) = 0;
  // The stream description of the last measured file (a new reference the caller releases).
  virtual HRESULT get_AudioInfo(IAudioInfo** AudioInfo) = 0;
  // ID3 version read and written for MPEG, Musepack and AAC files: 1 or 2 (other values are limited
  // to 1..2).
  virtual HRESULT get_mp3TagInfoVersion(SHORT* value) = 0;
  virtual HRESULT put_mp3TagInfoVersion(SHORT value) = 0;
  // Whether MPEG files are measured from their first frames only.
  virtual HRESULT get_mp3FastAnalysis(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_mp3FastAnalysis(VARIANT_BOOL value) = 0;
  // Whether the Windows Media component is loaded (see IAudioFile3).
  virtual HRESULT get_wmaFormatEnabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_wmaFormatEnabled(VARIANT_BOOL value) = 0;
  // The tags, as GetAudioInformation read them and SetAudioInformation writes
  // them: texts empty and Year and Track 0 when absent. A put only changes the
  // property; the file changes at the next SetAudioInformation.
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
  // Adds a marker at Position (sample frames) of Length frames with Label and Note (default ""),
  // in position order, and selects it; written by the next SetAudioInformation.
  virtual HRESULT InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note) = 0;
  // Removes the marker selected by MarkerNum.
  virtual HRESULT DeleteMarker() = 0;
  // Markers read by GetAudioInformation or inserted since.
  virtual HRESULT get_MarkerCount(LONG* value) = 0;
  // Number (from 1; 0 for no markers) of the marker that the Marker...
  // properties below read and write; a put is limited to 1..MarkerCount.
  virtual HRESULT get_MarkerNum(LONG* value) = 0;
  virtual HRESULT put_MarkerNum(LONG value) = 0;
  // Position of the selected marker in sample frames.
  virtual HRESULT get_MarkerPosition(LONG* value) = 0;
  virtual HRESULT put_MarkerPosition(LONG value) = 0;
  // Length of the selected marker in sample frames.
  virtual HRESULT get_MarkerLength(LONG* value) = 0;
  virtual HRESULT put_MarkerLength(LONG value) = 0;
  // Label of the selected marker.
  virtual HRESULT get_MarkerLabel(BSTR* value) = 0;
  virtual HRESULT put_MarkerLabel(BSTR value) = 0;
  // Note of the selected marker.
  virtual HRESULT get_MarkerNote(BSTR* value) = 0;
  virtual HRESULT put_MarkerNote(BSTR value) = 0;
  // Type of the 64-bit figures in AudioInfo's variants: 1 VT_I4, 2 VT_I8.
  virtual HRESULT get_VariantTypeRangeMode(LONG* value) = 0;
  virtual HRESULT put_VariantTypeRangeMode(LONG value) = 0;
  // Additional parameters by exact name; unknown names do nothing, and a get
  // of one leaves *ParamValue untouched.
  virtual HRESULT SetAddParam(BSTR ParamName, VARIANT ParamValue) = 0;
  virtual HRESULT GetAddParam(BSTR ParamName, VARIANT* ParamValue) = 0;
};

// A wave format chosen by a host, handed to SetFormatAudio.
struct IAudioFormat : IDispatch {
  // The WAVEFORMATEX fields: format tag (WAVE_FORMAT_...), channels, sample
  // frames per second, bytes per block, average bytes per second, bits per
  // sample. A put outside the field's range gives E_INVALIDARG.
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
  // Bytes of extra format data (cbSize); a put (0 to 162, E_INVALIDARG beyond)
  // cuts the data or pads it with zeros.
  virtual HRESULT get_ExtraDataSize(LONG* value) = 0;
  virtual HRESULT put_ExtraDataSize(LONG value) = 0;
  // The extra format data; a put copies it and sets ExtraDataSize
  // (E_INVALIDARG above 162 bytes).
  virtual HRESULT get_ExtraData(SAFEARRAY** value) = 0;
  virtual HRESULT put_ExtraData(SAFEARRAY** value) = 0;
  // There are no codec menus on this platform: *Result false, nothing changes.
  virtual HRESULT SetFromQuickTimeMenu(VARIANT_BOOL* Result) = 0;
  virtual HRESULT SetFromACMMenu(VARIANT_BOOL* Result) = 0;
  // Takes the format chunk of a RIFF WAVE file; *Result false, and nothing
  // changes, when the file cannot be read or holds none.
  virtual HRESULT SetFromFile(BSTR FileName, VARIANT_BOOL* Result) = 0;
};

// MPEG layer-3 encoder settings, handed to SetFormatMP3Ex.
struct IAudioFormatMP3 : IDispatch {
  // LAME preset number (0: none).
  virtual HRESULT get_Preset(LONG* value) = 0;
  virtual HRESULT put_Preset(LONG value) = 0;
  // LAME alternative preset number (0: none).
  virtual HRESULT get_AltPreset(LONG* value) = 0;
  virtual HRESULT put_AltPreset(LONG value) = 0;
  // Maximum bit rate of VBR coding in kbps.
  virtual HRESULT get_VbrBitrate(LONG* value) = 0;
  virtual HRESULT put_VbrBitrate(LONG value) = 0;
  // VBR quality, 0 best to 9.
  virtual HRESULT get_VbrQuality(LONG* value) = 0;
  virtual HRESULT put_VbrQuality(LONG value) = 0;
  // VBR coding method, as the engine's LAME settings take it.
  virtual HRESULT get_VbrCodingMethod(LONG* value) = 0;
  virtual HRESULT put_VbrCodingMethod(LONG value) = 0;
  // Average bit rate for ABR coding in kbps (0: not ABR).
  virtual HRESULT get_AbrBitrate(LONG* value) = 0;
  virtual HRESULT put_AbrBitrate(LONG value) = 0;
  // Channel mode, as the engine's LAME settings take it.
  virtual HRESULT get_TypeStereo(LONG* value) = 0;
  virtual HRESULT put_TypeStereo(LONG value) = 0;
  // Encoder algorithm quality, 0 best to 9 fastest.
  virtual HRESULT get_EncoderQuality(LONG* value) = 0;
  virtual HRESULT put_EncoderQuality(LONG value) = 0;
  // Whether the VBR information header is written into the finished file.
  virtual HRESULT get_WritingVBRHeader(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_WritingVBRHeader(VARIANT_BOOL value) = 0;
  // Whether the bit reservoir is used.
  virtual HRESULT get_BitReservoir(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_BitReservoir(VARIANT_BOOL value) = 0;
  // Whether block types are chosen per channel.
  virtual HRESULT get_BlockTypeControl(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_BlockTypeControl(VARIANT_BOOL value) = 0;
  // Whether short blocks are allowed.
  virtual HRESULT get_ShortBlocks(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_ShortBlocks(VARIANT_BOOL value) = 0;
  // Emphasis flag of the frames.
  virtual HRESULT get_Emphasis(LONG* value) = 0;
  virtual HRESULT put_Emphasis(LONG value) = 0;
  // Whether the stream is kept strictly ISO compliant.
  virtual HRESULT get_StrictISOCompliance(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_StrictISOCompliance(VARIANT_BOOL value) = 0;
  // Whether VBR never goes below the minimum bit rate.
  virtual HRESULT get_StrictlyEnforceMinBitrate(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_StrictlyEnforceMinBitrate(VARIANT_BOOL value) = 0;
  // Absolute threshold of hearing mode.
  virtual HRESULT get_ATHControlMode(LONG* value) = 0;
  virtual HRESULT put_ATHControlMode(LONG value) = 0;
  // Low-pass filter frequency in Hz (0: the encoder's choice).
  virtual HRESULT get_LowPassFrequency(LONG* value) = 0;
  virtual HRESULT put_LowPassFrequency(LONG value) = 0;
  // High-pass filter frequency in Hz (0: none).
  virtual HRESULT get_HighPassFrequency(LONG* value) = 0;
  virtual HRESULT put_HighPassFrequency(LONG value) = 0;
  // Low-pass transition width in Hz.
  virtual HRESULT get_LowPassWidth(LONG* value) = 0;
  virtual HRESULT put_LowPassWidth(LONG value) = 0;
  // High-pass transition width in Hz.
  virtual HRESULT get_HighPassWidth(LONG* value) = 0;
  virtual HRESULT put_HighPassWidth(LONG value) = 0;
  // Whether frames carry a CRC.
  virtual HRESULT get_ErrorProtection(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_ErrorProtection(VARIANT_BOOL value) = 0;
  // Output sample rate in Hz.
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT put_SampleRate(LONG value) = 0;
  // Output channels.
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT put_Channels(LONG value) = 0;
  // Bit rate in kbps (constant bit rate; minimum for VBR).
  virtual HRESULT get_Bitrate(LONG* value) = 0;
  virtual HRESULT put_Bitrate(LONG value) = 0;
  // A new AudioFormat object describing the output format (the caller releases it).
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};

// AAC encoder settings, handed to SetFormatAAC.
struct IAudioFormatAAC : IDispatch {
  // Speaker positions of the output channels.
  virtual HRESULT get_ChannelsMask(LONG* value) = 0;
  virtual HRESULT put_ChannelsMask(LONG value) = 0;
  // Output sample rate in Hz.
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT put_SampleRate(LONG value) = 0;
  // Output channels.
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT put_Channels(LONG value) = 0;
  // Bit rate in kbps.
  virtual HRESULT get_Bitrate(LONG* value) = 0;
  virtual HRESULT put_Bitrate(LONG value) = 0;
  // Encoder quality (0: bit-rate mode).
  virtual HRESULT get_Quality(LONG* value) = 0;
  virtual HRESULT put_Quality(LONG value) = 0;
  // Audio bandwidth in Hz (0: the encoder's choice).
  virtual HRESULT get_BandWidth(LONG* value) = 0;
  virtual HRESULT put_BandWidth(LONG value) = 0;
  // Whether temporal noise shaping is used.
  virtual HRESULT get_TNS(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_TNS(VARIANT_BOOL value) = 0;
  // Whether the low-frequency channel is coded.
  virtual HRESULT get_LFE(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_LFE(VARIANT_BOOL value) = 0;
  // AAC object type, as the engine's encoder settings take it.
  virtual HRESULT get_Type(LONG* value) = 0;
  virtual HRESULT put_Type(LONG value) = 0;
  // A new AudioFormat object describing the output format (the caller releases it).
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};

// FLAC encoder settings, handed to SetFormatAudio.
struct IAudioFormatFLAC : IDispatch {
  // Output sample rate in Hz (1 to 655350; default 44100).
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT put_SampleRate(LONG value) = 0;
  // Output channels (1 to 8; default 2).
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT put_Channels(LONG value) = 0;
  // Bits per sample (8, 16 or 24; default 16).
  virtual HRESULT get_SampleSize(LONG* value) = 0;
  virtual HRESULT put_SampleSize(LONG value) = 0;
  // The encoder's compression level, 0 (fastest) to 8 (smallest); default 5, as flac's.
  virtual HRESULT get_CompressionLevel(LONG* value) = 0;
  virtual HRESULT put_CompressionLevel(LONG value) = 0;
  // Whether the stream carries a seek table (a point every 10 seconds; default true).
  virtual HRESULT get_SeekTable(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_SeekTable(VARIANT_BOOL value) = 0;
  // A new AudioFormat object describing the output format (the caller releases it).
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};

// Opus encoder settings, handed to SetFormatAudio.
struct IAudioFormatOpus : IDispatch {
  // Rate of the PCM handed in, in Hz (8000 to 192000; default 48000); Opus itself always runs at 48
  // kHz.
  virtual HRESULT get_SampleRate(LONG* value) = 0;
  virtual HRESULT put_SampleRate(LONG value) = 0;
  // Channels (1 to 8; default 2).
  virtual HRESULT get_Channels(LONG* value) = 0;
  virtual HRESULT put_Channels(LONG value) = 0;
  // Bit rate in kbps (6 to 512; default 96).
  virtual HRESULT get_Bitrate(LONG* value) = 0;
  virtual HRESULT put_Bitrate(LONG value) = 0;
  // 0 constant bit rate, 1 variable (default), 2 constrained variable.
  virtual HRESULT get_VBR(LONG* value) = 0;
  virtual HRESULT put_VBR(LONG value) = 0;
  // 2048 speech (VoIP), 2049 music (default), 2051 low delay.
  virtual HRESULT get_Application(LONG* value) = 0;
  virtual HRESULT put_Application(LONG value) = 0;
  // Encoder effort, 0 to 10 (default 10).
  virtual HRESULT get_Complexity(LONG* value) = 0;
  virtual HRESULT put_Complexity(LONG value) = 0;
  // Frame duration in tenths of a millisecond: 25, 50, 100, 200 (default), 400 or 600.
  virtual HRESULT get_FrameSize(LONG* value) = 0;
  virtual HRESULT put_FrameSize(LONG value) = 0;
  // A new AudioFormat object describing the output format (the caller releases it).
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};

// Windows Media profile choice, handed to SetFormatWMA.
struct IAudioFormatWMA : IDispatch {
  // Path of the profiles file to read profiles from.
  virtual HRESULT get_ProfilesFile(BSTR* value) = 0;
  virtual HRESULT put_ProfilesFile(BSTR value) = 0;
  // Number of profiles available.
  virtual HRESULT get_ProfileCount(LONG* value) = 0;
  // Name of the selected profile.
  virtual HRESULT get_ProfileName(BSTR* value) = 0;
  // Index (from 0) of the selected profile.
  virtual HRESULT get_ProfileNum(LONG* value) = 0;
  virtual HRESULT put_ProfileNum(LONG value) = 0;
  // The selected profile's data text.
  virtual HRESULT get_ProfileData(BSTR* value) = 0;
  // A new AudioFormat object describing the selected profile's format.
  virtual HRESULT GetAudioFormat(IAudioFormat** Format) = 0;
};
