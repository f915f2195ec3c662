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
    {".flac", kInfoFlac},     {".aob", kInfoDvdAudio},   {".vob", kInfoDvdAudio},
};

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
    case ProbedContent::kQcelp:
    case ProbedContent::kNone: return kind;
  }
  return kind;
}

}  // namespace velmora3
