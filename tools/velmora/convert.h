// Writing a file through a second AudioFile3: under a temporary name in the
// output's folder, renamed over the output only once it is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <velmora3/velmora3.h>

#include "formats.h"
#include "host.h"

namespace velmora::cli {

// ".velmora-<pid>-<leaf>" beside `path`, keeping its extension.
std::string TemporaryNameFor(const std::string& path);

// Creates the writer, lets `select` choose its format, creates the temporary
// file with reconversion, lets `feed` write the blocks and publishes the file.
// On any failure the temporary file is removed and `path` is left as it was.
void WriteAndPublish(const std::string& path, const std::function<void(IAudioFile3*)>& select,
                     const std::function<void(IAudioFile3*)>& feed);

// The output figures: the asked ones, else the format's own, else the input's
// (no more channels than the encoder takes, a rate it takes).
FormatSettings SettleFormat(const OutputFormat& format, const Figures& input, long rate,
                            long channels, long bits);

// A position on the command line: seconds ("1.5"), "[[h:]m:]s[.frac]", or
// sample frames ("44100s"), in frames at `rate`. Throws UsageError.
std::int64_t ParsePosition(const std::string& text, long rate, const char* option);

}  // namespace velmora::cli
