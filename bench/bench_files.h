// Where the benchmarks keep the files they make once: the working folder or
// $VELMORA3_BENCH_DIR.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace velmora3::bench {

inline std::string BenchDir() {
  const char* dir = std::getenv("VELMORA3_BENCH_DIR");
  return dir && *dir ? dir : ".";
}

// True when the file is there and not empty.
inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace velmora3::bench
