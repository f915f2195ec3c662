/*
 * Answers questions about a stream from a private copy of its WmaFigures. NewWmaAudioInfo creates
 * the object and then fills it with set; until then the figures are zeros. Plain numbers go out
 * through Long and the 64-bit ones through Integer, where the range mode picks the variant type.
 */
#include "wma/wma_audio_info.h"

#include "wma/wma_classes.h"

namespace velmora3::wma {
namespace {

HRESULT Long(LONG* out, std::int64_t value) {
  if (!out) return E_POINTER;
  *out = static_cast<LONG>(value);
  return S_OK;
}

}  // namespace

HRESULT CWmaAudioInfo::Integer(VARIANT* v, std::int64_t value) const {
  if (!v) return E_POINTER;
  // VariantInit overwrites without freeing, so whatever the caller's variant held is not released
  // here.
  VariantInit(v);
  if (range_mode_ == 1) {
    v->vt = VT_I4;
    // Just the low 32 bits survive: 3,000,000,000 goes out as -1,294,967,296, which a reader
    // recovers by taking it as unsigned.
    v->lVal = static_cast<LONG>(static_cast<std::uint32_t>(value));
  } else {
    v->vt = VT_I8;
    v->llVal = value;
  }
  return S_OK;
}

HRESULT CWmaAudioInfo::get_SampleRate(LONG* value) { return Long(value, figures_.sampleRate); }
HRESULT CWmaAudioInfo::get_Bitrate(LONG* value) { return Long(value, figures_.bitrate); }
HRESULT CWmaAudioInfo::get_Duration(VARIANT* value) { return Integer(value, figures_.durationMs); }
HRESULT CWmaAudioInfo::get_Samples(VARIANT* value) { return Integer(value, figures_.samples); }
HRESULT CWmaAudioInfo::get_Channels(LONG* value) { return Long(value, figures_.channels); }
HRESULT CWmaAudioInfo::get_SampleSize(LONG* value) { return Long(value, figures_.sampleSize); }
HRESULT CWmaAudioInfo::get_FormatTag(LONG* value) { return Long(value, figures_.formatTag); }
HRESULT CWmaAudioInfo::get_BlockAlign(LONG* value) { return Long(value, figures_.blockAlign); }
HRESULT CWmaAudioInfo::get_Size(VARIANT* value) { return Integer(value, figures_.size); }
HRESULT CWmaAudioInfo::get_Position(VARIANT* value) { return Integer(value, figures_.position); }
HRESULT CWmaAudioInfo::get_ChannelsMask(LONG* value) { return Long(value, figures_.channelsMask); }

HRESULT CWmaAudioInfo::get_FormatString(BSTR* value) {
  if (!value) return E_POINTER;
  *value = SysAllocStringLen(figures_.formatText.data(), static_cast<UINT>(figures_.formatText.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

// 44100 Hz and 2 channels at 128 kbit/s give 1411.2 / 128 = 11.025; a bit rate of 0 gives 0.
HRESULT CWmaAudioInfo::get_CompressRate(double* value) {
  if (!value) return E_POINTER;
  *value = CompressionOf(figures_);
  return S_OK;
}

HRESULT NewWmaAudioInfo(const WmaFigures& f, long range_mode, IAudioInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = CreateComObject<CWmaAudioInfo>(nullptr, IID_IAudioInfo, reinterpret_cast<void**>(out), WmaModuleLock());
  if (FAILED(hr)) return hr;
  // The pointer came back as the interface, so the cast steps down through the Dual base to the
  // class that has set.
  static_cast<CWmaAudioInfo*>(static_cast<Dual<IAudioInfo>*>(*out))->set(f, range_mode);
  return S_OK;
}

}  // namespace velmora3::wma
