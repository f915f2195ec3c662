#include "engine/conversion_engine.h"

#include <algorithm>
#include <cstring>

#include "engine/format_objects.h"
#include "engine/format_records.h"
#include "engine/output_stream_info.h"
#include "information/audio_info_record.h"
#include "information/format_text.h"
#include "platform/audio_array.h"
#include "platform/codepage.h"

namespace velmora3::engine {

struct ConversionEngine::Stored {
  VARIANT value;
  Stored() { VariantInit(&value); }
  ~Stored() { VariantClear(&value); }
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;
};

namespace {

std::u16string Name(BSTR name) { return std::u16string(name, SysStringLen(name)); }

Params Numbers(std::initializer_list<std::pair<const char*, double>> values) {
  Params p;
  for (const auto& [name, value] : values) p.numbers[name] = value;
  return p;
}

bool SameRecord(const WaveFormat& a, const WaveFormat& b) {
  return a.tag == b.tag && a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
         a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign &&
         a.bitsPerSample == b.bitsPerSample && a.extra == b.extra;
}

// The speaker mask a record carries itself (extensible PCM, the AAC record).
std::uint32_t RecordMask(const WaveFormat& f) {
  if (f.tag == kWaveTagExtensible) return f.ChannelMask();
  if (f.tag == kWaveTagAac && f.extra.size() >= 2) return f.extra[0] | (f.extra[1] << 8);
  return 0;
}

// The selection a kind gets by default when StartConversion names a kind other
// than the one selected: the kind's SetFormat defaults at the selected rate and
// channel count. False for kinds without a selection of their own.
bool DefaultSelection(LONG kind, long rate, long channels, Selection* out) {
  Selection s;
  s.kind = kind;
  bool ok = false;
  switch (kind) {
    case kKindPcm: ok = PcmRecord(rate, channels, 16, 0, &s.record); break;
    case kKindMp3: ok = Mp3Record(rate, 128, std::min(channels, 2L), &s.record); break;
    case kKindMp2: ok = Mp2Record(rate, 128, std::min(channels, 2L), &s.record); break;
    case kKindOggVorbis: ok = VorbisRecord(rate, channels, 128, -1, &s.record); break;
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
    default: return false;
  }
  if (!ok) return false;
  s.settings = Numbers({{"SampleRate", s.record.samplesPerSec}, {"Channels", s.record.channels}});
  *out = std::move(s);
  return true;
}

}  // namespace

ConversionEngine::ConversionEngine() : loader_(DefaultBackendLoader()) {
  SetFormatPCM(44100, 2, 16, 0);
}

ConversionEngine::~ConversionEngine() = default;

HRESULT ConversionEngine::Fail(HRESULT hr, const char16_t* message) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
    create->SetGUID(IID_IConversionEngine);
    create->SetSource(const_cast<LPOLESTR>(u"Velmora3.ConversionEngine"));
    create->SetDescription(const_cast<LPOLESTR>(message));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return hr;
}

// ------------------------------------------------------------ selection

HRESULT ConversionEngine::Choose(LONG kind, bool ok, WaveFormat record, Params settings,
                                 std::uint32_t mask) {
  if (!ok) return Fail(E_INVALIDARG, u"The output format parameters are out of range.");
  selection_.kind = kind;
  selection_.record = std::move(record);
  selection_.settings = std::move(settings);
  selection_.mask = mask ? mask : RecordMask(selection_.record);
  return S_OK;
}

HRESULT ConversionEngine::SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                                       LONG ChannelsMask) {
  WaveFormat f;
  auto mask = static_cast<std::uint32_t>(ChannelsMask);
  bool ok = PcmRecord(SampleRate, Channels, SampleSize, mask, &f);
  return Choose(kKindPcm, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", Channels},
                         {"SampleSize", SampleSize}, {"ChannelsMask", mask}}),
                mask);
}

HRESULT ConversionEngine::SetFormatGSM(LONG SampleRate) {
  WaveFormat f;
  bool ok = GsmRecord(SampleRate, &f);
  return Choose(kKindGsm, ok, std::move(f), Numbers({{"SampleRate", SampleRate}, {"Channels", 1}}), 0);
}

HRESULT ConversionEngine::SetFormatMSADPCM(LONG SampleRate, LONG Channels) {
  WaveFormat f;
  bool ok = MsAdpcmRecord(SampleRate, Channels, &f);
  return Choose(kKindMsAdpcm, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", Channels}}), 0);
}

HRESULT ConversionEngine::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) {
  WaveFormat f;
  bool ok = ImaAdpcmRecord(SampleRate, Channels, Platform, &f);
  return Choose(kKindImaAdpcm, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", Channels}, {"Platform", Platform}}),
                0);
}

HRESULT ConversionEngine::SetFormatALAW(LONG SampleRate, LONG Channels) {
  WaveFormat f;
  bool ok = AlawRecord(SampleRate, Channels, &f);
  return Choose(kKindAlaw, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", Channels}}), 0);
}

HRESULT ConversionEngine::SetFormatULAW(LONG SampleRate, LONG Channels) {
  WaveFormat f;
  bool ok = UlawRecord(SampleRate, Channels, &f);
  return Choose(kKindUlaw, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", Channels}}), 0);
}

HRESULT ConversionEngine::SetFormatDSP() {
  // Nothing here encodes it: the record keeps the rate and channels with no tag,
  // and StartConversion refuses it.
  WaveFormat f;
  f.samplesPerSec = selection_.record.samplesPerSec;
  f.channels = selection_.record.channels;
  return Choose(kKindDsp, true, std::move(f), Params{}, 0);
}

HRESULT ConversionEngine::SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate,
                                             LONG MinBitrate, LONG MaxBitrate, LONG Quality) {
  WaveFormat f;
  bool ok = VorbisRecord(SampleRate, Channels, NominalBitrate, Quality, &f);
  return Choose(kKindOggVorbis, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate},
                         {"Channels", Channels},
                         {"NominalBitrate", NominalBitrate},
                         {"MinBitrate", MinBitrate},
                         {"MaxBitrate", MaxBitrate},
                         {"Quality", Quality}}),
                0);
}

HRESULT ConversionEngine::SetFormatG721(LONG SampleRate) {
  WaveFormat f;
  bool ok = G72xRecord(kWaveTagG721, SampleRate, 4, &f);
  return Choose(kKindG721, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", 1}, {"SampleSize", 4}}), 0);
}

HRESULT ConversionEngine::SetFormatG723(LONG SampleRate, LONG SampleSize) {
  WaveFormat f;
  bool ok = G72xRecord(kWaveTagG723, SampleRate, SampleSize, &f);
  return Choose(kKindG723, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", 1}, {"SampleSize", SampleSize}}), 0);
}

HRESULT ConversionEngine::SetFormatG726(LONG SampleRate, LONG SampleSize) {
  WaveFormat f;
  bool ok = G72xRecord(kWaveTagG726, SampleRate, SampleSize, &f);
  return Choose(kKindG726, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", 1}, {"SampleSize", SampleSize}}), 0);
}

HRESULT ConversionEngine::SetFormatG729(LONG SampleRate) {
  WaveFormat f;
  bool ok = G729Record(SampleRate, &f);
  return Choose(kKindG729, ok, std::move(f), Numbers({{"SampleRate", SampleRate}, {"Channels", 1}}), 0);
}

HRESULT ConversionEngine::SetFormatVOX(LONG SampleRate) {
  WaveFormat f;
  bool ok = VoxRecord(SampleRate, &f);
  return Choose(kKindVox, ok, std::move(f), Numbers({{"SampleRate", SampleRate}, {"Channels", 1}}), 0);
}

HRESULT ConversionEngine::SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) {
  WaveFormat f;
  bool ok = Mp2Record(SampleRate, Bitrate, Channels, &f);
  return Choose(kKindMp2, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Bitrate", Bitrate}, {"Channels", Channels}}), 0);
}

HRESULT ConversionEngine::SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) {
  WaveFormat f;
  bool ok = Mp3Record(SampleRate, Bitrate, Channels, &f);
  return Choose(kKindMp3, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Bitrate", Bitrate}, {"Channels", Channels}}), 0);
}

HRESULT ConversionEngine::SetFormatMP3Ex(IAudioFormatMP3* Format) {
  if (!Format) return Fail(E_POINTER, u"No MPEG layer-3 format object was given.");
  Params s;
  WaveFormat f;
  if (!ReadMp3Settings(Format, &s))
    return Fail(E_INVALIDARG, u"The MPEG layer-3 format object cannot be read.");
  bool ok = Mp3SettingsRecord(s, &f);
  return Choose(kKindMp3, ok, std::move(f), std::move(s), 0);
}

HRESULT ConversionEngine::SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) {
  WaveFormat f;
  bool ok = MpcRecord(SampleRate, Channels, Quality, &f);
  return Choose(kKindMpc, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate}, {"Channels", Channels}, {"Quality", Quality}}), 0);
}

HRESULT ConversionEngine::SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                                       LONG ChannelsMask) {
  WaveFormat f;
  bool ok = Ac3Record(SampleRate, Bitrate, Channels, &f);
  auto mask = static_cast<std::uint32_t>(ChannelsMask);
  return Choose(kKindAc3, ok, std::move(f),
                Numbers({{"SampleRate", SampleRate},
                         {"Bitrate", Bitrate},
                         {"Channels", Channels},
                         {"ChannelsMask", mask}}),
                mask);
}

HRESULT ConversionEngine::SetFormatAAC(IAudioFormatAAC* Format) {
  if (!Format) return Fail(E_POINTER, u"No AAC format object was given.");
  Params s;
  WaveFormat f;
  if (!ReadAacSettings(Format, &s)) return Fail(E_INVALIDARG, u"The AAC format object cannot be read.");
  bool ok = AacSettingsRecord(s, &f);
  return Choose(kKindAac, ok, std::move(f), std::move(s), 0);
}

HRESULT ConversionEngine::SetFormatAMR(LONG SampleRate, LONG Mode) {
  WaveFormat f;
  bool ok = AmrRecord(SampleRate, Mode, &f);
  return Choose(kKindAmr, ok, std::move(f),
                Numbers({{"SampleRate", ok ? f.samplesPerSec : SampleRate},
                         {"Channels", 1},
                         {"Mode", AmrMode(SampleRate, Mode)}}),
                0);
}

HRESULT ConversionEngine::SetFormatAudio(IUnknown* Format) {
  if (!Format) return Fail(E_POINTER, u"No format object was given.");
  IAudioFormat* audio = nullptr;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormat, reinterpret_cast<void**>(&audio))) && audio) {
    WaveFormat f;
    bool read = ReadAudioFormat(audio, &f);
    audio->Release();
    if (!read) return Fail(E_INVALIDARG, u"The format object cannot be read.");
    if (f.channels == 0 || f.samplesPerSec == 0)
      return Fail(E_INVALIDARG, u"The format object has no channels or no sample rate.");
    Params s = Numbers({{"SampleRate", f.samplesPerSec},
                        {"Channels", f.channels},
                        {"SampleSize", f.bitsPerSample},
                        {"Bitrate", f.avgBytesPerSec * 8.0 / 1000.0},
                        {"ChannelsMask", RecordMask(f)}});
    return Choose(kKindDsp, true, std::move(f), std::move(s), 0);
  }
  IAudioFormatMP3* mp3 = nullptr;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatMP3, reinterpret_cast<void**>(&mp3))) && mp3) {
    HRESULT hr = SetFormatMP3Ex(mp3);
    mp3->Release();
    return hr;
  }
  IAudioFormatAAC* aac = nullptr;
  if (SUCCEEDED(Format->QueryInterface(IID_IAudioFormatAAC, reinterpret_cast<void**>(&aac))) && aac) {
    HRESULT hr = SetFormatAAC(aac);
    aac->Release();
    return hr;
  }
  return Fail(E_NOINTERFACE, u"The object is not a format object.");
}

// ------------------------------------------------------------ text and figures

namespace {

// The format text of a record, as the wave-format fill describes it.
std::u16string TextOf(const WaveFormat& f, std::uint32_t mask) {
  AudioInfoRecord r;
  r.SampleRate = static_cast<std::int32_t>(f.samplesPerSec);
  r.Channels = f.channels;
  r.ChannelsMask = mask;
  r.SampleSize = f.bitsPerSample;
  r.FormatTag = f.tag;
  r.BlockAlign = f.blockAlign;
  r.Bitrate = f.avgBytesPerSec / 125.0;
  return BuildFormatText(r, true);
}

}  // namespace

HRESULT ConversionEngine::GetFormatText(BSTR* text) {
  if (!text) return E_POINTER;
  std::u16string s = TextOf(selection_.record, selection_.mask);
  *text = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

OutputFigures ConversionEngine::Figures() const {
  const Selection& s = started_ ? run_ : selection_;
  const WaveFormat& f = started_ ? target_ : selection_.record;
  OutputFigures o;
  o.mask = s.mask ? s.mask : RecordMask(f);
  o.rate = f.samplesPerSec;
  o.channels = f.channels;
  o.sampleSize = f.bitsPerSample;
  o.tag = f.tag;
  o.blockAlign = f.blockAlign;
  o.samples = encoder_ ? encoder_->Samples() : pcmFrames_;
  o.durationMs = f.samplesPerSec ? o.samples * 1000 / f.samplesPerSec : 0;
  // The bit rate of what was produced once there is any; the record's before.
  double kbps = f.avgBytesPerSec * 8.0 / 1000.0;
  if (o.durationMs > 0 && producedBytes_ > 0) kbps = static_cast<double>(producedBytes_) * 8.0 / o.durationMs;
  o.kbps = static_cast<LONG>(kbps);
  double pcmKbps = f.samplesPerSec * 16.0 * f.channels / 1000.0;
  o.compressRate = kbps > 0 ? pcmKbps / kbps : 1.0;
  o.text = TextOf(f, o.mask);
  return o;
}

HRESULT ConversionEngine::GetOutputInfo(IOutputStreamInfo** info) {
  if (!info) return E_POINTER;
  return NewOutputStreamInfo(Figures(), info);
}

HRESULT ConversionEngine::get_qtFormatEnabled(LONG* value) {
  if (!value) return E_POINTER;
  *value = qtFormatEnabled_;
  return S_OK;
}

HRESULT ConversionEngine::put_qtFormatEnabled(LONG value) {
  qtFormatEnabled_ = value;
  return S_OK;
}

// ------------------------------------------------------------ parameters

HRESULT ConversionEngine::SetParam(BSTR name, VARIANT value) {
  if (!name) return Fail(E_INVALIDARG, u"A parameter needs a name.");
  std::u16string key = Name(name);
  if (key == u"WriteMpeg3VbrHeader") {
    // An action, not a setting: the closed file gets what only the end of the
    // stream knows.
    VARIANT path;
    VariantInit(&path);
    if (FAILED(VariantChangeType(&path, &value, 0, VT_BSTR)) || !path.bstrVal) {
      VariantClear(&path);
      return Fail(E_INVALIDARG, u"WriteMpeg3VbrHeader needs the file name.");
    }
    std::string file = platform::WideToUtf8(Name(path.bstrVal));
    VariantClear(&path);
    if (!encoder_) return S_FALSE;
    return encoder_->FinishFile(file);
  }
  auto stored = std::make_unique<Stored>();
  HRESULT hr = VariantCopy(&stored->value, &value);
  if (FAILED(hr)) return Fail(hr, u"The parameter value cannot be kept.");
  params_[key] = std::move(stored);

  // Masks that refine the AAC and AC-3 selections.
  bool aac = key == u"AACChannelsMask" && selection_.kind == kKindAac;
  bool ac3 = key == u"Ac3ChannelsMask" && selection_.kind == kKindAc3;
  if (aac || ac3) {
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(VariantChangeType(&v, &value, 0, VT_I4))) {
      auto mask = static_cast<std::uint32_t>(v.lVal);
      selection_.settings.numbers["ChannelsMask"] = mask;
      selection_.mask = mask;
      WaveFormat f;
      if (aac && AacSettingsRecord(selection_.settings, &f)) selection_.record = std::move(f);
    }
    VariantClear(&v);
  }
  return S_OK;
}

HRESULT ConversionEngine::GetParam(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  if (!name) return Fail(E_INVALIDARG, u"A parameter needs a name.");
  std::u16string key = Name(name);
  if (key == u"GetAudioFormat") {
    // The selected output record as an IAudioFormat object.
    IAudioFormat* format = nullptr;
    HRESULT hr = NewAudioFormat(selection_.record, &format);
    if (FAILED(hr)) return hr;
    value->vt = VT_DISPATCH;
    value->pdispVal = format;
    return S_OK;
  }
  auto it = params_.find(key);
  if (it == params_.end()) return S_FALSE;
  return VariantCopy(value, &it->second->value);
}

LONG ConversionEngine::ParamNumber(const char16_t* name, LONG fallback) const {
  auto it = params_.find(name);
  if (it == params_.end()) return fallback;
  VARIANT v;
  VariantInit(&v);
  LONG n = SUCCEEDED(VariantChangeType(&v, &it->second->value, 0, VT_I4)) ? v.lVal : fallback;
  VariantClear(&v);
  return n;
}

bool ConversionEngine::ParamSet(const char16_t* name) const { return ParamNumber(name, 0) != 0; }

Params ConversionEngine::BackendParams() const {
  Params p;
  for (const auto& [key, stored] : params_) {
    std::string name = platform::WideToUtf8(key);
    const VARIANT& v = stored->value;
    if (v.vt == VT_BSTR) p.texts[name] = platform::WideToUtf8(Name(v.bstrVal));
    VARIANT n;
    VariantInit(&n);
    if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_R8))) p.numbers[name] = n.dblVal;
    VariantClear(&n);
  }
  return p;
}

// ------------------------------------------------------------ conversion

const CodecBackend* ConversionEngine::Backend(HRESULT* status) {
  *status = S_OK;
  if (backend_) return backend_;
  backend_ = loader_ ? loader_(status) : nullptr;
  if (!backend_ && SUCCEEDED(*status)) *status = kEngineBackendMissing;
  return backend_;
}

void ConversionEngine::ResetRun() {
  started_ = false;
  finished_ = false;
  encoder_.reset();
  if (decoder_) decoder_->Reset();
  converter_.Close();
  pcmFrames_ = 0;
  producedBytes_ = 0;
}

HRESULT ConversionEngine::StartConversion(LONG kind) {
  ResetRun();
  Selection run;
  // Kind 1 takes the selection as it is; so does the kind that encodes a record
  // chosen through SetFormatAudio (an opened MP3 file's record and kind 2).
  bool fromRecord = selection_.kind == kKindDsp && KindForTag(selection_.record.EffectiveTag()) == kind;
  if (kind == selection_.kind || kind == kKindDsp || fromRecord) {
    run = selection_;
  } else if (!DefaultSelection(kind, static_cast<long>(selection_.record.samplesPerSec),
                               selection_.record.channels, &run)) {
    return Fail(kEngineNoEncoder, u"Nothing here converts to this output kind.");
  }
  options_ = PcmOptions{};
  options_.dither = ParamSet(u"DitheringEnabled");
  options_.ditherType = static_cast<int>(ParamNumber(u"DitheringType", options_.ditherType));
  options_.noiseShaping = ParamSet(u"DitheringNoiseShapingEnabled");
  options_.noiseShapingType =
      static_cast<int>(ParamNumber(u"DitheringNoiseShapingType", options_.noiseShapingType));
  options_.highQuality = ParamSet(u"HighQualityResampling");

  if (IsConvertiblePcm(run.record)) {
    // The frame size and byte rate follow from the samples, whatever a host's
    // format object said.
    target_ = run.record;
    target_.blockAlign = static_cast<std::uint16_t>(target_.channels * ((target_.bitsPerSample + 7) / 8));
    target_.avgBytesPerSec = target_.samplesPerSec * target_.blockAlign;
  } else {
    LONG encoderKind = kind == kKindDsp ? KindForTag(run.record.EffectiveTag()) : kind;
    if (encoderKind == 0 || encoderKind == kKindPcm)
      return Fail(kEngineNoEncoder, u"Nothing here encodes the selected format.");
    HRESULT hr;
    const CodecBackend* backend = Backend(&hr);
    if (!backend) return Fail(hr, u"The codec back-end cannot be loaded.");
    EncoderRequest request;
    request.kind = encoderKind;
    request.output = run.record;
    request.settings = run.settings;
    request.params = BackendParams();
    hr = E_FAIL;
    std::unique_ptr<Encoder> encoder(backend->CreateEncoder(request, &hr));
    if (!encoder) return Fail(FAILED(hr) ? hr : kEngineNoEncoder, u"No encoder takes the selected format.");
    if (!IsConvertiblePcm(encoder->InputFormat()))
      return Fail(E_FAIL, u"The encoder asks for PCM the engine cannot make.");
    target_ = encoder->OutputFormat();
    encoder_ = std::move(encoder);
  }
  run_ = std::move(run);
  started_ = true;
  return S_OK;
}

HRESULT ConversionEngine::Emit(std::vector<std::uint8_t>& stage, std::vector<std::uint8_t>& produced) {
  if (stage.empty()) return S_OK;
  if (encoder_) {
    HRESULT hr = encoder_->Encode(stage.data(), stage.size(), produced);
    stage.clear();
    return FAILED(hr) ? Fail(hr, u"The encoder failed.") : S_OK;
  }
  if (target_.blockAlign) pcmFrames_ += static_cast<std::int64_t>(stage.size() / target_.blockAlign);
  if (produced.empty())
    produced.swap(stage);
  else
    produced.insert(produced.end(), stage.begin(), stage.end());
  stage.clear();
  return S_OK;
}

HRESULT ConversionEngine::DrainConverter(std::vector<std::uint8_t>& produced) {
  if (!converter_.IsOpen()) return S_OK;
  stage_.clear();
  HRESULT hr = converter_.Flush(stage_);
  if (FAILED(hr)) return Fail(hr, u"The PCM conversion failed.");
  return Emit(stage_, produced);
}

HRESULT ConversionEngine::DrainDecoder(std::vector<std::uint8_t>& produced) {
  if (!decoder_) return S_OK;
  pcm_.clear();
  HRESULT hr = decoder_->Flush(pcm_);
  if (FAILED(hr)) return Fail(hr, u"The stored data cannot be decoded.");
  return ToTarget(decoder_->PcmFormat(), pcm_.data(), pcm_.size(), produced);
}

HRESULT ConversionEngine::ToTarget(const WaveFormat& pcm, const std::uint8_t* data, std::size_t size,
                                   std::vector<std::uint8_t>& produced) {
  if (size == 0) return S_OK;
  if (!IsConvertiblePcm(pcm)) return Fail(E_INVALIDARG, u"The PCM format of the block is not supported.");
  if (!converter_.SameInput(pcm)) {
    // A new input format: what the old one still holds goes first.
    HRESULT hr = DrainConverter(produced);
    if (FAILED(hr)) return hr;
    const WaveFormat want = encoder_ ? encoder_->InputFormat() : target_;
    hr = converter_.Open(pcm, want, options_);
    if (FAILED(hr)) return Fail(hr, u"The PCM conversion cannot be set up for these formats.");
  }
  stage_.clear();
  HRESULT hr = converter_.Convert(data, size, stage_);
  if (FAILED(hr)) return Fail(hr, u"The PCM conversion failed.");
  return Emit(stage_, produced);
}

HRESULT ConversionEngine::Feed(const WaveFormat& header, const std::uint8_t* data, std::size_t size,
                               std::vector<std::uint8_t>& produced) {
  if (header.IsPcmOrFloat()) return ToTarget(header, data, size, produced);
  if (!decoder_ || !SameRecord(header, decoderInput_)) {
    HRESULT hr = DrainDecoder(produced);
    if (FAILED(hr)) return hr;
    decoder_.reset();
    const CodecBackend* backend = Backend(&hr);
    if (!backend) return Fail(hr, u"The codec back-end cannot be loaded.");
    hr = E_FAIL;
    std::unique_ptr<Decoder> decoder(backend->CreateDecoder(header, BackendParams(), &hr));
    if (!decoder) return Fail(FAILED(hr) ? hr : kEngineNoDecoder, u"No decoder reads the stored format.");
    decoder_ = std::move(decoder);
    decoderInput_ = header;
  }
  if (size == 0) return S_OK;
  // Stored bytes reach the decoder with zero padding after them.
  padded_.assign(data, data + size);
  padded_.resize(size + kDecoderInputPadding, 0);
  pcm_.clear();
  HRESULT hr = decoder_->Decode(padded_.data(), size, pcm_);
  if (FAILED(hr)) return Fail(hr, u"The stored data cannot be decoded.");
  return ToTarget(decoder_->PcmFormat(), pcm_.data(), pcm_.size(), produced);
}

HRESULT ConversionEngine::Flush(std::vector<std::uint8_t>& produced) {
  HRESULT hr = DrainDecoder(produced);
  if (FAILED(hr)) return hr;
  // Ready for bytes from elsewhere in the stream (a seek after the end).
  if (decoder_) decoder_->Reset();
  hr = DrainConverter(produced);
  if (FAILED(hr)) return hr;
  if (encoder_ && !finished_) {
    hr = encoder_->Flush(produced);
    if (FAILED(hr)) return Fail(hr, u"The encoder failed.");
    finished_ = true;
  }
  return S_OK;
}

HRESULT ConversionEngine::Convert(SAFEARRAY** in, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!in) return E_POINTER;
  if (!started_) return Fail(kEngineNotStarted, u"The conversion has not been started.");
  // Kept between calls with the other buffers (Emit swaps them), so that
  // blocks of the same size reuse their memory instead of growing anew.
  std::vector<std::uint8_t>& produced = produced_;
  produced.clear();
  HRESULT hr;
  {
    ByteArrayView bytes(*in);
    if (*in && !bytes.valid()) return Fail(E_INVALIDARG, u"The audio array is not an array of bytes.");
    if (bytes.size() == 0) {
      // An empty array (or none) ends the stream: everything held comes out.
      hr = Flush(produced);
    } else {
      WaveFormat header;
      const std::uint8_t* data = nullptr;
      std::size_t size = 0;
      if (!SplitAudioArray(bytes.data(), bytes.size(), &header, &data, &size))
        return Fail(E_INVALIDARG, u"The audio array is shorter than its format header.");
      if (encoder_ && finished_ && size > 0)
        return Fail(kEngineNotStarted, u"The encoded stream has ended; start a new conversion.");
      hr = Feed(header, data, size, produced);
    }
  }
  if (FAILED(hr)) return hr;
  producedBytes_ += produced.size();
  // An encoder may refine its record as it goes (figures only the stream shows).
  if (encoder_) target_ = encoder_->OutputFormat();
  *out = NewAudioArray(target_, produced.data(), produced.size());
  return *out ? S_OK : Fail(E_OUTOFMEMORY, u"The output array cannot be made.");
}

HRESULT CreateConversionEngine(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<ConversionEngine>(outer, riid, object, module);
}

}  // namespace velmora3::engine
