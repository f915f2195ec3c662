// Opens arbitrary bytes as an AIFF, AIFF-C or AU file: the header parse, the
// sound search, reads (with their sample conversion) and seeks inside the
// sound, and an AIFF-C file written back from what was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/aiff_file.h"
#include "fuzz/fuzz_store.h"
#include "platform/file.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
  WaveFormat format;
  {
    CAiffFile aiff;
    if (aiff.Open(path, kOpenRead, 0)) {
      format = aiff.format();
      if (aiff.data_offset() + aiff.data_size() > static_cast<std::int64_t>(size)) __builtin_trap();
      std::vector<std::uint8_t> buf(4093);
      std::int64_t total = 0;
      for (;;) {
        std::int32_t n = aiff.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
        if (n <= 0) break;
        total += n;
        if (total > aiff.data_size()) __builtin_trap();  // never past the sound
      }
      aiff.Seek(aiff.data_size() / 2 + 1, kSeekData);
      aiff.Seek(-3, kSeekCurrent);
      aiff.Seek(-7, kSeekEnd);
      aiff.Read(buf.data(), 17);
      aiff.Close();
    }
  }
  if (format.tag != 0) {
    const std::string out = input.OutputName("out");
    {
      bool written = false;
      {
        CAiffFile w;
        if (w.Open(out, kOpenCreate, 0)) {
          w.set_format(format);
          written = w.WriteHeader();
          std::int32_t n = static_cast<std::int32_t>(size < 4092 ? size : 4092);
          w.Write(data, n - n % 780);  // whole samples of every size, whole GSM blocks
          w.Close();
        }
      }
      CAiffFile back;
      if (written && !back.Open(out, kOpenRead, 0)) __builtin_trap();  // what we write opens again
      back.Close();
    }
  }
  return 0;
}
