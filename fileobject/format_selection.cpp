// Output format selection: every SetFormat... method hands its parameters to
// the conversion engine, keeps the engine's text for the chosen format and
// records the output kind that CreateFile later starts the engine with. The
// engine's own status codes are not passed on.
#include <string>

#include "fileobject/audio_file3_object.h"

namespace velmora3 {

// Reads the text back from the engine, so it must run after the call that selects the format. The
// old text is replaced even when the engine returns none: then only the prefix is left, for
// example "RAW:" alone.
void CAudioFile3::TakeOutputFormatText(IConversionEngine* engine, const char16_t* prefix) {
  BSTR text = nullptr;
  engine->GetFormatText(&text);
  output_text_ = prefix;
  // The length comes from the BSTR itself, not from a search for a terminating null.
  if (text) output_text_.append(text, SysStringLen(text));
  SysFreeString(text);
}

// The pattern that the plain codec methods below repeat: without an engine nothing changes;
// otherwise select, read the text, record the kind. The engine's result is dropped, so the kind is
// recorded and S_OK returned even when it refuses the parameters.
HRESULT CAudioFile3::SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                                  LONG ChannelsMask) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatPCM(SampleRate, Channels, SampleSize, ChannelsMask);
  TakeOutputFormatText(engine);
  output_kind_ = kKindPcm;
  return S_OK;
}

// Takes no channel count; OpenRaw likewise describes GSM as mono, whatever count was remembered.
HRESULT CAudioFile3::SetFormatGSM(LONG SampleRate) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatGSM(SampleRate);
  TakeOutputFormatText(engine);
  output_kind_ = kKindGsm;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMSADPCM(LONG SampleRate, LONG Channels) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatMSADPCM(SampleRate, Channels);
  TakeOutputFormatText(engine);
  output_kind_ = kKindMsAdpcm;
  return S_OK;
}

// Platform goes to the engine unchanged. SelectCodec passes 2 for kImaAdpcmMs and 1 for
// kImaAdpcmQt, and output_kind_ does not keep the two apart.
HRESULT CAudioFile3::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatIMAADPCM(SampleRate, Channels, Platform);
  TakeOutputFormatText(engine);
  output_kind_ = kKindImaAdpcm;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatALAW(LONG SampleRate, LONG Channels) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatALAW(SampleRate, Channels);
  TakeOutputFormatText(engine);
  output_kind_ = kKindAlaw;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatULAW(LONG SampleRate, LONG Channels) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatULAW(SampleRate, Channels);
  TakeOutputFormatText(engine);
  output_kind_ = kKindUlaw;
  return S_OK;
}

// kKindDsp is not unique to this method: uncompressed RAW, A-law and u-law AIFC, SetFormatAudio
// and OpenRaw record it too, so the kind alone does not tell which selection was made.
HRESULT CAudioFile3::SetFormatDSP() {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatDSP();
  TakeOutputFormatText(engine);
  output_kind_ = kKindDsp;
  return S_OK;
}

// Channels comes before the bitrates here but after Bitrate in the MP2, MP3 and AC3 methods. All
// are LONG, so swapped arguments would still compile.
HRESULT CAudioFile3::SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate,
                                        LONG MinBitrate, LONG MaxBitrate, LONG Quality) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatOggVorbis(SampleRate, Channels, NominalBitrate, MinBitrate, MaxBitrate,
                              Quality);
  TakeOutputFormatText(engine);
  output_kind_ = kKindOggVorbis;
  return S_OK;
}

// The rate is remembered because a headerless file cannot state it: OpenHeaderless later describes
// a G.721 file with this value. It is kept even if the engine refuses it.
HRESULT CAudioFile3::SetFormatG721(LONG SampleRate) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  remembered_.g721_rate = SampleRate;
  engine->SetFormatG721(remembered_.g721_rate);
  TakeOutputFormatText(engine);
  output_kind_ = kKindG721;
  return S_OK;
}

// The size is the number of coded bits per sample, from which OpenHeaderless derives block size
// and sample count: with 3, a file of 3000 bytes counts 3000 * 8 / 3 = 8000 samples.
HRESULT CAudioFile3::SetFormatG723(LONG SampleRate, LONG SampleSize) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  remembered_.g723_rate = SampleRate;
  remembered_.g723_size = SampleSize;
  engine->SetFormatG723(remembered_.g723_rate, remembered_.g723_size);
  TakeOutputFormatText(engine);
  output_kind_ = kKindG723;
  return S_OK;
}

// Has its own remembered pair, so selecting G.726 does not alter how G.723 files are opened.
HRESULT CAudioFile3::SetFormatG726(LONG SampleRate, LONG SampleSize) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  remembered_.g726_rate = SampleRate;
  remembered_.g726_size = SampleSize;
  engine->SetFormatG726(remembered_.g726_rate, remembered_.g726_size);
  TakeOutputFormatText(engine);
  output_kind_ = kKindG726;
  return S_OK;
}

// Only the rate needs remembering: OpenHeaderless counts a fixed one coded bit per sample for this
// kind.
HRESULT CAudioFile3::SetFormatG729(LONG SampleRate) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  remembered_.g729_rate = SampleRate;
  engine->SetFormatG729(remembered_.g729_rate);
  TakeOutputFormatText(engine);
  output_kind_ = kKindG729;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatVOX(LONG SampleRate) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  remembered_.vox_rate = SampleRate;
  engine->SetFormatVOX(remembered_.vox_rate);
  TakeOutputFormatText(engine);
  output_kind_ = kKindVox;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatMP2(SampleRate, Bitrate, Channels);
  TakeOutputFormatText(engine);
  output_kind_ = kKindMp2;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatMP3(SampleRate, Bitrate, Channels);
  TakeOutputFormatText(engine);
  output_kind_ = kKindMp3;
  return S_OK;
}

// Records the same kind as SetFormatMP3, so output_kind_ does not show whether a settings object
// was used.
HRESULT CAudioFile3::SetFormatMP3Ex(IAudioFormatMP3* Format) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatMP3Ex(Format);
  TakeOutputFormatText(engine);
  output_kind_ = kKindMp3;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatMPC(SampleRate, Channels, Quality);
  TakeOutputFormatText(engine);
  output_kind_ = kKindMpc;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                                  LONG ChannelsMask) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatAC3(SampleRate, Bitrate, Channels, ChannelsMask);
  TakeOutputFormatText(engine);
  output_kind_ = kKindAc3;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatAAC(IAudioFormatAAC* Format) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  engine->SetFormatAAC(Format);
  TakeOutputFormatText(engine);
  output_kind_ = kKindAac;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatAMR(LONG SampleRate, LONG Mode) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  // Band 1 covers rates up to and including 12000, band 2 those above: 8000 gives 1, 16000 gives
  // 2. The engine still receives the rate itself.
  remembered_.amr_band = SampleRate <= 12000 ? 1 : 2;
  engine->SetFormatAMR(SampleRate, Mode);
  TakeOutputFormatText(engine);
  output_kind_ = kKindAmr;
  return S_OK;
}

namespace {

// The codecs the compressed RAW and AIFC methods choose among, with the output
// kind each records.
enum class Codec { kNone, kAlaw, kUlaw, kGsm, kMsAdpcm, kImaAdpcmMs, kImaAdpcmQt };
// The kind is stored beside the codec because it cannot be derived from it: A-law records
// kKindAlaw for RAW but kKindDsp for AIFC.
struct CodecChoice {
  Codec codec;
  LONG kind;
};

// RAW counts its types from 1: A-law, u-law, GSM, MS ADPCM, IMA ADPCM (platform
// 2), IMA ADPCM (platform 1).
CodecChoice RawCodec(LONG type) {
  // The order of the rows is the public numbering: type 5 reads kRaw[4], which is kImaAdpcmMs.
  // Moving a row changes what callers get.
  static constexpr CodecChoice kRaw[] = {{Codec::kAlaw, kKindAlaw},      {Codec::kUlaw, kKindUlaw},
                                         {Codec::kGsm, kKindGsm},        {Codec::kMsAdpcm, kKindMsAdpcm},
                                         {Codec::kImaAdpcmMs, kKindImaAdpcm}, {Codec::kImaAdpcmQt, kKindImaAdpcm}};
  // Types such as 0 or 7 give kNone instead of an index outside the table.
  return type >= 1 && type <= 6 ? kRaw[type - 1] : CodecChoice{Codec::kNone, 0};
}

// AIFC counts from 0: A-law, u-law (both kind 1), GSM, IMA ADPCM (platform 1).
CodecChoice AifcCodec(LONG type) {
  static constexpr CodecChoice kAifc[] = {{Codec::kAlaw, kKindDsp}, {Codec::kUlaw, kKindDsp},
                                          {Codec::kGsm, kKindGsm}, {Codec::kImaAdpcmQt, kKindImaAdpcm}};
  return type >= 0 && type <= 3 ? kAifc[type] : CodecChoice{Codec::kNone, 0};
}

// Selects `codec` on the engine; false for kNone.
bool SelectCodec(IConversionEngine* engine, Codec codec, LONG rate, LONG channels) {
  // GSM drops the channel count, and the two IMA variants differ only in the platform argument.
  // The engine's results are ignored, so true means that a codec was named, not that the engine
  // accepted it.
  switch (codec) {
    case Codec::kAlaw: engine->SetFormatALAW(rate, channels); return true;
    case Codec::kUlaw: engine->SetFormatULAW(rate, channels); return true;
    case Codec::kGsm: engine->SetFormatGSM(rate); return true;
    case Codec::kMsAdpcm: engine->SetFormatMSADPCM(rate, channels); return true;
    case Codec::kImaAdpcmMs: engine->SetFormatIMAADPCM(rate, channels, 2); return true;
    case Codec::kImaAdpcmQt: engine->SetFormatIMAADPCM(rate, channels, 1); return true;
    case Codec::kNone: return false;
  }
  // Reached only by a value that is no enumerator of Codec.
  return false;
}

}  // namespace

HRESULT CAudioFile3::SetFormatCompressedRAW(LONG TypeCompress, LONG SampleRate, LONG Channels) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  // Shifted by one because OpenRaw uses code 1 for PCM: A-law is type 1 here and code 2 there, and
  // type 6 becomes code 7. The order of RawCodec and the cases of OpenRaw must therefore change
  // together.
  remembered_.raw_code = TypeCompress + 1;
  remembered_.raw_rate = SampleRate;
  remembered_.raw_channels = Channels;
  // OpenRaw reads raw_size only for code 1, so this value does not affect how compressed raw files
  // are described.
  remembered_.raw_size = 16;
  CodecChoice choice = RawCodec(TypeCompress);
  // For an unlisted type the engine is not called and the previous kind stays; the text taken next
  // is then that of the engine's current format, behind the new prefix.
  if (SelectCodec(engine, choice.codec, SampleRate, Channels)) output_kind_ = choice.kind;
  TakeOutputFormatText(engine, u"RAW:");
  return S_OK;
}

HRESULT CAudioFile3::SetFormatCompressedAIFC(LONG TypeCompress, LONG SampleRate, LONG Channels) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  remembered_.aifc_code = TypeCompress + 1;
  remembered_.aifc_rate = SampleRate;
  remembered_.aifc_channels = Channels;
  remembered_.aifc_size = 16;
  CodecChoice choice = AifcCodec(TypeCompress);
  // As with RAW, an unlisted type keeps the previous kind.
  if (SelectCodec(engine, choice.codec, SampleRate, Channels)) output_kind_ = choice.kind;
  TakeOutputFormatText(engine, u"AIFC:");
  return S_OK;
}

// The PCM selection also sets how OpenRaw will read headerless files. The unnamed last parameter
// is ignored.
HRESULT CAudioFile3::SetFormatUncompressedRAW(LONG SampleRate, LONG Channels, LONG SampleSize,
                                              LONG ChannelsMask, LONG) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  // Code 1 makes OpenRaw take its PCM branch, the only one that uses raw_size.
  remembered_.raw_code = 1;
  remembered_.raw_rate = SampleRate;
  remembered_.raw_channels = Channels;
  remembered_.raw_size = SampleSize;
  engine->SetFormatPCM(SampleRate, Channels, SampleSize, ChannelsMask);
  TakeOutputFormatText(engine, u"RAW:");
  output_kind_ = kKindDsp;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatUncompressedAIFC(LONG SampleRate, LONG Channels, LONG SampleSize,
                                               LONG ChannelsMask, LONG) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  remembered_.aifc_code = 1;
  remembered_.aifc_rate = SampleRate;
  remembered_.aifc_channels = Channels;
  remembered_.aifc_size = SampleSize;
  engine->SetFormatPCM(SampleRate, Channels, SampleSize, ChannelsMask);
  TakeOutputFormatText(engine, u"AIFC:");
  // Plain PCM kind, unlike the uncompressed RAW method, which records kKindDsp for the same engine
  // call.
  output_kind_ = kKindPcm;
  return S_OK;
}

// Tries the interfaces in a fixed order and the first match decides, so an object offering both
// IAudioFormat and IAudioFormatMP3 is handled as IAudioFormat. Null, or an object with none of the
// interfaces, returns S_OK and leaves the current selection alone.
HRESULT CAudioFile3::SetFormatAudio(IUnknown* Format) {
  if (!Format) return S_OK;
  ComPtr<IAudioFormat> audio;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormat, audio.OutVoid())) && audio) {
    IConversionEngine* engine = Engine();
    if (!engine) return NoEngine();
    engine->SetFormatAudio(audio.get());
    TakeOutputFormatText(engine);
    output_kind_ = kKindDsp;
    return S_OK;
  }
  ComPtr<IAudioFormatMP3> mp3;
  // The delegated methods look up the engine, take the text and record the kind themselves, so
  // nothing is left to do here.
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatMP3, mp3.OutVoid())) && mp3) return SetFormatMP3Ex(mp3.get());
  ComPtr<IAudioFormatAAC> aac;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatAAC, aac.OutVoid())) && aac) return SetFormatAAC(aac.get());
  // FLAC and Opus: the engine reads the settings object itself.
  ComPtr<IAudioFormatFLAC> flac;
  ComPtr<IAudioFormatOpus> opus;
  // The two queried pointers serve only as a test of the object's type; the engine is given Format
  // itself. FLAC is asked first, and Opus only when that fails.
  const bool is_flac = SUCCEEDED(Format->QueryInterface(IID_IAudioFormatFLAC, flac.OutVoid())) && flac;
  const bool is_opus = !is_flac && SUCCEEDED(Format->QueryInterface(IID_IAudioFormatOpus, opus.OutVoid())) && opus;
  if (!is_flac && !is_opus) return S_OK;
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  // Here the engine's result does count: if it refuses the settings, the earlier text and kind
  // stay in place, though S_OK is still returned.
  if (SUCCEEDED(engine->SetFormatAudio(Format))) {
    TakeOutputFormatText(engine);
    output_kind_ = is_flac ? kKindFlac : kKindOpus;
  }
  return S_OK;
}

// Works on wma_ instead of the conversion engine, so the text comes from its info object and
// TakeOutputFormatText is not used. Without wma_ the call changes nothing and returns S_OK.
HRESULT CAudioFile3::SetFormatWMA(IAudioFormatWMA* Format) {
  if (!wma_) return S_OK;
  wma_->SetFormat(Format);
  ComPtr<IAudioInfo> info;
  if (SUCCEEDED(wma_->GetInfo(info.Out())) && info) {
    BSTR text = nullptr;
    info->get_FormatString(&text);
    // A null BSTR becomes an empty text, since assign must not be given a null pointer.
    output_text_.assign(text ? text : u"", text ? SysStringLen(text) : 0);
    SysFreeString(text);
  }
  output_kind_ = kKindWma;
  return S_OK;
}

}  // namespace velmora3
