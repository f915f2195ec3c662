/* The host API for C hosts: the types of types.h (one header for both
 * languages), and the same interfaces (as vtable structs: call
 * obj->lpVtbl->Member(obj, ...)), identities and runtime functions as the C++
 * headers, with the same layouts. Include <velmora3/velmora3.h>: it reads this
 * file when compiled as C. Needs C11 (anonymous unions in VARIANT). Every
 * member's contract is in interfaces.h and docs/api.md; here, as there, REFIID
 * and REFCLSID are passed by pointer (&IID_IAudioFile3). */
#ifndef VELMORA3_VELMORA3_C_H_
#define VELMORA3_VELMORA3_C_H_

#include <velmora3/types.h>

/* ------------------------------------------------------------ interfaces */
typedef struct IUnknown IUnknown;
// These forward typedefs let a vtable name an interface that is only completed further down, as
// IAudioFile3Vtbl does with IAudioFormatMP3. In C, a struct tag that first appears inside a
// parameter list is local to that prototype, so without these lines the pointer types would not
// match at the call. A new interface needs its typedef here before any table mentions it.
typedef struct IClassFactory IClassFactory;
typedef struct IDispatch IDispatch;
typedef struct ITypeInfo ITypeInfo;
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;
typedef struct ISupportErrorInfo ISupportErrorInfo;
typedef struct IObjectWithSite IObjectWithSite;
typedef struct IAudioInfo IAudioInfo;
typedef struct IAudioFile3 IAudioFile3;
typedef struct IAudioFileInformation3 IAudioFileInformation3;
typedef struct IAudioFormat IAudioFormat;
typedef struct IAudioFormatMP3 IAudioFormatMP3;
typedef struct IAudioFormatAAC IAudioFormatAAC;
typedef struct IAudioFormatWMA IAudioFormatWMA;
typedef struct IAudioFormatFLAC IAudioFormatFLAC;
typedef struct IAudioFormatOpus IAudioFormatOpus;


// The order of the slots is the binary contract: a caller compiled against this table jumps to a
// fixed index. Each later table repeats these three members first, in this order, so an interface
// pointer cast to IUnknown* still reaches the right functions. Adding, removing or moving a member
// shifts whatever follows it and breaks hosts that are already built.
typedef struct IUnknownVtbl {
  // By the COM rule a successful call hands back a pointer that already carries a reference, so
  // the caller owes one Release for it. C does not convert other pointer types to void**
  // implicitly, so the address of a typed pointer needs a cast.
  HRESULT (*QueryInterface)(IUnknown* This, REFIID riid, void** object);
  ULONG (*AddRef)(IUnknown* This);
  // The returned count is useful for diagnosis only. Once a caller has given up its own reference
  // it must not use the pointer again, whatever number came back, because the object may be gone.
  ULONG (*Release)(IUnknown* This);
} IUnknownVtbl;
// An interface pointer is the address of this single field. C++ compilers for the usual ABIs put
// the virtual table pointer of such an abstract class in the same place, which is what lets C and
// C++ code share one object.
struct IUnknown {
  const struct IUnknownVtbl* lpVtbl;
};


typedef struct IClassFactoryVtbl {
  HRESULT (*QueryInterface)(IClassFactory* This, REFIID riid, void** object);
  ULONG (*AddRef)(IClassFactory* This);
  ULONG (*Release)(IClassFactory* This);
  // `outer` is for COM aggregation and is null for an ordinary, free-standing object;
  // CLASS_E_NOAGGREGATION in types.h is the conventional answer of a class that refuses an outer
  // object. `riid` chooses the interface of the first pointer, so no separate QueryInterface is
  // needed after creation.
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* outer, REFIID riid, void** object);
  // `lock` is a BOOL, where true is 1, not a VARIANT_BOOL, where true is -1. COM expects calls
  // with true and false to balance, since each true adds a lock that one false takes away.
  HRESULT (*LockServer)(IClassFactory* This, BOOL lock);
} IClassFactoryVtbl;
struct IClassFactory {
  const struct IClassFactoryVtbl* lpVtbl;
};


// Four members follow the three of IUnknown, so this table fills slots 0 to 6. The dual interfaces
// below repeat the same seven, which puts their first own member at slot 7, byte offset 56 where
// pointers take 8 bytes.
typedef struct IDispatchVtbl {
  HRESULT (*QueryInterface)(IDispatch* This, REFIID riid, void** object);
  ULONG (*AddRef)(IDispatch* This);
  ULONG (*Release)(IDispatch* This);
  HRESULT (*GetTypeInfoCount)(IDispatch* This, UINT* count);
  HRESULT (*GetTypeInfo)(IDispatch* This, UINT index, LCID lcid, ITypeInfo** info);
  // Standard automation passes IID_NULL for `riid`; in C that is written &IID_NULL, which expands
  // to &GUID_NULL. `names` and `ids` both need room for `count` entries, as ids[i] answers
  // names[i].
  HRESULT (*GetIDsOfNames)(IDispatch* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  // Arguments travel last first in `params`. SetFormatPCM(44100, 2, 16, 0) is sent with cArgs 4
  // and rgvarg[0] = 0, rgvarg[1] = 16, rgvarg[2] = 2, rgvarg[3] = 44100. A property put also sets
  // cNamedArgs to 1 and points rgdispidNamedArgs at a DISPID holding DISPID_PROPERTYPUT. By
  // convention `arg_err` receives an index into rgvarg, so it counts from the last argument too.
  HRESULT (*Invoke)(IDispatch* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
} IDispatchVtbl;
struct IDispatch {
  const struct IDispatchVtbl* lpVtbl;
};

// Type information of one dual interface, as this runtime describes it: the
// interface's identity, its members' names, dispatch ids and help strings.
typedef struct ITypeInfoVtbl {
  // This interface extends IUnknown directly, not IDispatch, so its own members start at slot 3.
  // They differ from those of the Windows ITypeInfo, which has GetTypeAttr in that slot, so a
  // pointer to one must not be used through the table of the other.
  HRESULT (*QueryInterface)(ITypeInfo* This, REFIID riid, void** object);
  ULONG (*AddRef)(ITypeInfo* This);
  ULONG (*Release)(ITypeInfo* This);
  HRESULT (*GetGuid)(ITypeInfo* This, GUID* guid);
  HRESULT (*GetFuncCount)(ITypeInfo* This, UINT* count);
  // `index` is a position bounded by GetFuncCount, while `id` is the dispatch id found there. The
  // two are not interchangeable: GetParamInfo takes the position, GetDocumentation and
  // GetDocumentation2 take the id. A walk over the members therefore gets the id here first and
  // passes it on.
  HRESULT (*GetFuncInfo)(ITypeInfo* This, UINT index, BSTR* name, DISPID* id, WORD* kind);
  HRESULT (*GetIDsOfNames)(ITypeInfo* This, OLECHAR** names, UINT count, DISPID* ids);
  HRESULT (*GetDocumentation)(ITypeInfo* This, DISPID id, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file);
  // `flags` combines the PARAMFLAG_ bits of types.h, so test single bits rather than compare the
  // whole value. A result parameter marked FOUT and FRETVAL reads 0x02 | 0x08 = 0x0A; an optional
  // one with a default has 0x10 | 0x20 = 0x30 set. `default_value` is of interest only when the
  // FHASDEFAULT bit is there.
  HRESULT (*GetParamInfo)(ITypeInfo* This, UINT index, UINT param, BSTR* name, VARTYPE* vt, USHORT* flags, VARIANT* default_value);
  HRESULT (*GetDocumentation2)(ITypeInfo* This, DISPID id, LCID lcid, BSTR* help_string, DWORD* help_string_context, BSTR* help_string_dll);
} ITypeInfoVtbl;
struct ITypeInfo {
  const struct ITypeInfoVtbl* lpVtbl;
};


// This is the reading side of an error record, and ICreateErrorInfo below is the writing side. In
// COM usage one object offers both: the failing code fills it through the setters, then asks it
// for IErrorInfo by QueryInterface and publishes that pointer.
typedef struct IErrorInfoVtbl {
  HRESULT (*QueryInterface)(IErrorInfo* This, REFIID riid, void** object);
  ULONG (*AddRef)(IErrorInfo* This);
  ULONG (*Release)(IErrorInfo* This);
  HRESULT (*GetGUID)(IErrorInfo* This, GUID* guid);
  // The strings returned here and by the next two getters are BSTRs that pass to the caller, who
  // releases them with SysFreeString under the usual COM rule for out parameters.
  HRESULT (*GetSource)(IErrorInfo* This, BSTR* source);
  HRESULT (*GetDescription)(IErrorInfo* This, BSTR* description);
  HRESULT (*GetHelpFile)(IErrorInfo* This, BSTR* help_file);
  HRESULT (*GetHelpContext)(IErrorInfo* This, DWORD* help_context);
} IErrorInfoVtbl;
struct IErrorInfo {
  const struct IErrorInfoVtbl* lpVtbl;
};


typedef struct ICreateErrorInfoVtbl {
  HRESULT (*QueryInterface)(ICreateErrorInfo* This, REFIID riid, void** object);
  ULONG (*AddRef)(ICreateErrorInfo* This);
  ULONG (*Release)(ICreateErrorInfo* This);
  HRESULT (*SetGUID)(ICreateErrorInfo* This, REFGUID guid);
  // The setters take LPOLESTR, plain NUL-terminated UTF-16, where the matching getters return
  // BSTR. A string without the length prefix is therefore acceptable here, though not where a BSTR
  // parameter is declared.
  HRESULT (*SetSource)(ICreateErrorInfo* This, LPOLESTR source);
  HRESULT (*SetDescription)(ICreateErrorInfo* This, LPOLESTR description);
  HRESULT (*SetHelpFile)(ICreateErrorInfo* This, LPOLESTR help_file);
  HRESULT (*SetHelpContext)(ICreateErrorInfo* This, DWORD help_context);
} ICreateErrorInfoVtbl;
struct ICreateErrorInfo {
  const struct ICreateErrorInfoVtbl* lpVtbl;
};


typedef struct ISupportErrorInfoVtbl {
  HRESULT (*QueryInterface)(ISupportErrorInfo* This, REFIID riid, void** object);
  ULONG (*AddRef)(ISupportErrorInfo* This);
  ULONG (*Release)(ISupportErrorInfo* This);
  // The conventional answers are S_OK for yes and S_FALSE for no. S_FALSE is 1, which SUCCEEDED
  // also accepts, so a caller has to compare with S_OK to tell the two apart.
  HRESULT (*InterfaceSupportsErrorInfo)(ISupportErrorInfo* This, REFIID riid);
} ISupportErrorInfoVtbl;
struct ISupportErrorInfo {
  const struct ISupportErrorInfoVtbl* lpVtbl;
};


typedef struct IObjectWithSiteVtbl {
  HRESULT (*QueryInterface)(IObjectWithSite* This, REFIID riid, void** object);
  ULONG (*AddRef)(IObjectWithSite* This);
  ULONG (*Release)(IObjectWithSite* This);
  // COM hosts pass null to detach the object from its site. They do so before the site goes away,
  // because the object normally holds a reference to it in the meantime.
  HRESULT (*SetSite)(IObjectWithSite* This, IUnknown* site);
  HRESULT (*GetSite)(IObjectWithSite* This, REFIID riid, void** site);
} IObjectWithSiteVtbl;
struct IObjectWithSite {
  const struct IObjectWithSiteVtbl* lpVtbl;
};

// Read-only description of one audio stream; a live view on its owner's figures.
typedef struct IAudioInfoVtbl {
  // Only getters follow the dispatch members, so a host cannot change a figure through this
  // interface. As the view is live, a host that needs the numbers of one moment should copy them
  // instead of keeping the pointer.
  HRESULT (*QueryInterface)(IAudioInfo* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioInfo* This);
  ULONG (*Release)(IAudioInfo* This);
  HRESULT (*GetTypeInfoCount)(IAudioInfo* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioInfo* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioInfo* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioInfo* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  HRESULT (*get_SampleRate)(IAudioInfo* This, LONG* value);
  HRESULT (*get_Bitrate)(IAudioInfo* This, LONG* value);
  // The type of the figure is carried in the VARIANT, so read `vt` before choosing a union member.
  // Reading lVal when `vt` is VT_R8, for instance, yields part of the bits of a double, not a
  // number near it.
  HRESULT (*get_Duration)(IAudioInfo* This, VARIANT* value);
  // A sample count can outgrow a LONG: at 44100 samples a second, 2147483647 is reached after
  // about 48695 seconds, or 13.5 hours. Code that narrows this VARIANT to 32 bits needs a range
  // check first.
  HRESULT (*get_Samples)(IAudioInfo* This, VARIANT* value);
  HRESULT (*get_Channels)(IAudioInfo* This, LONG* value);
  HRESULT (*get_SampleSize)(IAudioInfo* This, LONG* value);
  HRESULT (*get_FormatTag)(IAudioInfo* This, LONG* value);
  // The text is a BSTR handed to the caller, to be freed with SysFreeString; the LONG getters
  // around it leave nothing to release.
  HRESULT (*get_FormatString)(IAudioInfo* This, BSTR* value);
  HRESULT (*get_BlockAlign)(IAudioInfo* This, LONG* value);
  HRESULT (*get_CompressRate)(IAudioInfo* This, double* value);
  HRESULT (*get_Size)(IAudioInfo* This, VARIANT* value);
  HRESULT (*get_Position)(IAudioInfo* This, VARIANT* value);
  HRESULT (*get_ChannelsMask)(IAudioInfo* This, LONG* value);
} IAudioInfoVtbl;
struct IAudioInfo {
  const struct IAudioInfoVtbl* lpVtbl;
};

// The file object: opens, measures, reads and seeks one audio file, or creates
// and writes one. Every read returns, and every write takes, an audio array: an
// 18-byte WAVEFORMATEX, its extra bytes, then the audio data.
typedef struct IAudioFile3Vtbl {
  // Slots 0 to 6 are the IDispatch members and the file's own run from OpenFile at 7 to
  // GetAddParam at 56. IAudioFileInformation3 has the same number of slots but another order:
  // get_wmaFormatEnabled is slot 45 here and 14 there. Move between interfaces with
  // QueryInterface; a cast would call the wrong function.
  HRESULT (*QueryInterface)(IAudioFile3* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFile3* This);
  ULONG (*Release)(IAudioFile3* This);
  HRESULT (*GetTypeInfoCount)(IAudioFile3* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFile3* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFile3* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFile3* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  // `FileName` must be a true BSTR from SysAllocString*, not a cast u"..." literal, because code
  // that asks for its length reads the four bytes in front of the text. As an in parameter it
  // stays the caller's to free.
  HRESULT (*OpenFile)(IAudioFile3* This, BSTR FileName);
  HRESULT (*CreateFile)(IAudioFile3* This, BSTR FileName, LONG ReConvertFormat);
  HRESULT (*CloseFile)(IAudioFile3* This);
  // The array goes in by address even though it is input. With no extra bytes the audio data
  // starts at offset 18, so 4096 bytes of PCM need an array of 4114 elements. With 32 extra bytes
  // the data starts at 50. The cbSize field of the WAVEFORMATEX, its last two bytes, gives that
  // number of extra bytes.
  HRESULT (*WriteFile)(IAudioFile3* This, SAFEARRAY** Array);
  // The three reads have the same parameter types, so calling one with a number meant for another
  // compiles without a warning. By COM convention an array handed out belongs to the caller, who
  // frees it with SafeArrayDestroy; a read loop that skips this leaks one array per pass.
  HRESULT (*ReadFile)(IAudioFile3* This, LONG Size, SAFEARRAY** Array);
  HRESULT (*ReadFileSample)(IAudioFile3* This, LONG Sample, SAFEARRAY** Array);
  HRESULT (*ReadFileMs)(IAudioFile3* This, LONG Time, SAFEARRAY** Array);
  // `Position` is a whole VARIANT passed by value, 24 bytes on 64-bit targets, so set `vt` and the
  // matching union member before the call. This form can carry what a LONG cannot: 3000000000 fits
  // llVal with VT_I8. The two seeks below have the same signature in their own units, so the
  // compiler will not notice a mix-up.
  HRESULT (*SeekFile)(IAudioFile3* This, VARIANT Position, LONG Origin, VARIANT* CurrentPosition);
  HRESULT (*SeekFileToMs)(IAudioFile3* This, VARIANT Time, LONG Origin, VARIANT* CurrentTime);
  HRESULT (*SeekFileToSample)(IAudioFile3* This, VARIANT Sample, LONG Origin, VARIANT* CurrentSample);
  // Two results come back: the HRESULT says whether the query itself worked, and `Status` receives
  // the state of the file object. Check the first before trusting the second.
  HRESULT (*get_Status)(IAudioFile3* This, LONG* Status);
  // The pointer handed out carries a reference under the COM rule, so each call needs a matching
  // Release on the IAudioInfo.
  HRESULT (*get_AudioInfo)(IAudioFile3* This, IAudioInfo** AudioInfo);
  // The parameter is IUnknown* so that settings objects of different interfaces fit one slot; FLAC
  // and Opus have no typed setter of their own in this table. C has no implicit upcast, so the
  // host writes (IUnknown*)format, which works because the first three slots agree.
  HRESULT (*SetFormatAudio)(IAudioFile3* This, IUnknown* Format);
  // These numeric setters take rows of LONGs, so the compiler cannot catch swapped arguments. Here
  // the order is rate, channels, sample size, mask.
  HRESULT (*SetFormatPCM)(IAudioFile3* This, LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask);
  HRESULT (*SetFormatGSM)(IAudioFile3* This, LONG SampleRate);
  HRESULT (*SetFormatMSADPCM)(IAudioFile3* This, LONG SampleRate, LONG Channels);
  HRESULT (*SetFormatIMAADPCM)(IAudioFile3* This, LONG SampleRate, LONG Channels, LONG Platform);
  HRESULT (*SetFormatALAW)(IAudioFile3* This, LONG SampleRate, LONG Channels);
  HRESULT (*SetFormatULAW)(IAudioFile3* This, LONG SampleRate, LONG Channels);
  HRESULT (*SetFormatDSP)(IAudioFile3* This);
  // Channels come second and the bitrates after them. SetFormatMP2, SetFormatMP3 and SetFormatAC3
  // put the bitrate second and channels third, so an argument list copied from one to the other
  // compiles but sets the wrong things.
  HRESULT (*SetFormatOggVorbis)(IAudioFile3* This, LONG SampleRate, LONG Channels, LONG NominalBitrate, LONG MinBitrate, LONG MaxBitrate, LONG Quality);
  HRESULT (*SetFormatG721)(IAudioFile3* This, LONG SampleRate);
  HRESULT (*SetFormatG723)(IAudioFile3* This, LONG SampleRate, LONG SampleSize);
  HRESULT (*SetFormatG726)(IAudioFile3* This, LONG SampleRate, LONG SampleSize);
  HRESULT (*SetFormatG729)(IAudioFile3* This, LONG SampleRate);
  HRESULT (*SetFormatVOX)(IAudioFile3* This, LONG SampleRate);
  HRESULT (*SetFormatMP2)(IAudioFile3* This, LONG SampleRate, LONG Bitrate, LONG Channels);
  HRESULT (*SetFormatMP3)(IAudioFile3* This, LONG SampleRate, LONG Bitrate, LONG Channels);
  HRESULT (*SetFormatMP3Ex)(IAudioFile3* This, IAudioFormatMP3* Format);
  // `Quality` is a float here, while the one of SetFormatOggVorbis is a LONG. The prototype makes
  // C pass a true float; calling through a pointer type without parameters would promote it to
  // double and pass the wrong bits.
  HRESULT (*SetFormatMPC)(IAudioFile3* This, LONG SampleRate, LONG Channels, float Quality);
  // The compression type comes first in this member and the AIFC one below, which moves the sample
  // rate to second place, unlike the other numeric setters.
  HRESULT (*SetFormatCompressedRAW)(IAudioFile3* This, LONG TypeCompress, LONG SampleRate, LONG Channels);
  HRESULT (*SetFormatCompressedAIFC)(IAudioFile3* This, LONG TypeCompress, LONG SampleRate, LONG Channels);
  HRESULT (*SetFormatUncompressedRAW)(IAudioFile3* This, LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask, LONG BitsOrder);
  HRESULT (*SetFormatUncompressedAIFC)(IAudioFile3* This, LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask, LONG BitsOrder);
  HRESULT (*SetFormatAC3)(IAudioFile3* This, LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask);
  HRESULT (*SetFormatAAC)(IAudioFile3* This, IAudioFormatAAC* Format);
  HRESULT (*SetFormatAMR)(IAudioFile3* This, LONG SampleRate, LONG Mode);
  HRESULT (*SetFormatWMA)(IAudioFile3* This, IAudioFormatWMA* Format);
  // VARIANT_BOOL is 16 bits wide with true as -1. Give the getter the address of a VARIANT_BOOL,
  // not of an int, whose upper half would stay unset, and pass VARIANT_TRUE to the setter instead
  // of TRUE, which is 1.
  HRESULT (*get_wmaFormatEnabled)(IAudioFile3* This, VARIANT_BOOL* value);
  HRESULT (*put_wmaFormatEnabled)(IAudioFile3* This, VARIANT_BOOL value);
  HRESULT (*get_qtFormatEnabled)(IAudioFile3* This, VARIANT_BOOL* value);
  HRESULT (*put_qtFormatEnabled)(IAudioFile3* This, VARIANT_BOOL value);
  HRESULT (*get_FileShareMode)(IAudioFile3* This, LONG* value);
  HRESULT (*put_FileShareMode)(IAudioFile3* This, LONG value);
  HRESULT (*get_FileReadMode)(IAudioFile3* This, LONG* value);
  HRESULT (*put_FileReadMode)(IAudioFile3* This, LONG value);
  HRESULT (*get_VariantTypeRangeMode)(IAudioFile3* This, LONG* value);
  HRESULT (*put_VariantTypeRangeMode)(IAudioFile3* This, LONG value);
  // `ParamValue` is passed by value, and whatever it holds, such as a BSTR, remains the caller's
  // to clear afterwards. The VARIANT that GetAddParam fills is an out value, so there the caller
  // runs VariantClear once it is done.
  HRESULT (*SetAddParam)(IAudioFile3* This, BSTR ParamName, VARIANT ParamValue);
  HRESULT (*GetAddParam)(IAudioFile3* This, BSTR ParamName, VARIANT* ParamValue);
} IAudioFile3Vtbl;
struct IAudioFile3 {
  const struct IAudioFile3Vtbl* lpVtbl;
};

// The information object: measures a file and exchanges its tags and markers.
// Result of Get/SetAudioInformation is 1 for true.
typedef struct IAudioFileInformation3Vtbl {
  HRESULT (*QueryInterface)(IAudioFileInformation3* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFileInformation3* This);
  ULONG (*Release)(IAudioFileInformation3* This);
  HRESULT (*GetTypeInfoCount)(IAudioFileInformation3* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFileInformation3* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFileInformation3* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFileInformation3* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  // Success is reported twice, by the HRESULT and by `Result`. Since true is 1 here, comparing
  // `Result` with VARIANT_TRUE, which is -1, fails even on success; test for nonzero instead.
  HRESULT (*GetAudioInformation)(IAudioFileInformation3* This, BSTR FileName, VARIANT_BOOL* Result);
  // The file name is a parameter only here and in GetAudioInformation. The tag and marker
  // accessors take none, so they work on values held by the object, and these two calls are where
  // such values meet a file.
  HRESULT (*SetAudioInformation)(IAudioFileInformation3* This, BSTR FileName, VARIANT_BOOL* Result);
  HRESULT (*get_AudioInfo)(IAudioFileInformation3* This, IAudioInfo** AudioInfo);
  // The value is a SHORT, not the LONG used by the other numeric properties of this table. Only
  // two bytes are written, so the variable behind `value` must be a SHORT.
  HRESULT (*get_mp3TagInfoVersion)(IAudioFileInformation3* This, SHORT* value);
  HRESULT (*put_mp3TagInfoVersion)(IAudioFileInformation3* This, SHORT value);
  HRESULT (*get_mp3FastAnalysis)(IAudioFileInformation3* This, VARIANT_BOOL* value);
  HRESULT (*put_mp3FastAnalysis)(IAudioFileInformation3* This, VARIANT_BOOL value);
  HRESULT (*get_wmaFormatEnabled)(IAudioFileInformation3* This, VARIANT_BOOL* value);
  HRESULT (*put_wmaFormatEnabled)(IAudioFileInformation3* This, VARIANT_BOOL value);
  // For this and the other text tags, the getter hands the caller a BSTR to free with
  // SysFreeString, while the setter takes one that stays the caller's.
  HRESULT (*get_Album)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_Album)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_Artist)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_Artist)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_Comments)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_Comments)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_Copyright)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_Copyright)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_Title)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_Title)(IAudioFileInformation3* This, BSTR value);
  // Year, like Track below, is a number, whereas the remaining tags are text. A track written as
  // "3/12" therefore has to be reduced to 3 before it can be set.
  HRESULT (*get_Year)(IAudioFileInformation3* This, LONG* value);
  HRESULT (*put_Year)(IAudioFileInformation3* This, LONG value);
  HRESULT (*get_URL)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_URL)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_Track)(IAudioFileInformation3* This, LONG* value);
  HRESULT (*put_Track)(IAudioFileInformation3* This, LONG value);
  HRESULT (*get_EncodedBy)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_EncodedBy)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_Composer)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_Composer)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_Genre)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_Genre)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_OriginalArtist)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_OriginalArtist)(IAudioFileInformation3* This, BSTR value);
  // This is the one marker member that takes position, length, label and note together; the
  // accessors below read or change them one at a time.
  HRESULT (*InsertMarker)(IAudioFileInformation3* This, LONG Position, LONG Length, BSTR Label, BSTR Note);
  // No index is passed here or to the position, length, label and note accessors. MarkerNum is the
  // only member that can name a marker, so it acts as a cursor shared by everyone using the
  // object: set it before each group of calls, and do not assume it is unchanged after other code
  // has run.
  HRESULT (*DeleteMarker)(IAudioFileInformation3* This);
  HRESULT (*get_MarkerCount)(IAudioFileInformation3* This, LONG* value);
  HRESULT (*get_MarkerNum)(IAudioFileInformation3* This, LONG* value);
  HRESULT (*put_MarkerNum)(IAudioFileInformation3* This, LONG value);
  HRESULT (*get_MarkerPosition)(IAudioFileInformation3* This, LONG* value);
  HRESULT (*put_MarkerPosition)(IAudioFileInformation3* This, LONG value);
  HRESULT (*get_MarkerLength)(IAudioFileInformation3* This, LONG* value);
  HRESULT (*put_MarkerLength)(IAudioFileInformation3* This, LONG value);
  HRESULT (*get_MarkerLabel)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_MarkerLabel)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_MarkerNote)(IAudioFileInformation3* This, BSTR* value);
  HRESULT (*put_MarkerNote)(IAudioFileInformation3* This, BSTR value);
  HRESULT (*get_VariantTypeRangeMode)(IAudioFileInformation3* This, LONG* value);
  HRESULT (*put_VariantTypeRangeMode)(IAudioFileInformation3* This, LONG value);
  HRESULT (*SetAddParam)(IAudioFileInformation3* This, BSTR ParamName, VARIANT ParamValue);
  HRESULT (*GetAddParam)(IAudioFileInformation3* This, BSTR ParamName, VARIANT* ParamValue);
} IAudioFileInformation3Vtbl;
struct IAudioFileInformation3 {
  const struct IAudioFileInformation3Vtbl* lpVtbl;
};

// A wave format chosen by a host, handed to SetFormatAudio.
typedef struct IAudioFormatVtbl {
  // The properties mirror the fields of WAVEFORMATEX, but block align comes before bytes per
  // second here and after it in that structure, so do not fill one from the other by position. For
  // 16-bit stereo PCM at 44100 Hz the values that agree are block align 2 * 16 / 8 = 4 and 44100 *
  // 4 = 176400 bytes per second.
  HRESULT (*QueryInterface)(IAudioFormat* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFormat* This);
  ULONG (*Release)(IAudioFormat* This);
  HRESULT (*GetTypeInfoCount)(IAudioFormat* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFormat* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFormat* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFormat* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  HRESULT (*get_FormatTag)(IAudioFormat* This, LONG* value);
  HRESULT (*put_FormatTag)(IAudioFormat* This, LONG value);
  HRESULT (*get_Channels)(IAudioFormat* This, LONG* value);
  HRESULT (*put_Channels)(IAudioFormat* This, LONG value);
  HRESULT (*get_SampleRate)(IAudioFormat* This, LONG* value);
  HRESULT (*put_SampleRate)(IAudioFormat* This, LONG value);
  HRESULT (*get_BlockAlign)(IAudioFormat* This, LONG* value);
  HRESULT (*put_BlockAlign)(IAudioFormat* This, LONG value);
  HRESULT (*get_AvgBytesPerSec)(IAudioFormat* This, LONG* value);
  HRESULT (*put_AvgBytesPerSec)(IAudioFormat* This, LONG value);
  HRESULT (*get_SampleSize)(IAudioFormat* This, LONG* value);
  HRESULT (*put_SampleSize)(IAudioFormat* This, LONG value);
  // WAVEFORMATEX keeps this size in a 16-bit field, so although the property is a LONG, a value
  // above 65535 has no place in the wave header.
  HRESULT (*get_ExtraDataSize)(IAudioFormat* This, LONG* value);
  HRESULT (*put_ExtraDataSize)(IAudioFormat* This, LONG value);
  HRESULT (*get_ExtraData)(IAudioFormat* This, SAFEARRAY** value);
  // Getter and setter both take SAFEARRAY**, unlike the other pairs, whose setters take the plain
  // value. Pass the address of the array pointer in both directions; the array given to the setter
  // is still the caller's to destroy.
  HRESULT (*put_ExtraData)(IAudioFormat* This, SAFEARRAY** value);
  // `Result` is separate from the HRESULT for this member and the two below, so a call can succeed
  // and still report that no format was set. Check both, and test `Result` for nonzero so that
  // either 1 or -1 counts as true.
  HRESULT (*SetFromQuickTimeMenu)(IAudioFormat* This, VARIANT_BOOL* Result);
  HRESULT (*SetFromACMMenu)(IAudioFormat* This, VARIANT_BOOL* Result);
  HRESULT (*SetFromFile)(IAudioFormat* This, BSTR FileName, VARIANT_BOOL* Result);
} IAudioFormatVtbl;
struct IAudioFormat {
  const struct IAudioFormatVtbl* lpVtbl;
};

// MPEG layer-3 encoder settings, handed to SetFormatMP3Ex.
typedef struct IAudioFormatMP3Vtbl {
  // After the dispatch members come 24 properties as get/put pairs, so property n, counted from 0,
  // has its getter at slot 7 + 2n and its setter at 8 + 2n. Bitrate is n = 23, giving 53 and 54,
  // and GetAudioFormat closes the table at 55. A property inserted in the middle would shift the
  // later ones by two.
  HRESULT (*QueryInterface)(IAudioFormatMP3* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFormatMP3* This);
  ULONG (*Release)(IAudioFormatMP3* This);
  HRESULT (*GetTypeInfoCount)(IAudioFormatMP3* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFormatMP3* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFormatMP3* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFormatMP3* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  HRESULT (*get_Preset)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_Preset)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_AltPreset)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_AltPreset)(IAudioFormatMP3* This, LONG value);
  // Three bitrates live side by side in this interface: this one for VBR, AbrBitrate and, near the
  // end, the plain Bitrate. Each has its own slot and the same type, so check which one a caller
  // means.
  HRESULT (*get_VbrBitrate)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_VbrBitrate)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_VbrQuality)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_VbrQuality)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_VbrCodingMethod)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_VbrCodingMethod)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_AbrBitrate)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_AbrBitrate)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_TypeStereo)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_TypeStereo)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_EncoderQuality)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_EncoderQuality)(IAudioFormatMP3* This, LONG value);
  // The on/off settings are VARIANT_BOOL and the choices with several values are LONG. The two
  // kinds are mixed through the table, so look at the type before passing the address of a
  // variable: a getter for LONG writes four bytes, twice the size of a VARIANT_BOOL.
  HRESULT (*get_WritingVBRHeader)(IAudioFormatMP3* This, VARIANT_BOOL* value);
  HRESULT (*put_WritingVBRHeader)(IAudioFormatMP3* This, VARIANT_BOOL value);
  HRESULT (*get_BitReservoir)(IAudioFormatMP3* This, VARIANT_BOOL* value);
  HRESULT (*put_BitReservoir)(IAudioFormatMP3* This, VARIANT_BOOL value);
  HRESULT (*get_BlockTypeControl)(IAudioFormatMP3* This, VARIANT_BOOL* value);
  HRESULT (*put_BlockTypeControl)(IAudioFormatMP3* This, VARIANT_BOOL value);
  HRESULT (*get_ShortBlocks)(IAudioFormatMP3* This, VARIANT_BOOL* value);
  HRESULT (*put_ShortBlocks)(IAudioFormatMP3* This, VARIANT_BOOL value);
  HRESULT (*get_Emphasis)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_Emphasis)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_StrictISOCompliance)(IAudioFormatMP3* This, VARIANT_BOOL* value);
  HRESULT (*put_StrictISOCompliance)(IAudioFormatMP3* This, VARIANT_BOOL value);
  HRESULT (*get_StrictlyEnforceMinBitrate)(IAudioFormatMP3* This, VARIANT_BOOL* value);
  HRESULT (*put_StrictlyEnforceMinBitrate)(IAudioFormatMP3* This, VARIANT_BOOL value);
  HRESULT (*get_ATHControlMode)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_ATHControlMode)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_LowPassFrequency)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_LowPassFrequency)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_HighPassFrequency)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_HighPassFrequency)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_LowPassWidth)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_LowPassWidth)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_HighPassWidth)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_HighPassWidth)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_ErrorProtection)(IAudioFormatMP3* This, VARIANT_BOOL* value);
  HRESULT (*put_ErrorProtection)(IAudioFormatMP3* This, VARIANT_BOOL value);
  HRESULT (*get_SampleRate)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_SampleRate)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_Channels)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_Channels)(IAudioFormatMP3* This, LONG value);
  HRESULT (*get_Bitrate)(IAudioFormatMP3* This, LONG* value);
  HRESULT (*put_Bitrate)(IAudioFormatMP3* This, LONG value);
  // This turns the settings into the general IAudioFormat, whose tag, block align and extra data a
  // host can then read. The pointer is a new reference for the caller to release, apart from the
  // one on the settings object.
  HRESULT (*GetAudioFormat)(IAudioFormatMP3* This, IAudioFormat** Format);
} IAudioFormatMP3Vtbl;
struct IAudioFormatMP3 {
  const struct IAudioFormatMP3Vtbl* lpVtbl;
};

// AAC encoder settings, handed to SetFormatAAC.
typedef struct IAudioFormatAACVtbl {
  // Sample rate, channels and bitrate sit at slots 9, 11 and 13 here but at 49, 51 and 53 in the
  // MP3 table. The settings interfaces share names, not positions, so code for one cannot be
  // reused on another through a cast.
  HRESULT (*QueryInterface)(IAudioFormatAAC* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFormatAAC* This);
  ULONG (*Release)(IAudioFormatAAC* This);
  HRESULT (*GetTypeInfoCount)(IAudioFormatAAC* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFormatAAC* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFormatAAC* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFormatAAC* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  HRESULT (*get_ChannelsMask)(IAudioFormatAAC* This, LONG* value);
  HRESULT (*put_ChannelsMask)(IAudioFormatAAC* This, LONG value);
  HRESULT (*get_SampleRate)(IAudioFormatAAC* This, LONG* value);
  HRESULT (*put_SampleRate)(IAudioFormatAAC* This, LONG value);
  HRESULT (*get_Channels)(IAudioFormatAAC* This, LONG* value);
  HRESULT (*put_Channels)(IAudioFormatAAC* This, LONG value);
  HRESULT (*get_Bitrate)(IAudioFormatAAC* This, LONG* value);
  HRESULT (*put_Bitrate)(IAudioFormatAAC* This, LONG value);
  HRESULT (*get_Quality)(IAudioFormatAAC* This, LONG* value);
  HRESULT (*put_Quality)(IAudioFormatAAC* This, LONG value);
  HRESULT (*get_BandWidth)(IAudioFormatAAC* This, LONG* value);
  HRESULT (*put_BandWidth)(IAudioFormatAAC* This, LONG value);
  HRESULT (*get_TNS)(IAudioFormatAAC* This, VARIANT_BOOL* value);
  HRESULT (*put_TNS)(IAudioFormatAAC* This, VARIANT_BOOL value);
  HRESULT (*get_LFE)(IAudioFormatAAC* This, VARIANT_BOOL* value);
  HRESULT (*put_LFE)(IAudioFormatAAC* This, VARIANT_BOOL value);
  HRESULT (*get_Type)(IAudioFormatAAC* This, LONG* value);
  HRESULT (*put_Type)(IAudioFormatAAC* This, LONG value);
  HRESULT (*GetAudioFormat)(IAudioFormatAAC* This, IAudioFormat** Format);
} IAudioFormatAACVtbl;
struct IAudioFormatAAC {
  const struct IAudioFormatAACVtbl* lpVtbl;
};

// FLAC encoder settings, handed to SetFormatAudio.
typedef struct IAudioFormatFLACVtbl {
  // There is no bitrate property because FLAC is lossless: the size of the output follows from the
  // audio, and CompressionLevel trades encoding effort for size without changing the decoded
  // samples.
  HRESULT (*QueryInterface)(IAudioFormatFLAC* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFormatFLAC* This);
  ULONG (*Release)(IAudioFormatFLAC* This);
  HRESULT (*GetTypeInfoCount)(IAudioFormatFLAC* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFormatFLAC* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFormatFLAC* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFormatFLAC* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  HRESULT (*get_SampleRate)(IAudioFormatFLAC* This, LONG* value);
  HRESULT (*put_SampleRate)(IAudioFormatFLAC* This, LONG value);
  HRESULT (*get_Channels)(IAudioFormatFLAC* This, LONG* value);
  HRESULT (*put_Channels)(IAudioFormatFLAC* This, LONG value);
  HRESULT (*get_SampleSize)(IAudioFormatFLAC* This, LONG* value);
  HRESULT (*put_SampleSize)(IAudioFormatFLAC* This, LONG value);
  HRESULT (*get_CompressionLevel)(IAudioFormatFLAC* This, LONG* value);
  HRESULT (*put_CompressionLevel)(IAudioFormatFLAC* This, LONG value);
  HRESULT (*get_SeekTable)(IAudioFormatFLAC* This, VARIANT_BOOL* value);
  HRESULT (*put_SeekTable)(IAudioFormatFLAC* This, VARIANT_BOOL value);
  HRESULT (*GetAudioFormat)(IAudioFormatFLAC* This, IAudioFormat** Format);
} IAudioFormatFLACVtbl;
struct IAudioFormatFLAC {
  const struct IAudioFormatFLACVtbl* lpVtbl;
};

// Opus encoder settings, handed to SetFormatAudio.
typedef struct IAudioFormatOpusVtbl {
  HRESULT (*QueryInterface)(IAudioFormatOpus* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFormatOpus* This);
  ULONG (*Release)(IAudioFormatOpus* This);
  HRESULT (*GetTypeInfoCount)(IAudioFormatOpus* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFormatOpus* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFormatOpus* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFormatOpus* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  HRESULT (*get_SampleRate)(IAudioFormatOpus* This, LONG* value);
  HRESULT (*put_SampleRate)(IAudioFormatOpus* This, LONG value);
  HRESULT (*get_Channels)(IAudioFormatOpus* This, LONG* value);
  HRESULT (*put_Channels)(IAudioFormatOpus* This, LONG value);
  HRESULT (*get_Bitrate)(IAudioFormatOpus* This, LONG* value);
  HRESULT (*put_Bitrate)(IAudioFormatOpus* This, LONG value);
  // VBR is a LONG here, not a VARIANT_BOOL as an on/off name might suggest. Passing the address of
  // a two-byte VARIANT_BOOL would let the getter write two bytes past it.
  HRESULT (*get_VBR)(IAudioFormatOpus* This, LONG* value);
  HRESULT (*put_VBR)(IAudioFormatOpus* This, LONG value);
  HRESULT (*get_Application)(IAudioFormatOpus* This, LONG* value);
  HRESULT (*put_Application)(IAudioFormatOpus* This, LONG value);
  HRESULT (*get_Complexity)(IAudioFormatOpus* This, LONG* value);
  HRESULT (*put_Complexity)(IAudioFormatOpus* This, LONG value);
  HRESULT (*get_FrameSize)(IAudioFormatOpus* This, LONG* value);
  HRESULT (*put_FrameSize)(IAudioFormatOpus* This, LONG value);
  HRESULT (*GetAudioFormat)(IAudioFormatOpus* This, IAudioFormat** Format);
} IAudioFormatOpusVtbl;
struct IAudioFormatOpus {
  const struct IAudioFormatOpusVtbl* lpVtbl;
};

// Windows Media profile choice, handed to SetFormatWMA.
typedef struct IAudioFormatWMAVtbl {
  HRESULT (*QueryInterface)(IAudioFormatWMA* This, REFIID riid, void** object);
  ULONG (*AddRef)(IAudioFormatWMA* This);
  ULONG (*Release)(IAudioFormatWMA* This);
  HRESULT (*GetTypeInfoCount)(IAudioFormatWMA* This, UINT* count);
  HRESULT (*GetTypeInfo)(IAudioFormatWMA* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IAudioFormatWMA* This, REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IAudioFormatWMA* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
  HRESULT (*get_ProfilesFile)(IAudioFormatWMA* This, BSTR* value);
  HRESULT (*put_ProfilesFile)(IAudioFormatWMA* This, BSTR value);
  // The count and the name and data getters have no setters: a host picks a profile through
  // ProfileNum but does not edit one here.
  HRESULT (*get_ProfileCount)(IAudioFormatWMA* This, LONG* value);
  HRESULT (*get_ProfileName)(IAudioFormatWMA* This, BSTR* value);
  // ProfileName and ProfileData take no index, so this number is what selects the profile they
  // describe. To list the profiles, set it, read the name, free that BSTR and go on to the next;
  // afterwards put back the wanted number, since the loop leaves the last one selected.
  HRESULT (*get_ProfileNum)(IAudioFormatWMA* This, LONG* value);
  HRESULT (*put_ProfileNum)(IAudioFormatWMA* This, LONG value);
  HRESULT (*get_ProfileData)(IAudioFormatWMA* This, BSTR* value);
  HRESULT (*GetAudioFormat)(IAudioFormatWMA* This, IAudioFormat** Format);
} IAudioFormatWMAVtbl;
struct IAudioFormatWMA {
  const struct IAudioFormatWMAVtbl* lpVtbl;
};


/* ------------------------------------------------------------ identities */
#define VELMORA3_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
#include <velmora3/identity_list.h>
#undef VELMORA3_GUID

/* ------------------------------------------------------------ runtime */
#include <velmora3/runtime.h>

#endif /* VELMORA3_VELMORA3_C_H_ */
