/*
 * Implements the property-bag objects a host uses to describe formats and encoder settings, and
 * turns settings into wave format records. A settings object is read through its interface into a
 * Params keyed by property name, a matching record function picks the values it needs and builds a
 * WaveFormat, and NewAudioFormat wraps that in a new AudioFormat. The readers and the record
 * functions are tied together only by those names, so both must spell them alike.
 */
#include "engine/format_objects.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>

#include "engine/engine_classes.h"
#include "engine/format_records.h"
#include "platform/audio_array.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/file.h"
#include "platform/variant.h"
#include "support/byte_reader.h"

namespace velmora3::engine {
namespace {

// The IAudioFormat holding the record that the settings of `object` describe:
// E_INVALIDARG when they cannot be read or make no record.
template <class Object>
HRESULT SettingsAudioFormat(std::type_identity_t<Object>* object, bool (*read)(Object*, Params*),
                            bool (*record)(const Params&, WaveFormat*), IAudioFormat** out) {
  // Object is deduced from the reader alone, because type_identity_t keeps the first argument out
  // of deduction; a caller can thus pass its own this, which converts to the interface. Clearing
  // *out first leaves the caller with null on the failures below.
  if (!out) return E_POINTER;
  *out = nullptr;
  Params s;
  WaveFormat f;
  if (!read(object, &s) || !record(s, &f)) return E_INVALIDARG;
  return NewAudioFormat(f, out);
}

HRESULT Get(LONG* out, long value) {
  if (!out) return E_POINTER;
  *out = static_cast<LONG>(value);
  return S_OK;
}

// Guards the narrowing casts into 16-bit fields: without it 65537 channels would be stored as 1.
bool Fits16(LONG v) { return v >= 0 && v <= 0xFFFF; }

// The format chunk of a RIFF WAVE file, looked for in its first 1 MiB.
bool ReadWaveFormatChunk(const std::string& path, WaveFormat* out) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyNone)) return false;
  std::vector<std::uint8_t> head(1 << 20);
  std::int64_t got = file.Read(head.data(), static_cast<std::int64_t>(head.size()));
  // Twelve bytes hold the RIFF tag, the size field and the WAVE tag; a negative count fails here
  // too.
  if (got < 12) return false;
  ByteReader r(head.data(), static_cast<std::size_t>(got));
  std::string riff = r.FourCc();
  r.Skip(4);
  std::string wave = r.FourCc();
  if (!r || riff != "RIFF" || wave != "WAVE") return false;
  while (r.remaining() >= 8) {
    std::string id = r.FourCc();
    std::uint32_t size = r.U32le();
    if (!r) return false;
    if (id == "fmt ") {
      // The stated size is cut to the bytes that were read, so the parser gets no length beyond
      // the buffer when the chunk is truncated or its size is false.
      std::size_t n = std::min<std::size_t>(size, r.remaining());
      return WaveFormat::ParseChunk(r.current(), n, *out);
    }
    // Chunks are padded to an even size; a chunk past the buffer ends the search.
    std::uint64_t step = std::uint64_t{size} + (size & 1);
    // The step is computed in 64 bits: a size of 5 gives 6, and 0xFFFFFFFF gives 4294967296, which
    // is refused here. In 32 bits that sum would wrap to 0 and the search would go on inside the
    // chunk's data.
    if (step > r.remaining()) return false;
    r.Skip(static_cast<std::size_t>(step));
  }
  return false;
}

}  // namespace

AudioFormat::AudioFormat() { format_ = WaveFormat::Pcm(44100, 2, 16); }

HRESULT AudioFormat::get_FormatTag(LONG* value) { return Get(value, format_.tag); }
HRESULT AudioFormat::get_Channels(LONG* value) { return Get(value, format_.channels); }
HRESULT AudioFormat::get_SampleRate(LONG* value) {
  return Get(value, static_cast<long>(format_.samplesPerSec));
}
HRESULT AudioFormat::get_BlockAlign(LONG* value) { return Get(value, format_.blockAlign); }
HRESULT AudioFormat::get_AvgBytesPerSec(LONG* value) {
  return Get(value, static_cast<long>(format_.avgBytesPerSec));
}
HRESULT AudioFormat::get_SampleSize(LONG* value) { return Get(value, format_.bitsPerSample); }
HRESULT AudioFormat::get_ExtraDataSize(LONG* value) {
  return Get(value, static_cast<long>(format_.extra.size()));
}

// The numeric setters check the range before the cast and touch only their own field. A host that
// changes the channels or sample size must set block align and byte rate itself, as nothing here
// derives them.
HRESULT AudioFormat::put_FormatTag(LONG value) {
  if (!Fits16(value)) return E_INVALIDARG;
  format_.tag = static_cast<std::uint16_t>(value);
  return S_OK;
}
HRESULT AudioFormat::put_Channels(LONG value) {
  if (!Fits16(value)) return E_INVALIDARG;
  format_.channels = static_cast<std::uint16_t>(value);
  return S_OK;
}
HRESULT AudioFormat::put_SampleRate(LONG value) {
  if (value < 0) return E_INVALIDARG;
  format_.samplesPerSec = static_cast<std::uint32_t>(value);
  return S_OK;
}
HRESULT AudioFormat::put_BlockAlign(LONG value) {
  if (!Fits16(value)) return E_INVALIDARG;
  format_.blockAlign = static_cast<std::uint16_t>(value);
  return S_OK;
}
HRESULT AudioFormat::put_AvgBytesPerSec(LONG value) {
  if (value < 0) return E_INVALIDARG;
  format_.avgBytesPerSec = static_cast<std::uint32_t>(value);
  return S_OK;
}
HRESULT AudioFormat::put_SampleSize(LONG value) {
  if (!Fits16(value)) return E_INVALIDARG;
  format_.bitsPerSample = static_cast<std::uint16_t>(value);
  return S_OK;
}
HRESULT AudioFormat::put_ExtraDataSize(LONG value) {
  if (value < 0 || value > static_cast<LONG>(kWaveFormatMaxExtra)) return E_INVALIDARG;
  format_.extra.resize(static_cast<std::size_t>(value), 0);
  return S_OK;
}

HRESULT AudioFormat::get_ExtraData(SAFEARRAY** value) {
  if (!value) return E_POINTER;
  *value = NewByteArray(format_.extra);
  return *value ? S_OK : E_OUTOFMEMORY;
}

// A null pointer or null array means no extra bytes and succeeds. Otherwise the bytes are copied,
// and an array over the limit is refused whole instead of being cut: 163 bytes give E_INVALIDARG
// and leave the old bytes.
HRESULT AudioFormat::put_ExtraData(SAFEARRAY** value) {
  if (!value || !*value) {
    format_.extra.clear();
    return S_OK;
  }
  ByteArrayView bytes(*value);
  if (!bytes.valid() || bytes.size() > kWaveFormatMaxExtra) return E_INVALIDARG;
  format_.extra.assign(bytes.data(), bytes.data() + bytes.size());
  return S_OK;
}

HRESULT AudioFormat::SetFromQuickTimeMenu(VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  return S_OK;
}
HRESULT AudioFormat::SetFromACMMenu(VARIANT_BOOL* Result) { return SetFromQuickTimeMenu(Result); }

// A missing name is an error, while a file that yields no format is an ordinary answer: S_OK with
// Result false. The record is parsed into a local first, so format_ changes only on success.
HRESULT AudioFormat::SetFromFile(BSTR FileName, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  if (!FileName) return E_INVALIDARG;
  WaveFormat f;
  std::string path = platform::WideToUtf8(std::u16string(FileName, SysStringLen(FileName)));
  if (!ReadWaveFormatChunk(path, &f)) return S_OK;
  format_ = std::move(f);
  *Result = VARIANT_TRUE;
  return S_OK;
}

// Works through the interface alone, so it cannot rely on the range checks of AudioFormat's
// setters and makes its own. *out is written only at the end, once the properties have been read.
bool ReadAudioFormat(IAudioFormat* object, WaveFormat* out) {
  if (!object) return false;
  LONG tag = 0, channels = 0, rate = 0, align = 0, avg = 0, bits = 0, extraSize = 0;
  if (FAILED(object->get_FormatTag(&tag)) || FAILED(object->get_Channels(&channels)) ||
      FAILED(object->get_SampleRate(&rate)) || FAILED(object->get_BlockAlign(&align)) ||
      FAILED(object->get_AvgBytesPerSec(&avg)) || FAILED(object->get_SampleSize(&bits)) ||
      FAILED(object->get_ExtraDataSize(&extraSize)))
    return false;
  if (!Fits16(tag) || !Fits16(channels) || rate < 0 || !Fits16(align) || avg < 0 || !Fits16(bits) ||
      extraSize < 0)
    return false;
  WaveFormat f;
  f.tag = static_cast<std::uint16_t>(tag);
  f.channels = static_cast<std::uint16_t>(channels);
  f.samplesPerSec = static_cast<std::uint32_t>(rate);
  f.blockAlign = static_cast<std::uint16_t>(align);
  f.avgBytesPerSec = static_cast<std::uint32_t>(avg);
  f.bitsPerSample = static_cast<std::uint16_t>(bits);
  if (extraSize > 0) {
    SafeArrayPtr array;
    if (FAILED(object->get_ExtraData(array.Out()))) return false;
    // Three bounds apply: a stated size of 200 with an array of 180 bytes takes 162, the most a
    // record holds. An array the view does not accept leaves the record without extra bytes, and
    // the read still succeeds.
    ByteArrayView bytes(array.get());
    // The stated size bounds what is taken; never more than the array holds.
    std::size_t n = std::min({bytes.size(), static_cast<std::size_t>(extraSize), kWaveFormatMaxExtra});
    if (bytes.valid()) f.extra.assign(bytes.data(), bytes.data() + n);
  }
  *out = std::move(f);
  return true;
}

HRESULT NewAudioFormat(const WaveFormat& f, IAudioFormat** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IAudioFormat* object = nullptr;
  HRESULT hr = CreateComObject<AudioFormat>(nullptr, IID_IAudioFormat, reinterpret_cast<void**>(&object),
                                          EngineModuleLock());
  if (FAILED(hr)) return hr;
  // Sets the whole record in one step, without the setters. The downcast through the Dual base
  // holds only because the object was created as an AudioFormat just above; it must not be used on
  // an interface pointer from a host.
  static_cast<AudioFormat*>(static_cast<Dual<IAudioFormat>*>(object))->set_format(f);
  *out = object;
  return S_OK;
}

namespace {

template <class I>
struct LongProperty {
  const char* name;
  HRESULT (I::*get)(LONG*);
};
template <class I>
struct BoolProperty {
  const char* name;
  HRESULT (I::*get)(VARIANT_BOOL*);
};

template <class I>
bool ReadSettings(I* object, std::span<const LongProperty<std::type_identity_t<I>>> longs,
                  std::span<const BoolProperty<std::type_identity_t<I>>> bools, Params* out) {
  if (!object) return false;
  Params p;
  for (const auto& prop : longs) {
    LONG v = 0;
    if (FAILED((object->*prop.get)(&v))) return false;
    p.numbers[prop.name] = v;
  }
  for (const auto& prop : bools) {
    VARIANT_BOOL v = 0;
    if (FAILED((object->*prop.get)(&v))) return false;
    // VARIANT_TRUE is -1, so the value is tested and not copied: true goes in as 1.
    p.numbers[prop.name] = v ? 1 : 0;
  }
  *out = std::move(p);
  return true;
}

long Number(const Params& s, const char* name, long fallback) {
  return static_cast<long>(s.Number(name, static_cast<double>(fallback)));
}

}  // namespace

bool ReadMp3Settings(IAudioFormatMP3* object, Params* out) {
  using I = IAudioFormatMP3;
  // The strings are the keys the record function looks up. A key changed here alone would raise no
  // error, as the lookup would then use its fallback.
  static const LongProperty<I> longs[] = {
      {"Preset", &I::get_Preset},
      {"AltPreset", &I::get_AltPreset},
      {"VbrBitrate", &I::get_VbrBitrate},
      {"VbrQuality", &I::get_VbrQuality},
      {"VbrCodingMethod", &I::get_VbrCodingMethod},
      {"AbrBitrate", &I::get_AbrBitrate},
      {"TypeStereo", &I::get_TypeStereo},
      {"EncoderQuality", &I::get_EncoderQuality},
      {"Emphasis", &I::get_Emphasis},
      {"ATHControlMode", &I::get_ATHControlMode},
      {"LowPassFrequency", &I::get_LowPassFrequency},
      {"HighPassFrequency", &I::get_HighPassFrequency},
      {"LowPassWidth", &I::get_LowPassWidth},
      {"HighPassWidth", &I::get_HighPassWidth},
      {"SampleRate", &I::get_SampleRate},
      {"Channels", &I::get_Channels},
      {"Bitrate", &I::get_Bitrate},
  };
  static const BoolProperty<I> bools[] = {
      {"WritingVBRHeader", &I::get_WritingVBRHeader},
      {"BitReservoir", &I::get_BitReservoir},
      {"BlockTypeControl", &I::get_BlockTypeControl},
      {"ShortBlocks", &I::get_ShortBlocks},
      {"StrictISOCompliance", &I::get_StrictISOCompliance},
      {"StrictlyEnforceMinBitrate", &I::get_StrictlyEnforceMinBitrate},
      {"ErrorProtection", &I::get_ErrorProtection},
  };
  return ReadSettings(object, longs, bools, out);
}

bool ReadAacSettings(IAudioFormatAAC* object, Params* out) {
  using I = IAudioFormatAAC;
  static const LongProperty<I> longs[] = {
      {"ChannelsMask", &I::get_ChannelsMask}, {"SampleRate", &I::get_SampleRate},
      {"Channels", &I::get_Channels},         {"Bitrate", &I::get_Bitrate},
      {"Quality", &I::get_Quality},           {"BandWidth", &I::get_BandWidth},
      {"Type", &I::get_Type},
  };
  static const BoolProperty<I> bools[] = {{"TNS", &I::get_TNS}, {"LFE", &I::get_LFE}};
  return ReadSettings(object, longs, bools, out);
}

bool Mp3SettingsRecord(const Params& s, WaveFormat* out) {
  // A VBR or ABR stream is described by its lowest (or average) rate.
  long kbps = Number(s, "Bitrate", 128);
  // Each source is tried only when the one before is not positive: Bitrate 0, AbrBitrate 0 and
  // VbrBitrate 160 describe the stream at 160 kbps, and with all three at 0 it is 128. A positive
  // Bitrate thus hides the other two.
  if (kbps <= 0) kbps = Number(s, "AbrBitrate", 0);
  if (kbps <= 0) kbps = Number(s, "VbrBitrate", 0);
  if (kbps <= 0) kbps = 128;
  return Mp3Record(Number(s, "SampleRate", 44100), kbps, Number(s, "Channels", 2), out);
}

bool ReadFlacSettings(IAudioFormatFLAC* object, Params* out) {
  using I = IAudioFormatFLAC;
  static const LongProperty<I> longs[] = {
      {"SampleRate", &I::get_SampleRate},
      {"Channels", &I::get_Channels},
      {"SampleSize", &I::get_SampleSize},
      {"CompressionLevel", &I::get_CompressionLevel},
  };
  static const BoolProperty<I> bools[] = {{"SeekTable", &I::get_SeekTable}};
  return ReadSettings(object, longs, bools, out);
}

bool FlacSettingsRecord(const Params& s, WaveFormat* out) {
  return FlacRecord(Number(s, "SampleRate", 44100), Number(s, "Channels", 2), Number(s, "SampleSize", 16), out);
}

bool ReadOpusSettings(IAudioFormatOpus* object, Params* out) {
  using I = IAudioFormatOpus;
  static const LongProperty<I> longs[] = {
      {"SampleRate", &I::get_SampleRate}, {"Channels", &I::get_Channels},     {"Bitrate", &I::get_Bitrate},
      {"VBR", &I::get_VBR},               {"Application", &I::get_Application}, {"Complexity", &I::get_Complexity},
      {"FrameSize", &I::get_FrameSize},
  };
  return ReadSettings(object, longs, {}, out);
}

bool OpusSettingsRecord(const Params& s, WaveFormat* out) {
  const long rate = Number(s, "SampleRate", 48000);
  const long vbr = Number(s, "VBR", 1);
  const long application = Number(s, "Application", 2049);
  const long complexity = Number(s, "Complexity", 10);
  const long frame = Number(s, "FrameSize", 200);
  // Frame sizes are in tenths of a millisecond: 25 is 2.5 ms, 200 is 20 ms and 600 is 60 ms.
  const bool frame_ok = frame == 25 || frame == 50 || frame == 100 || frame == 200 || frame == 400 || frame == 600;
  // None of these settings is stored in the record, yet a bad one makes GetAudioFormat fail with
  // E_INVALIDARG. The input rate only has to lie in range, as OpusRecord states 48000 Hz whatever
  // it is.
  if (rate < 8000 || rate > 192000 || vbr < 0 || vbr > 2 || complexity < 0 || complexity > 10 || !frame_ok ||
      (application != 2048 && application != 2049 && application != 2051))
    return false;
  return OpusRecord(Number(s, "Channels", 2), Number(s, "Bitrate", 96), out);
}

bool AacSettingsRecord(const Params& s, WaveFormat* out) {
  // A ChannelsMask of 0 makes AacRecord choose the mask from the channel count. Type counts from
  // 1, so the default 2 is stored as profile 1. Quality, BandWidth, TNS and LFE do not enter the
  // record.
  return AacRecord(Number(s, "SampleRate", 44100), Number(s, "Channels", 2),
                   Number(s, "Bitrate", 128), static_cast<std::uint32_t>(Number(s, "ChannelsMask", 0)),
                   Number(s, "Type", 2), out);
}

HRESULT AudioFormatMP3::GetAudioFormat(IAudioFormat** Format) {
  return SettingsAudioFormat(this, ReadMp3Settings, Mp3SettingsRecord, Format);
}

HRESULT AudioFormatAAC::GetAudioFormat(IAudioFormat** Format) {
  return SettingsAudioFormat(this, ReadAacSettings, AacSettingsRecord, Format);
}

// The signature has to match the creator column of the class table, which holds these functions as
// pointers.
HRESULT CreateAudioFormat(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<AudioFormat>(outer, riid, object, module);
}
HRESULT CreateAudioFormatMP3(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<AudioFormatMP3>(outer, riid, object, module);
}
HRESULT CreateAudioFormatAAC(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<AudioFormatAAC>(outer, riid, object, module);
}

HRESULT AudioFormatFLAC::GetAudioFormat(IAudioFormat** Format) {
  return SettingsAudioFormat(this, ReadFlacSettings, FlacSettingsRecord, Format);
}

HRESULT CreateAudioFormatFLAC(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<AudioFormatFLAC>(outer, riid, object, module);
}

HRESULT AudioFormatOpus::GetAudioFormat(IAudioFormat** Format) {
  return SettingsAudioFormat(this, ReadOpusSettings, OpusSettingsRecord, Format);
}

HRESULT CreateAudioFormatOpus(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<AudioFormatOpus>(outer, riid, object, module);
}

}  // namespace velmora3::engine
