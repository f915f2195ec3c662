#include "fileobject/error_table.h"

namespace velmora3 {

HRESULT ReportAudioError(int code) {
  return ReportAudioErrorFor(code, IID_IAudioFile3, u"Velmora3.AudioFile3");
}

}  // namespace velmora3
