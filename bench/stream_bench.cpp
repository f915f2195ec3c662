// The exact MPEG pass and the AAC frame walk on 10-minute files, beside
// `ffprobe -count_frames` on the same files. The files are made once with lame
// and ffmpeg in the working folder (or $VELMORA3_BENCH_DIR).
//   stream_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "bench_files.h"
#include "streams/aac_info.h"
#include "streams/mpeg_info.h"

namespace {

using velmora3::bench::BenchDir;
using velmora3::bench::Exists;

// Ten minutes of stereo noise, encoded once with the given codec arguments.
std::string TenMinuteFile(const std::string& name, const std::string& codec) {
  std::string p = BenchDir() + "/" + name;
  if (!Exists(p))
    std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=d=600:c=pink:a=0.3:s=1:r=44100 "
                 "-ac 2 " + codec + " '" + p + "'").c_str());
  return p;
}
const std::string& Mp3File() {
  static const std::string path = TenMinuteFile("bench_10min.mp3", "-c:a libmp3lame -q:a 2");
  return path;
}
const std::string& AacFile() {
  static const std::string path = TenMinuteFile("bench_10min.aac", "-c:a aac -b:a 128k");
  return path;
}

template <typename Info, typename... Args>
void Measure(benchmark::State& state, const std::string& path, Args... args) {
  for (auto _ : state) {
    Info info;
    if (!info.Analyze(path, args...)) state.SkipWithError("no stream");
    benchmark::DoNotOptimize(info.frame_count());
  }
}
void BM_MpegExactPass(benchmark::State& state) {
  Measure<velmora3::CMpegInfo>(state, Mp3File(), velmora3::CMpegInfo::kModeExact);
}
void BM_MpegFastPass(benchmark::State& state) {
  Measure<velmora3::CMpegInfo>(state, Mp3File(), velmora3::CMpegInfo::kModeFast);
}
void BM_AacWalk(benchmark::State& state) { Measure<velmora3::CAacInfo>(state, AacFile()); }
BENCHMARK(BM_MpegExactPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegFastPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacWalk)->Unit(benchmark::kMillisecond);

void Ffprobe(benchmark::State& state, const std::string& path) {
  std::string command = "ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                        "stream=nb_read_frames -of default=nw=1:nk=1 '" + path + "' >/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffprobe failed");
}
void BM_FfprobeCountFramesMp3(benchmark::State& state) { Ffprobe(state, Mp3File()); }
void BM_FfprobeCountFramesAac(benchmark::State& state) { Ffprobe(state, AacFile()); }
BENCHMARK(BM_FfprobeCountFramesMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeCountFramesAac)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
