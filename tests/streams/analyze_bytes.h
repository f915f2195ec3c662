// Runs an analyser over bytes built by a test.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "streams/stream_reader.h"

namespace velmora3::test {

template <typename Info>
struct Analyzed {
  bool ok = false;
  Info info;
};

// Info::Analyze(StreamReader&, args...) on `bytes`.
template <typename Info, typename... Args>
Analyzed<Info> AnalyzeBytes(const std::vector<std::uint8_t>& bytes, Args&&... args) {
  StreamReader in(bytes.data(), bytes.size());
  Analyzed<Info> r;
  r.ok = r.info.Analyze(in, std::forward<Args>(args)...);
  return r;
}

}  // namespace velmora3::test
