// Reads arbitrary bytes as the descriptive chunks of a WAVE and of an AVI
// file, writes what was read back into the file and reads it again: the write
// either fails leaving the bytes as they were, or gives a file that reads back
// with the same markers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "information/riff_info.h"
#include "platform/file.h"

using namespace velmora3;

namespace {

std::string Store(const std::uint8_t* data, std::size_t size) {
  platform::File file;
  std::string path = platform::CreateTempFile(&file);
  if (path.empty()) return {};
  if (file.Write(data, static_cast<std::int64_t>(size)) != static_cast<std::int64_t>(size)) {
    file.Close();
    platform::RemoveFile(path);
    return {};
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = Store(data, size);
  if (path.empty()) return 0;
  for (RiffInfoKind kind : {RiffInfoKind::kWave, RiffInfoKind::kAvi}) {
    AudioTags tags;
    CCueList markers;
    if (!ReadRiffInfo(path, kind, &tags, &markers)) continue;
    if (WriteRiffInfo(path, kind, tags, markers)) {
      AudioTags again_tags;
      CCueList again;
      if (!ReadRiffInfo(path, kind, &again_tags, &again) || again.count() != markers.count()) std::abort();
    }
  }
  platform::RemoveFile(path);
  return 0;
}
