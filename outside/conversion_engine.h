// What the file object requires of the conversion engine: its identity and its
// interface, slot by slot. The engine is a component of its own (engine/),
// created through the runtime; nothing here is implemented by the library.
#pragma once

#include <velmora3/velmora3.h>

inline constexpr CLSID CLSID_ConversionEngine{
    0x7d947dc8, 0x276d, 0x43bb, {0x98, 0x3c, 0x89, 0x1d, 0xf4, 0xff, 0xf3, 0x5d}};
inline constexpr IID IID_IConversionEngine{
    0xd5847627, 0x4800, 0x4c34, {0xb9, 0x2b, 0x34, 0xb3, 0xbc, 0xb3, 0x1a, 0x29}};
inline constexpr IID IID_IOutputStreamInfo{
    0x3a16e5a1, 0x2241, 0x44bc, {0x94, 0x70, 0x9a, 0x0d, 0x41, 0x42, 0xd8, 0x59}};

// Figures of what the engine has produced since its conversion started (or of
// the selected output format before any block). Slot numbers in comments.
struct IOutputStreamInfo : IDispatch {
  virtual HRESULT get_ChannelsMask(VARIANT* value) = 0;  // 7
  virtual HRESULT get_SampleRate(VARIANT* value) = 0;    // 8
  virtual HRESULT get_Bitrate(VARIANT* value) = 0;       // 9, kbps
  virtual HRESULT get_Duration(VARIANT* value) = 0;      // 10, ms
  virtual HRESULT get_Samples(VARIANT* value) = 0;       // 11, sample frames
  virtual HRESULT get_Channels(LONG* value) = 0;         // 12
  virtual HRESULT get_SampleSize(LONG* value) = 0;       // 13, bits
  virtual HRESULT get_FormatTag(LONG* value) = 0;        // 14
  virtual HRESULT get_FormatString(BSTR* value) = 0;     // 15
  virtual HRESULT get_BlockAlign(LONG* value) = 0;       // 16
  virtual HRESULT get_CompressRate(double* value) = 0;   // 17
};

// Output kind numbers that StartConversion takes (the file object's output kinds).
enum EngineKind : LONG {
  kKindDsp = 1,
  kKindMp3 = 2,
  kKindMp2 = 3,
  kKindOggVorbis = 4,
  kKindVox = 5,
  kKindG721 = 6,
  kKindG723 = 7,
  kKindG726 = 8,
  kKindG729 = 10,
  kKindMpc = 12,
  kKindAc3 = 14,
  kKindMsAdpcm = 15,
  kKindImaAdpcm = 16,
  kKindAlaw = 17,
  kKindUlaw = 18,
  kKindGsm = 19,
  kKindPcm = 20,
  kKindAac = 22,
  kKindAmr = 23,
  kKindFlac = 36,
  kKindOpus = 37,
  kKindWma = 40,
};

struct IConversionEngine : IDispatch {
  virtual HRESULT Reserved7() = 0;                                           // 7
  // Starts a conversion into the selected output format; `kind` is an output
  // kind (EngineKind). Resets the running figures and every codec state.
  virtual HRESULT StartConversion(LONG kind) = 0;                            // 8
  // Converts one audio array (WAVEFORMATEX + extra bytes + data, in any block
  // size) into a new audio array of the output format. An array with no data
  // flushes everything the engine still holds. *out is created by the engine and
  // owned by the caller.
  virtual HRESULT Convert(SAFEARRAY** in, SAFEARRAY** out) = 0;              // 9
  virtual HRESULT GetFormatText(BSTR* text) = 0;                             // 10
  virtual HRESULT Reserved11() = 0;                                          // 11
  virtual HRESULT SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                               LONG ChannelsMask) = 0;                       // 12
  virtual HRESULT SetFormatGSM(LONG SampleRate) = 0;                         // 13
  virtual HRESULT SetFormatMSADPCM(LONG SampleRate, LONG Channels) = 0;      // 14
  virtual HRESULT SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) = 0;  // 15
  virtual HRESULT SetFormatALAW(LONG SampleRate, LONG Channels) = 0;         // 16
  virtual HRESULT SetFormatULAW(LONG SampleRate, LONG Channels) = 0;         // 17
  virtual HRESULT SetFormatDSP() = 0;                                        // 18
  virtual HRESULT SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate,
                                     LONG MinBitrate, LONG MaxBitrate, LONG Quality) = 0;  // 19
  virtual HRESULT SetFormatG721(LONG SampleRate) = 0;                        // 20
  virtual HRESULT SetFormatG723(LONG SampleRate, LONG SampleSize) = 0;       // 21
  virtual HRESULT SetFormatG726(LONG SampleRate, LONG SampleSize) = 0;       // 22
  virtual HRESULT SetFormatG729(LONG SampleRate) = 0;                        // 23
  virtual HRESULT SetFormatVOX(LONG SampleRate) = 0;                         // 24
  virtual HRESULT SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) = 0;  // 25
  virtual HRESULT SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) = 0;  // 26
  virtual HRESULT SetFormatMP3Ex(IAudioFormatMP3* Format) = 0;               // 27
  virtual HRESULT SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) = 0;  // 28
  virtual HRESULT SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                               LONG ChannelsMask) = 0;                       // 29
  virtual HRESULT SetFormatAAC(IAudioFormatAAC* Format) = 0;                 // 30
  virtual HRESULT SetFormatAMR(LONG SampleRate, LONG Mode) = 0;              // 31
  // Selects the wave format an IAudioFormat object describes (any tag).
  virtual HRESULT SetFormatAudio(IUnknown* Format) = 0;                      // 32
  virtual HRESULT GetOutputInfo(IOutputStreamInfo** info) = 0;               // 33
  virtual HRESULT get_qtFormatEnabled(LONG* value) = 0;                      // 34
  virtual HRESULT put_qtFormatEnabled(LONG value) = 0;                       // 35
  virtual HRESULT Reserved36() = 0;                                          // 36
  virtual HRESULT Reserved37() = 0;                                          // 37
  virtual HRESULT SetParam(BSTR name, VARIANT value) = 0;                    // 38
  virtual HRESULT GetParam(BSTR name, VARIANT* value) = 0;                   // 39
};
