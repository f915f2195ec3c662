// DVD-Audio object streams (".aob"): linear PCM in 2048-byte MPEG-2 program
// stream packs. Each pack holds a pack header, a private-stream-1 packet with
// a presentation time stamp (90 kHz), the DVD-Audio LPCM private header and
// the audio bytes, which pass through as given (no byte-order change).
//
// CAOBFile writes such a stream (and reads the audio bytes of one back);
// CAOBInfo measures one for the information object.
//   CAOBFile aob;
//   aob.Open(path, kOpenCreate, 0);
//   aob.SetFormat(fmt);               // PCM, 44.1 to 192 kHz, 16/20/24 bits, 1 to 6 channels
//   aob.Write(pcm, len);  aob.Close();  // every pack, the last one too, is 2048 bytes
//
//   CAOBInfo info;
//   if (info.Analyze(path)) rate = info.samples_per_sec();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/container_access.h"
#include "platform/file.h"
#include "support/wave_format.h"

namespace velmora3 {

inline constexpr std::int32_t kAobPackSize = 2048;

// Speaker layouts of the DVD-Audio channel assignment byte: index -> channel
// count and speaker mask. Returns false for an index outside 0 to 20.
bool AobChannelAssignment(int index, int* channels, std::uint32_t* mask);
// The assignment index of a speaker mask: the first of indexes 0 to 19 with
// that mask; else the first with the same channel count (mono, whose mask 0x1
// is not in the table, becomes 0); -1 for counts outside 1 to 6.
int AobChannelIndex(int channels, std::uint32_t mask);

class CAOBFile {
 public:
  // When the time stamps restart (TypeResetPTS): never (they run on across
  // files), when the format changes before any data, at every close.
  enum ResetPolicy : std::int32_t { kResetNone = 1, kResetOnFormatChange = 2, kResetAtClose = 3 };

  CAOBFile() = default;
  virtual ~CAOBFile();  // Close()
  CAOBFile(const CAOBFile&) = delete;
  CAOBFile& operator=(const CAOBFile&) = delete;

  // access_mode 1 or 2 opens an existing stream whose first pack carries LPCM
  // in private stream 1, and indexes its packs for Read and Seek; 3 creates
  // (truncating) and takes no format until SetFormat. share_mode as
  // CAiffFile's. False leaves nothing open.
  bool Open(const std::string& path, int access_mode, int share_mode);

  // Takes the output format before the first audio bytes: tags 1 and 0xFFFE
  // only (others are ignored). A rate, size or channel count that DVD-Audio
  // cannot carry leaves the writer without a format: format_accepted() false.
  void SetFormat(const WaveFormat& format);
  bool format_accepted() const { return payload_per_pack_ != 0; }

  // Packs the bytes (whole packs are written, the rest is carried to the next
  // call). Returns `length`; 0 when nothing is open for writing, there is no
  // accepted format, or the file write failed (the file and the packing state
  // are then as before the call).
  std::int32_t Write(const void* buffer, std::int32_t length);

  // Restarts the time stamps: the next pack is again a first pack (PTS 585,
  // system header). Carried bytes stay.
  void ResetTimestamps();
  void set_reset_policy(std::int32_t policy) { reset_policy_ = policy; }
  std::int32_t reset_policy() const { return reset_policy_; }

  // Writes the carried bytes as a last, shorter pack (padded to 2048 bytes)
  // and closes. False when that write or the close failed (the file is
  // closed either way); true when nothing is open.
  bool Close();
  bool is_open() const { return file_.is_open(); }
  int access_mode() const { return access_mode_; }

  // Reading (access 1 and 2): audio bytes of the LPCM packets, in file order.
  // Read returns the bytes copied (0 at the end or on error); Seek moves to an
  // audio byte offset (origin 1 current, 2 end, 3 start of the audio) and
  // returns the new position, or 0 leaving it unchanged when the target is
  // outside the audio data or the origin unknown.
  std::int32_t Read(void* buffer, std::int32_t length);
  std::int64_t Seek(std::int64_t offset, int origin);

  // Audio bytes: read or taken by Write (carried bytes included) so far.
  std::int64_t position() const { return position_; }
  // Reading: audio bytes in the stream; writing: bytes in the file.
  std::int64_t data_size() const { return access_mode_ == kOpenCreate ? written_size_ : data_size_; }
  // True once Write has taken audio bytes into the file being written.
  bool has_data() const { return position_ > 0; }
  std::int64_t written_size() const { return written_size_; }

  std::uint32_t samples_per_sec() const { return rate_; }
  std::uint32_t bits_per_sample() const { return bits_; }
  std::uint32_t channels() const { return channels_; }
  std::uint32_t channel_mask() const { return mask_; }
  std::uint32_t bit_rate() const { return bit_rate_; }  // kbit/s
  std::uint32_t frame_bytes() const { return frame_bytes_; }
  std::uint32_t pts() const { return pts_; }
  std::uint64_t pack_index() const { return pack_index_; }
  std::uint8_t continuity() const { return continuity_; }

 private:
  struct Span {
    std::int64_t file_offset;
    std::int64_t audio_offset;  // audio bytes before it
    std::int32_t length;
  };

  // Payload of the next pack when it is full.
  std::int32_t NextPayload() const;
  // Appends one 2048-byte pack carrying `payload` bytes (carried bytes first,
  // then from `data`) to `out`; advances the time-stamp state.
  void AppendPack(const std::uint8_t* data, std::int32_t payload, std::vector<std::uint8_t>* out);
  bool IndexPacks();

  std::uint32_t rate_ = 0;
  std::uint32_t bits_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t mask_ = 0;
  std::uint32_t bit_rate_ = 0;
  std::uint32_t frame_bytes_ = 0;
  std::uint32_t bytes_per_sec_ = 0;
  std::int32_t channel_index_ = 0;
  std::int64_t written_size_ = 0;
  std::int64_t position_ = 0;
  int access_mode_ = 0;

  // Time-stamp state.
  std::uint32_t pts_ = 0;
  std::uint64_t pack_index_ = 0;
  std::int32_t payload_per_pack_ = 0;
  std::uint64_t scr_ = 0;
  std::uint8_t continuity_ = 0;
  std::int32_t reset_policy_ = kResetNone;

  std::vector<std::uint8_t> carry_;  // audio bytes not yet packed, fewer than one payload

  // Reading.
  std::vector<Span> spans_;
  std::int64_t data_size_ = 0;
  std::size_t span_ = 0;  // span holding position_
  std::vector<std::uint8_t> scratch_;

  platform::File file_;
};

// Measures a DVD-Audio stream: whole packs, the format from the first pack's
// private header, the first and last presentation time stamps.
class CAOBInfo {
 public:
  CAOBInfo() = default;
  virtual ~CAOBInfo() = default;

  // True for a file of whole 2048-byte packs that holds a pack header. A first
  // pack without an LPCM sub-stream still succeeds, with format tag 0 and no
  // sample count.
  bool Analyze(const std::string& path);

  std::int64_t total_samples() const { return total_samples_; }
  std::uint32_t bit_rate() const { return bit_rate_; }  // kbit/s
  std::uint32_t format_tag() const { return format_tag_; }
  std::uint32_t samples_per_sec() const { return rate_; }
  std::uint32_t bits_per_sample() const { return bits_; }
  std::uint32_t channels() const { return channels_; }
  std::uint32_t channel_mask() const { return mask_; }
  std::int64_t first_pts() const { return first_pts_; }
  std::int64_t last_pts() const { return last_pts_; }
  std::int64_t file_size() const { return file_size_; }
  // The first pack's private header length (its bytes 2-3). A DVD-Audio
  // header has at least 8 (up to the channel assignment and beyond); a
  // DVD-Video LPCM stream has its first-access pointer there instead.
  std::uint32_t private_length() const { return private_length_; }

 private:
  std::uint32_t private_length_ = 0;
  std::int64_t total_samples_ = 0;
  std::uint32_t bit_rate_ = 0;
  std::uint32_t format_tag_ = 0;
  std::uint32_t rate_ = 0;
  std::uint32_t bits_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t mask_ = 0;
  std::int64_t first_pts_ = 0;
  std::int64_t last_pts_ = 0;
  std::int64_t file_size_ = 0;
};

}  // namespace velmora3
