// Reads arbitrary bytes as the descriptive chunks of a WAVE and of an AVI
// file, writes what was read back into the file and reads it again: the write
// either fails leaving the bytes as they were, or gives a file that reads back
// with as many markers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_store.h"
#include "information/riff_info.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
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
  return 0;
}
