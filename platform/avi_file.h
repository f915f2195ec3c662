// Reader of the first audio stream of an AVI file: its stream header, its
// format ("strf" bytes), and its stored bytes in order. The stream's data is
// the concatenation of the payloads of its "##wb" chunks (## = the stream's
// number, two decimal digits), located once by Open through, in this order:
// the stream's OpenDML index ("indx" in its "strl", pointing at "ix##"
// chunks); the "idx1" index, which covers the first form only, with a walk of
// any "AVIX" forms after it; or a walk of every "movi" list (of the "AVI "
// form and of the "AVIX" forms, "rec " lists included). An index is followed
// in its own order; one whose entries do not all lie inside a "movi" list, or
// that names a part twice, is not trusted and the next way is taken.
//   AviFile avi;
//   if (!avi.Open(path, kShareDenyWrite)) return false;   // no audio stream
//   WaveFormat f;  WaveFormat::ParseChunk(avi.format().data(), avi.format().size(), f);
//   std::int64_t got = avi.Read(offset, buffer, n);        // bytes from `offset`
//
// Nothing taken from the file is trusted: chunk sizes are held against their
// parents and the file, index entries against the "movi" lists, and no
// allocation follows a count read from the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/platform_api.h"

namespace velmora3::platform {

// The fields of an "strh" chunk (AVISTREAMHEADER) that a reader needs. `length`
// and `start` count the stream's samples: `sample_size` bytes each when that
// is not 0, otherwise one chunk each (variable-size frames).
struct AviStreamHeader {
  std::uint32_t type = 0;     // "auds" for audio
  std::uint32_t handler = 0;
  std::uint32_t flags = 0;
  std::uint32_t initial_frames = 0;
  std::uint32_t scale = 0;    // rate / scale = samples per second
  std::uint32_t rate = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint32_t suggested_buffer_size = 0;
  std::uint32_t quality = 0;
  std::uint32_t sample_size = 0;
};

class V3_PLATFORM_API AviFile {
 public:
  // The most "strf" bytes kept: an 18-byte WAVEFORMATEX and 162 extra bytes.
  static constexpr std::size_t kMaxFormatSize = 180;

  AviFile() = default;
  ~AviFile() = default;  // closes
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  // Opens `path` for reading with a share mode of platform/file.h and finds
  // its first audio stream. False (nothing left open) when the file cannot be
  // opened, is no RIFF "AVI " form, has no "hdrl" list, no "strl" whose
  // "strh" (at least 48 bytes) has type "auds", or that stream's "strf" holds
  // fewer than 16 bytes. An open object is closed first.
  bool Open(const std::string& path, int share);
  void Close();
  bool is_open() const { return file_.is_open(); }

  const AviStreamHeader& header() const { return header_; }
  // The "strf" payload, cut to kMaxFormatSize bytes.
  const std::vector<std::uint8_t>& format() const { return format_; }
  // Place of the audio stream among the "strl" lists, from 0.
  int stream_number() const { return stream_number_; }
  // True when a "strl" list of the header describes a video stream.
  bool has_video() const { return has_video_; }

  // Bytes of the stream's data (the sum of its chunks' payloads).
  std::int64_t data_size() const { return data_size_; }
  // Chunks of the stream holding data (empty chunks are not counted).
  std::int64_t chunk_count() const { return static_cast<std::int64_t>(chunks_.size()); }
  // Samples in the header's sense: data_size() / sample_size, or the chunk
  // count when sample_size is 0.
  std::int64_t sample_count() const;
  // `sample` when the stream holds it (0 <= sample < sample_count()), else -1.
  std::int64_t FindSample(std::int64_t sample) const;

  // Copies up to `size` bytes of the stream's data starting at byte `offset`
  // of that data; returns the bytes copied (0 at or past the end), -1 on a
  // read error or a negative offset or size.
  std::int64_t Read(std::int64_t offset, void* buffer, std::int64_t size);

 private:
  // One data chunk: where its payload lies in the file, its size, and where
  // it starts in the stream's data.
  struct Chunk {
    std::int64_t file_offset;
    std::int64_t stream_offset;
    std::uint32_t size;
  };
  struct Span {
    std::int64_t begin;
    std::int64_t end;
  };

  // A chunk met by ForEachChunk: its payload, cut to the parent's end
  // (`whole` tells whether it was), and the form type of a "LIST" (else 0).
  struct ChunkAt {
    std::uint32_t id = 0;
    std::uint32_t form = 0;
    std::int64_t payload = 0;
    std::int64_t end = 0;
    bool whole = true;
  };

  // Reads exactly `size` bytes at a file offset, small reads through a
  // read-ahead window; false on a short read or an error.
  bool ReadAt(std::int64_t offset, void* buffer, std::int64_t size);
  // Calls visit(const ChunkAt&) for each chunk from `begin` until `end`, a
  // header that cannot be read, or visit returning false.
  template <typename Visit>
  void ForEachChunk(std::int64_t begin, std::int64_t end, Visit visit);
  void WalkForm(std::int64_t begin, std::int64_t end, bool first_form);
  void ParseHeaderList(std::int64_t begin, std::int64_t end);
  bool ParseStreamList(std::int64_t begin, std::int64_t end, bool keep, std::uint32_t* type);
  bool InsideMovi(std::int64_t offset, std::int64_t size) const;
  bool AddChunk(std::int64_t file_offset, std::uint32_t size);
  bool FromOpenDmlIndex();
  bool FromStandardIndex(std::int64_t offset, std::int64_t* end);
  bool FromIdx1();
  void WalkMovi(std::int64_t begin, std::int64_t end, int depth);
  bool IsAudioChunk(std::uint32_t id) const;

  File file_;
  std::int64_t file_size_ = 0;
  AviStreamHeader header_;
  std::vector<std::uint8_t> format_;
  std::vector<std::uint8_t> super_index_;  // the audio "strl"'s "indx" payload, capped
  int stream_number_ = -1;
  bool has_video_ = false;
  std::vector<Span> movi_;     // payloads of the "movi" lists (after "movi")
  std::int64_t idx1_offset_ = -1;
  std::uint32_t idx1_size_ = 0;
  std::vector<Chunk> chunks_;
  std::int64_t data_size_ = 0;
  std::vector<std::uint8_t> window_;
  std::int64_t window_offset_ = 0;
  std::int64_t window_size_ = 0;
};

}  // namespace velmora3::platform
