// The format text: a one-line human-readable description of a stream's format,
// built from its record, e.g. "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ".
#pragma once

#include <string>

#include "information/audio_info_record.h"

namespace velmora3 {

// Returns the format name, rate, channel, bit-rate and sample-size pieces of
// `record` joined in that order (the owner puts any container prefix in front).
// Reads SampleRate, Bitrate, MaxBitrate, AverageBitrate, Channels,
// ChannelsMask, SampleSize and FormatTag only. Tag 8 is named "DTS: " only
// when `withDtsName` is true (the file object's text; the information object
// passes false).
std::u16string BuildFormatText(const AudioInfoRecord& record, bool withDtsName);

}  // namespace velmora3
