// A compressed movie header ("cmov": "dcom" names the compression, "cmvd"
// holds the 32-bit inflated size and the deflate stream) inflated into a
// temporary file, so that the same atom walk reads it as it reads a file.
#pragma once

#include <cstdint>
#include <string>

#include "containers/mov_file_raw.h"

namespace velmora3 {

// Compressed movie headers inflate to at most this many bytes.
inline constexpr std::uint64_t kMovMaxInflatedMovie = 64u << 20;

class CMovInflatedMovie {
 public:
  CMovInflatedMovie() = default;
  ~CMovInflatedMovie();  // removes the temporary file
  CMovInflatedMovie(const CMovInflatedMovie&) = delete;
  CMovInflatedMovie& operator=(const CMovInflatedMovie&) = delete;

  // Inflates the "cmov" atom at raw's file into a temporary file. False when
  // the compression is not zlib, nothing inflates or the file cannot be
  // written; a stream cut short gives what came out of it.
  bool Inflate(CMovFileRaw& raw, const MovAtomHeader& cmov);
  // The temporary file; empty until Inflate succeeds.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velmora3
