// CQcelpFile reads QCELP files stored in a RIFF form of type "QLCM": the
// "fmt " chunk gives the codec block, the first "data" chunk the packets.
// Reading only.
//   CQcelpFile f;
//   if (!f.Open(path, 1, 0)) return error;
//   WaveFormat fmt = f.format();   // tag 0x150, 1 channel
//   f.Read(buf, n);
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {


class CQcelpFile {
 public:
  // The QCELP codec block of the "fmt " chunk: version bytes, codec GUID,
  // codec version, name, then the figures the format is made from.
  static constexpr std::size_t kFormatBlockSize = 132;

  CQcelpFile() = default;
  virtual ~CQcelpFile();
  CQcelpFile(const CQcelpFile&) = delete;
  CQcelpFile& operator=(const CQcelpFile&) = delete;

  // Opens an existing QLCM file for reading (access 1; 2 is treated as 1,
  // this class never writes; 3 fails) and positions it at the first data
  // byte. False, with nothing left open, without a RIFF "QLCM" form, without a
  // readable "fmt " chunk or without a "data" chunk.
  bool Open(const std::string& path, int access_mode, int share_mode);
  void Close();
  bool is_open() const { return file_.is_open(); }

  // Bytes read from the current position, 0 at the end or on error. Never
  // reads past the data chunk.
  std::int32_t Read(void* buffer, std::int32_t length);
  // Rounds offset toward zero to the block alignment and moves: origin 3 from
  // the first audio byte, 1 from the current position, 2 back from the end of
  // the data. Returns the rounded offset (0 on failure, position unchanged);
  // position() stays relative to the first audio byte, inside the data.
  std::int64_t Seek(std::int64_t offset, int origin);

  // Tag 0x150, 1 channel, rate, average bytes per second (the block's
  // average bits per second / 8), block alignment (block size), bits, and the
  // 132 bytes of the codec block as extra data.
  const WaveFormat& format() const { return format_; }
  // Audio bytes in the data chunk (cut to what the file holds).
  std::int64_t data_size() const { return data_size_; }
  // File offset of the first audio byte.
  std::int64_t data_offset() const { return data_offset_; }
  // Bytes from the first audio byte.
  std::int64_t position() const { return position_; }
  // Sample frames: for a variable-rate file ("vrat" chunk with its flag set)
  // its packet count x block size; otherwise data size x block size / packet
  // size (0 with a packet size of 0).
  std::uint64_t total_samples() const { return total_samples_; }

 private:
  bool Walk(std::int64_t file_size);

  platform::File file_;
  WaveFormat format_;
  std::int64_t data_size_ = 0;
  std::int64_t data_offset_ = 0;
  std::int64_t position_ = 0;
  std::uint64_t total_samples_ = 0;
  std::uint32_t variable_packets_ = 0;  // "vrat" size in packets, 0 for a fixed rate
  int access_mode_ = 0;
};

// The file-kind probe: true when `path` opens as a QLCM file.
bool IsQcelpFile(const std::string& path);

}  // namespace velmora3
