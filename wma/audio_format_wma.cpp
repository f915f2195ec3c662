/*
 * Offers a numbered list of encoder settings and hands out the chosen one as a name, a short text
 * or a wave format object. The number is the only stored choice; ProfileAt computes rate, channels
 * and bit rate from it whenever a getter needs them. Until a number is set, the first use selects
 * the default.
 */
#include "wma/audio_format_wma.h"

#include <iterator>

#include "wma/wma_writer.h"

namespace velmora3::wma {
namespace {

// Every rate, channel count and bit rate of these lists, which the encoder
// all takes: 44100 Hz first, each rate's stereo then mono, bit rates from the
// highest down.
constexpr int kRates[] = {44100, 48000, 32000, 22050, 16000, 11025, 8000};
constexpr int kKbps[] = {320, 256, 192, 160, 128, 96, 64, 48, 32, 24};
// 7 rates, 2 channel counts and 10 bit rates make 140 profiles. Changing a table renumbers them,
// and the default with them.
constexpr LONG kProfileCount = std::size(kRates) * 2 * std::size(kKbps);
constexpr LONG kDefaultProfile = 4;  // 44100 Hz, stereo, 128 kbit/s

// Splits the number into table positions; n must lie in 0 to 139. With 20 profiles per rate, 34
// gives rate 34 / 20 = 1 (48000), channels 2 - 14 / 10 = 1 and bit rate position 34 % 10 = 4
// (128).
WmaProfile ProfileAt(LONG n) {
  const auto per_rate = static_cast<LONG>(2 * std::size(kKbps));
  const auto per_channels = static_cast<LONG>(std::size(kKbps));
  return WmaProfile{kRates[n / per_rate], 2 - (n % per_rate) / per_channels, kKbps[n % per_channels]};
}

// The caller owns the new string and frees it. The null check here also serves the getters that
// pass their pointer straight on.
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
  // A null BSTR counts as an empty string. Taking the length from SysStringLen keeps any embedded
  // zeros.
  profiles_file_.assign(value ? value : u"", value ? SysStringLen(value) : 0);
  return S_OK;
}

HRESULT CAudioFormatWMA::get_ProfileCount(LONG* value) {
  if (!value) return E_POINTER;
  *value = kProfileCount;
  return S_OK;
}

HRESULT CAudioFormatWMA::get_ProfileName(BSTR* value) {
  const WmaProfile p = ProfileAt(Selected());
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
  const WmaProfile p = ProfileAt(Selected());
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
  const WmaProfile p = ProfileAt(Selected());
  const LONG block = 2 * p.channels;
  // Stops at the first setter that fails, leaving its code in hr. 128 kbit/s becomes 16000 bytes
  // per second.
  if (FAILED(hr = f->put_FormatTag(kTagWma2)) || FAILED(hr = f->put_SampleRate(p.rate)) ||
      FAILED(hr = f->put_Channels(p.channels)) || FAILED(hr = f->put_SampleSize(16)) ||
      FAILED(hr = f->put_BlockAlign(block)) || FAILED(hr = f->put_AvgBytesPerSec(p.kbps * 1000 / 8))) {
    // The caller receives the reference only on success; on failure it is released here and
    // *Format stays null.
    f->Release();
    return hr;
  }
  *Format = f;
  return S_OK;
}

HRESULT CreateAudioFormatWMA(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  // Aggregation is refused, so the object is created without an outer one.
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateComObject<CAudioFormatWMA>(nullptr, riid, object, module);
}

}  // namespace velmora3::wma
