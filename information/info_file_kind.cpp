#include "information/info_file_kind.h"

#include <string_view>

#include "containers/aiff_file.h"
#include "containers/mov_file.h"
#include "containers/riff_file.h"
#include "platform/codepage.h"
#include "streams/flac_info.h"

namespace velmora3 {
namespace {

struct ExtensionRow {
  std::string_view extension;
  int kind;
};

// First match wins; ".wma" is handled apart (it depends on the component).
constexpr ExtensionRow kExtensions[] = {
    {"wav", kInfoWave},      {"mp3", kInfoMp3},        {"mp2", kInfoMpeg},     {"mp1", kInfoMpeg},
    {"mpeg", kInfoMpeg},     {"ogg", kInfoOgg},        {"vox", kInfoVox},      {"g721", kInfoG721},
    {"g723", kInfoG723},     {"g726", kInfoG726},      {"g7231", kInfoG7231},  {"spx", kInfoSpeex},
    {"mpc", kInfoMusepack},  {"mp+", kInfoMusepack},   {"ac3", kInfoAc3},      {"g729", kInfoG729},
    {"avi", kInfoAvi},       {"pcm", kInfoRaw},        {"raw", kInfoRaw},      {"dat", kInfoRaw},
    {"gsm", kInfoRaw},       {"adpcm", kInfoRaw},      {"aiff", kInfoAiff},    {"aif", kInfoAiff},
    {"aifc", kInfoAiff},     {"au", kInfoAu},          {"mov", kInfoQuickTime}, {"3gp", kInfoQuickTime},
    {"mp4", kInfoQuickTime}, {"aac", kInfoAac},        {"amr", kInfoAmr},      {"awb", kInfoAmr},
    {"flac", kInfoFlac},     {"aob", kInfoDvdAudio},   {"vob", kInfoDvdAudio},
};

std::string Extension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < name) return {};
  return platform::AsciiLower(path.substr(dot + 1));
}

}  // namespace

int InfoFileTypeFromName(const std::string& path, bool wma_enabled) {
  const std::string ext = Extension(path);
  for (const ExtensionRow& row : kExtensions) {
    if (row.extension == ext) return row.kind;
  }
  if (ext == "wma" && wma_enabled) return kInfoWma;
  return kInfoRaw;
}

int ChooseInfoFileType(const std::string& path, bool wma_enabled, bool for_writing) {
  int kind = InfoFileTypeFromName(path, wma_enabled);
  {
    CRiffFile wave;
    if (wave.Open(path, kOpenRead, 0)) {
      std::uint16_t tag = wave.format().tag;
      kind = !for_writing && (tag == kWaveTagMpegLayer3 || tag == kWaveTagMpeg) ? kInfoMp3 : kInfoWave;
    }
  }
  {
    CAiffFile aiff;
    if (aiff.Open(path, kOpenRead, 0)) kind = kInfoAiff;
  }
  {
    CMovFile movie;
    if (movie.Open(path, 0) == kAudioOk && movie.HasSoundTrack()) kind = kInfoQuickTime;
  }
  {
    CFlacInfo flac;
    if (flac.Open(path, kOpenRead, 0)) kind = kInfoFlac;
  }
  return kind;
}

}  // namespace velmora3
