// What the WMA component tells about the stream it reads or writes; the
// information objects hand these figures out.
#pragma once

#include <cstdint>
#include <string>

namespace velmora3::wma {

struct WmaFigures {
  std::int32_t sampleRate = 0;     // Hz
  std::int32_t channels = 0;
  std::int32_t sampleSize = 0;     // bits of the PCM delivered (reading) or taken (writing)
  std::int32_t formatTag = 0;      // the stored stream's format tag (0x161 for WMA 2)
  std::int32_t blockAlign = 0;     // the stored stream's block alignment
  std::int32_t bitrate = 0;        // kbit/s of the stored stream
  std::int32_t channelsMask = 0;
  std::int64_t durationMs = 0;
  std::int64_t samples = 0;        // sample frames
  std::int64_t size = 0;           // bytes of PCM the whole stream gives (reading), bytes stored (writing)
  std::int64_t position = 0;       // bytes of PCM passed by reading; bytes stored so far by writing
  std::u16string formatText;       // e.g. "Windows Media Audio 2, 44100 Hz, 128 kbps, Stereo"
};

// Default speaker mask of a channel count (front left and right for two, ...).
std::int32_t DefaultChannelMask(int channels);

// (2 x rate x channels / 125) / bit rate, as the other stream descriptions give it.
inline double CompressionOf(const WmaFigures& f) {
  return f.bitrate != 0 ? (2.0 * f.sampleRate * f.channels / 125.0) / f.bitrate : 0.0;
}

}  // namespace velmora3::wma
