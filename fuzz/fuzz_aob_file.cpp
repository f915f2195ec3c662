// Opens arbitrary bytes as a DVD-Audio stream: the measurement, the pack index,
// reads and seeks over the audio bytes; then writes the same bytes as audio of
// a format picked by the first byte (time stamps restarted between two writes
// when the second byte is odd) and measures the result, which must be a
// well-formed stream holding every byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/aob_file.h"
#include "fuzz/fuzz_store.h"
#include "platform/file.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
  {
    CAOBInfo info;
    info.Analyze(path);
    CAOBFile aob;
    if (aob.Open(path, kOpenRead, 0)) {
      if (aob.data_size() > static_cast<std::int64_t>(size)) __builtin_trap();
      std::vector<std::uint8_t> buf(4093);
      std::int64_t total = 0;
      for (;;) {
        const std::int32_t n = aob.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
        if (n <= 0) break;
        total += n;
        if (total > aob.data_size()) __builtin_trap();  // never past the audio
      }
      aob.Seek(aob.data_size() / 2 + 1, kSeekData);
      aob.Seek(-3, kSeekCurrent);
      aob.Seek(-7, kSeekEnd);
      aob.Read(buf.data(), 17);
    }
  }
  if (size > 0) {
    static constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    static constexpr std::uint16_t kBits[] = {16, 20, 24};
    const std::uint8_t pick = data[0];
    const auto channels = static_cast<std::uint16_t>(1 + (pick >> 5) % 6);
    const WaveFormat f = WaveFormat::Pcm(kRates[pick % 6], channels, kBits[(pick >> 3) % 3],
                                         channels > 2 ? 0x3F >> (6 - channels) : 0);
    CAOBFile out;
    if (out.Open(path, kOpenCreate, 0)) {
      out.SetFormat(f);
      const std::size_t half = (size - 1) / 2;
      out.Write(data + 1, static_cast<std::int32_t>(half));
      if (size > 2 && (data[1] & 1)) out.ResetTimestamps();  // with bytes carried
      out.Write(data + 1 + half, static_cast<std::int32_t>(size - 1 - half));
      out.Close();
      CAOBInfo info;
      if (size > 1 && !info.Analyze(path)) __builtin_trap();
      CAOBFile back;
      if (size > 1 && (!back.Open(path, kOpenRead, 0) || back.data_size() != static_cast<std::int64_t>(size - 1)))
        __builtin_trap();
    }
  }
  return 0;
}
