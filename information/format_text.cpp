#include "information/format_text.h"

namespace velmora3 {

std::u16string BuildFormatText(const AudioInfoRecord&, bool) { return std::u16string(); }

}  // namespace velmora3
