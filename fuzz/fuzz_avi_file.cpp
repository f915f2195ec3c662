// Opens arbitrary bytes as an AVI file: the header and stream lists, the
// OpenDML and idx1 indexes, the walk of the "movi" lists, and reads and seeks
// of the audio stream's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/avi_audio_file.h"
#include "fuzz/fuzz_store.h"
#include "platform/file.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
  {
    CAviAudioFile avi;
    if (avi.Open(path, kOpenRead, 0)) {
      std::vector<std::uint8_t> buf(4093);
      std::int64_t total = 0;
      for (;;) {
        std::int32_t n = avi.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
        if (n <= 0) break;
        total += n;
        if (total > avi.data_size() || avi.position() != total) __builtin_trap();
      }
      avi.Seek(avi.data_size() / 2 + 1, kSeekData);
      avi.Seek(-3, kSeekCurrent);
      avi.Read(buf.data(), 17);
      avi.Seek(-7, kSeekEnd);
      if (avi.position() > avi.data_size()) __builtin_trap();
      avi.Read(buf.data(), 17);
      avi.Close();
    }
  }
  return 0;
}
