// The safe rewrite of a file: every writer that changes an existing file (tag
// writers, the registry) builds the new content in a new file beside it and
// renames that over the original only once every byte has reached the disk,
// so the original is never left cut short or half written.
//   platform::ReplaceFile(path, [&](platform::File& out) {
//     return out.Write(bytes.data(), n) == n;
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/platform_api.h"

namespace velmora3::platform {

// Replaces `path` by what `write` puts into a new file beside it (created
// exclusively, never through a link, with the original's permissions, or
// 0644 when there was no original): renamed over `path` when `write` returned
// true and the new file was synced and closed, removed otherwise. False, and
// `path` exactly as it was, on any failure.
V3_PLATFORM_API bool ReplaceFile(const std::string& path,
                                 const std::function<bool(File& out)>& write);

// Replaces `path` by `head`, then the bytes [keep_from, keep_to) of the file
// (keep_to -1: to its end), then `tail`, as ReplaceFile does. The file is read
// while no other open may write it.
V3_PLATFORM_API bool RewriteFile(const std::string& path, const std::vector<std::uint8_t>& head,
                                 std::int64_t keep_from, std::int64_t keep_to,
                                 const std::vector<std::uint8_t>& tail);

}  // namespace velmora3::platform
