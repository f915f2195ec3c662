/*
 * Builds and tears down the COM audio file object, creates its conversion engine on demand, and
 * serves its simple properties and named parameters. Construction checks that the engine's class
 * is available but makes no engine. Format selections go through SelectOnEngine, which applies
 * them at once or queues them until Engine() creates the engine and replays them in order. Named
 * parameters are routed to the object's own state, to the engine, or to both the engine and the
 * optional WMA component.
 */
#include "fileobject/audio_file3.h"

#include <string_view>

#include "fileobject/audio_file3_object.h"
#include "fileobject/error_table.h"
#include "information/audio_info.h"
#include "platform/windows_media.h"

namespace velmora3 {
namespace {

// The module of the AudioFile3 being constructed on this thread, so that its
// AudioInfo counts in the same module lock (CreateComObject constructs with
// the default constructor).
thread_local ModuleLock* constructing_module = nullptr;

// Takes the length from the BSTR itself, so embedded nulls count. A null BSTR gives an empty name,
// which matches no parameter. The view borrows the text and must not outlive it.
std::u16string_view Name(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

// Additional parameters handed unchanged to the engine (and the WMA component).
constexpr std::u16string_view kForwardedParams[] = {
    u"ChannelsConfigDelayTime",     u"ChannelsConfigDelayEnabled",  u"ChannelsConfigDbGain",
    u"ChannelsConfigDbGainEnabled", u"ChannelsConfigDelayPreset",   u"ChannelsConfigDbGainPreset",
    u"ChannelsConfigReverbPreset",  u"ChannelsConfigLFEFrequency",  u"ChannelsConfigLFEEnabled",
    u"ChannelsConfigAsIsEnabled",   u"DitheringEnabled",            u"DitheringType",
    u"DitheringNoiseShapingEnabled", u"DitheringNoiseShapingType",  u"CalibratePosition",
    u"RoomWidthHeight",             u"HighQualityResampling",
};

}  // namespace

// The module pointer is set just for the span of the creation call, since FinalConstruct has no
// parameter to receive it. Being thread-local, it keeps constructions on different threads apart.
HRESULT CreateAudioFile3Object(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  constructing_module = module;
  HRESULT hr = CreateComObject<CAudioFile3>(outer, riid, object, module);
  constructing_module = nullptr;
  return hr;
}

CAudioFile3::CAudioFile3() = default;

// Only a failed construction arrives here with references still held; the
// holders release them.
CAudioFile3::~CAudioFile3() = default;

HRESULT CAudioFile3::FinalConstruct() {
  if (FAILED(CreateAudioInfoView(record_, range_mode_, audio_info_.Out(), constructing_module)) ||
      !audio_info_)
    return ReportAudioError(kAudioControlNotInstalled);
  // The engine itself is made on first use (describing a file needs none),
  // but an object without one cannot do its job: its class must be there.
  if (FAILED(CoGetClassObject(CLSID_ConversionEngine, CLSCTX_ALL, nullptr, IID_IClassFactory,
                              engine_factory_.OutVoid())) ||
      !engine_factory_) {
    engine_factory_.Reset();
    return ReportAudioError(kAudioControlNotInstalled);
  }
  rec().Clear();
  output_kind_ = kKindPcm;
  stream_kind_ = kKindPcm;
  mpeg_mode_ = 1;
  pipeline_.Drop();
  // No engine exists at this point, so the default of 44100 Hz, 16-bit stereo PCM is queued and
  // becomes the first selection replayed.
  SelectOnEngine([this](IConversionEngine* engine) {
    engine->SetFormatPCM(44100, 2, 16, 0);
    TakeOutputFormatText(engine);
  });
  return S_OK;
}

// The file is closed first, while the engine, pipeline and WMA component are still held. Queued
// selections are discarded unrun; they may capture this object.
void CAudioFile3::FinalRelease() {
  CloseFile();
  audio_info_.Reset();
  engine_selections_.clear();
  engine_.Reset();
  engine_factory_.Reset();
  pipeline_.Reset();
  wma_.Reset();
}

// Selections kept for an engine that cannot be created: when this many wait,
// an engine is asked for, so that a host that opens file after file without
// converting keeps a bounded list.
constexpr std::size_t kMaxWaitingSelections = 32;

// Returns the engine, creating it on the first call, or null if that fails. A failure leaves the
// queue intact, so a later call can try again and still replay it.
IConversionEngine* CAudioFile3::Engine() {
  if (engine_) return engine_.get();
  if (!engine_factory_ ||
      FAILED(engine_factory_->CreateInstance(nullptr, IID_IConversionEngine, engine_.OutVoid())) ||
      !engine_) {
    engine_.Reset();
    return nullptr;
  }
  // The queue is moved to a local list before the replay, so a selection that reaches
  // SelectOnEngine cannot change the list being walked; engine_ is already set and serves it
  // directly. Queue order lets the latest setting win.
  std::vector<std::function<void(IConversionEngine*)>> waiting;
  waiting.swap(engine_selections_);
  for (const auto& select : waiting) select(engine_.get());
  return engine_.get();
}

// The callable may run long after this returns, so whatever it captures must stay valid until
// then. The 32nd waiting selection triggers a creation attempt: success empties the queue, failure
// drops the oldest and leaves 31.
void CAudioFile3::SelectOnEngine(std::function<void(IConversionEngine*)> select) {
  if (engine_) {
    select(engine_.get());
    return;
  }
  engine_selections_.push_back(std::move(select));
  // Without an engine the oldest selection is dropped: a later one replaces it.
  if (engine_selections_.size() >= kMaxWaitingSelections && !Engine())
    engine_selections_.erase(engine_selections_.begin());
}

HRESULT CAudioFile3::NoEngine() { return ReportAudioError(kAudioControlNotInstalled); }

HRESULT CAudioFile3::get_Status(LONG* Status) {
  if (!Status) return E_POINTER;
  *Status = status_;
  return S_OK;
}

HRESULT CAudioFile3::get_AudioInfo(IAudioInfo** AudioInfo) {
  if (!AudioInfo) return E_POINTER;
  *AudioInfo = audio_info_.get();
  // The caller receives its own reference and has to release it.
  if (audio_info_) audio_info_->AddRef();
  return S_OK;
}

// Tells whether the WMA component is held now, not what was last put.
HRESULT CAudioFile3::get_wmaFormatEnabled(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = wma_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Enabling is best effort: S_OK comes back even if the runtime is absent or the component cannot
// be created. A host learns the outcome by reading the property back.
HRESULT CAudioFile3::put_wmaFormatEnabled(VARIANT_BOOL value) {
  if (!value) {
    wma_.Reset();
    return S_OK;
  }
  if (wma_ || !platform::WindowsMediaRuntimeAvailable()) return S_OK;
  if (SUCCEEDED(CoCreateInstance(CLSID_WmaComponent, nullptr, CLSCTX_ALL, IID_IWmaComponent,
                                 wma_.OutVoid())) &&
      wma_) {
    wma_->SetRangeMode(*range_mode_);
  } else {
    wma_.Reset();
  }
  return S_OK;
}

HRESULT CAudioFile3::get_qtFormatEnabled(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  LONG enabled = 0;
  engine->get_qtFormatEnabled(&enabled);
  *value = static_cast<VARIANT_BOOL>(enabled);
  return S_OK;
}

HRESULT CAudioFile3::put_qtFormatEnabled(VARIANT_BOOL value) {
  IConversionEngine* engine = Engine();
  if (!engine) return NoEngine();
  // Widened without sign: VARIANT_TRUE (-1) reaches the engine as 65535, and the getter's
  // narrowing cast turns 65535 back into -1.
  engine->put_qtFormatEnabled(static_cast<LONG>(static_cast<std::uint16_t>(value)));
  return S_OK;
}

HRESULT CAudioFile3::get_FileShareMode(LONG* value) {
  if (!value) return E_POINTER;
  *value = share_mode_;
  return S_OK;
}

HRESULT CAudioFile3::put_FileShareMode(LONG value) {
  share_mode_ = value;
  return S_OK;
}

HRESULT CAudioFile3::get_FileReadMode(LONG* value) {
  if (!value) return E_POINTER;
  *value = read_mode_;
  return S_OK;
}

HRESULT CAudioFile3::put_FileReadMode(LONG value) {
  read_mode_ = value;
  return S_OK;
}

HRESULT CAudioFile3::get_VariantTypeRangeMode(LONG* value) {
  if (!value) return E_POINTER;
  *value = static_cast<LONG>(*range_mode_);
  return S_OK;
}

// Out-of-range values are clamped rather than refused: 0 becomes 1 and 7 becomes 2.
HRESULT CAudioFile3::put_VariantTypeRangeMode(LONG value) {
  // The AudioInfo shares this value, so it follows at once.
  *range_mode_ = value < 1 ? 1 : value > 2 ? 2 : value;
  return S_OK;
}

// Names must match exactly, case included. An unknown name is ignored and still returns S_OK.
HRESULT CAudioFile3::SetAddParam(BSTR ParamName, VARIANT ParamValue) {
  std::u16string_view name = Name(ParamName);
  const LONG value = ParamValue.lVal;  // the low 32 bits whatever the type
  if (name == u"TypeResetPTS") {
    dvd_reset_type_ = value;
    aob_.set_reset_policy(value);
  } else if (name == u"ResetPTS") {
    aob_.ResetTimestamps();
  } else if (name == u"MpegAnalyzingExact") {
    // Tests the low 16 bits alone, because a VT_BOOL or VT_I2 value need not set the upper half of
    // lVal. VARIANT_TRUE (0xFFFF) gives 2, and 0x10000 gives 1.
    mpeg_mode_ = (value & 0xFFFF) != 0 ? 2 : 1;
  } else if (name == u"RiffWriteBroadcastMpeg") {
    riff_.set_broadcast_mpeg(static_cast<std::int16_t>(value));
  } else if (name == u"AudioArrayEnabled") {
    audio_array_.enabled = static_cast<SHORT>(value);
  } else if (name == u"AudioArrayChannels") {
    audio_array_.channels = value;
  } else if (name == u"AudioArraySampleRate") {
    audio_array_.rate = value;
  } else if (name == u"AudioArraySampleSize") {
    audio_array_.size = value;
  } else if (name == u"AudioArrayChannelsMask") {
    audio_array_.mask = static_cast<std::uint32_t>(value);
  } else if (name == u"ReadFileVersion") {
    read_file_version_ = value;
  } else if (name == u"AACChannelsMask") {
    IConversionEngine* engine = Engine();
    if (!engine) return NoEngine();
    engine->SetParam(ParamName, ParamValue);
    // The record keeps the mask too, which is where GetAddParam reads ChannelsMask. Without an
    // engine the method has already returned and the record is unchanged.
    rec().ChannelsMask = static_cast<std::uint32_t>(value);
    TakeOutputFormatText(engine);
  } else {
    for (std::u16string_view forwarded : kForwardedParams) {
      if (name != forwarded) continue;
      IConversionEngine* engine = Engine();
      if (!engine) return NoEngine();
      engine->SetParam(ParamName, ParamValue);
      // The WMA component gets the parameter only while one is held.
      if (wma_) wma_->SetParam(ParamName, ParamValue);
      break;
    }
  }
  return S_OK;
}

// The variant is written without being cleared, so the caller passes an initialised one. For an
// unknown name it stays untouched and the result is S_OK.
HRESULT CAudioFile3::GetAddParam(BSTR ParamName, VARIANT* ParamValue) {
  if (!ParamValue) return E_POINTER;
  std::u16string_view name = Name(ParamName);
  if (name == u"ChannelsMask") {
    ParamValue->vt = VT_I4;
    // Clears all 64 bits before the 32-bit store, so the upper half of the value holds no
    // leftovers.
    ParamValue->llVal = 0;
    ParamValue->lVal = static_cast<LONG>(rec().ChannelsMask);
  } else if (name == u"GetAudioFormat") {
    IConversionEngine* engine = Engine();
    if (!engine) return NoEngine();
    engine->GetParam(ParamName, ParamValue);
  }
  return S_OK;
}

}  // namespace velmora3
