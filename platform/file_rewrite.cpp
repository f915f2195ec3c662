#include "platform/file_rewrite.h"

#include <sys/stat.h>

#include <algorithm>

namespace velmora3::platform {
namespace {

constexpr std::int64_t kCopyBlock = 1 << 16;
constexpr mode_t kNewFileMode = 0644;  // as File::Open creates files

bool WriteAll(File& out, const void* data, std::int64_t size) {
  return size == 0 || out.Write(data, size) == size;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::function<bool(File& out)>& write) {
  const bool existed = FileExists(path);
  File out;
  const std::string temp = CreateTempFileBeside(path, &out);
  if (temp.empty()) return false;
  bool ok = write(out) && out.Flush();
  out.Close();
  // A temporary file starts private (0600); a new file gets the usual mode.
  if (ok && !existed && !IsMemoryName(temp)) ok = chmod(temp.c_str(), kNewFileMode) == 0;
  if (!ok || !RenameFile(temp, path)) {
    RemoveFile(temp);
    return false;
  }
  return true;
}

bool RewriteFile(const std::string& path, const std::vector<std::uint8_t>& head,
                 std::int64_t keep_from, std::int64_t keep_to,
                 const std::vector<std::uint8_t>& tail) {
  File source;
  if (!source.Open(path, kAccessRead, kShareDenyWrite, true)) return false;
  const std::int64_t size = source.Size();
  if (keep_to < 0) keep_to = size;
  if (size < 0 || keep_from < 0 || keep_from > keep_to || keep_to > size) return false;
  if (source.Seek(keep_from) != keep_from) return false;
  return ReplaceFile(path, [&](File& out) {
    if (!WriteAll(out, head.data(), static_cast<std::int64_t>(head.size()))) return false;
    std::vector<std::uint8_t> block(kCopyBlock);
    for (std::int64_t left = keep_to - keep_from; left > 0;) {
      std::int64_t want = std::min<std::int64_t>(left, kCopyBlock);
      if (source.Read(block.data(), want) != want || !WriteAll(out, block.data(), want)) return false;
      left -= want;
    }
    return WriteAll(out, tail.data(), static_cast<std::int64_t>(tail.size()));
  });
}

}  // namespace velmora3::platform
