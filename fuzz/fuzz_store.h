// Fuzz input as a file held in memory: the container and stream classes open
// files by name, and a memory file spares each input a write to the disk.
//   fuzz::MemoryInput input(data, size, "input.wav");
//   CRiffFile wav;  wav.Open(input.path(), kOpenRead, 0);
//   std::string out = input.OutputName("out.wav");  // a file to create beside it
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace velmora3::fuzz {

// The input and every file made beside it live in one memory folder, removed
// with this object.
class MemoryInput {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size, std::string_view leaf = "input")
      : data_(data), size_(size), leaf_(leaf), path_(folder_.Add(leaf_, data, size)) {}

  const std::string& path() const { return path_; }
  // Puts the input's bytes back (a writer may have changed them).
  void Restore() { folder_.Add(leaf_, data_, size_); }
  // The name of a file `leaf` beside the input, for a writer to create.
  std::string OutputName(std::string_view leaf) const { return folder_.Name(leaf); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::string leaf_;
  platform::MemoryFolder folder_;
  std::string path_;
};

}  // namespace velmora3::fuzz
