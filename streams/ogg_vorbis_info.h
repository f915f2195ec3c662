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
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "support/audio_tags.h"
#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3 {


// The number at the start of a comment text, as a year or track number is
// read: leading blanks, an optional sign, then the decimal digits up to the
// first other character ("2004-05-01" gives 2004, "7/12" gives 7); 0 when
// there are no digits. Values beyond the 32-bit range stop at its limits.
inline std::int32_t TagNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::numeric_limits<std::int32_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// The Vorbis comment keys that fill AudioTags (Ogg Vorbis and FLAC), in the
// order a reader tries them; a key names either a text or a number field.
struct VorbisTagKey {
  const char* key;  // lower case
  std::u16string AudioTags::*text;
  std::int32_t AudioTags::*number;
};

inline constexpr VorbisTagKey kVorbisTagKeys[] = {
    {"album", &AudioTags::Album, nullptr},
    {"copyright", &AudioTags::Copyright, nullptr},
    {"title", &AudioTags::Title, nullptr},
    {"artist", &AudioTags::Artist, nullptr},
    {"genre", &AudioTags::Genre, nullptr},
    {"date", nullptr, &AudioTags::Year},
    {"tracknumber", nullptr, &AudioTags::Track},
    {"comment", &AudioTags::Comments, nullptr},
    {"composer", &AudioTags::Composer, nullptr},
    {"encodedby", &AudioTags::EncodedBy, nullptr},
    {"url", &AudioTags::URL, nullptr},
    {"originalartist", &AudioTags::OriginalArtist, nullptr},
};

// The body of a Vorbis comment block: vendor length (u32 LE) and bytes, the
// number of comments (u32 LE), then each comment's length and bytes. FLAC
// stores exactly this; the Ogg comment packet wraps it in its packet type,
// "vorbis" and a framing bit.
std::vector<std::uint8_t> VorbisCommentBody(std::string_view vendor,
                                            const std::vector<std::string>& comments);

// Replaces `path` by what `write` puts into a new file beside it (created
// exclusively, with the original's permissions): renamed over `path` when
// `write` returned true and everything reached the disk, removed otherwise,
// so the original is never cut short.
bool ReplaceFileThrough(const std::string& path, const std::function<bool(platform::File& out)>& write);

class COggVorbisInfo {
 public:
  COggVorbisInfo() = default;
  virtual ~COggVorbisInfo() = default;

  // True when `path` is an Ogg Vorbis file; its figures are then set. When
  // `tags` is given and the file has a comment header, each of the twelve
  // keys found (case ignored, the first comment of a key wins) replaces its
  // field; absent keys leave their fields. No file stays open afterwards.
  bool Open(const std::string& path, AudioTags* tags);

  // Rewrites `path` with a comment header holding the ten text fields (empty
  // ones as "Key=") and Date and TrackNumber when above 0; every earlier
  // comment is dropped, the vendor string, the other header packets and the
  // audio packets with their granule positions are kept, and any later
  // chained streams are copied unchanged. The new file is written beside the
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
  // PCM samples per channel of the whole file (every chained stream).
  std::int64_t total_samples() const { return total_samples_; }
  // Bytes read from the start, in steps of 4096, until the three header
  // packets of the first stream were complete (or the file ended).
  std::int32_t header_bytes() const { return header_bytes_; }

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
};

}  // namespace velmora3
