/*
 * Forwards to ReportAudioErrorFor with the file object's interface and source name.
 */
#include "fileobject/error_table.h"

namespace velmora3 {

HRESULT ReportAudioError(int code, const std::string& reason) {
  return ReportAudioErrorFor(code, IID_IAudioFile3, u"Velmora3.AudioFile3", reason);
}

}  // namespace velmora3
