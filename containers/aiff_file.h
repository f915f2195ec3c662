// CAiffFile reads AIFF and AIFF-C files and Sun/NeXT ".snd" (AU) files, and
// writes AIFF-C files, on a plain platform file. Opening parses the header
// once, derives a wave format and leaves the file at the first sound byte;
// reads, writes and seeks work on the sound data. Stored PCM is big-endian and
// signed; Read delivers it as the wave format says (little-endian, 8-bit
// unsigned) and Write stores it back the other way. GSM 06.10, stored as
// 33-byte frames, is handed out and taken as the 65-byte two-frame blocks of
// wave tag 0x31; its sizes and positions count those blocks.
//   CAiffFile aiff;
//   if (!aiff.Open(path, kOpenRead, 0)) return error;   // AIFF, AIFC or AU
//   WaveFormat fmt = aiff.format();
//   std::int32_t got = aiff.Read(buf, n);               // never past the sound data
//
//   CAiffFile out;
//   out.Open(path, kOpenCreate, 0);        // no header yet: data_offset() is 0
//   out.set_format(fmt);
//   out.WriteHeader();  out.Write(pcm, len);  out.Close();   // sizes filled in
//
// A created file is always AIFF-C: "FORM"/"AIFC", "FVER", "COMM" (with the
// compression type and name), "SSND".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/container_access.h"
#include "platform/file.h"
#include "support/wave_format.h"

namespace velmora3 {

// The platform share mode of CAiffFile: share mode 0 shares nothing, 0x10
// lets others write (but not read), 0x20, 0x30 and 0x40 let them read and
// write.
int AiffFileShare(int share_mode);

class CAiffFile {
 public:
  enum FileKind : int { kKindNone = 0, kKindAiff = 1, kKindAu = 2 };

  // Compression codes (AIFF-C compression types, also used for AU encodings).
  enum Compression : std::int32_t {
    kNoType = -1,  // a written format that has no AIFF-C type
    kNone = 0,
    kAce2 = 1,
    kAce8 = 2,
    kMac3 = 3,
    kMac6 = 4,
    kFl32 = 5,
    kFl64 = 6,
    kAlaw = 7,
    kUlaw = 8,
    kG721 = 9,
    kG723 = 10,
    kVox = 11,
    kGsm = 12,
    kIma4 = 13,
    kG726 = 14,
    kQdm2 = 15,
  };

  // The largest FORM size field: a written file never grows past 8 + this.
  static constexpr std::uint64_t kMaxFormSize = 0xFFFFFFFFu;

  CAiffFile() = default;
  virtual ~CAiffFile();  // Close()
  CAiffFile(const CAiffFile&) = delete;
  CAiffFile& operator=(const CAiffFile&) = delete;

  // access_mode 1 (read), 2 (read and write an existing file) or 3 (create,
  // truncating); share_mode in the library's encoding (see AiffFileShare).
  // For 1 and 2: true when the file is AIFF/AIFF-C with a derivable format, or
  // an AU file (whose format may stay zeroed when its encoding has no wave
  // format); the file is then at the first sound byte. For 3: true when the
  // file was created (no header yet, data_offset() 0). False leaves nothing
  // open. An open object is closed first.
  bool Open(const std::string& path, int access_mode, int share_mode);

  // Writes the AIFF-C header for format() at the start of a file created by
  // Open(path, 3, ...). False, with nothing usable written, when the file was
  // not created by this object, already has a header, the format has no
  // AIFF-C type here (only PCM of 1 to 32 bits, A-law, u-law, one-channel
  // GSM 6.10 and QuickTime IMA have one) or the write failed.
  bool WriteHeader();

  // Bytes read from the current position, never past the sound data; 0 at its
  // end, on error, or when nothing is open. PCM comes out as its wave format
  // says: little-endian, 8-bit unsigned; a PCM read is cut to whole samples,
  // a GSM read to whole 65-byte blocks.
  std::int32_t Read(void* buffer, std::int32_t length);
  // Bytes written at the current position (added to position and data size).
  // PCM is stored big-endian and signed, GSM blocks as their two frames. 0,
  // with nothing written, when not open with access 2 or 3, before the header
  // of a created file, when length is not a whole number of PCM samples or
  // GSM blocks, or when the block would take the file past what the 32-bit
  // FORM size can describe.
  std::int32_t Write(const void* buffer, std::int32_t length);
  // Only with access 1 or 2. Rounds offset toward zero to the block alignment
  // (1 when that is 0) and moves: origin 3 from the first sound byte, 1 from
  // the current position, 2 from the end of the file. Returns the rounded
  // offset, or 0 when the move failed, would end before the first sound byte
  // or the origin is unknown (the position is then unchanged). position()
  // stays relative to the first sound byte for every origin.
  std::int64_t Seek(std::int64_t offset, int origin);
  // Completes a file whose header this object wrote (pad byte after odd sound
  // data, FORM size, SSND size, COMM sample frames) and closes. False when
  // completing or closing failed; the file is closed either way. True when
  // nothing is open.
  bool Close();

  bool is_open() const { return file_.is_open(); }

  // The wave format: derived by Open; set before WriteHeader (extra bytes
  // beyond the 162 of the format area are dropped).
  const WaveFormat& format() const { return format_; }
  void set_format(const WaveFormat& format);

  // kKindAiff or kKindAu after a successful read open, kKindAiff after
  // WriteHeader, otherwise kKindNone.
  int file_kind() const { return file_kind_; }
  // The Compression of the open file (0 for AIFF and linear AU; kNoType
  // after a failed WriteHeader of a format without a type).
  std::int32_t compression_code() const { return compression_code_; }
  // File offset of the first sound byte; 0 while a created file has no header.
  std::int64_t data_offset() const { return data_offset_; }
  // Sound bytes as Read hands them out: those the header declares (cut to
  // what the file holds) on reading, those written so far on writing.
  std::int64_t data_size() const { return data_size_; }
  // Bytes from the first sound byte, counted as Read hands them out.
  std::int64_t position() const { return position_; }
  int access_mode() const { return access_mode_; }
  // File offsets of the COMM sample-frame count and the SSND size field of a
  // header this object wrote; 0 otherwise.
  std::int64_t frame_count_position() const { return frame_count_position_; }
  std::int64_t sound_size_position() const { return sound_size_position_; }

  // The wave format of a compression code, sample rate, channel count and
  // sample size; a zeroed format (tag 0) when the code has none or the
  // figures cannot describe audio (no channels, rate 0, GSM of more than one
  // channel, PCM sample size 0 or above 32, a byte rate past 32 bits).
  static WaveFormat DeriveFormat(std::int32_t code, std::uint32_t rate, std::uint16_t channels,
                                 std::uint16_t sample_size);
  // A 10-byte IEEE 754 extended-precision number as a whole sample rate
  // (truncated); false for zero, negative, infinite or NaN values and values
  // that truncate to 0 or do not fit in 32 bits.
  static bool ExtendedToRate(const std::uint8_t bytes[10], std::uint32_t* rate);
  // The 10-byte extended-precision form of a whole number.
  static void RateToExtended(std::uint32_t rate, std::uint8_t bytes[10]);

 private:
  bool ParseAiff(std::int64_t file_size);
  bool ParseAu(std::int64_t file_size);
  bool FindSoundChunk(std::int64_t file_size);
  // Bytes per stored PCM sample when Read and Write convert the byte order
  // or sign; 0 when the data passes unchanged.
  int ConvertedSampleBytes() const;
  // GSM 06.10 frames, handed out as the 65-byte blocks of two frames of the
  // wave format; positions and sizes count those blocks.
  bool IsGsm() const;
  // The offset from the first sound byte in the file of a position.
  std::int64_t StoredOffset(std::int64_t position) const;
  std::int32_t ReadGsm(std::uint8_t* buffer, std::int64_t want);

  WaveFormat format_;
  int file_kind_ = kKindNone;
  std::int32_t compression_code_ = kNone;
  std::int64_t data_offset_ = 0;
  platform::File file_;
  int access_mode_ = 0;
  std::int64_t frame_count_position_ = 0;
  std::int64_t sound_size_position_ = 0;
  std::int64_t data_size_ = 0;
  std::int64_t position_ = 0;
  bool wrote_header_ = false;
  std::vector<std::uint8_t> scratch_;  // converted copy of a written block
};

}  // namespace velmora3
