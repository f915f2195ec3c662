// The cost per file of describing a folder of small tagged files in one
// process, against the floor: opening each file and reading its first 64 KiB.
// "Describe" is what `velmora info` asks of the library for a file: AudioFile3
// OpenFile and CloseFile, and AudioFileInformation3 GetAudioInformation.
// Between the two, the system calls of the two objects' opens alone.
//   VELMORA3_SCAN_DIR=DIR scan_bench
// bench/scan_vs_peers.sh makes the folder (MP3 and FLAC files with tags) and
// runs this.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <velmora3/velmora3.h>

namespace {

const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    const char* dir = std::getenv("VELMORA3_SCAN_DIR");
    if (dir && *dir)
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return files;
}

BSTR Name(const std::string& path) {
  std::u16string wide(path.begin(), path.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void BM_OpenRead64KiB(benchmark::State& state) {
  if (Files().empty()) return state.SkipWithError("VELMORA3_SCAN_DIR names no files");
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    for (const std::string& f : Files()) {
      int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
      ::close(fd);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Files().size()));
}

// The system calls the two objects' opens of a file make, without the
// library's work: each object opens the file once, tests and takes two sets
// of share bytes (a claim, then a conflict test),
// and the first reads the first 64 KiB (the second finds that head kept).
// What "describe" costs above this is the library's own work; what this
// costs above the floor is the sharing contract between opens and processes.
void BM_OpenWithShareLocks(benchmark::State& state) {
  if (Files().empty()) return state.SkipWithError("VELMORA3_SCAN_DIR names no files");
  std::vector<char> buffer(65536);
  constexpr off_t kShareBytes = off_t{1} << 62;  // far past any real file's end
  for (auto _ : state) {
    for (const std::string& f : Files()) {
      for (int object = 0; object < 2; ++object) {
        int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        ::fstat(fd, &st);
        for (int set = 0; set < 2; ++set) {
          // Each set takes its byte, then tests the byte that conflicts.
          struct flock claim {};
          claim.l_type = F_RDLCK;
          claim.l_whence = SEEK_SET;
          claim.l_start = kShareBytes + 3 * set;
          claim.l_len = 1;
          ::fcntl(fd, F_OFD_SETLK, &claim);
          struct flock test {};
          test.l_type = F_WRLCK;
          test.l_whence = SEEK_SET;
          test.l_start = kShareBytes + 1 + set;
          test.l_len = 1;
          ::fcntl(fd, F_OFD_GETLK, &test);
        }
        if (object == 0) benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), 0));
        ::close(fd);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Files().size()));
}

void BM_DescribeThroughHostApi(benchmark::State& state) {
  if (Files().empty()) return state.SkipWithError("VELMORA3_SCAN_DIR names no files");
  CoInitialize(nullptr);
  IAudioFile3* file = nullptr;
  IAudioFileInformation3* info = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile3,
                              reinterpret_cast<void**>(&file))) ||
      FAILED(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IAudioFileInformation3, reinterpret_cast<void**>(&info))))
    return state.SkipWithError("no AudioFile3 or AudioFileInformation3");
  std::vector<BSTR> names;
  for (const std::string& f : Files()) names.push_back(Name(f));
  for (auto _ : state) {
    for (BSTR name : names) {
      file->OpenFile(name);
      file->CloseFile();
      VARIANT_BOOL found = 0;
      info->GetAudioInformation(name, &found);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Files().size()));
  for (BSTR name : names) SysFreeString(name);
  info->Release();
  file->Release();
  CoUninitialize();
}

BENCHMARK(BM_OpenRead64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithShareLocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeThroughHostApi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
