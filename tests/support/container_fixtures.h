// Helpers shared by the container class tests: recognisable payload bytes and
// reading a container's whole audio data through its Read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora3::test {

// n bytes that differ from their neighbours, so that a shifted or swapped
// byte shows.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Everything Read(buffer, length) hands out from the current position on, in
// blocks of `block` bytes, until it returns 0.
template <typename Container>
std::vector<std::uint8_t> ReadEverything(Container& c, std::size_t block = 4096) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(block);
  for (;;) {
    std::int32_t n = c.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

}  // namespace velmora3::test
