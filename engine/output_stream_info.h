// The output stream figures object that GetOutputInfo hands out: a snapshot of
// the engine's figures at the moment of the call.
#pragma once

#include "engine/conversion_run.h"
#include "engine/interface_ids.h"

namespace velmora3::engine {

class OutputStreamInfo : public ComObject<OutputStreamInfo, VtableOnly<IOutputStreamInfo>> {
 public:
  void set_figures(OutputFigures f) { figures_ = std::move(f); }

  // Mask, rate and bit rate (kbps) as 32-bit integer variants; duration (ms)
  // and samples as 64-bit ones.
  HRESULT get_ChannelsMask(VARIANT* value) override;
  HRESULT get_SampleRate(VARIANT* value) override;
  HRESULT get_Bitrate(VARIANT* value) override;
  HRESULT get_Duration(VARIANT* value) override;
  HRESULT get_Samples(VARIANT* value) override;
  HRESULT get_Channels(LONG* value) override;
  HRESULT get_SampleSize(LONG* value) override;
  HRESULT get_FormatTag(LONG* value) override;
  HRESULT get_FormatString(BSTR* value) override;
  HRESULT get_BlockAlign(LONG* value) override;
  HRESULT get_CompressRate(double* value) override;

 private:
  OutputFigures figures_;
};

HRESULT NewOutputStreamInfo(OutputFigures figures, IOutputStreamInfo** out);

}  // namespace velmora3::engine
