// Opens arbitrary bytes as a WAVE file: the chunk walk, the format rules, reads
// and seeks inside the data, and a header written back from what was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/riff_file.h"
#include "fuzz/fuzz_store.h"
#include "platform/file.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
  WaveFormat format;
  {
    CRiffFile wav;
    if (wav.Open(path, kOpenRead, 0)) {
      format = wav.format();
      std::vector<std::uint8_t> buf(4096);
      std::int64_t total = 0;
      for (;;) {
        std::int32_t n = wav.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
        if (n <= 0) break;
        total += n;
        if (total > wav.data_size()) __builtin_trap();  // never past the data chunk
      }
      wav.Seek(wav.data_size() / 2 + 1, kSeekData);
      wav.Seek(-3, kSeekCurrent);
      wav.Seek(-7, kSeekEnd);
      wav.Read(buf.data(), 16);
      wav.Close(0);
    }
  }
  if (format.tag != 0) {
    const std::string out = input.OutputName("out");
    {
      CRiffFile w;
      if (w.Open(out, kOpenCreate, 0)) {
        w.set_format(format);
        w.set_broadcast_mpeg(1);
        w.WriteHeader();
        w.Write(data, static_cast<std::int32_t>(size < 4096 ? size : 4096));
        w.Close(1);
      }
      CRiffFile back;
      if (!back.Open(out, kOpenRead, 0)) __builtin_trap();  // what we write opens again
      back.Close(0);
    }
  }
  return 0;
}
