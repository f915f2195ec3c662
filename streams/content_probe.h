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
  kOggOpus,     // Ogg whose first stream is Opus (in .opus or .ogg)
  kWavPack,
};

// What the first bytes of a file say it is: the signatures of the formats the
// content probes above do not look for, and of formats the library does not
// read. Reads at most 64 bytes.
enum class Signature {
  kNone,
  kId3,        // an ID3v2 tag at offset 0 (MP3 most often; other streams carry one too)
  kMpeg,       // an MPEG audio frame header at offset 0
  kOggVorbis,  // "OggS" whose first packet is a Vorbis identification header
  kOggSpeex,   // "OggS" whose first packet is a Speex header
  kOggOther,   // any other Ogg stream (Opus, FLAC, Theora ...): not read
  kAmr,        // "#!AMR"
  kMusepack,   // "MP+" or "MPCK"
  kRiffAvi,    // "RIFF" with form type "AVI "
  kWavPack,    // "wvpk": not read
};
Signature SniffSignature(const std::string& path);

// Runs the content probes in this order, a later one that recognises the file
// overriding an earlier one: RIFF WAVE, QCELP, AIFF/AU, QuickTime, FLAC, ASF,
// Ogg Opus, WavPack.
// Each probe opens the file for reading and closes it again.
ProbedContent ProbeContent(const std::string& path);

}  // namespace velmora3
