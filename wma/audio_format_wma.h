// CAudioFormatWMA: the Windows Media profile object a host hands to
// SetFormatWMA. It offers WMA 2 profiles the encoder accepts (rate, channels,
// bit rate: 8000 to 48000 Hz, mono or stereo, 24 to 320 kbit/s), numbered
// from 0; GetAudioFormat gives the selected one
// as a wave format record (tag 0x161, the bit rate as bytes per second).
#pragma once

#include <string>

#include "wma/wma_classes.h"

namespace velmora3::wma {

struct WmaProfile {
  int rate, channels, kbps;
};

// Default: 44100 Hz, stereo, 128 kbit/s.
class CAudioFormatWMA : public ComObject<CAudioFormatWMA, Dual<IAudioFormatWMA>, ObjectWithSite<CAudioFormatWMA>> {
 public:
  // The profiles file is kept and handed back; profiles come from the built-in list.
  HRESULT get_ProfilesFile(BSTR* value) override;
  HRESULT put_ProfilesFile(BSTR value) override;
  HRESULT get_ProfileCount(LONG* value) override;
  HRESULT get_ProfileName(BSTR* value) override;
  HRESULT get_ProfileNum(LONG* value) override;
  // A number outside the list leaves the selection unchanged (E_INVALIDARG).
  HRESULT put_ProfileNum(LONG value) override;
  // "wmav2 RATE CHANNELS KBPS" of the selected profile.
  HRESULT get_ProfileData(BSTR* value) override;
  HRESULT GetAudioFormat(IAudioFormat** Format) override;

 private:
  std::u16string profiles_file_;
  LONG selected_ = -1;  // set on first use to the default profile
  LONG Selected();
};

}  // namespace velmora3::wma
