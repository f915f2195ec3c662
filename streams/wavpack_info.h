// CWavPackInfo measures a WavPack file (.wv): the figures of its first frame
// (the blocks from an initial block to a final one) and the length from the
// first block's total. The audio is not decoded here: the file object reads
// the file as raw bytes under the WavPack wave format and the engine decodes
// its blocks. Lossless and hybrid (lossy) files, 8 to 32 bits, integer or
// float; a hybrid file's correction file (.wvc) is read, with it, by the file
// object's WavPack carrier (fileobject/wavpack_carrier.h), not here.
//   CWavPackInfo wv;
//   if (!wv.Open(path)) return kAudioFileFormat;
#pragma once

#include <cstdint>
#include <string>

#include "support/wave_format.h"

namespace velmora3 {

class CWavPackInfo {
 public:
  // True when the file starts with a "wvpk" block of version 0x402 to 0x410
  // that starts a frame, holds PCM (not DSD) and has a rate; the figures are
  // then set. No file stays open afterwards.
  bool Open(const std::string& path);

  std::int32_t sample_rate() const { return sample_rate_; }
  std::int16_t channels() const { return channels_; }
  std::uint32_t channel_mask() const { return channel_mask_; }
  std::int16_t bits_per_sample() const { return bits_per_sample_; }  // of the stored samples
  bool is_float() const { return float_; }
  bool is_hybrid() const { return hybrid_; }
  // Samples per channel; 0 when the file does not say.
  std::int64_t total_samples() const { return total_samples_; }
  std::int64_t file_size() const { return file_size_; }
  std::int32_t bit_rate() const { return bit_rate_; }  // kbit/s over the file, 0 without a length

  // Tag 0x5756, the channels and rate, bit rate x 125 bytes per second, block
  // alignment 1, the stored sample size.
  WaveFormat Format() const;

 private:
  std::int32_t sample_rate_ = 0;
  std::int16_t channels_ = 0;
  std::uint32_t channel_mask_ = 0;
  std::int16_t bits_per_sample_ = 0;
  bool float_ = false;
  bool hybrid_ = false;
  std::int64_t total_samples_ = 0;
  std::int64_t file_size_ = 0;
  std::int32_t bit_rate_ = 0;
};

// True when the file starts with a WavPack block.
bool IsWavPackFile(const std::string& path);

}  // namespace velmora3
