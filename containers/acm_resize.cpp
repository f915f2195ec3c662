#include "containers/acm_resize.h"

#include "platform/acm.h"
#include "support/checked.h"

namespace velmora3 {

std::int64_t CAcmResize::SamplesToBytes(const WaveFormat& format, std::int64_t samples,
                                        std::int64_t* decodedSamples) const {
  if (decodedSamples) *decodedSamples = samples;
  // The conversion goes to PCM with the source's channels and 16 bits (the
  // source's own bits for tags 1 and 21). A codec that would have to fold more
  // than two channels into the two of the destination refuses to open.
  const std::uint16_t tag = format.tag;
  const std::int64_t channels = format.channels;
  if (samples < 0 || channels < 1 || channels > 2) return -1;
  const std::int64_t sampleBytes = (tag == 1 || tag == 21) ? format.bitsPerSample / 8 : 2;
  if (sampleBytes < 1) return -1;
  const std::int64_t frameBytes = channels * sampleBytes;
  std::int64_t wanted;  // destination bytes
  if (!CheckedMul(samples, frameBytes, &wanted)) return -1;
  const std::int64_t frames = wanted / frameBytes + (wanted % frameBytes ? 1 : 0);
  const std::int64_t source = platform::AcmSamplesToBytes(format, frames);
  if (source < 0) return -1;
  const std::int64_t decoded = platform::AcmBytesToSamples(format, source);
  std::int64_t produced;  // destination bytes that `source` yields
  if (decoded < 0 || !CheckedMul(decoded, frameBytes, &produced)) return -1;
  if (decodedSamples) *decodedSamples = produced / channels / sampleBytes;
  return source;
}

std::int64_t AdpcmBlockFrames(const WaveFormat& format, std::int64_t bytes) {
  if (format.tag != kWaveTagImaAdpcm && format.tag != kWaveTagMsAdpcm) return -1;
  return platform::AcmBytesToSamples(format, bytes);
}

}  // namespace velmora3
