/*
 * Holds the output format in force and answers, for a given output kind, which record, settings
 * and speaker mask a conversion runs with. The selecting methods build a WaveFormat with the
 * record functions, pair it with named settings and pass both to Choose, which replaces current_
 * only when the record could be made. Settings objects reach Choose through FromSettings, and
 * FromObject first finds out which interface an object offers. TakeParam edits the mask of the
 * selection in place, so it has to follow the call that made that selection. ForKind reads
 * current_ without changing it and falls back to defaults per kind.
 */
#include "engine/format_selection.h"

#include <algorithm>

#include "engine/format_objects.h"
#include "engine/format_records.h"
#include "information/audio_info_record.h"
#include "information/format_text.h"
#include "platform/com_ptr.h"
#include "platform/variant.h"

namespace velmora3::engine {
namespace {

// Values pass through double, which holds every 32-bit integer exactly, so a mask such as
// 0xFFFFFFFF keeps all its bits. A name listed twice keeps its last value.
Params Numbers(std::initializer_list<std::pair<const char*, double>> values) {
  Params p;
  for (const auto& [name, value] : values) p.numbers[name] = value;
  return p;
}

// The selection a kind gets by default: the kind's SetFormat defaults at the
// selected rate and channel count. False for kinds without a selection of
// their own.
bool DefaultSelection(LONG kind, long rate, long channels, Selection* out) {
  Selection s;
  s.kind = kind;
  bool ok = false;
  switch (kind) {
    // With mask 0 the layout decides the record: two channels at 16 bits give the plain tag 1
    // form, six channels the extensible one.
    case kKindPcm: ok = PcmRecord(rate, channels, 16, 0, &s.record); break;
    // The count is capped, so a six-channel selection asks for 2 channels and a mono one stays at
    // 1. Kinds without std::min pass the count on as it is, and their record function may refuse
    // it.
    case kKindMp3: ok = Mp3Record(rate, 128, std::min(channels, 2L), &s.record); break;
    case kKindMp2: ok = Mp2Record(rate, 128, std::min(channels, 2L), &s.record); break;
    case kKindOggVorbis: ok = VorbisRecord(rate, channels, 128, -1, &s.record); break;
    // Kinds called with a literal 8000 ignore the selected rate, so they can still give a
    // selection while 44,100 Hz is current.
    case kKindVox: ok = VoxRecord(8000, &s.record); break;
    case kKindG721: ok = G72xRecord(kWaveTagG721, 8000, 4, &s.record); break;
    case kKindG723: ok = G72xRecord(kWaveTagG723, 8000, 3, &s.record); break;
    case kKindG726: ok = G72xRecord(kWaveTagG726, 8000, 4, &s.record); break;
    case kKindG729: ok = G729Record(8000, &s.record); break;
    case kKindAc3: ok = Ac3Record(rate, 192, channels, &s.record); break;
    case kKindMsAdpcm: ok = MsAdpcmRecord(rate, std::min(channels, 2L), &s.record); break;
    case kKindImaAdpcm:
      ok = ImaAdpcmRecord(rate, std::min(channels, 2L), kImaPlatformMicrosoft, &s.record);
      break;
    case kKindAlaw: ok = AlawRecord(rate, channels, &s.record); break;
    case kKindUlaw: ok = UlawRecord(rate, channels, &s.record); break;
    case kKindGsm: ok = GsmRecord(8000, &s.record); break;
    case kKindAac: ok = AacRecord(rate, std::min(channels, 2L), 128, 0, 2, &s.record); break;
    case kKindAmr: ok = AmrRecord(8000, 7, &s.record); break;
    case kKindFlac: ok = FlacRecord(rate, channels, 16, &s.record); break;
    case kKindOpus: ok = OpusRecord(channels, 96, &s.record); break;
    default: return false;
  }
  if (!ok) return false;
  // Read back from the record, not from the arguments, so that the settings agree with what was
  // really chosen: GSM asked for at 44,100 Hz stereo yields SampleRate 8000 and Channels 1.
  s.settings = Numbers({{"SampleRate", s.record.samplesPerSec}, {"Channels", s.record.channels}});
  *out = std::move(s);
  return true;
}

}  // namespace

std::uint32_t RecordMask(const WaveFormat& f) {
  if (f.tag == kWaveTagExtensible) return f.ChannelMask();
  // The AAC record keeps the low 16 bits of its mask in its first two extra bytes, low byte first:
  // 0x3F then 0x06 gives 0x063F. The size test keeps a shorter record from being read past its
  // end.
  if (f.tag == kWaveTagAac && f.extra.size() >= 2) return f.extra[0] | (f.extra[1] << 8);
  return 0;
}

std::u16string FormatTextOf(const WaveFormat& f, std::uint32_t mask) {
  AudioInfoRecord r;
  r.SampleRate = static_cast<std::int32_t>(f.samplesPerSec);
  r.Channels = f.channels;
  r.ChannelsMask = mask;
  r.SampleSize = f.bitsPerSample;
  r.FormatTag = f.tag;
  r.BlockAlign = f.blockAlign;
  // Bytes per second to kilobits per second, times 8 and divided by 1000: 16,000 bytes give 128.
  // The divisor is a double, so 176,400 gives 1411.2 without losing the fraction.
  r.Bitrate = f.avgBytesPerSec / 125.0;
  return BuildFormatText(r, true);
}

// Goes through the same path as a caller's request, so current_ has a filled record and settings
// from the start and ForKind can take a rate and channel count from it.
FormatSelection::FormatSelection() { Pcm(44100, 2, 16, 0); }

// The single place where a whole selection is replaced. The test of `ok` comes before the first
// assignment, so a refused request leaves the kind, record, settings and mask of the previous one
// together.
EngineStatus FormatSelection::Choose(LONG kind, bool ok, WaveFormat record, Params settings,
                                     std::uint32_t mask) {
  if (!ok) return Failure(E_INVALIDARG, u"The output format parameters are out of range.");
  current_.kind = kind;
  current_.record = std::move(record);
  current_.settings = std::move(settings);
  // An explicit mask wins; 0 means "take what the record carries". This reads current_.record
  // because `record` has already been moved from.
  current_.mask = mask ? mask : RecordMask(current_.record);
  return {};
}

// Both steps work on locals, so an object that cannot be read, or whose settings give no record,
// does not disturb current_. A null object is reported as E_POINTER, the other two cases as
// E_INVALIDARG.
template <class Object>
EngineStatus FormatSelection::FromSettings(LONG kind, Object* format, bool (*read)(Object*, Params*),
                                           bool (*record)(const Params&, WaveFormat*),
                                           const char16_t* missing, const char16_t* unreadable) {
  if (!format) return Failure(E_POINTER, missing);
  Params s;
  WaveFormat f;
  if (!read(format, &s)) return Failure(E_INVALIDARG, unreadable);
  // Needs a statement of its own: the order in which call arguments are evaluated is not fixed, so
  // filling `f` inside the Choose call could come after it was moved. The methods below keep `ok`
  // separate for the same reason.
  bool ok = record(s, &f);
  return Choose(kind, ok, std::move(f), std::move(s), 0);
}

EngineStatus FormatSelection::Pcm(LONG rate, LONG channels, LONG bits, LONG mask) {
  WaveFormat f;
  // A mask with its top bit set arrives as a negative LONG; the cast restores the bit pattern, so
  // the setting is stored as a positive number.
  auto m = static_cast<std::uint32_t>(mask);
  bool ok = PcmRecord(rate, channels, bits, m, &f);
  return Choose(kKindPcm, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Channels", channels}, {"SampleSize", bits},
                         {"ChannelsMask", m}}),
                m);
}

EngineStatus FormatSelection::Gsm(LONG rate) {
  WaveFormat f;
  bool ok = GsmRecord(rate, &f);
  return Choose(kKindGsm, ok, std::move(f), Numbers({{"SampleRate", rate}, {"Channels", 1}}), 0);
}

EngineStatus FormatSelection::MsAdpcm(LONG rate, LONG channels) {
  WaveFormat f;
  bool ok = MsAdpcmRecord(rate, channels, &f);
  return Choose(kKindMsAdpcm, ok, std::move(f), Numbers({{"SampleRate", rate}, {"Channels", channels}}),
                0);
}

EngineStatus FormatSelection::ImaAdpcm(LONG rate, LONG channels, LONG platform) {
  WaveFormat f;
  bool ok = ImaAdpcmRecord(rate, channels, platform, &f);
  return Choose(kKindImaAdpcm, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Channels", channels}, {"Platform", platform}}), 0);
}

EngineStatus FormatSelection::Alaw(LONG rate, LONG channels) {
  WaveFormat f;
  bool ok = AlawRecord(rate, channels, &f);
  return Choose(kKindAlaw, ok, std::move(f), Numbers({{"SampleRate", rate}, {"Channels", channels}}), 0);
}

EngineStatus FormatSelection::Ulaw(LONG rate, LONG channels) {
  WaveFormat f;
  bool ok = UlawRecord(rate, channels, &f);
  return Choose(kKindUlaw, ok, std::move(f), Numbers({{"SampleRate", rate}, {"Channels", channels}}), 0);
}

EngineStatus FormatSelection::Dsp() {
  // Nothing here encodes it: the record keeps the rate and channels with no tag,
  // and a conversion refuses it.
  WaveFormat f;
  // Taken from the outgoing selection before Choose overwrites it. ForKind needs both for its
  // defaults: after 48,000 Hz mono and then Dsp, the MP3 default is still 48,000 Hz mono.
  f.samplesPerSec = current_.record.samplesPerSec;
  f.channels = current_.record.channels;
  return Choose(kKindDsp, true, std::move(f), Params{}, 0);
}

EngineStatus FormatSelection::OggVorbis(LONG rate, LONG channels, LONG nominal, LONG min, LONG max,
                                        LONG quality) {
  WaveFormat f;
  // Only the nominal rate and the quality shape the record. The minimum and maximum are not
  // checked here and reach the encoder through the settings alone.
  bool ok = VorbisRecord(rate, channels, nominal, quality, &f);
  return Choose(kKindOggVorbis, ok, std::move(f),
                Numbers({{"SampleRate", rate},
                         {"Channels", channels},
                         {"NominalBitrate", nominal},
                         {"MinBitrate", min},
                         {"MaxBitrate", max},
                         {"Quality", quality}}),
                0);
}

EngineStatus FormatSelection::G721(LONG rate) {
  WaveFormat f;
  bool ok = G72xRecord(kWaveTagG721, rate, 4, &f);
  return Choose(kKindG721, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Channels", 1}, {"SampleSize", 4}}), 0);
}

EngineStatus FormatSelection::G723(LONG rate, LONG bits) {
  WaveFormat f;
  bool ok = G72xRecord(kWaveTagG723, rate, bits, &f);
  return Choose(kKindG723, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Channels", 1}, {"SampleSize", bits}}), 0);
}

EngineStatus FormatSelection::G726(LONG rate, LONG bits) {
  WaveFormat f;
  bool ok = G72xRecord(kWaveTagG726, rate, bits, &f);
  return Choose(kKindG726, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Channels", 1}, {"SampleSize", bits}}), 0);
}

EngineStatus FormatSelection::G729(LONG rate) {
  WaveFormat f;
  bool ok = G729Record(rate, &f);
  return Choose(kKindG729, ok, std::move(f), Numbers({{"SampleRate", rate}, {"Channels", 1}}), 0);
}

EngineStatus FormatSelection::Vox(LONG rate) {
  WaveFormat f;
  bool ok = VoxRecord(rate, &f);
  return Choose(kKindVox, ok, std::move(f), Numbers({{"SampleRate", rate}, {"Channels", 1}}), 0);
}

EngineStatus FormatSelection::Mp2(LONG rate, LONG kbps, LONG channels) {
  WaveFormat f;
  bool ok = Mp2Record(rate, kbps, channels, &f);
  return Choose(kKindMp2, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Bitrate", kbps}, {"Channels", channels}}), 0);
}

EngineStatus FormatSelection::Mp3(LONG rate, LONG kbps, LONG channels) {
  WaveFormat f;
  bool ok = Mp3Record(rate, kbps, channels, &f);
  return Choose(kKindMp3, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Bitrate", kbps}, {"Channels", channels}}), 0);
}

EngineStatus FormatSelection::Mp3(IAudioFormatMP3* format) {
  return FromSettings(kKindMp3, format, ReadMp3Settings, Mp3SettingsRecord,
                      u"No MPEG layer-3 format object was given.",
                      u"The MPEG layer-3 format object cannot be read.");
}

// DefaultSelection has no case for this kind, so ForKind can offer it only after this call or when
// a format object's record has a matching tag.
EngineStatus FormatSelection::Mpc(LONG rate, LONG channels, float quality) {
  WaveFormat f;
  bool ok = MpcRecord(rate, channels, quality, &f);
  return Choose(kKindMpc, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Channels", channels}, {"Quality", quality}}), 0);
}

EngineStatus FormatSelection::Ac3(LONG rate, LONG kbps, LONG channels, LONG mask) {
  WaveFormat f;
  // The record function takes no mask, so the speaker layout travels only in the settings and in
  // the selection's mask.
  bool ok = Ac3Record(rate, kbps, channels, &f);
  auto m = static_cast<std::uint32_t>(mask);
  return Choose(kKindAc3, ok, std::move(f),
                Numbers({{"SampleRate", rate}, {"Bitrate", kbps}, {"Channels", channels},
                         {"ChannelsMask", m}}),
                m);
}

// FromSettings passes mask 0, so Choose takes the mask from the extra bytes of the finished AAC
// record.
EngineStatus FormatSelection::Aac(IAudioFormatAAC* format) {
  return FromSettings(kKindAac, format, ReadAacSettings, AacSettingsRecord,
                      u"No AAC format object was given.", u"The AAC format object cannot be read.");
}

EngineStatus FormatSelection::Flac(IAudioFormatFLAC* format) {
  return FromSettings(kKindFlac, format, ReadFlacSettings, FlacSettingsRecord,
                      u"No FLAC format object was given.", u"The FLAC format object cannot be read.");
}

EngineStatus FormatSelection::Opus(IAudioFormatOpus* format) {
  return FromSettings(kKindOpus, format, ReadOpusSettings, OpusSettingsRecord,
                      u"No Opus format object was given.", u"The Opus format object cannot be read.");
}

// The settings store the mode after clamping, matching the record: mode 9 at 8000 Hz becomes 7.
EngineStatus FormatSelection::Amr(LONG rate, LONG mode) {
  WaveFormat f;
  bool ok = AmrRecord(rate, mode, &f);
  return Choose(kKindAmr, ok, std::move(f),
                Numbers({{"SampleRate", ok ? f.samplesPerSec : rate},
                         {"Channels", 1},
                         {"Mode", AmrMode(rate, mode)}}),
                0);
}

// IAudioFormat is asked for first, so an object that also offers a settings interface is taken by
// its record. The settings interfaces then go to the same methods a direct call uses, with the
// same checks and messages.
EngineStatus FormatSelection::FromObject(IUnknown* format) {
  if (!format) return Failure(E_POINTER, u"No format object was given.");
  ComPtr<IAudioFormat> audio;
  if (SUCCEEDED(format->QueryInterface(IID_IAudioFormat, audio.OutVoid())) && audio) {
    WaveFormat f;
    if (!ReadAudioFormat(audio.get(), &f)) return Failure(E_INVALIDARG, u"The format object cannot be read.");
    // ForKind may later build another kind's defaults from these two values, so a record without
    // them is refused here.
    if (f.channels == 0 || f.samplesPerSec == 0)
      return Failure(E_INVALIDARG, u"The format object has no channels or no sample rate.");
    // Built before the call below because it reads `f`, which that call moves from.
    Params s = Numbers({{"SampleRate", f.samplesPerSec},
                        {"Channels", f.channels},
                        {"SampleSize", f.bitsPerSample},
                        {"Bitrate", f.avgBytesPerSec * 8.0 / 1000.0},
                        {"ChannelsMask", RecordMask(f)}});
    // Stored as kKindDsp whatever the tag; ForKind matches the tag to an encoding kind when a
    // conversion asks.
    return Choose(kKindDsp, true, std::move(f), std::move(s), 0);
  }
  ComPtr<IAudioFormatMP3> mp3;
  if (SUCCEEDED(format->QueryInterface(IID_IAudioFormatMP3, mp3.OutVoid())) && mp3) return Mp3(mp3.get());
  ComPtr<IAudioFormatAAC> aac;
  if (SUCCEEDED(format->QueryInterface(IID_IAudioFormatAAC, aac.OutVoid())) && aac) return Aac(aac.get());
  ComPtr<IAudioFormatFLAC> flac;
  if (SUCCEEDED(format->QueryInterface(IID_IAudioFormatFLAC, flac.OutVoid())) && flac) return Flac(flac.get());
  ComPtr<IAudioFormatOpus> opus;
  if (SUCCEEDED(format->QueryInterface(IID_IAudioFormatOpus, opus.OutVoid())) && opus) return Opus(opus.get());
  return Failure(E_NOINTERFACE, u"The object is not a format object.");
}

// Each name counts only while its own kind is selected, so a mask sent before the format is chosen
// is dropped. A value that does not convert to a 32-bit integer is ignored as well.
void FormatSelection::TakeParam(const std::u16string& key, const VARIANT& value) {
  bool aac = key == u"AACChannelsMask" && current_.kind == kKindAac;
  bool ac3 = key == u"Ac3ChannelsMask" && current_.kind == kKindAc3;
  if (!aac && !ac3) return;
  VariantValue v;
  if (FAILED(VariantChangeType(&v.value, &value, 0, VT_I4))) return;
  auto mask = static_cast<std::uint32_t>(v.value.lVal);
  // Set before the record is rebuilt, since AacSettingsRecord works from these settings.
  current_.settings.numbers["ChannelsMask"] = mask;
  current_.mask = mask;
  WaveFormat f;
  // Only AAC embeds the mask in its record, so only that one is made anew.
  if (aac && AacSettingsRecord(current_.settings, &f)) current_.record = std::move(f);
}

bool FormatSelection::ForKind(LONG kind, Selection* out) const {
  // Lets a record from a format object serve its own encoder: one with an MP3 tag answers a
  // request for kKindMp3 with its own bit rate instead of the default 128.
  bool from_record = current_.kind == kKindDsp && KindForTag(current_.record.EffectiveTag()) == kind;
  if (kind == current_.kind || kind == kKindDsp || from_record) {
    *out = current_;
    return true;
  }
  // `*out` is written only on success, so a false result leaves the caller's selection alone.
  return DefaultSelection(kind, static_cast<long>(current_.record.samplesPerSec), current_.record.channels,
                          out);
}

}  // namespace velmora3::engine
