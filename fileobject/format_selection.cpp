// Output format selection: every SetFormat... method hands its parameters to
// the conversion engine, keeps the engine's text for the chosen format and
// records the output kind that CreateFile later starts the engine with. The
// engine's own status codes are not passed on.
#include <string>

#include "fileobject/audio_file3_object.h"

namespace velmora3 {

void CAudioFile3::TakeOutputFormatText(const char16_t* prefix) {
  BSTR text = nullptr;
  engine_->GetFormatText(&text);
  output_text_ = prefix;
  if (text) output_text_.append(text, SysStringLen(text));
  SysFreeString(text);
}

HRESULT CAudioFile3::SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                                  LONG ChannelsMask) {
  engine_->SetFormatPCM(SampleRate, Channels, SampleSize, ChannelsMask);
  TakeOutputFormatText();
  output_kind_ = kKindPcm;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatGSM(LONG SampleRate) {
  engine_->SetFormatGSM(SampleRate);
  TakeOutputFormatText();
  output_kind_ = kKindGsm;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMSADPCM(LONG SampleRate, LONG Channels) {
  engine_->SetFormatMSADPCM(SampleRate, Channels);
  TakeOutputFormatText();
  output_kind_ = kKindMsAdpcm;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) {
  engine_->SetFormatIMAADPCM(SampleRate, Channels, Platform);
  TakeOutputFormatText();
  output_kind_ = kKindImaAdpcm;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatALAW(LONG SampleRate, LONG Channels) {
  engine_->SetFormatALAW(SampleRate, Channels);
  TakeOutputFormatText();
  output_kind_ = kKindAlaw;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatULAW(LONG SampleRate, LONG Channels) {
  engine_->SetFormatULAW(SampleRate, Channels);
  TakeOutputFormatText();
  output_kind_ = kKindUlaw;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatDSP() {
  engine_->SetFormatDSP();
  TakeOutputFormatText();
  output_kind_ = kKindDsp;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate,
                                        LONG MinBitrate, LONG MaxBitrate, LONG Quality) {
  engine_->SetFormatOggVorbis(SampleRate, Channels, NominalBitrate, MinBitrate, MaxBitrate,
                              Quality);
  TakeOutputFormatText();
  output_kind_ = kKindOggVorbis;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatG721(LONG SampleRate) {
  remembered_.g721_rate = SampleRate;
  engine_->SetFormatG721(remembered_.g721_rate);
  TakeOutputFormatText();
  output_kind_ = kKindG721;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatG723(LONG SampleRate, LONG SampleSize) {
  remembered_.g723_rate = SampleRate;
  remembered_.g723_size = SampleSize;
  engine_->SetFormatG723(remembered_.g723_rate, remembered_.g723_size);
  TakeOutputFormatText();
  output_kind_ = kKindG723;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatG726(LONG SampleRate, LONG SampleSize) {
  remembered_.g726_rate = SampleRate;
  remembered_.g726_size = SampleSize;
  engine_->SetFormatG726(remembered_.g726_rate, remembered_.g726_size);
  TakeOutputFormatText();
  output_kind_ = kKindG726;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatG729(LONG SampleRate) {
  remembered_.g729_rate = SampleRate;
  engine_->SetFormatG729(remembered_.g729_rate);
  TakeOutputFormatText();
  output_kind_ = kKindG729;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatVOX(LONG SampleRate) {
  remembered_.vox_rate = SampleRate;
  engine_->SetFormatVOX(remembered_.vox_rate);
  TakeOutputFormatText();
  output_kind_ = kKindVox;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) {
  engine_->SetFormatMP2(SampleRate, Bitrate, Channels);
  TakeOutputFormatText();
  output_kind_ = kKindMp2;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) {
  engine_->SetFormatMP3(SampleRate, Bitrate, Channels);
  TakeOutputFormatText();
  output_kind_ = kKindMp3;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMP3Ex(IAudioFormatMP3* Format) {
  engine_->SetFormatMP3Ex(Format);
  TakeOutputFormatText();
  output_kind_ = kKindMp3;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) {
  engine_->SetFormatMPC(SampleRate, Channels, Quality);
  TakeOutputFormatText();
  output_kind_ = kKindMpc;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                                  LONG ChannelsMask) {
  engine_->SetFormatAC3(SampleRate, Bitrate, Channels, ChannelsMask);
  TakeOutputFormatText();
  output_kind_ = kKindAc3;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatAAC(IAudioFormatAAC* Format) {
  engine_->SetFormatAAC(Format);
  TakeOutputFormatText();
  output_kind_ = kKindAac;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatAMR(LONG SampleRate, LONG Mode) {
  remembered_.amr_band = SampleRate <= 12000 ? 1 : 2;
  engine_->SetFormatAMR(SampleRate, Mode);
  TakeOutputFormatText();
  output_kind_ = kKindAmr;
  return S_OK;
}

namespace {

// The codecs the compressed RAW and AIFC methods choose among, with the output
// kind each records.
enum class Codec { kNone, kAlaw, kUlaw, kGsm, kMsAdpcm, kImaAdpcmMs, kImaAdpcmQt };
struct CodecChoice {
  Codec codec;
  LONG kind;
};

// RAW counts its types from 1: A-law, u-law, GSM, MS ADPCM, IMA ADPCM (platform
// 2), IMA ADPCM (platform 1).
CodecChoice RawCodec(LONG type) {
  static constexpr CodecChoice kRaw[] = {{Codec::kAlaw, kKindAlaw},      {Codec::kUlaw, kKindUlaw},
                                         {Codec::kGsm, kKindGsm},        {Codec::kMsAdpcm, kKindMsAdpcm},
                                         {Codec::kImaAdpcmMs, kKindImaAdpcm}, {Codec::kImaAdpcmQt, kKindImaAdpcm}};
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
  switch (codec) {
    case Codec::kAlaw: engine->SetFormatALAW(rate, channels); return true;
    case Codec::kUlaw: engine->SetFormatULAW(rate, channels); return true;
    case Codec::kGsm: engine->SetFormatGSM(rate); return true;
    case Codec::kMsAdpcm: engine->SetFormatMSADPCM(rate, channels); return true;
    case Codec::kImaAdpcmMs: engine->SetFormatIMAADPCM(rate, channels, 2); return true;
    case Codec::kImaAdpcmQt: engine->SetFormatIMAADPCM(rate, channels, 1); return true;
    case Codec::kNone: return false;
  }
  return false;
}

}  // namespace

HRESULT CAudioFile3::SetFormatCompressedRAW(LONG TypeCompress, LONG SampleRate, LONG Channels) {
  remembered_.raw_code = TypeCompress + 1;
  remembered_.raw_rate = SampleRate;
  remembered_.raw_channels = Channels;
  remembered_.raw_size = 16;
  CodecChoice choice = RawCodec(TypeCompress);
  if (SelectCodec(engine_.get(), choice.codec, SampleRate, Channels)) output_kind_ = choice.kind;
  TakeOutputFormatText(u"RAW:");
  return S_OK;
}

HRESULT CAudioFile3::SetFormatCompressedAIFC(LONG TypeCompress, LONG SampleRate, LONG Channels) {
  remembered_.aifc_code = TypeCompress + 1;
  remembered_.aifc_rate = SampleRate;
  remembered_.aifc_channels = Channels;
  remembered_.aifc_size = 16;
  CodecChoice choice = AifcCodec(TypeCompress);
  if (SelectCodec(engine_.get(), choice.codec, SampleRate, Channels)) output_kind_ = choice.kind;
  TakeOutputFormatText(u"AIFC:");
  return S_OK;
}

HRESULT CAudioFile3::SetFormatUncompressedRAW(LONG SampleRate, LONG Channels, LONG SampleSize,
                                              LONG ChannelsMask, LONG) {
  remembered_.raw_code = 1;
  remembered_.raw_rate = SampleRate;
  remembered_.raw_channels = Channels;
  remembered_.raw_size = SampleSize;
  engine_->SetFormatPCM(SampleRate, Channels, SampleSize, ChannelsMask);
  TakeOutputFormatText(u"RAW:");
  output_kind_ = kKindDsp;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatUncompressedAIFC(LONG SampleRate, LONG Channels, LONG SampleSize,
                                               LONG ChannelsMask, LONG) {
  remembered_.aifc_code = 1;
  remembered_.aifc_rate = SampleRate;
  remembered_.aifc_channels = Channels;
  remembered_.aifc_size = SampleSize;
  engine_->SetFormatPCM(SampleRate, Channels, SampleSize, ChannelsMask);
  TakeOutputFormatText(u"AIFC:");
  output_kind_ = kKindPcm;
  return S_OK;
}

HRESULT CAudioFile3::SetFormatAudio(IUnknown* Format) {
  if (!Format) return S_OK;
  ComPtr<IAudioFormat> audio;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormat, audio.OutVoid())) && audio) {
    engine_->SetFormatAudio(audio.get());
    TakeOutputFormatText();
    output_kind_ = kKindDsp;
    return S_OK;
  }
  ComPtr<IAudioFormatMP3> mp3;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatMP3, mp3.OutVoid())) && mp3) {
    SetFormatMP3Ex(mp3.get());
    return S_OK;
  }
  ComPtr<IAudioFormatAAC> aac;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatAAC, aac.OutVoid())) && aac) {
    SetFormatAAC(aac.get());
    return S_OK;
  }
  // FLAC and Opus: the engine reads the settings object itself.
  ComPtr<IAudioFormatFLAC> flac;
  ComPtr<IAudioFormatOpus> opus;
  const bool is_flac = SUCCEEDED(Format->QueryInterface(IID_IAudioFormatFLAC, flac.OutVoid())) && flac;
  const bool is_opus = !is_flac && SUCCEEDED(Format->QueryInterface(IID_IAudioFormatOpus, opus.OutVoid())) && opus;
  if ((is_flac || is_opus) && SUCCEEDED(engine_->SetFormatAudio(Format))) {
    TakeOutputFormatText();
    output_kind_ = is_flac ? kKindFlac : kKindOpus;
  }
  return S_OK;
}

HRESULT CAudioFile3::SetFormatWMA(IAudioFormatWMA* Format) {
  if (!wma_) return S_OK;
  wma_->SetFormat(Format);
  ComPtr<IAudioInfo> info;
  if (SUCCEEDED(wma_->GetInfo(info.Out())) && info) {
    BSTR text = nullptr;
    info->get_FormatString(&text);
    output_text_.assign(text ? text : u"", text ? SysStringLen(text) : 0);
    SysFreeString(text);
  }
  output_kind_ = kKindWma;
  return S_OK;
}

}  // namespace velmora3
