// The wave format record (WAVEFORMATEX and its extensible form) as a value:
// parsed from and written to little-endian bytes, never cast onto memory.
//   WaveFormat f;
//   std::size_t used = 0;
//   if (!WaveFormat::Parse(bytes, size, f, &used)) return error;
//   std::vector<uint8_t> header = f.Serialize();
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

inline constexpr std::size_t kWaveFormatBaseSize = 18;
inline constexpr std::size_t kWaveFormatMaxExtra = 162;  // 180-byte format area

struct WaveFormat {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::vector<std::uint8_t> extra;  // cbSize bytes that follow the 18-byte record

  // The six fields of the 16 bytes before cbSize (a PCMWAVEFORMAT), read from
  // `r`; fields past the end of a short reader are 0 and the reader fails.
  static WaveFormat ReadFixedPart(ByteReader& r) {
    WaveFormat f;
    f.tag = r.U16le();
    f.channels = r.U16le();
    f.samplesPerSec = r.U32le();
    f.avgBytesPerSec = r.U32le();
    f.blockAlign = r.U16le();
    f.bitsPerSample = r.U16le();
    return f;
  }

  // Reads an 18-byte record and its cbSize extra bytes. Fails when the buffer is
  // shorter than 18 bytes, or than 18 + cbSize, or cbSize passes the 162-byte
  // format area. `used` receives 18 + cbSize.
  static bool Parse(const void* data, std::size_t size, WaveFormat& out, std::size_t* used = nullptr) {
    ByteReader r(data, size);
    WaveFormat f = ReadFixedPart(r);
    std::uint16_t cb = r.U16le();
    if (!r || cb > kWaveFormatMaxExtra) return false;
    const std::uint8_t* p = r.Take(cb);
    if (!r) return false;
    f.extra.assign(p, p + cb);
    out = std::move(f);
    if (used) *used = kWaveFormatBaseSize + cb;
    return true;
  }

  // Reads a 16-byte PCMWAVEFORMAT or longer WAVEFORMATEX as found in a RIFF
  // "fmt " chunk: a record of 16 bytes has no cbSize; extra bytes are capped by
  // what the chunk holds.
  static bool ParseChunk(const void* data, std::size_t size, WaveFormat& out) {
    if (size < 16) return false;
    ByteReader r(data, size);
    WaveFormat f = ReadFixedPart(r);
    if (size >= 18) {
      std::size_t cb = r.U16le();
      if (cb > r.remaining()) cb = r.remaining();
      if (cb > kWaveFormatMaxExtra) cb = kWaveFormatMaxExtra;
      const std::uint8_t* p = r.Take(cb);
      if (p) f.extra.assign(p, p + cb);
    }
    out = std::move(f);
    return true;
  }

  std::vector<std::uint8_t> Serialize() const {
    std::vector<std::uint8_t> v;
    AppendTo(v);
    return v;
  }
  void AppendTo(std::vector<std::uint8_t>& v) const {
    ByteWriter w(&v);
    w.U16le(tag);
    w.U16le(channels);
    w.U32le(samplesPerSec);
    w.U32le(avgBytesPerSec);
    w.U16le(blockAlign);
    w.U16le(bitsPerSample);
    w.U16le(static_cast<std::uint16_t>(extra.size()));
    w.Bytes(extra.data(), extra.size());
  }
  std::size_t SerializedSize() const { return kWaveFormatBaseSize + extra.size(); }

  // The sub-format tag of an extensible record (first two bytes of its GUID),
  // or the tag itself.
  std::uint16_t EffectiveTag() const {
    if (tag == kWaveTagExtensible && extra.size() >= 22)
      return static_cast<std::uint16_t>(extra[6] | (extra[7] << 8));
    return tag;
  }
  // The channel mask of an extensible record, 0 for other records.
  std::uint32_t ChannelMask() const {
    if (tag != kWaveTagExtensible || extra.size() < 22) return 0;
    return static_cast<std::uint32_t>(extra[2]) | (static_cast<std::uint32_t>(extra[3]) << 8) |
           (static_cast<std::uint32_t>(extra[4]) << 16) | (static_cast<std::uint32_t>(extra[5]) << 24);
  }
  bool IsPcm() const { return EffectiveTag() == kWaveTagPcm; }
  bool IsFloat() const { return EffectiveTag() == kWaveTagFloat; }
  bool IsPcmOrFloat() const { return IsPcm() || IsFloat(); }

  // A PCM (tag 1) or float (tag 3) record; with a non-zero mask, the
  // extensible form carrying the mask.
  static WaveFormat Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                        std::uint32_t mask = 0, bool floating = false) {
    if (mask != 0) return Extensible(rate, channels, bits, mask, floating);
    WaveFormat f;
    f.tag = floating ? kWaveTagFloat : kWaveTagPcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    f.avgBytesPerSec = rate * f.blockAlign;
    return f;
  }

  // The extensible PCM or float record (tag 0xFFFE, 22 extra bytes) with the
  // speaker mask `mask` (0: no speaker assigned) and every bit valid.
  static WaveFormat Extensible(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                               std::uint32_t mask, bool floating = false) {
    WaveFormat f = Pcm(rate, channels, bits, 0, floating);
    const std::uint16_t sub = f.tag;
    f.tag = kWaveTagExtensible;
    ByteWriter w(&f.extra);
    w.U16le(bits);  // valid bits per sample
    w.U32le(mask);
    // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000x-0000-0010-8000-00aa00389b71}
    w.U16le(sub);
    w.U16le(0);
    w.U16le(0x0000);
    w.U16le(0x0010);
    static const std::uint8_t tail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    w.Bytes(tail, 8);
    return f;
  }
};

}  // namespace velmora3
