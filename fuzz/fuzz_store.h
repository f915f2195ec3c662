// Fuzz input as a file: the container and stream classes read files, not
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace velmora3::fuzz {

// Writes the bytes to a new temporary file and returns its path ("" when that
// failed); the caller removes it with platform::RemoveFile.
inline std::string StoreTemp(const std::uint8_t* data, std::size_t size) {
  platform::File file;
  std::string path = platform::CreateTempFile(&file);
  if (path.empty()) return {};
  if (file.Write(data, static_cast<std::int64_t>(size)) != static_cast<std::int64_t>(size)) {
    file.Close();
    platform::RemoveFile(path);
    return {};
  }
  return path;
}

}  // namespace velmora3::fuzz
