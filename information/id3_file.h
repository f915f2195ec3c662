// The safe rewrite of the ID3 writers: new tag bytes around a file's kept
// audio bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora3 {

// Writes `head`, then the bytes [keep_from, keep_to) of the file (keep_to -1:
// to its end), then `tail`, into a new temporary file beside `path`, and
// renames it over `path` once every byte is written. On any failure the
// temporary file is removed and `path` is left exactly as it was. The new file
// keeps the permissions of the old one.
bool RewriteFile(const std::string& path, const std::vector<std::uint8_t>& head,
                 std::int64_t keep_from, std::int64_t keep_to,
                 const std::vector<std::uint8_t>& tail);

}  // namespace velmora3
