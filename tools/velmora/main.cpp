// velmora: inspect and convert audio files from the shell through the host API.
// Results go to stdout, everything else (errors, progress) to stderr.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cleanup.h"
#include "commands.h"
#include "formats.h"

namespace velmora::cli {

// Prefixes the program's name, so a failure in RunTags reads "velmora: tags: ...". The message
// goes in as an argument and not as the format, so a percent sign in a file name prints as it
// stands.
void PrintError(const std::string& message) {
  std::fprintf(stderr, "velmora: %s\n", message.c_str());
}

}  // namespace velmora::cli

namespace {

using namespace velmora::cli;

// Joins the names from the OutputFormats table for the help of --format, so that the help follows
// the table.
std::string FormatNames() {
  std::string names;
  for (const OutputFormat& f : OutputFormats()) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

}  // namespace

// Declares the subcommands and their options, then lets parse do the work: it fills the variables
// and runs the chosen subcommand's callback, which stores its result in `status`. The callbacks
// capture by reference, so these variables have to live in main until parse returns.
int main(int argc, char** argv) {
  // Comes before parse, because the commands themselves run inside it.
  InstallSignalCleanup();
  CLI::App app{"velmora: inspect and convert audio files with the Velmora3 library"};
  app.set_version_flag("--version", std::string("velmora ") + VELMORA3_VERSION);
  // Exactly one subcommand has to be given; a bare "velmora" is a usage error.
  app.require_subcommand(1);
  int status = 0;

  InfoOptions infoOptions;
  auto* info = app.add_subcommand("info", "Describe audio files: figures, codec, container, tags");
  info->add_option("FILE", infoOptions.files, "Audio files ('-': standard input)")->required();
  info->add_flag("--json", infoOptions.json, "Print a JSON array, one object per file");
  info->add_flag("--fast", infoOptions.fast,
                 "MPEG figures from the first mebibyte only (estimates for VBR files)");
  info->callback([&] { status = RunInfo(infoOptions); });

  ConvertOptions convert;
  // These two are parsed into plain variables and handed over in the callback, because 0 is a
  // valid value for both and could not stand for "not given".
  double quality = 0;
  long mode = 0;
  auto* conv = app.add_subcommand(
      "convert", "Convert audio files: IN OUT, or IN... --to-dir DIR ('-': standard input/output)");
  // Inputs and output arrive in one list; how many there must be depends on --to-dir and is not
  // checked here.
  conv->add_option("FILES", convert.files, "IN OUT, or the inputs with --to-dir")->required();
  conv->add_option("--to-dir", convert.to_dir,
                   "Write each input into DIR, named after it with the extension of --format");
  conv->add_option("--format", convert.format,
                   "Output format: " + FormatNames() +
                       ", or a container name (wav, aiff, ogg, m4a, ...); any case "
                       "(default: from OUT's extension)");
  // Range checks run during parsing, so a value outside them ends with status 2 before RunConvert
  // is called.
  conv->add_option("--rate", convert.rate, "Sample rate in Hz")->check(CLI::Range(1L, 768000L));
  conv->add_option("--channels", convert.channels, "Channel count")->check(CLI::Range(1L, 32L));
  conv->add_option("--bits", convert.bits, "Bits per sample (PCM; G.723/G.726 code size)")
      ->check(CLI::Range(1L, 64L));
  conv->add_option("--bitrate", convert.bitrate, "Bit rate in kbps (mp2, mp3, vorbis, ac3, aac)")
      ->check(CLI::Range(1L, 100000L));
  auto* qualityOption = conv->add_option(
      "--quality", quality, "VBR quality: MP3 0-9, Vorbis 0-10 (Vorbis default 3, as oggenc)");
  auto* modeOption =
      conv->add_option("--mode", mode, "AMR mode, MP3 stereo mode or AAC object type");
  conv->add_option("--start", convert.start,
                   "Start of the cut: seconds, [[h:]m:]s, or sample frames as 44100s");
  auto* endOption = conv->add_option("--end", convert.end, "End of the cut (same units)");
  // An end and a length would both fix where the cut stops, so giving the two together is refused.
  conv->add_option("--duration", convert.duration, "Length of the cut (same units)")
      ->excludes(endOption);
  conv->add_flag("--no-tags", convert.no_tags, "Do not carry the tags over");
  conv->add_flag("--fast", convert.fast, "Measure MPEG input with the fast pass only");
  conv->add_option("-j,--jobs", convert.jobs, "Files converted at once")
      ->check(CLI::Range(1, 256));
  conv->callback([&] {
    // An option tests true when it appeared on the command line, so "--quality 0" is passed on
    // while a missing --quality leaves convert.quality as it was.
    if (*qualityOption) convert.quality = quality;
    if (*modeOption) convert.mode = mode;
    status = RunConvert(convert);
  });

  bool formatsJson = false;
  auto* formats = app.add_subcommand("formats", "List the containers and codecs read and written");
  formats->add_flag("--json", formatsJson, "Print JSON");
  formats->callback([&] { status = RunFormats(formatsJson); });

  std::string demoFolder = "velmora-demo";
  auto* demo = app.add_subcommand(
      "demo", "Write a generated tone in every format the library can write, then describe each");
  // capture_default_str takes the variable's present value for the help text, so demoFolder has to
  // be set before this line.
  demo->add_option("--folder", demoFolder, "Where to write the files")->capture_default_str();
  demo->callback([&] { status = RunDemo(demoFolder); });

  TagOptions tags;
  auto* tagsCommand = app.add_subcommand("tags", "Show or change the tags of a file");
  tagsCommand->add_option("FILE", tags.file, "Audio file")->required();
  // Only 1 and 2 pass, so a 0, which OpenInformation takes as no forced version, cannot be typed.
  tagsCommand->add_option("--id3", tags.id3, "ID3 version to write (1 or 2)")
      ->check(CLI::IsMember({1, 2}));
  tagsCommand->add_option("--set", tags.sets, "FIELD=VALUE; FIELD one of title, artist, album, "
                                              "comments, copyright, composer, url, encoded_by, "
                                              "genre, original_artist, year, track");
  tagsCommand->add_flag("--json", tags.json, "Print JSON");
  tagsCommand->callback([&] { status = RunTags(tags); });

  MarkerOptions markers;
  // The initial 0 is itself a valid marker number, so the callback looks at whether --delete was
  // given and not at this value. The upper bound needs the file's marker count, and RunMarkers
  // checks it.
  long removeMarker = 0;
  auto* markersCommand = app.add_subcommand("markers", "Show, add or delete the markers of a file");
  markersCommand->add_option("FILE", markers.file, "Audio file")->required();
  markersCommand->add_option("--add", markers.adds, "POS:LEN:LABEL[:NOTE], in sample frames");
  auto* deleteOption =
      markersCommand->add_option("--delete", removeMarker, "Marker to delete, counted from 0");
  markersCommand->add_flag("--json", markers.json, "Print JSON");
  markersCommand->callback([&] {
    if (*deleteOption) markers.remove = removeMarker;
    status = RunMarkers(markers);
  });

  // Both subcommands share RunRegister; its argument is true for removal.
  app.add_subcommand("register", "Register the library's classes in the registry")
      ->callback([&] { status = RunRegister(false); });
  app.add_subcommand("unregister", "Remove the library's classes from the registry")
      ->callback([&] { status = RunRegister(true); });

  try {
    // ParseError is itself a std::exception, so its handler has to stand first. Other exceptions a
    // command lets through end in the second handler with status 1.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version go to stdout with status 0; usage errors to stderr with 2.
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    PrintError(e.what());
    return 1;
  }
  // Holds what the subcommand's callback returned, for example 2 from RunTags for an unknown
  // field.
  return status;
}
