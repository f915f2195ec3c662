#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "host.h"
#include "information.h"

namespace velmora::cli {
namespace {

struct Description {
  Figures figures;
  std::optional<FileInformation> information;  // none when the library cannot read it yet
};

Description Describe(const std::string& path) {
  Description d;
  auto file = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3, "the file object");
  Bstr name = Bstr::FileName(path);
  ClearErrorInfo();
  Check(file->OpenFile(name.get()), "cannot open " + path);
  Ref<IAudioInfo> info;
  Check(file->get_AudioInfo(info.out()), "cannot describe " + path);
  d.figures = ReadFigures(info.get());
  file->CloseFile();
  // Tags and markers are extras: a file whose audio opens is described even
  // when its information cannot be read.
  try {
    auto fi = OpenInformation(path);
    d.information = ReadInformation(fi.get());
  } catch (const Failure&) {
  }
  return d;
}

nlohmann::json Json(const std::string& path, const Description& d) {
  const Figures& f = d.figures;
  nlohmann::json j = {
      {"file", path},
      {"format_string", f.format_string},
      {"format_tag", f.format_tag},
      {"sample_rate", f.sample_rate},
      {"channels", f.channels},
      {"channels_mask", f.channels_mask},
      {"sample_size", f.sample_size},
      {"bitrate", f.bitrate},
      {"duration_ms", f.duration_ms},
      {"samples", f.samples},
      {"size", f.size},
      {"block_align", f.block_align},
      {"compress_rate", f.compress_rate},
  };
  j["tags"] = d.information ? TagsJson(*d.information) : nlohmann::json(nullptr);
  j["markers"] = d.information ? MarkersJson(*d.information) : nlohmann::json(nullptr);
  return j;
}

void Print(const std::string& path, const Description& d) {
  const Figures& f = d.figures;
  std::printf("%s\n", path.c_str());
  std::printf("  format:          %s\n", f.format_string.c_str());
  std::printf("  format tag:      0x%04lX\n", f.format_tag);
  std::printf("  sample rate:     %ld Hz\n", f.sample_rate);
  std::printf("  channels:        %ld (mask 0x%X)\n", f.channels, f.channels_mask);
  std::printf("  sample size:     %ld bits\n", f.sample_size);
  std::printf("  bitrate:         %ld kbps\n", f.bitrate);
  std::printf("  duration:        %" PRId64 " ms\n", f.duration_ms);
  std::printf("  samples:         %" PRId64 "\n", f.samples);
  std::printf("  size:            %" PRId64 " bytes\n", f.size);
  std::printf("  block align:     %ld\n", f.block_align);
  std::printf("  compress rate:   %.2f\n", f.compress_rate);
  if (d.information) {
    PrintTags(*d.information, "  ");
    PrintMarkers(*d.information, "  ");
  }
}

}  // namespace

int DescribeFiles(const std::vector<std::string>& files, bool json) {
  Apartment apartment;
  int failed = 0;
  nlohmann::json all = nlohmann::json::array();
  for (const std::string& path : files) {
    try {
      Description d = Describe(path);
      if (json) all.push_back(Json(path, d));
      else Print(path, d);
    } catch (const Failure& f) {
      PrintError(std::string("info: ") + f.what());
      ++failed;
    }
  }
  if (json) PrintJson(all);
  return failed;
}

int RunInfo(const std::vector<std::string>& files, bool json) {
  return DescribeFiles(files, json) == 0 ? 0 : 1;
}

}  // namespace velmora::cli
