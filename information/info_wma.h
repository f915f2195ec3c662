// The information object's Windows Media row: figures, tags and markers of a
// WMA file through the WMA information component, which the object holds
// while wmaFormatEnabled is true (the row is never chosen otherwise). The
// component keeps markers in milliseconds; the marker list here holds bytes
// of PCM at the file's sample size and channel count.
#pragma once

#include <string>

#include "information/info_kinds.h"

namespace velmora3 {

// Has the component examine the file and copies its figures into the record.
// Not measured when the component is missing or cannot read the file.
Measured MeasureWma(InfoExamination& exam);

// The twelve tags and the markers of the file that MeasureWma examined last.
void ReadWmaInformation(const TagSettings& settings, const std::string& path, AudioTags& tags,
                        CCueList& markers);

// Examines the file again, replaces its tags and markers with `tags` and
// `markers` and saves it; false when the component cannot read or save it
// (the file is then unchanged).
bool WriteWmaInformation(const TagSettings& settings, const std::string& path, AudioTags& tags,
                         const CCueList& markers);

}  // namespace velmora3
