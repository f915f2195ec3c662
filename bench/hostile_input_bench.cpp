// Opening files that are not what they claim: AudioFile3::OpenFile and
// AudioFileInformation3::GetAudioInformation of a WAVE of 800,000 empty chunks
// (6.4 MB) and of 10 MB of zeros under several extensions. The goal is well
// under 0.1 s each: a walk that stops at the first thing that is not its
// format, reads through a buffer, and never walks the file twice. The files are
// made once in the working folder (or $VELMORA3_BENCH_DIR).
//   hostile_input_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <velmora3/velmora3.h>

#include "fileobject/audio_file3.h"
#include "information/audio_file_information3.h"

namespace {

std::string BenchDir() {
  const char* dir = std::getenv("VELMORA3_BENCH_DIR");
  return dir && *dir ? dir : ".";
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Tag(std::vector<std::uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// "RIFF" "WAVE", a 16-bit mono fmt chunk, 800,000 empty "junk" chunks, and a
// data chunk of 1,000 bytes.
std::vector<std::uint8_t> ManyChunks() {
  constexpr std::uint32_t kChunks = 800000;
  std::vector<std::uint8_t> w;
  Tag(w, "RIFF");
  Put32(w, 4 + 24 + kChunks * 8 + 8 + 1000);
  Tag(w, "WAVE");
  Tag(w, "fmt ");
  Put32(w, 16);
  for (std::uint32_t v : {0x00010001u, 8000u, 16000u, 0x00100002u}) Put32(w, v);
  for (std::uint32_t i = 0; i < kChunks; ++i) {
    Tag(w, "junk");
    Put32(w, 0);
  }
  Tag(w, "data");
  Put32(w, 1000);
  w.resize(w.size() + 1000, 0);
  return w;
}

struct Input {
  const char* name;
  const char* file;  // in the bench folder
  bool zeros;        // 10 MB of zeros, else the chunk file
};
const Input kInputs[] = {
    {"chunks.wav", "bench_chunks.wav", false}, {"zeros.wav", "bench_zeros.wav", true},
    {"zeros.mp3", "bench_zeros.mp3", true},    {"zeros.ogg", "bench_zeros.ogg", true},
    {"zeros.aiff", "bench_zeros.aiff", true},  {"zeros.mov", "bench_zeros.mov", true},
    {"zeros.qcp", "bench_zeros.qcp", true},    {"zeros.flac", "bench_zeros.flac", true},
    {"zeros.ac3", "bench_zeros.ac3", true},    {"zeros.aac", "bench_zeros.aac", true},
    {"zeros.avi", "bench_zeros.avi", true},    {"zeros.mpc", "bench_zeros.mpc", true},
    {"zeros.xyz", "bench_zeros.xyz", true},
};

const std::string& PathOf(const Input& input) {
  static std::string paths[sizeof kInputs / sizeof kInputs[0]];
  std::string& p = paths[&input - kInputs];
  if (!p.empty()) return p;
  p = BenchDir() + "/" + input.file;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_size == 0) {
    std::vector<std::uint8_t> bytes = input.zeros ? std::vector<std::uint8_t>(10 << 20, 0) : ManyChunks();
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  return p;
}

BSTR NameOf(const std::string& path) {
  std::u16string wide(path.begin(), path.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void BM_OpenFile(benchmark::State& state) {
  const Input& input = kInputs[state.range(0)];
  state.SetLabel(input.name);
  CoInitialize(nullptr);
  IAudioFile3* file = nullptr;
  if (FAILED(velmora3::CreateAudioFile3Object(nullptr, IID_IAudioFile3, reinterpret_cast<void**>(&file),
                                              nullptr))) {
    state.SkipWithError("no AudioFile3");
    return;
  }
  BSTR name = NameOf(PathOf(input));
  for (auto _ : state) {
    benchmark::DoNotOptimize(file->OpenFile(name));
    file->CloseFile();
  }
  SysFreeString(name);
  file->Release();
  CoUninitialize();
}

void BM_GetAudioInformation(benchmark::State& state) {
  const Input& input = kInputs[state.range(0)];
  state.SetLabel(input.name);
  CoInitialize(nullptr);
  IAudioFileInformation3* info = nullptr;
  if (FAILED(velmora3::CreateAudioFileInformation3Object(nullptr, IID_IAudioFileInformation3,
                                                         reinterpret_cast<void**>(&info), nullptr))) {
    state.SkipWithError("no AudioFileInformation3");
    return;
  }
  BSTR name = NameOf(PathOf(input));
  for (auto _ : state) {
    VARIANT_BOOL result = 0;
    benchmark::DoNotOptimize(info->GetAudioInformation(name, &result));
  }
  SysFreeString(name);
  info->Release();
  CoUninitialize();
}

constexpr int kInputCount = sizeof kInputs / sizeof kInputs[0];
BENCHMARK(BM_OpenFile)->DenseRange(0, kInputCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAudioInformation)->DenseRange(0, kInputCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
