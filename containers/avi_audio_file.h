// CAviAudioFile reads the first audio stream of an AVI file (platform/
// avi_file.h): its wave format, its length, and its stored bytes from a byte
// position, read-only. The stream's bytes are the payloads of its data chunks
// in order, whatever video or other streams lie between them.
//   CAviAudioFile avi;
//   if (!avi.Open(path, kOpenRead, 0)) return error;   // kAudioAviContainer / format error
//   WaveFormat fmt = avi.format();
//   std::int32_t got = avi.Read(buf, n);               // whole blocks, never past the data
//
// What the file object calls (the AVI kind, carrier 4):
//   Open(path, FileReadMode, FileShareMode), format()   opening
//   data_size()       the stored bytes: the byte count behind `Samples` before
//                     the generic fill's division, `Size`, and with
//                     position() the limit of the common read
//   Read(buffer, n), position()                         reading
//   Seek(p, Origin), position()                         seeking
//   Close()                                             closing
// stream_length() is the stream header's own length, counted in the stream's
// samples (blocks of its sample size, or frames when that is 0); it is no byte
// count and is kept only as the header states it.
#pragma once

#include <cstdint>
#include <string>

#include "containers/container_access.h"
#include "platform/avi_file.h"
#include "support/wave_format.h"

namespace velmora3 {

class CAviAudioFile {
 public:
  CAviAudioFile() = default;
  virtual ~CAviAudioFile();  // Close()
  CAviAudioFile(const CAviAudioFile&) = delete;
  CAviAudioFile& operator=(const CAviAudioFile&) = delete;

  // True when the file is an AVI file with an audio stream whose format
  // parses; the position is then 0. The access mode is not used (the file is
  // always opened for reading only, so an open never creates or changes a
  // file); share_mode in the library's encoding (0, 0x10, 0x20, 0x30, 0x40).
  // False leaves nothing open. An open object is closed first.
  bool Open(const std::string& path, int access_mode, int share_mode);

  // Reads whole blocks (length rounded down to the read unit, see
  // read_unit()) from the position, never past the data; a last block cut
  // short by the end of the data is handed out as it is. Returns the bytes
  // read (added to the position); 0 at the end, for length < 1 block, on a
  // read error, or when nothing is open.
  std::int32_t Read(void* buffer, std::int32_t length);

  // Moves to a byte position of the stream's data: offset from the first
  // byte of the data (origin 3, and any value other than 1 and 2), from the
  // position (1) or from the end of the data (2). The position reached must
  // hold a byte of the data (0 <= p < data_size()); then it becomes the
  // position and is returned. Otherwise returns 0 and the position stays.
  std::int64_t Seek(std::int64_t offset, int origin = kSeekData);

  // Releases the file; position, lengths and format are zeroed.
  void Close();

  bool is_open() const { return open_; }
  // The stream's format: its "strf" record (at most 180 bytes kept), with no
  // extra bytes for tags 1, 6 and 7.
  const WaveFormat& format() const { return format_; }
  // The stream header's length in the stream's samples (see above).
  std::int64_t stream_length() const { return stream_length_; }
  // Bytes of the stream's data.
  std::int64_t data_size() const { return data_size_; }
  // True when the file also holds a video stream.
  bool has_video() const { return open_ && avi_.has_video(); }
  // Sample frames of a compressed stream as the file states them: for a
  // stream of variable-size frames (sample size 0: MPEG audio, AAC), the
  // stream header's frames at its rate and scale; for IMA and Microsoft
  // ADPCM, the frames of the whole blocks; -1 when only the bytes per second
  // tell.
  std::int64_t frame_count() const;
  // Bytes of the data already passed, from its first byte.
  std::int64_t position() const { return position_; }
  // Reads are made of whole units of this many bytes: the block alignment
  // for streams of fixed-size samples, 1 for streams whose chunks are frames
  // of varying size (sample size 0 in the stream header: the block
  // alignment, e.g. 1152 for MPEG audio, measures no stored bytes there), and
  // 1 for a block alignment of 0.
  std::int64_t read_unit() const { return read_unit_; }

 private:
  platform::AviFile avi_;
  WaveFormat format_;
  std::int64_t stream_length_ = 0;
  std::int64_t data_size_ = 0;
  std::int64_t position_ = 0;
  std::int64_t read_unit_ = 1;
  std::int64_t frame_count_ = -1;
  bool open_ = false;
};

}  // namespace velmora3
