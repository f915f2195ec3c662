// COggVorbisInfo measures an Ogg Vorbis file (rate, channels, nominal bit
// rate, total samples, file size, bytes up to the end of the three header
// packets), reads its Vorbis comments into AudioTags and rewrites the file with
// a new comment header. The audio is not decoded here: the file object reads
// the file as raw bytes (CRawFile) under the Ogg Vorbis wave format.
//   COggVorbisInfo ogg;
//   AudioTags tags;
//   if (!ogg.Open(path, &tags)) return kAudioFileFormat;
//   ogg.sample_rate(); ogg.Format();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "streams/ogg_chain.h"
#include "streams/ogg_page_seek.h"
#include "streams/vorbis_comment.h"
#include "support/audio_tags.h"
#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

class COggVorbisInfo {
 public:
  COggVorbisInfo() = default;
  virtual ~COggVorbisInfo() = default;

  // True when `path` is an Ogg Vorbis file; its figures are then set. When
  // `tags` is given and the file has a comment header, each of the twelve
  // keys found (case ignored, the first comment of a key wins) replaces its
  // field; absent keys leave their fields. No file stays open afterwards.
  bool Open(const std::string& path, AudioTags* tags);

  // Rewrites `path` with the comment header's comments merged with `tags`
  // (MergeVorbisTags: only changed fields are rewritten, every other comment
  // stays as it was); the vendor string, the other header packets and the
  // audio packets with their granule positions are kept, and any later
  // chained streams are copied unchanged. A write that changes no comment
  // leaves the file untouched (true). The new file is written beside the
  // original and renamed over it only when complete; false (the file
  // untouched) when it is not Ogg Vorbis, is multiplexed, holds damaged pages
  // in its first stream, or cannot be read or written.
  static bool WriteTags(const std::string& path, const AudioTags& tags);

  std::int32_t sample_rate() const { return sample_rate_; }  // Hz
  std::int16_t channels() const { return channels_; }
  // kbit/s: the identification header's nominal bit rate / 1000; for a
  // header without one, the average over the whole file.
  std::int32_t bit_rate() const { return bit_rate_; }
  std::int64_t file_size() const { return file_size_; }
  // PCM samples per channel of the whole file: every chained stream of the
  // first one's rate and channels (the decoder passes the others over).
  std::int64_t total_samples() const { return total_samples_; }
  // Bytes read from the start, in steps of 4096, until the three header
  // packets of the first stream were complete (or the file ended).
  std::int32_t header_bytes() const { return header_bytes_; }
  std::uint32_t serial() const { return serial_; }  // of the first logical stream

  // Where decoding starts for sample `sample` (below total_samples()): the
  // last page of the chain link that holds the sample whose granule
  // position is at most the sample's. A decoder reset there hands out its
  // first frame where the page's first packet ends (that packet only primes
  // it), which is the granule position less what the later packets of the
  // page add: a quarter of each one's and its predecessor's block size. A
  // link that cannot be searched starts at its first page.
  OggSeekPoint SeekPointOf(const std::string& path, std::int64_t sample) const;

  // Tag 0x674F, the channels and rate, bit rate x 125 bytes per second, block
  // alignment 1, 16 bits, extra bytes 00 00 01 02 02 20 17 07.
  WaveFormat Format() const;

 private:
  std::int32_t sample_rate_ = 0;
  std::int16_t channels_ = 0;
  std::int32_t bit_rate_ = 0;
  std::int64_t file_size_ = 0;
  std::int64_t total_samples_ = 0;
  std::int32_t header_bytes_ = 0;
  std::uint32_t serial_ = 0;
  // The identification and setup headers of the first link, for the block
  // sizes of the audio packets (a later link's are read when it is sought).
  std::vector<std::vector<std::uint8_t>> headers_;
  // The links the decoder plays.
  std::vector<OggPlayedLink> links_;
};

}  // namespace velmora3
