/*
 * Exposes the figures of an output stream as a COM object. NewOutputStreamInfo creates the object
 * and gives it its figures before the caller sees it; the getters then copy single values out and
 * answer E_POINTER for a null target.
 */
#include "engine/output_stream_info.h"

#include "engine/engine_classes.h"

namespace velmora3::engine {
namespace {

// VariantInit does not release old contents, so the caller's VARIANT must own nothing. Only the
// low 32 bits are kept.
HRESULT I4(VARIANT* v, std::int64_t value) {
  if (!v) return E_POINTER;
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = static_cast<LONG>(value);
  return S_OK;
}
// Durations need 64 bits: 25 days are 2,160,000,000 ms, beyond a 32-bit LONG.
HRESULT I8(VARIANT* v, std::int64_t value) {
  if (!v) return E_POINTER;
  VariantInit(v);
  v->vt = VT_I8;
  v->llVal = value;
  return S_OK;
}
HRESULT Long(LONG* out, LONG value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

HRESULT OutputStreamInfo::get_ChannelsMask(VARIANT* value) { return I4(value, figures_.mask); }
HRESULT OutputStreamInfo::get_SampleRate(VARIANT* value) { return I4(value, figures_.rate); }
HRESULT OutputStreamInfo::get_Bitrate(VARIANT* value) { return I4(value, figures_.kbps); }
HRESULT OutputStreamInfo::get_Duration(VARIANT* value) { return I8(value, figures_.durationMs); }
HRESULT OutputStreamInfo::get_Samples(VARIANT* value) { return I8(value, figures_.samples); }
HRESULT OutputStreamInfo::get_Channels(LONG* value) { return Long(value, figures_.channels); }
HRESULT OutputStreamInfo::get_SampleSize(LONG* value) { return Long(value, figures_.sampleSize); }
HRESULT OutputStreamInfo::get_FormatTag(LONG* value) { return Long(value, figures_.tag); }
HRESULT OutputStreamInfo::get_BlockAlign(LONG* value) { return Long(value, figures_.blockAlign); }

HRESULT OutputStreamInfo::get_FormatString(BSTR* value) {
  // Each call allocates a new string, which the caller frees with SysFreeString.
  if (!value) return E_POINTER;
  *value = SysAllocStringLen(figures_.text.data(), static_cast<UINT>(figures_.text.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT OutputStreamInfo::get_CompressRate(double* value) {
  if (!value) return E_POINTER;
  *value = figures_.compressRate;
  return S_OK;
}

HRESULT NewOutputStreamInfo(OutputFigures figures, IOutputStreamInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IOutputStreamInfo* info = nullptr;
  HRESULT hr = CreateComObject<OutputStreamInfo>(nullptr, IID_IOutputStreamInfo,
                                                 reinterpret_cast<void**>(&info), EngineModuleLock());
  if (FAILED(hr)) return hr;
  // The downcast goes through VtableOnly, the base that links the interface to the class.
  static_cast<OutputStreamInfo*>(static_cast<VtableOnly<IOutputStreamInfo>*>(info))
      ->set_figures(std::move(figures));
  *out = info;
  return S_OK;
}

}  // namespace velmora3::engine
