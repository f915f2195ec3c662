/*
 * Adapts a COM component that does the file access and coding itself to the carrier interface.
 * Positions, sizes and other figures are fetched from its information object at each request, so
 * no copy here can go stale. Blocks read arrive as arrays with a header, which is stripped before
 * the bytes reach the caller. The component holder may be empty, so each method tests it first.
 */
#include "fileobject/wma_carrier.h"

#include <algorithm>
#include <cstring>

#include "platform/audio_array.h"
#include "platform/variant.h"

namespace velmora3 {

// The getter is passed as a member pointer, so one routine serves every VARIANT figure. A failed
// getter gives 0, which callers cannot tell from a real zero.
std::int64_t WmaCarrier::Figure(HRESULT (IAudioInfo::*get)(VARIANT*)) const {
  ComPtr<IAudioInfo> info;
  if (!component_ || FAILED(component_->GetInfo(info.Out())) || !info) return 0;
  VARIANT v;
  VariantInit(&v);
  const std::int64_t value = SUCCEEDED((info.get()->*get)(&v)) ? VariantInt64(v) : 0;
  VariantClear(&v);
  return value;
}

std::int32_t WmaCarrier::Read(void* buffer, std::int32_t size) {
  SafeArrayPtr array;
  if (!component_ || FAILED(component_->Read(size, array.Out())) || !array) return 0;
  ByteArrayView view(array.get());
  WaveFormat header;
  const std::uint8_t* data = nullptr;
  std::size_t n = 0;
  if (!view.valid() || !SplitAudioArray(view.data(), view.size(), &header, &data, &n)) return 0;
  // The copy is limited to the caller's buffer: if 4096 bytes are asked for and the array holds
  // 5000, 4096 are copied. The data pointer comes from the array's view, so the copy happens while
  // the array is still held.
  const auto got = static_cast<std::int32_t>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(size, 0))));
  std::memcpy(buffer, data, static_cast<std::size_t>(got));
  return got;
}

void WmaCarrier::Seek(std::int64_t position, LONG origin) {
  if (!component_) return;
  VARIANT at, reached;
  VariantInit(&at);
  VariantInit(&reached);
  at.vt = VT_I8;
  at.llVal = position;
  component_->Seek(at, origin, &reached);
}

bool WmaCarrier::Describe(AudioInfoRecord* r) const {
  ComPtr<IAudioInfo> info;
  if (!component_ || FAILED(component_->GetInfo(info.Out())) || !info) return false;
  // Getter results are not checked; the zeros set here stand in the record for a getter that fails
  // without storing a value.
  LONG rate = 0, channels = 0, kbps = 0, bits = 0, align = 0, tag = 0, mask = 0;
  double compress = 0;
  info->get_SampleRate(&rate);
  info->get_Channels(&channels);
  info->get_Bitrate(&kbps);
  info->get_SampleSize(&bits);
  info->get_BlockAlign(&align);
  info->get_CompressRate(&compress);
  info->get_FormatTag(&tag);
  info->get_ChannelsMask(&mask);
  r->SampleRate = rate;
  r->Channels = channels;
  r->Bitrate = kbps;
  r->SampleSize = bits;
  r->BlockAlign = align;
  r->CompressRate = compress;
  r->FormatTag = tag;
  r->ChannelsMask = static_cast<std::uint32_t>(mask);
  return true;
}

HRESULT WmaCarrier::WriteBlock(SAFEARRAY** array, AudioInfoRecord* r) {
  if (!component_) return E_POINTER;
  const HRESULT hr = component_->Write(array);
  // The figures are refreshed even when the write failed, so the record follows the component's
  // own account, and the write's status is still what is returned.
  r->Duration = static_cast<double>(Figure(&IAudioInfo::get_Duration));
  r->Samples = Figure(&IAudioInfo::get_Samples);
  r->Size = Figure(&IAudioInfo::get_Size);
  r->Position = Figure(&IAudioInfo::get_Position);
  return hr;
}

}  // namespace velmora3
