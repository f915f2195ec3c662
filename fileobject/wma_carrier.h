// The Windows Media carrier: the WMA component, which reads the file itself
// and hands out PCM; positions and sizes are bytes of that PCM.
#pragma once

#include "fileobject/carrier.h"
#include "information/audio_info_record.h"
#include "outside/wma_component.h"
#include "platform/com_ptr.h"

namespace velmora3 {

class WmaCarrier final : public Carrier {
 public:
  // `component` is the file object's holder: it may be empty or change while
  // no file is open.
  explicit WmaCarrier(const ComPtr<IWmaComponent>& component) : component_(component) {}
  ContainerKind kind() const override { return kCarrierWma; }
  bool DeliversPcm() const override { return true; }
  std::int64_t Remaining() override { return Figure(&IAudioInfo::get_Size) - Figure(&IAudioInfo::get_Position); }
  // The data of the component's array (its PCM header dropped).
  std::int32_t Read(void* buffer, std::int32_t size) override;
  void Seek(std::int64_t position, LONG origin) override;
  std::int64_t Position() override { return Figure(&IAudioInfo::get_Position); }
  std::int64_t Size() override { return Figure(&IAudioInfo::get_Size); }
  bool Close(std::int64_t) override { return !component_ || SUCCEEDED(component_->Close()); }

  // The stream as the component's information object describes it: rate,
  // bit rate, channels, sample size, format tag, block alignment,
  // compression and channel mask. False without the component or its object.
  bool Describe(AudioInfoRecord* record) const;
  // Hands the host's audio array to the created file, then copies the
  // duration, samples, size and position reached into `record`. Returns the
  // component's status.
  HRESULT WriteBlock(SAFEARRAY** array, AudioInfoRecord* record);
  // A figure of the component's information object; 0 without one.
  std::int64_t Figure(HRESULT (IAudioInfo::*get)(VARIANT*)) const;

 private:
  const ComPtr<IWmaComponent>& component_;
};

}  // namespace velmora3
