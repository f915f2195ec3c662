// The figures of a QCELP file, as both the file object and the information
// object describe it: the stored record's rate, channels and bit rate, and
// 16-bit samples counted by the reader (packets x 160 for variable rate).
#pragma once

#include "containers/qcelp_file.h"
#include "information/audio_info_record.h"
#include "support/numeric_clamps.h"

namespace velmora3 {

inline void DescribeQcelp(const CQcelpFile& file, AudioInfoRecord& r) {
  const WaveFormat& f = file.format();
  r.Samples = ClampToInt64(file.total_samples());
  r.SampleRate = static_cast<std::int32_t>(f.samplesPerSec);
  r.Channels = f.channels;
  r.Bitrate = r.AverageBitrate = r.MaxBitrate = f.avgBytesPerSec / 125.0;
  r.FormatTag = f.tag;
  r.BlockAlign = f.blockAlign;
  r.SampleSize = 16;
  if (f.avgBytesPerSec != 0) r.CompressRate = 2.0 * r.SampleRate * r.Channels / f.avgBytesPerSec;
}

}  // namespace velmora3
