// Reading a 10-minute WAVE file with AudioFile3::ReadFile in 64 KiB blocks,
// through the host API, beside `cat` copying the same file to /dev/null. The
// file is made once with ffmpeg in the working folder (or $VELMORA3_BENCH_DIR).
//   audio_file3_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <velmora3/velmora3.h>

#include "bench_files.h"

namespace {

using velmora3::bench::BenchDir;

// The path is built once per process, on the first call. A non-empty file already on disk is
// reused as it is, so a change to the ffmpeg recipe takes effect only after the old file is
// deleted.
const std::string& WaveFile() {
  static const std::string path = [] {
    std::string p = BenchDir() + "/bench_10min.wav";
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || st.st_size == 0)
      std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=d=600:c=pink:a=0.3:s=1:r=44100 "
                   "-ac 2 -c:a pcm_s16le '" + p + "'").c_str());
    return p;
  }();
  return path;
}

void BM_ReadFile64KiB(benchmark::State& state) {
  CoInitialize(nullptr);
  IAudioFile3* file = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile3,
                              reinterpret_cast<void**>(&file)))) {
    state.SkipWithError("no AudioFile3");
    return;
  }
  // Fetched before the timed loop, so a first run that has to make the file does not count
  // ffmpeg's time.
  const std::string& path = WaveFile();
  std::u16string wide(path.begin(), path.end());
  BSTR name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // Opening inside the loop starts each pass at the beginning of the file, so the time covers
    // open and close too.
    if (FAILED(file->OpenFile(name))) {
      state.SkipWithError("cannot open");
      break;
    }
    for (;;) {
      SAFEARRAY* block = nullptr;
      file->ReadFile(65536, &block);
      // If the bound call leaves this untouched, the size below comes to 0 and the inner loop
      // ends.
      LONG upper = -1;
      SafeArrayGetUBound(block, 1, &upper);
      SafeArrayDestroy(block);
      // 18 bytes of each block are not counted as sound, and a block holding no more than that
      // ends the pass. An upper bound of 65553 means 65554 bytes and adds 65536.
      if (upper + 1 <= 18) break;
      bytes += upper + 1 - 18;
    }
    file->CloseFile();
  }
  state.SetBytesProcessed(bytes);
  SysFreeString(name);
  file->Release();
  CoUninitialize();
}

void BM_Cat(benchmark::State& state) {
  const std::string command = "cat '" + WaveFile() + "' > /dev/null";
  struct stat st;
  ::stat(WaveFile().c_str(), &st);
  for (auto _ : state) std::system(command.c_str());
  // Counts the whole file for each iteration, while the other benchmark sums only what its blocks
  // hold beyond those 18 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * st.st_size);
}

BENCHMARK(BM_ReadFile64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
