// CRiffFile reads and writes RIFF WAVE files through the RIFF chunk I/O of
// platform/riff_io.h. Opening walks the chunk list once for the wave format
// and leaves the file at the first audio byte; reads, writes and seeks work
// inside the data chunk. A created file gets its header chunks ("RIFF"/"WAVE",
// "JUNK", "fmt ", "fact", optionally "mext", "data") from WriteHeader just
// before the first audio bytes, and its sizes from Close. A file that passes
// what the 32-bit RIFF sizes describe becomes RF64 on Close: "RF64" in place of
// "RIFF", the reserved "JUNK" chunk turned into "ds64" with the 64-bit sizes
// (the EBU's scheme), so a file that stays smaller stays a plain WAVE. RF64
// and BW64 files are read as well.
//   CRiffFile wav;
//   if (!wav.Open(path, kOpenRead, 0)) return error;
//   WaveFormat fmt = wav.format();
//   int32_t got = wav.Read(buf, std::min<int64_t>(n, wav.data_size() - wav.position()));
//
//   CRiffFile out;
//   out.Open(path, kOpenCreate, 0);
//   out.set_format(fmt);
//   out.WriteHeader();  out.Write(pcm, len);  out.Close(sample_count);
//
// The RIFF INFO list and cue markers are not handled here: they are skipped on
// reading and never written.
#pragma once

#include <cstdint>
#include <string>

#include "containers/container_access.h"
#include "platform/riff_io.h"
#include "support/wave_format.h"

namespace velmora3 {

class CRiffFile {
 public:
  // The largest RIFF size field: a plain WAVE file never grows past 8 + this.
  static constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFu;
  // A "ds64" payload: RIFF size, data size and sample count (8 bytes each),
  // then the length of its chunk-size table (4 bytes, 0 here).
  static constexpr std::uint32_t kDs64Size = 8 + 8 + 8 + 4;

  CRiffFile() = default;
  virtual ~CRiffFile();  // Close(0)
  CRiffFile(const CRiffFile&) = delete;
  CRiffFile& operator=(const CRiffFile&) = delete;

  // access_mode 1 (read), 2 (read and write an existing file) or 3 (create,
  // truncating); share_mode in the library's encoding (0, 0x10, 0x20, 0x30,
  // 0x40). For 1 and 2: true when the file holds a RIFF, RF64 or BW64 "WAVE"
  // form with a "fmt " chunk of non-zero tag and a "data" chunk (for RF64 and
  // BW64 a "ds64" chunk and the format before the data); the file is then at the
  // first audio byte. For 3: true when the file was created (no header yet,
  // data_offset() 0). False leaves nothing open. An open object is closed
  // first.
  bool Open(const std::string& path, int access_mode, int share_mode);

  // Writes "RIFF"/"WAVE", "JUNK" (room for "ds64"), "fmt " (18 + extra
  // bytes; 18 for PCM), "fact" (0),
  // "mext" for MPEG tags when broadcast_mpeg() is set, and the "data" header at
  // the current position. False at the first chunk that could not be written.
  bool WriteHeader();

  // Bytes written at the current position (added to position and data size),
  // 0 when not open for writing, when length < 0, or when the block would take
  // a file without room for "ds64" (a plain WAVE opened with access 2) past
  // what the 32-bit RIFF sizes can describe (nothing is written then, so the
  // file closes intact).
  std::int32_t Write(const void* buffer, std::int32_t length);
  // Bytes read from the current position, never past the data chunk; 0 at its
  // end, on error, or when nothing is open.
  std::int32_t Read(void* buffer, std::int32_t length);
  // Rounds offset toward zero to the block alignment and moves: origin 3 from
  // the first audio byte, 1 from the current position, 2 from the end of the
  // file. Returns the rounded offset (0 on failure, position unchanged).
  // position() stays relative to the first audio byte for every origin; a
  // move before the first audio byte fails.
  std::int64_t Seek(std::int64_t offset, int origin);
  // Completes a written file (data and RIFF sizes from the end of the file,
  // pad byte, the sample count as fact value when non-zero and this object
  // wrote "fact"; for an RF64 file the 64-bit sizes and the sample count in
  // "ds64", and 0xFFFFFFFF, "see ds64", in the 32-bit fields that cannot
  // hold them) and closes. A file opened with access 2 into which nothing
  // was written keeps its sizes. False when completing or closing failed; the
  // file is closed either way.
  bool Close(std::uint64_t sample_count);

  bool is_open() const { return io_.is_open(); }
  // True while the open file is RF64 or BW64.
  bool is_rf64() const { return rf64_; }

  // The largest RIFF size that Close still writes as a plain WAVE; larger
  // files become RF64. kMaxRiffSize unless lowered (tests lower it to make
  // RF64 files of a few bytes).
  void set_plain_limit(std::uint64_t limit) { plain_limit_ = limit; }

  // The wave format: read by Open; set before WriteHeader (extra bytes beyond
  // the 162 of the format area are dropped).
  const WaveFormat& format() const { return format_; }
  void set_format(const WaveFormat& format);

  // Non-zero: files written with tag 0x50 or 0x55 get an "mext" chunk.
  std::int16_t broadcast_mpeg() const { return broadcast_mpeg_; }
  void set_broadcast_mpeg(std::int16_t flag) { broadcast_mpeg_ = flag; }

  // Audio bytes in the data chunk (cut to what the file holds).
  std::int64_t data_size() const { return data_size_; }
  // Sample frames of a compressed format as the file states them: the "fact"
  // chunk's count when it is not 0, else for IMA and Microsoft ADPCM the
  // frames of the whole blocks; -1 when only the bytes per second tell.
  std::int64_t frame_count() const;
  // Bytes from the first audio byte.
  std::int64_t position() const { return position_; }
  // File offset of the first audio byte; 0 while a created file has no header.
  std::int64_t data_offset() const { return data_offset_; }
  int access_mode() const { return access_mode_; }
  // File offset of the "fact" value this object wrote; 0 when none.
  std::int64_t fact_position() const { return fact_position_; }

 private:
  bool WalkChunks();
  // The header of an RF64 or BW64 file of `file_size` bytes: its "ds64",
  // "fmt " and "data" chunks, found by walking the top-level chunks.
  bool OpenRf64(std::int64_t file_size);
  bool ReadFormatChunk(const platform::RiffChunk& chunk);
  // PCM's block alignment and byte rate follow from its shape whatever the
  // header says.
  void DeriveFormatFigures();
  // Writes the 64-bit sizes of a file that ends at `end` (pad byte
  // included); false when a field could not be written.
  bool WriteRf64Sizes(std::int64_t end, std::uint64_t sample_count);

  std::int16_t broadcast_mpeg_ = 0;
  WaveFormat format_;
  std::int64_t data_size_ = 0;
  std::int64_t position_ = 0;
  std::int64_t data_offset_ = 0;
  int access_mode_ = 0;
  bool wrote_data_ = false;
  platform::RiffIo io_;
  platform::RiffChunk riff_chunk_;
  platform::RiffChunk data_chunk_;
  std::int64_t fact_position_ = 0;
  std::uint32_t fact_frames_ = 0;  // the "fact" chunk's count as read
  // File offset of the "JUNK" chunk reserved for "ds64" (or of "ds64"); 0
  // when the file has neither.
  std::int64_t ds64_position_ = 0;
  bool rf64_ = false;
  std::uint64_t plain_limit_ = kMaxRiffSize;
};

}  // namespace velmora3
