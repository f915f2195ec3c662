/*
 * Rebuilds a file as new leading bytes, a kept range of the old content and new trailing bytes.
 * The range is checked against the open source before ReplaceFileThrough is called, and its
 * callback streams the pieces in file order, returning false at the first short read or write.
 */
#include "information/id3_file.h"

#include "platform/file.h"
#include "streams/ogg_vorbis_info.h"

namespace velmora3 {

bool RewriteFile(const std::string& path, const std::vector<std::uint8_t>& head,
                 std::int64_t keep_from, std::int64_t keep_to,
                 const std::vector<std::uint8_t>& tail) {
  platform::File source;
  if (!source.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  const std::int64_t size = source.Size();
  // Must precede the range check, which would otherwise reject the negative end marker.
  if (keep_to < 0) keep_to = size;
  if (size < 0 || keep_from < 0 || keep_from > keep_to || keep_to > size) return false;
  if (source.Seek(keep_from) != keep_from) return false;
  return ReplaceFileThrough(path, [&](platform::File& out) {
    auto write_all = [&out](const void* data, std::int64_t n) {
      return n == 0 || out.Write(data, n) == n;
    };
    if (!write_all(head.data(), static_cast<std::int64_t>(head.size()))) return false;
    std::vector<std::uint8_t> block(1 << 16);
    // Copies in blocks of 65536 bytes, so memory use does not grow with the file: 150000 kept
    // bytes take two full blocks and one of 18928.
    for (std::int64_t left = keep_to - keep_from; left > 0;) {
      std::int64_t want = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
      if (source.Read(block.data(), want) != want || !write_all(block.data(), want)) return false;
      left -= want;
    }
    return write_all(tail.data(), static_cast<std::int64_t>(tail.size()));
  });
}

}  // namespace velmora3
