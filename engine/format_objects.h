// The format objects a host fills and hands to the engine: IAudioFormat (a wave
// format record), IAudioFormatMP3 (LAME-style encoder settings) and
// IAudioFormatAAC (AAC encoder settings), IAudioFormatFLAC and
// IAudioFormatOpus (FLAC and Opus encoder settings). Plain property bags; the engine reads
// them only through their interfaces, so a host's own implementation serves too.
#pragma once

#include <velmora3/velmora3.h>

#include "engine/codec_backend.h"
#include "platform/com_base.h"
#include "support/wave_format.h"

namespace velmora3::engine {

// Defaults: PCM 44100 Hz, 2 channels, 16 bits, no extra bytes.
class AudioFormat
    : public ComObject<AudioFormat, Dual<IAudioFormat>, SupportErrorInfo<IAudioFormat>,
                       ObjectWithSite<AudioFormat>> {
 public:
  AudioFormat();
  const WaveFormat& format() const { return format_; }
  void set_format(const WaveFormat& f) { format_ = f; }

  HRESULT get_FormatTag(LONG* value) override;
  HRESULT put_FormatTag(LONG value) override;
  HRESULT get_Channels(LONG* value) override;
  HRESULT put_Channels(LONG value) override;
  HRESULT get_SampleRate(LONG* value) override;
  HRESULT put_SampleRate(LONG value) override;
  HRESULT get_BlockAlign(LONG* value) override;
  HRESULT put_BlockAlign(LONG value) override;
  HRESULT get_AvgBytesPerSec(LONG* value) override;
  HRESULT put_AvgBytesPerSec(LONG value) override;
  HRESULT get_SampleSize(LONG* value) override;
  HRESULT put_SampleSize(LONG value) override;
  // The extra bytes: setting the size cuts them or pads them with zeros (at
  // most 162); setting the bytes sets the size.
  HRESULT get_ExtraDataSize(LONG* value) override;
  HRESULT put_ExtraDataSize(LONG value) override;
  HRESULT get_ExtraData(SAFEARRAY** value) override;
  HRESULT put_ExtraData(SAFEARRAY** value) override;
  // There are no codec menus on this platform: Result false, nothing changes.
  HRESULT SetFromQuickTimeMenu(VARIANT_BOOL* Result) override;
  HRESULT SetFromACMMenu(VARIANT_BOOL* Result) override;
  // Takes the format of a RIFF WAVE file; Result false (and nothing changes)
  // when the file cannot be read or holds no format chunk.
  HRESULT SetFromFile(BSTR FileName, VARIANT_BOOL* Result) override;

 private:
  WaveFormat format_;
};

// Reads a wave format record through any IAudioFormat. False when a property
// cannot be read or does not fit its field.
bool ReadAudioFormat(IAudioFormat* object, WaveFormat* out);
// A new AudioFormat object holding `f`.
HRESULT NewAudioFormat(const WaveFormat& f, IAudioFormat** out);

// Defaults: 44100 Hz, 2 channels, 128 kbps constant bit rate, the encoder's own
// choices for everything else (-1 or 0 where it picks), VBR header written.
class AudioFormatMP3
    : public ComObject<AudioFormatMP3, Dual<IAudioFormatMP3>, SupportErrorInfo<IAudioFormatMP3>,
                       ObjectWithSite<AudioFormatMP3>> {
 public:
#define V3_LONG_PROPERTY(Name, initial)                                          \
  HRESULT get_##Name(LONG* value) override {                                     \
    if (!value) return E_POINTER;                                                \
    *value = Name##_;                                                            \
    return S_OK;                                                                 \
  }                                                                              \
  HRESULT put_##Name(LONG value) override {                                      \
    Name##_ = value;                                                             \
    return S_OK;                                                                 \
  }                                                                              \
  LONG Name##_ = initial;
#define V3_BOOL_PROPERTY(Name, initial)                                          \
  HRESULT get_##Name(VARIANT_BOOL* value) override {                             \
    if (!value) return E_POINTER;                                                \
    *value = Name##_ ? VARIANT_TRUE : VARIANT_FALSE;                             \
    return S_OK;                                                                 \
  }                                                                              \
  HRESULT put_##Name(VARIANT_BOOL value) override {                              \
    Name##_ = value != 0;                                                        \
    return S_OK;                                                                 \
  }                                                                              \
  bool Name##_ = initial;

  V3_LONG_PROPERTY(Preset, 0)
  V3_LONG_PROPERTY(AltPreset, 0)
  V3_LONG_PROPERTY(VbrBitrate, 0)
  V3_LONG_PROPERTY(VbrQuality, 4)
  V3_LONG_PROPERTY(VbrCodingMethod, 0)
  V3_LONG_PROPERTY(AbrBitrate, 0)
  V3_LONG_PROPERTY(TypeStereo, -1)
  V3_LONG_PROPERTY(EncoderQuality, -1)
  V3_BOOL_PROPERTY(WritingVBRHeader, true)
  V3_BOOL_PROPERTY(BitReservoir, true)
  V3_BOOL_PROPERTY(BlockTypeControl, false)
  V3_BOOL_PROPERTY(ShortBlocks, true)
  V3_LONG_PROPERTY(Emphasis, 0)
  V3_BOOL_PROPERTY(StrictISOCompliance, false)
  V3_BOOL_PROPERTY(StrictlyEnforceMinBitrate, false)
  V3_LONG_PROPERTY(ATHControlMode, -1)
  V3_LONG_PROPERTY(LowPassFrequency, 0)
  V3_LONG_PROPERTY(HighPassFrequency, 0)
  V3_LONG_PROPERTY(LowPassWidth, 0)
  V3_LONG_PROPERTY(HighPassWidth, 0)
  V3_BOOL_PROPERTY(ErrorProtection, false)
  V3_LONG_PROPERTY(SampleRate, 44100)
  V3_LONG_PROPERTY(Channels, 2)
  V3_LONG_PROPERTY(Bitrate, 128)
  // The MPEG layer-3 record of the rate, bit rate and channels.
  HRESULT GetAudioFormat(IAudioFormat** Format) override;
};

// Defaults: 44100 Hz, 2 channels, 128 kbps, quality 100, full band width, TNS
// on, no LFE, LC (type 2).
class AudioFormatAAC
    : public ComObject<AudioFormatAAC, Dual<IAudioFormatAAC>, SupportErrorInfo<IAudioFormatAAC>,
                       ObjectWithSite<AudioFormatAAC>> {
 public:
  V3_LONG_PROPERTY(ChannelsMask, 0)
  V3_LONG_PROPERTY(SampleRate, 44100)
  V3_LONG_PROPERTY(Channels, 2)
  V3_LONG_PROPERTY(Bitrate, 128)
  V3_LONG_PROPERTY(Quality, 100)
  V3_LONG_PROPERTY(BandWidth, -1)
  V3_BOOL_PROPERTY(TNS, true)
  V3_BOOL_PROPERTY(LFE, false)
  V3_LONG_PROPERTY(Type, 2)
  // The AAC record (tag 0xA106 with its ADTS header) of these settings.
  HRESULT GetAudioFormat(IAudioFormat** Format) override;
};

// Defaults: 44100 Hz, 2 channels, 16 bits, compression level 5 (flac's), a
// seek table.
class AudioFormatFLAC
    : public ComObject<AudioFormatFLAC, Dual<IAudioFormatFLAC>, SupportErrorInfo<IAudioFormatFLAC>> {
 public:
  V3_LONG_PROPERTY(SampleRate, 44100)
  V3_LONG_PROPERTY(Channels, 2)
  V3_LONG_PROPERTY(SampleSize, 16)
  V3_LONG_PROPERTY(CompressionLevel, 5)
  V3_BOOL_PROPERTY(SeekTable, true)
  // The FLAC record of these settings.
  HRESULT GetAudioFormat(IAudioFormat** Format) override;
};

// Defaults: 48000 Hz input, 2 channels, 96 kbps variable bit rate, music,
// complexity 10, 20 ms frames (opusenc's choices).
class AudioFormatOpus
    : public ComObject<AudioFormatOpus, Dual<IAudioFormatOpus>, SupportErrorInfo<IAudioFormatOpus>> {
 public:
  V3_LONG_PROPERTY(SampleRate, 48000)
  V3_LONG_PROPERTY(Channels, 2)
  V3_LONG_PROPERTY(Bitrate, 96)
  V3_LONG_PROPERTY(VBR, 1)
  V3_LONG_PROPERTY(Application, 2049)
  V3_LONG_PROPERTY(Complexity, 10)
  V3_LONG_PROPERTY(FrameSize, 200)
#undef V3_LONG_PROPERTY
#undef V3_BOOL_PROPERTY
  // The Ogg Opus record of these settings.
  HRESULT GetAudioFormat(IAudioFormat** Format) override;
};

// Every property of a settings object by its name (booleans as 1 and 0).
// False when a property cannot be read.
bool ReadMp3Settings(IAudioFormatMP3* object, Params* out);
bool ReadAacSettings(IAudioFormatAAC* object, Params* out);
bool ReadFlacSettings(IAudioFormatFLAC* object, Params* out);
bool ReadOpusSettings(IAudioFormatOpus* object, Params* out);

// The records the settings describe (false when no record carries them).
bool Mp3SettingsRecord(const Params& s, WaveFormat* out);
bool AacSettingsRecord(const Params& s, WaveFormat* out);
bool FlacSettingsRecord(const Params& s, WaveFormat* out);
// False too for settings the Opus encoder refuses (mode, application,
// complexity, frame size, input rate).
bool OpusSettingsRecord(const Params& s, WaveFormat* out);

// The creators the engine module's class factory calls.
HRESULT CreateAudioFormat(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);
HRESULT CreateAudioFormatMP3(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);
HRESULT CreateAudioFormatAAC(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);
HRESULT CreateAudioFormatFLAC(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);
HRESULT CreateAudioFormatOpus(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

}  // namespace velmora3::engine
