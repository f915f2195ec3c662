#include "information/info_file_kind.h"

#include <string_view>

#include "streams/content_probe.h"

namespace velmora3 {
namespace {

struct ExtensionRow {
  std::string_view extension;
  int kind;
};

// First match wins; ".wma" is handled apart (it depends on the component).
constexpr ExtensionRow kExtensions[] = {
    {".wav", kInfoWave},      {".mp3", kInfoMp3},        {".mp2", kInfoMpeg},     {".mp1", kInfoMpeg},
    {".mpeg", kInfoMpeg},     {".ogg", kInfoOgg},        {".vox", kInfoVox},      {".g721", kInfoG721},
    {".g723", kInfoG723},     {".g726", kInfoG726},      {".g7231", kInfoG7231},  {".spx", kInfoSpeex},
    {".mpc", kInfoMusepack},  {".mp+", kInfoMusepack},   {".ac3", kInfoAc3},      {".g729", kInfoG729},
    {".avi", kInfoAvi},       {".pcm", kInfoRaw},        {".raw", kInfoRaw},      {".dat", kInfoRaw},
    {".gsm", kInfoRaw},       {".adpcm", kInfoRaw},      {".aiff", kInfoAiff},    {".aif", kInfoAiff},
    {".aifc", kInfoAiff},     {".au", kInfoAu},          {".mov", kInfoQuickTime}, {".3gp", kInfoQuickTime},
    {".mp4", kInfoQuickTime}, {".aac", kInfoAac},        {".amr", kInfoAmr},      {".awb", kInfoAmr},
    {".flac", kInfoFlac},     {".aob", kInfoDvdAudio},   {".vob", kInfoDvdAudio}, {".opus", kInfoOpus},
    {".wv", kInfoWavPack},
};


// True for the table's headerless names (".pcm", ".raw", ...), which are raw
// by name rather than for want of a row.
bool IsListedRaw(const std::string& path) {
  const std::string ext = FileExtension(path);
  for (const ExtensionRow& row : kExtensions)
    if (row.extension == ext) return row.kind == kInfoRaw;
  return false;
}

// Kinds whose content says what it is (a probe or a signature).
bool HasSignature(int kind) {
  switch (kind) {
    case kInfoWave: case kInfoMp3: case kInfoMpeg: case kInfoOgg: case kInfoMusepack:
    case kInfoAvi: case kInfoAiff: case kInfoAu: case kInfoQuickTime: case kInfoAmr:
    case kInfoFlac: case kInfoOpus: case kInfoWavPack:
      return true;
    default:
      return false;
  }
}

}  // namespace

int InfoFileTypeFromName(const std::string& path, bool wma_enabled) {
  const std::string ext = FileExtension(path);
  for (const ExtensionRow& row : kExtensions) {
    if (row.extension == ext) return row.kind;
  }
  if (ext == ".wma" && wma_enabled) return kInfoWma;
  return kInfoRaw;
}

int ChooseInfoFileType(const std::string& path, bool wma_enabled, bool for_writing) {
  const int kind = InfoFileTypeFromName(path, wma_enabled);
  switch (ProbeContent(path)) {
    case ProbedContent::kWave: return kInfoWave;
    case ProbedContent::kMpegInWave: return for_writing ? kInfoWave : kInfoMp3;
    case ProbedContent::kAiff: return kInfoAiff;
    case ProbedContent::kQuickTime: return kInfoQuickTime;
    case ProbedContent::kFlac: return kInfoFlac;
    // With the component, Windows Media is told by its header whatever the
    // name (".wmv", ".asf"); without it the name decides.
    case ProbedContent::kAsf: return wma_enabled ? kInfoWma : kind;
    // Kinds the information object does not probe for: the name decides.
    case ProbedContent::kQcelp: return kind;
    case ProbedContent::kOggOpus: return kInfoOpus;
    case ProbedContent::kWavPack: return kInfoWavPack;
    case ProbedContent::kNone: break;
  }
  // A name that says nothing, or names a kind whose content is not there: the
  // first bytes decide what is read (a write keeps to the name).
  if (for_writing) return kind;
  const bool listed = kind != kInfoRaw || IsListedRaw(path);
  if (listed && !HasSignature(kind)) return kind;
  switch (SniffSignature(path)) {
    // A tag in front says little: it decides only where the name says nothing.
    case Signature::kId3: return listed ? kind : kInfoMp3;
    case Signature::kMpeg: return kind == kInfoMp3 || kind == kInfoMpeg ? kind : kInfoMp3;
    case Signature::kOggVorbis: return kInfoOgg;
    case Signature::kOggSpeex: return kInfoSpeex;
    case Signature::kAmr: return kInfoAmr;
    case Signature::kMusepack: return kInfoMusepack;
    case Signature::kRiffAvi: return kInfoAvi;
    // A WavPack block the probe refused: a WavPack file in error.
    case Signature::kWavPack: return kInfoWavPack;
    case Signature::kOggOther: return 0;  // not read: nothing to measure
    case Signature::kNone: break;
  }
  return kind;  // unknown names are measured as raw PCM, as the table says
}

}  // namespace velmora3
