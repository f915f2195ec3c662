// CWmaAudioInfo: the information object the WMA components hand out, a
// snapshot of their figures at the moment of the call. Duration, samples,
// size and position are 64-bit integer variants, or 32-bit ones (the low 32
// bits, sign-extended by the reader) in range mode 1.
#pragma once

#include <velmora3/velmora3.h>

#include "platform/com_base.h"
#include "wma/wma_figures.h"

namespace velmora3::wma {

class CWmaAudioInfo : public ComObject<CWmaAudioInfo, Dual<IAudioInfo>, ObjectWithSite<CWmaAudioInfo>> {
 public:
  void set(const WmaFigures& f, long range_mode) {
    figures_ = f;
    range_mode_ = range_mode;
  }

  HRESULT get_SampleRate(LONG* value) override;
  HRESULT get_Bitrate(LONG* value) override;
  HRESULT get_Duration(VARIANT* value) override;
  HRESULT get_Samples(VARIANT* value) override;
  HRESULT get_Channels(LONG* value) override;
  HRESULT get_SampleSize(LONG* value) override;
  HRESULT get_FormatTag(LONG* value) override;
  HRESULT get_FormatString(BSTR* value) override;
  HRESULT get_BlockAlign(LONG* value) override;
  HRESULT get_CompressRate(double* value) override;
  HRESULT get_Size(VARIANT* value) override;
  HRESULT get_Position(VARIANT* value) override;
  HRESULT get_ChannelsMask(LONG* value) override;

 private:
  HRESULT Integer(VARIANT* v, std::int64_t value) const;

  WmaFigures figures_;
  long range_mode_ = 0;
};

// A new information object holding `f`.
HRESULT NewWmaAudioInfo(const WmaFigures& f, long range_mode, IAudioInfo** out);

}  // namespace velmora3::wma
