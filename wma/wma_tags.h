// The twelve tags of the information object in an ASF header: title, artist,
// copyright and comments in the content description; the others as
// extended content descriptors (WM/AlbumTitle, WM/Year, WM/TrackNumber, ...).
// Reading also takes the names other writers use for the same tag ("date",
// "album", ...); writing stores the canonical one and drops those aliases, so
// no reader finds an old value beside the new one. Descriptors of other names
// stay as they were.
#pragma once

#include <array>
#include <string>

#include "outside/wma_info_component.h"
#include "wma/asf_header.h"

namespace velmora3::wma {

using WmaTagTexts = std::array<std::u16string, kWmaTagCount>;

WmaTagTexts ReadWmaTags(AsfHeader& header);
void WriteWmaTags(const WmaTagTexts& tags, AsfHeader* header);

}  // namespace velmora3::wma
