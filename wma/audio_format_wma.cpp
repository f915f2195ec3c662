#include "wma/audio_format_wma.h"

#include "wma/wma_writer.h"

namespace velmora3::wma {
namespace {

constexpr WmaProfile kProfiles[] = {
    {44100, 2, 320}, {44100, 2, 256}, {44100, 2, 192}, {44100, 2, 160}, {44100, 2, 128},
    {44100, 2, 96},  {44100, 2, 64},  {44100, 2, 48},  {44100, 1, 64},  {44100, 1, 48},
    {48000, 2, 320}, {48000, 2, 256}, {48000, 2, 192}, {48000, 2, 128}, {32000, 2, 64},
    {32000, 2, 48},  {32000, 1, 32},  {22050, 2, 32},  {22050, 1, 32},  {22050, 1, 24},
    {16000, 1, 24},  {11025, 1, 24},  {8000, 1, 24},
};
constexpr LONG kProfileCount = sizeof kProfiles / sizeof kProfiles[0];
constexpr LONG kDefaultProfile = 4;  // 44100 Hz, stereo, 128 kbit/s

HRESULT Text(BSTR* out, const std::u16string& s) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

LONG CAudioFormatWMA::Selected() {
  if (selected_ < 0) selected_ = kDefaultProfile;
  return selected_;
}

HRESULT CAudioFormatWMA::get_ProfilesFile(BSTR* value) { return Text(value, profiles_file_); }
HRESULT CAudioFormatWMA::put_ProfilesFile(BSTR value) {
  profiles_file_.assign(value ? value : u"", value ? SysStringLen(value) : 0);
  return S_OK;
}

HRESULT CAudioFormatWMA::get_ProfileCount(LONG* value) {
  if (!value) return E_POINTER;
  *value = kProfileCount;
  return S_OK;
}

HRESULT CAudioFormatWMA::get_ProfileName(BSTR* value) {
  const WmaProfile& p = kProfiles[Selected()];
  return Text(value, Wma2Text(p.rate, p.channels, p.kbps));
}

HRESULT CAudioFormatWMA::get_ProfileNum(LONG* value) {
  if (!value) return E_POINTER;
  *value = Selected();
  return S_OK;
}

HRESULT CAudioFormatWMA::put_ProfileNum(LONG value) {
  if (value < 0 || value >= kProfileCount) return E_INVALIDARG;
  selected_ = value;
  return S_OK;
}

HRESULT CAudioFormatWMA::get_ProfileData(BSTR* value) {
  const WmaProfile& p = kProfiles[Selected()];
  const std::string s = "wmav2 " + std::to_string(p.rate) + " " + std::to_string(p.channels) + " " +
                        std::to_string(p.kbps);
  return Text(value, std::u16string(s.begin(), s.end()));
}

// The wave format object comes from the engine's module, through the runtime.
HRESULT CAudioFormatWMA::GetAudioFormat(IAudioFormat** Format) {
  if (!Format) return E_POINTER;
  *Format = nullptr;
  IAudioFormat* f = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_AudioFormat, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormat,
                                reinterpret_cast<void**>(&f));
  if (FAILED(hr)) return hr;
  const WmaProfile& p = kProfiles[Selected()];
  const LONG block = 2 * p.channels;
  if (FAILED(hr = f->put_FormatTag(kTagWma2)) || FAILED(hr = f->put_SampleRate(p.rate)) ||
      FAILED(hr = f->put_Channels(p.channels)) || FAILED(hr = f->put_SampleSize(16)) ||
      FAILED(hr = f->put_BlockAlign(block)) || FAILED(hr = f->put_AvgBytesPerSec(p.kbps * 1000 / 8))) {
    f->Release();
    return hr;
  }
  *Format = f;
  return S_OK;
}

HRESULT CreateAudioFormatWMA(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateComObject<CAudioFormatWMA>(nullptr, riid, object, module);
}

}  // namespace velmora3::wma
