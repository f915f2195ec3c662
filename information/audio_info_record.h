// The stream record that an AudioInfo object shows. Each owner (the file object,
// the information object) fills its own record; AudioInfo only reads it.
#pragma once

#include <cstdint>
#include <string>

namespace velmora3 {

struct AudioInfoRecord {
  std::int32_t SampleRate = 0;      // samples per second per channel
  double Bitrate = 0;               // kbps (1000 bits); the lowest rate of a VBR stream
  double MaxBitrate = 0;            // kbps; 0 when none
  double AverageBitrate = 0;        // kbps; 0 when none
  std::int32_t Channels = 0;
  std::uint32_t ChannelsMask = 0;   // WAVEFORMATEXTENSIBLE speaker bits
  std::int32_t SampleSize = 0;      // bits per sample
  std::int32_t FormatTag = 0;       // wave format tag (also the library's own tags)
  std::int32_t BlockAlign = 0;      // bytes
  double CompressRate = 0;          // 16-bit PCM bit rate / stream bit rate
  std::u16string FormatString;      // the format text (with the container prefix)
  double Duration = 0;              // ms
  std::int64_t Samples = 0;         // sample frames
  std::int64_t Size = 0;            // bytes of audio data
  std::int64_t Position = 0;        // owner's position in the audio data

  void Clear() { *this = AudioInfoRecord{}; }
};

}  // namespace velmora3
