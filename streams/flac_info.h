// CFlacInfo opens a FLAC file for the file object: reports its stream
// information, hands out the file's bytes unchanged (the stream is decoded by
// the engine, not here), seeks by byte offset or by sample number, and reads
// and writes the file's Vorbis comment block for the information object.
//   CFlacInfo flac;
//   if (!flac.Open(path, kOpenRead, share)) return kAudioFileFormat;
//   flac.Format(); flac.SeekSample(44100, kSeekData); flac.Read(buf, n);
#pragma once

#include <FLAC++/decoder.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"
#include "support/audio_tags.h"
#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {


class CFlacInfo {
 public:
  // The input side of libFLAC's seekable stream decoder over a file.
  // Decoded samples are thrown away; the decoder serves only to find
  // samples.
  class SeekableStreamDecoder : public FLAC::Decoder::Stream {
   public:
    // Reads `source` (open, owned by the caller, outliving the decoder) when
    // given, else a file of its own.
    explicit SeekableStreamDecoder(platform::File* source = nullptr) : file_(source ? source : &own_file_) {}
    platform::File& file() { return *file_; }
    const platform::File& file() const { return *file_; }
    // The length the length callback reports (bytes).
    std::int64_t length() const { return length_; }
    void set_length(std::int64_t length) { length_ = length; }
    // Set by a decoder error other than a lost sync; while set, every
    // callback fails and the decoder stops.
    bool error() const { return error_; }
    void clear_error() { error_ = false; }
    // While set, decoder errors leave the error flag alone.
    void set_ignore_errors(bool ignore) { ignore_errors_ = ignore; }
    // The sample after the last frame the decoder handed out (after a seek:
    // the end of the frame that holds the target).
    std::int64_t frame_end() const { return frame_end_; }

   protected:
    FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
    FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 absolute_byte_offset) override;
    FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* absolute_byte_offset) override;
    FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* stream_length) override;
    bool eof_callback() override;
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override;
    void metadata_callback(const FLAC__StreamMetadata* metadata) override;
    void error_callback(FLAC__StreamDecoderErrorStatus status) override;

   private:
    platform::File own_file_;
    platform::File* file_;
    std::int64_t length_ = 0;
    bool error_ = false;
    bool ignore_errors_ = false;
    std::int64_t frame_end_ = 0;
  };

  CFlacInfo() = default;
  virtual ~CFlacInfo();  // closes
  CFlacInfo(const CFlacInfo&) = delete;
  CFlacInfo& operator=(const CFlacInfo&) = delete;

  // access_mode 1 read, 2 read and write (an existing FLAC file: "fLaC" at
  // offset 0 and a readable STREAMINFO block), 3 create (truncating). Share
  // mode 0 lets others only read; any of the bits 0x10, 0x20, 0x40 lets them
  // read and write. On success the positions are 0 and the stream figures
  // set. An open file is closed first; on failure nothing stays open.
  bool Open(const std::string& path, int access_mode, int share_mode);
  // Whether Open(path, kOpenRead, share_mode) would succeed, without
  // opening: the content probe's question, asked of every file.
  static bool IsFlacFile(const std::string& path, int share_mode);
  // Lets go of the decoder, zeroes positions, lengths and access mode, closes.
  void Close();
  bool is_open() const;

  // Bytes read at the current file offset (added to the byte position); 0
  // when nothing is open, at the end, or on error.
  std::int32_t Read(void* buffer, std::int32_t length);
  // Only with access 1 or 2. Origin 1: offset bytes from the current
  // position; 2: offset bytes before the end of the file; 3: offset bytes
  // from the start. Returns the new byte position (from the start of the
  // file); 0 when the move failed; an unknown origin does not move.
  std::int64_t Seek(std::int64_t offset, int origin);
  // Only with access 1 or 2. Target sample: sample position + sample
  // (origin 1), total samples - sample (2) or sample (3), kept within 0 and
  // the total. The decoder finds the frame that holds it; the sample
  // position becomes the target and the file (and byte position) moves to
  // the start of that frame, so the next Read hands out whole frames from
  // there. A target at the total goes to the end of the file; when the
  // decoder cannot seek, the byte position is where it left the file.
  // Returns the sample position (unchanged for unknown origins, 0 when not
  // open).
  std::int64_t SeekSample(std::int64_t sample, int origin);

  // Reads the stream information of `path` ("fLaC" at offset 0, then the
  // STREAMINFO block; rate and channels above 0) and, when `tags` is given,
  // its Vorbis comments: each entry whose field name (case ignored) is a
  // non-empty beginning of one of the twelve keys fills that key's field, a
  // later entry winning over an earlier one. A STREAMINFO that does not know
  // its total samples gets the count of the frames' samples. False for a
  // file that cannot be opened or is not FLAC. No file stays open.
  bool ReadTags(const std::string& path, AudioTags* tags);

  // Merges `tags` into the comments of every Vorbis comment block of `path`
  // (MergeVorbisTags: only changed fields are rewritten; the vendor and every
  // other comment stay). A file without a comment block gets one after
  // STREAMINFO (vendor: this libFLAC's). A padding block with room for the
  // change gives up (or takes back) the bytes the comments gain (or lose), so
  // the frames keep their offset. Every other metadata block and the frames
  // are kept byte for byte. The new file is written beside the original and renamed over it
  // only when complete. True when rewritten or when nothing changes (left
  // untouched); false, the file untouched, when it is not FLAC, its metadata
  // blocks run past its end, a comment block cannot be parsed, a block would
  // have to be added to a file that does not begin with STREAMINFO, or it
  // cannot be read or written.
  static bool WriteTags(const std::string& path, const AudioTags& tags);

  std::int32_t sample_rate() const { return sample_rate_; }  // Hz
  std::int16_t channels() const { return channels_; }
  std::int32_t bits_per_sample() const { return bits_per_sample_; }
  std::int64_t total_samples() const { return total_samples_; }  // per channel
  // Bytes in the file, measured by ReadTags: the file object's data size.
  std::int64_t file_size() const { return file_size_; }
  std::int64_t position() const { return byte_position_; }  // bytes from the file start
  std::int64_t sample_position() const { return sample_position_; }
  int access_mode() const { return access_mode_; }

  // Tag 0x5555, the channels, bits and rate, block alignment 1, average
  // bytes per second = the rate, no extra bytes.
  WaveFormat Format() const;

 private:
  // Takes the figures of a STREAMINFO block read from `path` (`size` bytes);
  // false when it gives no rate or no channels.
  bool TakeStreamInfo(const FLAC__StreamMetadata_StreamInfo& info, std::int64_t size, const std::string& path);

  platform::File file_;  // every byte access of CFlacInfo
  // Made by the first sample seek after an open (libFLAC's decoder costs an
  // allocation and clearing of some 10 KiB, which an open that only
  // measures does not need); reads file_.
  std::unique_ptr<SeekableStreamDecoder> decoder_;
  // Finds the start of the frame that holds `target` (below the total).
  bool FrameStart(std::int64_t target, std::int64_t* offset);

  std::int64_t length_ = 0;  // seen when opening
  std::int64_t first_frame_ = 0;  // offset of the first frame
  int access_mode_ = 0;
  std::int32_t sample_rate_ = 0;
  std::int16_t channels_ = 0;
  std::int32_t bits_per_sample_ = 0;
  std::int64_t file_size_ = 0;
  std::int64_t total_samples_ = 0;
  std::int64_t byte_position_ = 0;
  std::int64_t sample_position_ = 0;
};

}  // namespace velmora3
