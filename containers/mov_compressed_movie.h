// A compressed movie header ("cmov": "dcom" names the compression, "cmvd"
// holds the 32-bit inflated size and the deflate stream) inflated into a
// memory file, so that the same atom walk reads it as it reads a file and
// nothing reaches the disk.
#pragma once

#include <cstdint>
#include <string>

#include "containers/mov_file_raw.h"
#include "platform/file.h"

namespace velmora3 {

// Compressed movie headers inflate to at most this many bytes.
inline constexpr std::uint64_t kMovMaxInflatedMovie = 64u << 20;

class CMovInflatedMovie {
 public:
  CMovInflatedMovie() = default;
  ~CMovInflatedMovie() = default;  // the folder removes the memory file
  CMovInflatedMovie(const CMovInflatedMovie&) = delete;
  CMovInflatedMovie& operator=(const CMovInflatedMovie&) = delete;

  // Inflates the "cmov" atom at raw's file into a memory file, of at most
  // kMovMaxInflatedMovie bytes and never more than deflate can make of the
  // stored bytes. False when the compression is not zlib or nothing
  // inflates; a stream cut short gives what came out of it.
  bool Inflate(CMovFileRaw& raw, const MovAtomHeader& cmov);
  // The memory file's name; empty until Inflate succeeds.
  const std::string& path() const { return path_; }

 private:
  platform::MemoryFolder folder_;
  std::string path_;
};

}  // namespace velmora3
