// COggOpusInfo measures an Ogg Opus file: the identification header
// ("OpusHead": channels, pre-skip, the input's rate, mapping family) of the
// first logical stream and its length in 48 kHz samples: in a chained file
// the sum over the links the decoder plays of each one's last granule
// position less its own pre-skip. The decoder plays every link at the first
// one's channel count: links of one or two channels in one coded stream
// decode at one or two (mono duplicated, stereo mixed down, as opusdec
// does), links of another channel count are passed over. The audio is not
// decoded here: the file object reads the file as raw bytes under the Opus
// wave format and the engine's decoder trims each link's pre-skip and end.
//   COggOpusInfo opus;
//   if (!opus.Open(path)) return kAudioFileFormat;
//   opus.total_samples(); opus.Format();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "streams/ogg_chain.h"
#include "streams/ogg_page_seek.h"
#include "support/wave_format.h"

namespace velmora3 {

class COggOpusInfo {
 public:
  // Opus decodes at 48 kHz whatever rate it was made from.
  static constexpr std::int32_t kRate = 48000;

  // True when the file's first Ogg page starts a stream whose first packet is
  // an "OpusHead" of version 0 to 15 with 1 to 255 channels; the figures are
  // then set. The links are found by one walk over the page headers
  // (FindOggLinks). No file stays open afterwards.
  bool Open(const std::string& path);

  std::int16_t channels() const { return channels_; }
  std::int32_t pre_skip() const { return pre_skip_; }       // 48 kHz samples, of the first link
  std::int32_t input_rate() const { return input_rate_; }   // Hz, 0 when not given
  std::int32_t mapping_family() const { return mapping_family_; }
  std::int64_t file_size() const { return file_size_; }
  // Samples per channel at 48 kHz after trimming (0 when the last granule
  // position does not pass the pre-skip).
  std::int64_t total_samples() const { return total_samples_; }
  // kbit/s over the whole file; 0 for a file without length.
  std::int32_t bit_rate() const { return bit_rate_; }
  std::uint32_t serial() const { return serial_; }  // of the first logical stream
  // Links the length counts (1 for a file that is no chain).
  std::size_t played_links() const { return links_.size(); }

  // Samples the decoder is given before the one sought, so that its state
  // has settled when that one comes: 500 ms. The band energies of CELT
  // frames are coded as changes from the frame before, and after a reset
  // they close in on a running decoder's by about half per 20 ms; after the
  // usual 80 ms the output is still tens of 16-bit steps off, after 500 ms
  // it is within one.
  static constexpr std::int64_t kPreRoll = 24000;

  // Where decoding starts for sample `sample` (48 kHz, 0 the first after the
  // pre-skip, below total_samples()); the frames dropped count after the
  // decoder's own pre-skip trimming. The link that holds the sample is
  // searched alone (positions restart in every link); a page is taken at
  // least kPreRoll samples before the sample, and the frames a page's
  // packets start at are its granule position less their lengths. A link
  // that cannot be searched starts at its first page.
  OggSeekPoint SeekPointOf(const std::string& path, std::int64_t sample) const;

  // Tag 0x704F, the channels, 48000 Hz, bit rate x 125 bytes per second,
  // block alignment 1, 16 bits.
  WaveFormat Format() const;

 private:
  friend bool IsOggOpusFile(const std::string& path);
  // The first page's "OpusHead": sets the figures it gives (channels,
  // pre-skip, input rate, family, serial) and the file size.
  bool ReadHead(platform::File& f);

  std::int16_t channels_ = 0;
  std::int32_t pre_skip_ = 0;
  std::int32_t input_rate_ = 0;
  std::int32_t mapping_family_ = 0;
  std::int64_t file_size_ = 0;
  std::int64_t total_samples_ = 0;
  std::int32_t bit_rate_ = 0;
  std::uint32_t serial_ = 0;
  // The links the decoder plays; for Opus `begin` is the link's pre-skip.
  std::vector<OggPlayedLink> links_;
};

// Samples (48 kHz) of one Opus packet from its table of contents; 0 for a
// packet that is not a valid Opus packet.
std::int64_t OpusPacketSamples(const std::uint8_t* packet, std::size_t size);

// True when the file's first Ogg page carries the first packet of an Opus
// stream (the head alone is read: no link walk).
bool IsOggOpusFile(const std::string& path);

}  // namespace velmora3
