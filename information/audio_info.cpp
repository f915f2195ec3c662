#include "information/audio_info.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace velmora3 {
namespace {

// Truncates toward zero; values outside T's range saturate and NaN reads as 0,
// so no figure an owner stores can make a getter misbehave.
template <class T>
T TruncateTo(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (value <= lo) return std::numeric_limits<T>::min();
  if (value >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// The read-only view. It holds a share of its owner's record and mode, so it
// stays valid however long a client keeps it; created alone it holds a record
// of its own that stays zero.
class CAudioInfo : public ComObject<CAudioInfo, Dual<IAudioInfo>, ObjectWithSite<CAudioInfo>> {
 public:
  void Attach(std::shared_ptr<const AudioInfoRecord> record,
              std::shared_ptr<const long> mode) {
    if (record) record_ = std::move(record);
    if (mode) mode_ = std::move(mode);
  }

  HRESULT get_SampleRate(LONG* value) override { return Put(value, record_->SampleRate); }
  HRESULT get_Bitrate(LONG* value) override {
    return Put(value, TruncateTo<LONG>(record_->Bitrate));
  }
  HRESULT get_Duration(VARIANT* value) override {
    return PutWide(value, TruncateTo<std::int64_t>(record_->Duration));
  }
  HRESULT get_Samples(VARIANT* value) override { return PutWide(value, record_->Samples); }
  HRESULT get_Channels(LONG* value) override { return Put(value, record_->Channels); }
  HRESULT get_SampleSize(LONG* value) override { return Put(value, record_->SampleSize); }
  HRESULT get_FormatTag(LONG* value) override { return Put(value, record_->FormatTag); }
  HRESULT get_FormatString(BSTR* value) override {
    if (!value) return E_POINTER;
    const std::u16string& text = record_->FormatString;
    *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_BlockAlign(LONG* value) override {
    return Put(value, record_->BlockAlign < 1 ? 1 : record_->BlockAlign);
  }
  HRESULT get_CompressRate(double* value) override {
    if (!value) return E_POINTER;
    // NaN fails the comparison too and reads as 1.0.
    *value = record_->CompressRate >= 1.0 ? record_->CompressRate : 1.0;
    return S_OK;
  }
  HRESULT get_Size(VARIANT* value) override { return PutWide(value, record_->Size); }
  HRESULT get_Position(VARIANT* value) override { return PutWide(value, record_->Position); }
  HRESULT get_ChannelsMask(LONG* value) override {
    return Put(value, static_cast<LONG>(record_->ChannelsMask));
  }

 private:
  static HRESULT Put(LONG* out, LONG value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  // Mode 1 tags the figure VT_I4, so the client sees its low 32 bits; any
  // other mode (owners keep 1 or 2; a stand-alone view has 0) tags it VT_I8.
  // Only the type tag and the eight value bytes are written.
  HRESULT PutWide(VARIANT* out, std::int64_t value) const {
    if (!out) return E_POINTER;
    out->vt = *mode_ == 1 ? VT_I4 : VT_I8;
    out->llVal = value;
    return S_OK;
  }

  std::shared_ptr<const AudioInfoRecord> record_ = std::make_shared<const AudioInfoRecord>();
  std::shared_ptr<const long> mode_ = std::make_shared<const long>(0);
};

}  // namespace

HRESULT CreateAudioInfoObject(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<CAudioInfo>(outer, riid, object, module);
}

HRESULT CreateAudioInfoView(std::shared_ptr<const AudioInfoRecord> record,
                            std::shared_ptr<const long> variantRangeMode, IAudioInfo** object,
                            ModuleLock* module) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IAudioInfo* info = nullptr;
  HRESULT hr = CreateComObject<CAudioInfo>(nullptr, IID_IAudioInfo,
                                           reinterpret_cast<void**>(&info), module);
  if (FAILED(hr)) return hr;
  static_cast<CAudioInfo*>(info)->Attach(std::move(record), std::move(variantRangeMode));
  *object = info;
  return S_OK;
}

}  // namespace velmora3
