// What a file is, by its name and by its content: the one extension splitter
// and the one list of content probes that both kind choosers (the file
// object's and the information object's) build on. Each chooser maps the
// probed content to its own numbering.
#pragma once

#include <string>
#include <string_view>

namespace velmora3 {

// The extension of the last path component ('/' and '\' both separate), from
// its last dot and including it, lower-cased, at most 1024 characters; ""
// when there is none.
std::string FileExtension(std::string_view name);

enum class ProbedContent {
  kNone,        // no probe recognised the file
  kWave,        // RIFF WAVE
  kMpegInWave,  // RIFF WAVE carrying MPEG audio
  kQcelp,       // RIFF QLCM
  kAiff,        // AIFF, AIFF-C or AU
  kQuickTime,   // a QuickTime-family file with a sound track
  kFlac,
  kAsf,         // Windows Media (an ASF header object first)
};

// Runs the content probes in this order, a later one that recognises the file
// overriding an earlier one: RIFF WAVE, QCELP, AIFF/AU, QuickTime, FLAC, ASF.
// Each probe opens the file for reading and closes it again.
ProbedContent ProbeContent(const std::string& path);

}  // namespace velmora3
