#include "platform/acm.h"

#include "support/checked.h"

namespace velmora3::platform {

bool AcmBlockOf(const WaveFormat& f, AcmBlock* block) {
  const std::int64_t ch = f.channels;
  const std::int64_t align = f.blockAlign;
  const int bits = f.bitsPerSample;
  AcmBlock b;
  switch (f.tag) {
    case 0x0011:  // IMA ADPCM: a 4-byte header per channel, then codes in 4-byte runs per channel
      if (ch < 1 || ch > 2 || (bits != 4 && bits != 3) || align <= 4 * ch) return false;
      b.bytes = align;
      b.frames = (align - 4 * ch) * 8 / (bits * ch) + 1;
      break;
    case 0x0002:  // Microsoft ADPCM: a 7-byte header per channel holding two samples
      if (ch < 1 || ch > 2 || bits != 4 || align <= 7 * ch) return false;
      b.bytes = align;
      b.frames = (align - 7 * ch) * 8 / (4 * ch) + 2;
      break;
    case 0x0031:  // GSM 6.10, Microsoft framing: two frames of 160 samples in 65 bytes
      if (ch != 1 || align != 65) return false;
      b.bytes = 65;
      b.frames = 320;
      break;
    case 0x0006:
    case 0x0007:  // G.711: one byte per sample
      if (ch < 1 || bits != 8) return false;
      b.bytes = ch;
      b.frames = 1;
      break;
    case 0x0040:
    case 0x0014:
    case 0x0064: {  // G.721, G.723, G.726: `bits` per sample, mono, eight samples per `bits` bytes
      const int code = f.tag == 0x0040 ? 4 : bits;
      if (ch != 1 || code < 2 || code > 5) return false;
      b.bytes = code;
      b.frames = 8;
      break;
    }
    default: return false;
  }
  *block = b;
  return true;
}

std::int64_t AcmSamplesToBytes(const WaveFormat& format, std::int64_t frames) {
  AcmBlock b;
  if (frames < 0 || !AcmBlockOf(format, &b)) return -1;
  const std::int64_t blocks = frames / b.frames + (frames % b.frames ? 1 : 0);
  std::int64_t bytes;
  if (!CheckedMul(blocks, b.bytes, &bytes)) return -1;
  return bytes;
}

std::int64_t AcmBytesToSamples(const WaveFormat& format, std::int64_t bytes) {
  AcmBlock b;
  if (bytes < 0 || !AcmBlockOf(format, &b)) return -1;
  std::int64_t frames;
  if (!CheckedMul(bytes / b.bytes, b.frames, &frames)) return -1;
  return frames;
}

}  // namespace velmora3::platform
