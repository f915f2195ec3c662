// The output formats of `velmora convert` and `velmora demo`: names, the file
// extension each is written under by default, and the SetFormat... call that
// selects each on a writing AudioFile3.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velmora3/velmora3.h>

namespace velmora::cli {

// Settled figures of the output: zeros in bitrate mean the format's default.
struct FormatSettings {
  long rate = 44100;
  long channels = 2;
  long bits = 16;
  long bitrate = 0;                // kbps
  std::optional<double> quality;   // VBR quality (MP3 0..9, Vorbis 0..10, Musepack, AAC)
  std::optional<long> mode;        // AMR mode, MP3 stereo mode, AAC object type
};

struct OutputFormat {
  const char* name;        // as given to --format
  const char* extension;   // the file the demo writes
  const char* description;
  long rate;      // the rate used when none is asked for; 0: the input's
  long channels;  // likewise for the channel count
};

// Every format name that --format accepts, in the order the demo tries them.
const std::vector<OutputFormat>& OutputFormats();
const OutputFormat* FindFormat(std::string_view name);
// The default format for an output file name, from its extension; nullptr when
// the extension says nothing.
const OutputFormat* FormatForPath(std::string_view path);

// Lower-cased extension with its dot ("" when none) of the last path component.
std::string ExtensionOf(std::string_view path);

// Selects `format` on `writer` for a file named `path` (the container matters
// for PCM, A-law, u-law, GSM and IMA ADPCM in AIFC and raw files). Throws
// Failure for a format that the container cannot take.
void SelectFormat(IAudioFile3* writer, const OutputFormat& format, std::string_view path,
                  const FormatSettings& s);

}  // namespace velmora::cli
