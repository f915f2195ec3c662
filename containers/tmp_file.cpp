/*
 * Puts a serialized wave format at the front of a file for PCM and extensible formats, and no
 * header for others. Open clears the format, so set_format has to come between Open and
 * WriteHeader.
 */
#include "containers/tmp_file.h"

#include <vector>

namespace velmora3 {

CTmpFile::~CTmpFile() { Close(); }

void CTmpFile::set_format(const WaveFormat& format) {
  format_ = format;
  if (format_.extra.size() > kWaveFormatMaxExtra) format_.extra.resize(kWaveFormatMaxExtra);
}

bool CTmpFile::Open(const std::string& path, int access_mode, int share_mode) {
  format_ = WaveFormat{};
  header_size_ = 0;
  return file_.Open(path, access_mode, share_mode);
}

bool CTmpFile::WriteHeader() {
  const int access = file_.access_mode();
  if (!is_open() || (access != kOpenReadWrite && access != kOpenCreate)) return false;
  // Edits a copy, so format_ keeps the extra bytes that PCM leaves out of the stored header.
  WaveFormat f = format_;
  if (f.tag == kWaveTagPcm) {
    f.extra.clear();
  } else if (f.tag != kWaveTagExtensible) {
    header_size_ = 0;  // other formats are stored without a header
    return true;
  }
  std::vector<std::uint8_t> header = f.Serialize();
  header_size_ = static_cast<std::int32_t>(header.size());
  return Write(header.data(), header_size_) == header_size_;
}

bool CTmpFile::Close() {
  header_size_ = 0;
  return file_.Close();
}

}  // namespace velmora3
