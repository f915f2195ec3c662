#include "information/id3_file.h"

#include "platform/file.h"

namespace velmora3 {

bool RewriteFile(const std::string& path, const std::vector<std::uint8_t>& head,
                 std::int64_t keep_from, std::int64_t keep_to,
                 const std::vector<std::uint8_t>& tail) {
  using platform::File;
  File source;
  if (!source.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  const std::int64_t size = source.Size();
  if (keep_to < 0) keep_to = size;
  if (size < 0 || keep_from < 0 || keep_from > keep_to || keep_to > size) return false;
  if (source.Seek(keep_from) != keep_from) return false;

  File temp;
  const std::string temp_path = platform::CreateTempFileBeside(path, &temp);
  if (temp_path.empty()) return false;
  auto write_all = [&temp](const void* data, std::int64_t n) {
    return n == 0 || temp.Write(data, n) == n;
  };
  bool ok = write_all(head.data(), static_cast<std::int64_t>(head.size()));
  std::vector<std::uint8_t> block(1 << 16);
  for (std::int64_t left = keep_to - keep_from; ok && left > 0;) {
    std::int64_t want = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
    std::int64_t got = source.Read(block.data(), want);
    ok = got == want && write_all(block.data(), got);
    left -= want;
  }
  ok = ok && write_all(tail.data(), static_cast<std::int64_t>(tail.size())) && temp.Flush();
  temp.Close();
  source.Close();
  if (ok) ok = platform::RenameFile(temp_path, path);
  if (!ok) platform::RemoveFile(temp_path);
  return ok;
}

}  // namespace velmora3
