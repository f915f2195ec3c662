// The QuickTime reader on hostile and large movies: 2 million empty "trak"
// boxes (16 MB) and a 10-minute fragmented AAC file. The peak resident size
// of the process is reported as the counter peak_rss_mb.
//   mov_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "containers/mov_file.h"

namespace {

using velmora3::bench::BenchDir;
using velmora3::bench::Exists;

// "moov" holding `count` empty "trak" boxes.
std::string EmptyTraks(std::uint32_t count) {
  const std::string path = BenchDir() + "/bench_empty_traks.mov";
  // The name does not carry `count`: an existing file is returned whatever count is asked for, so
  // delete it after changing the number.
  if (Exists(path)) return path;
  std::vector<std::uint8_t> b;
  b.reserve(8 + std::size_t{8} * count);
  auto be32 = [&b](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // A box size is big-endian and includes its own 8-byte header. For 2,000,000 boxes this writes
  // 16,000,008, the length of the whole file.
  be32(8 + 8 * count);
  b.insert(b.end(), {'m', 'o', 'o', 'v'});
  for (std::uint32_t i = 0; i < count; ++i) {
    // Size 8 is the header alone, which makes the box empty.
    be32(8);
    b.insert(b.end(), {'t', 'r', 'a', 'k'});
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  return path;
}

std::string FragmentedAac() {
  const std::string path = BenchDir() + "/bench_10min_frag.mp4";
  // empty_moov leaves the samples to the fragments. The fragment duration is in microseconds, so
  // half a second each gives about 1,200 fragments in ten minutes.
  if (!Exists(path))
    std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=d=600:c=pink:a=0.3:s=1:r=44100 -ac 2 "
                 "-c:a aac -b:a 128k -movflags frag_keyframe+empty_moov -frag_duration 500000 '" + path + "'")
                    .c_str());
  return path;
}

void Open(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    // A new reader for each iteration, so no state carries over and its destruction is timed as
    // well.
    velmora3::CMovFile mov;
    benchmark::DoNotOptimize(mov.Open(path, 0));
    benchmark::DoNotOptimize(mov.track_count());
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process so far, including the buffer
  // EmptyTraks fills when it makes its file, and it never falls: a later benchmark reports at
  // least the earlier one's figure unless run alone with a filter.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_MovTwoMillionEmptyTraks(benchmark::State& state) { Open(state, EmptyTraks(2000000)); }
void BM_MovFragmentedTenMinutes(benchmark::State& state) { Open(state, FragmentedAac()); }
BENCHMARK(BM_MovTwoMillionEmptyTraks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovFragmentedTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
