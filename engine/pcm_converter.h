// Converts interleaved PCM of one wave format into another: rate, channel
// count and layout (by mask), sample size, integer or float. Blocks may split
// sample frames anywhere; the converter keeps the partial frame and the
// resampler's history between calls, and hands out its tail on Flush.
//   PcmConverter c;
//   if (FAILED(c.Open(in, out, options))) ...;
//   c.Convert(bytes, n, result);  ...  c.Flush(result);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <velmora3/types.h>

#include "support/wave_format.h"

struct SwrContext;
struct AVChannelLayout;

namespace velmora3::engine {

struct PcmOptions {
  bool dither = false;       // dither when the sample size shrinks
  bool highQuality = false;  // the soxr resampler at very high precision
  // With dither: 0 rectangular, 1 triangular, 2 triangular high-pass.
  int ditherType = 1;
  // With dither, noise shaping (at 44.1 and 48 kHz; elsewhere triangular
  // high-pass): 0 Lipshitz, 1 F-weighted, 2 modified E-weighted, 3 improved
  // E-weighted, 4 Shibata, 5 low Shibata, 6 high Shibata.
  bool noiseShaping = false;
  int noiseShapingType = 4;
};

// True when `f` is PCM this converter takes or makes: integer 8/16/24/32 bits,
// float 32/64 bits, 1 to 32 channels, a rate from 1 to 768000.
bool IsConvertiblePcm(const WaveFormat& f);

class PcmConverter {
 public:
  PcmConverter() = default;
  ~PcmConverter();
  PcmConverter(const PcmConverter&) = delete;
  PcmConverter& operator=(const PcmConverter&) = delete;

  // E_INVALIDARG when either format is not convertible PCM; E_FAIL when the
  // resampler refuses the pair.
  HRESULT Open(const WaveFormat& in, const WaveFormat& out, const PcmOptions& options);
  bool IsOpen() const { return open_; }
  // True when `in` describes the same samples as the open input format.
  bool SameInput(const WaveFormat& in) const;
  const WaveFormat& input() const { return in_; }
  const WaveFormat& output() const { return out_; }

  // Appends the output frames that `size` more input bytes complete.
  HRESULT Convert(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
  // Appends what the resampler still holds and drops a trailing partial frame;
  // the converter is then ready for a new stream of the same formats.
  HRESULT Flush(std::vector<std::uint8_t>& out);
  void Close();

 private:
  HRESULT Run(const std::uint8_t* frames, int count, std::vector<std::uint8_t>& out);
  // Sets up the resampler from in_ to out_ with the given layouts and sample
  // formats (AVSampleFormat values) under options_.
  HRESULT OpenResampler(const AVChannelLayout& in_layout, int in_fmt, const AVChannelLayout& out_layout,
                        int out_fmt);

  bool open_ = false;
  bool passthrough_ = false;
  WaveFormat in_, out_;
  PcmOptions options_;
  SwrContext* swr_ = nullptr;
  std::size_t in_frame_ = 0;    // bytes per input frame
  std::size_t out_frame_ = 0;   // bytes per output frame
  std::vector<std::uint8_t> carry_;    // a partial input frame
  std::vector<std::uint8_t> scratch_;  // 24-bit input widened to 32 bits
  std::vector<std::uint8_t> result_;   // 24-bit output as 32 bits, before packing
};

}  // namespace velmora3::engine
