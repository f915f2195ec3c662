// CTmpFile writes the bare format-header kind (".tmp"): the WAVEFORMATEX
// record (18 bytes for PCM, 18 + extra for the extensible form, none for any
// other tag) followed by the audio bytes.
//   CTmpFile tmp;
//   tmp.Open(path, kOpenCreate, 0);
//   tmp.set_format(fmt);
//   tmp.WriteHeader();  tmp.Write(pcm, len);  tmp.Close();
#pragma once

#include <cstdint>
#include <string>

#include "containers/container_access.h"
#include "containers/raw_file.h"
#include "support/wave_format.h"

namespace velmora3 {

class CTmpFile {
 public:
  CTmpFile() = default;
  virtual ~CTmpFile();  // closes
  CTmpFile(const CTmpFile&) = delete;
  CTmpFile& operator=(const CTmpFile&) = delete;

  // As CRawFile::Open (same access and share mapping). Clears the format and
  // the position.
  bool Open(const std::string& path, int access_mode, int share_mode);
  // Writes the header for format() at the current offset (the start of a new
  // file). False when nothing is open for writing or the write failed.
  bool WriteHeader();
  // Bytes written (added to position and file size); 0 unless open with
  // access 2 or 3, or when length < 0.
  std::int32_t Write(const void* buffer, std::int32_t length) { return file_.Write(buffer, length); }
  // As CRawFile::Close.
  bool Close();
  bool is_open() const { return file_.is_open(); }

  const WaveFormat& format() const { return format_; }
  void set_format(const WaveFormat& format);

  // Bytes written, the header included.
  std::int64_t position() const { return file_.position(); }
  std::int64_t file_size() const { return file_.file_size(); }
  // 18 for tag 1, 18 + extra for 0xFFFE, 0 for any other tag; set by
  // WriteHeader.
  std::int32_t header_size() const { return header_size_; }
  int access_mode() const { return file_.access_mode(); }

 private:
  std::int32_t header_size_ = 0;
  WaveFormat format_;
  CRawFile file_;
};

}  // namespace velmora3
