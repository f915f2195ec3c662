// The output formats of `velmora convert` and `velmora demo`: the codec names
// and the container names people type, which codec goes into which container,
// the values each encoder takes, and the SetFormat... call that selects each
// codec on a writing AudioFile3.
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

// One codec the library can write.
struct OutputFormat {
  const char* name;        // as given to --format
  const char* extension;   // the container it is written into by default (demo, `-`, --to-dir)
  const char* description;
  long rate;          // the rate used when none is asked for; 0: the input's
  long channels;      // likewise for the channel count
  long max_channels;  // the most the encoder takes; more in the input are mixed down
};

// One file kind by extension: what velmora can read, and what it writes there.
struct Container {
  const char* name;        // as typed ("wav"); also accepted by --format
  const char* extensions;  // space-separated, with dots; the first is the one written
  const char* description;
  const char* codecs;      // space-separated codecs written into it; "" read only; "*" any
  const char* read_codecs; // what the library reads from it, for `velmora formats`
};

const std::vector<OutputFormat>& OutputFormats();
const std::vector<Container>& Containers();

// Codec names first, then aliases ("a-law", "mulaw"), then container names, all
// compared without regard to case. A container name selects its default codec.
// Throws UsageError naming the valid names, or saying the kind is read only.
const OutputFormat& FindFormat(std::string_view name);
// The container named by a --format value, when it names one (else nullptr).
const Container* FindContainerByName(std::string_view name);
// The container of an output file name, from its extension; nullptr when the
// extension is none the library writes or reads (the library then writes a
// plain stream).
const Container* ContainerForPath(std::string_view path);
// The default format for an output file name, from its extension; nullptr when
// the extension says nothing.
const OutputFormat* FormatForPath(std::string_view path);

// Lower-cased extension with its dot ("" when none) of the last path component.
std::string ExtensionOf(std::string_view path);

// Throws UsageError when `format` cannot go into the file `path` names.
void CheckContainer(const OutputFormat& format, std::string_view path);
// The rate of an input that `format` does not take replaced by the nearest one
// it does (MP3 at 96 kHz becomes 48 kHz); other rates unchanged.
long NearestRate(const OutputFormat& format, long rate);
// Throws UsageError when `format` cannot go into the file `path` names, or when
// a setting is one the encoder cannot take (the message names the valid ones).
void CheckOutput(const OutputFormat& format, std::string_view path, const FormatSettings& s,
                 bool bitrateGiven, bool channelsGiven);

// Selects `format` on `writer` for a file named `path` (the container matters
// for PCM, A-law, u-law, GSM and IMA ADPCM in AIFC and raw files).
void SelectFormat(IAudioFile3* writer, const OutputFormat& format, std::string_view path,
                  const FormatSettings& s);

}  // namespace velmora::cli
