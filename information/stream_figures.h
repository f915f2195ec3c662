// The figures of the Ogg Opus and WavPack streams, as both the file object
// and the information object describe them, from the same analysers: the
// decoder's rate, the channels (and WavPack's mask), the bit rate over the
// whole file, the stored sample size (16 for Opus) and the length in samples
// per channel (Opus: the last granule position less the pre-skip).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "information/audio_info_record.h"
#include "streams/ogg_opus_info.h"
#include "streams/wavpack_info.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

// (2 x rate x channels / 125) / bit rate: 16-bit PCM's rate over the
// stream's; 0 without a bit rate.
inline double StreamCompression(const AudioInfoRecord& r) {
  return r.Bitrate > 0 ? (2.0 * r.SampleRate * r.Channels / 125.0) / r.Bitrate : 0.0;
}

inline void DescribeOpus(const COggOpusInfo& opus, AudioInfoRecord& r) {
  r.SampleRate = COggOpusInfo::kRate;
  r.Channels = opus.channels();
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = opus.bit_rate();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.CompressRate = StreamCompression(r);
  r.Samples = opus.total_samples();
  r.FormatTag = kWaveTagOpus;
}

// The correction file of a hybrid WavPack file `path`: the name with "c"
// appended when it ends in ".wv" (letter case ignored), as wvunpack looks for
// it; "" otherwise. Only the opened name decides, never the file's content.
inline std::string WavPackCorrectionName(const std::string& path) {
  const std::size_t n = path.size();
  if (n < 3 || path[n - 3] != '.' || (path[n - 2] | 0x20) != 'w' || (path[n - 1] | 0x20) != 'v') return "";
  return path + "c";
}

// `correction_size`: bytes of the correction file read with a hybrid file
// (0 without one), whose bits count in the lossless stream's bit rate.
inline void DescribeWavPack(const CWavPackInfo& wv, std::int64_t correction_size, AudioInfoRecord& r) {
  r.SampleRate = wv.sample_rate();
  r.Channels = wv.channels();
  r.ChannelsMask = wv.channel_mask();
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = wv.bit_rate();
  if (correction_size > 0 && wv.total_samples() > 0 && correction_size < INT64_MAX / 8 - wv.file_size()) {
    const std::int64_t bits = (wv.file_size() + correction_size) * 8;
    r.Bitrate = r.MaxBitrate = r.AverageBitrate =
        static_cast<double>(std::min<std::int64_t>(bits / 1000 * wv.sample_rate() / wv.total_samples(), 0x7FFFFFFF));
  }
  r.SampleSize = wv.bits_per_sample();
  r.BlockAlign = 1;
  r.CompressRate = StreamCompression(r);
  r.Samples = wv.total_samples();
  r.FormatTag = kWaveTagWavPack;
}

}  // namespace velmora3
