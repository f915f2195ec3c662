#include "containers/mov_codec_config.h"

#include <algorithm>

#include "containers/mov_file_raw.h"
#include "support/byte_reader.h"

namespace velmora3 {

namespace {

// AC-3: channels by audio coding mode, and the bit rates of the frame size
// codes (kbit/s).
constexpr std::uint16_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr std::uint16_t kAc3Rates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                         192, 224, 256, 320, 384, 448, 512, 576, 640};

std::uint16_t Clamp16(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF)); }

// The rate code (48000, 44100, 32000 Hz; 3 is reserved), coding mode and LFE
// flag that "dac3" and "dec3" share.
void SetAc3Figures(unsigned fscod, unsigned acmod, unsigned lfe, WaveFormat* f) {
  static constexpr std::uint32_t kRates[3] = {48000, 44100, 32000};
  if (fscod < 3) f->samplesPerSec = kRates[fscod];
  f->channels = static_cast<std::uint16_t>(kAc3Channels[acmod & 7] + lfe);
}

}  // namespace

const std::uint8_t* FindExtensionAtom(const MovSampleDescription& d, std::uint32_t type, std::size_t* size) {
  ByteReader r(d.extension);
  while (r.remaining() >= kMovAtomHeaderSize) {
    const std::size_t start = r.position();
    const std::uint32_t atom_size = r.U32be();
    const std::uint32_t atom_type = r.U32be();
    if (atom_size < kMovAtomHeaderSize || atom_size - kMovAtomHeaderSize > r.remaining()) return nullptr;
    if (atom_type == type) {
      *size = atom_size - kMovAtomHeaderSize;
      return r.current();
    }
    r.Seek(start + atom_size);
  }
  return nullptr;
}

void DescribeFromCodecConfig(const MovSampleDescription& d, WaveFormat* f) {
  std::size_t n = 0;
  if (const std::uint8_t* p = FindExtensionAtom(d, MovType("btrt"), &n)) {
    // Buffer size, maximum and average bit rate.
    ByteReader r(p, n);
    r.Skip(8);
    const std::uint32_t average = r.U32be();
    if (r && average) f->avgBytesPerSec = average / 8;
  }
  if (const std::uint8_t* p = FindExtensionAtom(d, MovType("alac"), &n)) {
    // Version and flags, then the decoder's configuration: frame length,
    // compatible version, bit depth, three tuning bytes, channels, maximum
    // run, maximum frame bytes, average bit rate, sample rate.
    ByteReader r(p, n);
    r.Skip(4 + 4 + 1);
    const std::uint8_t depth = r.U8();
    r.Skip(3);
    const std::uint8_t channels = r.U8();
    r.Skip(2 + 4 + 4);
    const std::uint32_t rate = r.U32be();
    if (r && depth && channels && rate) {
      f->bitsPerSample = depth;
      f->channels = channels;
      f->samplesPerSec = rate;
    }
  } else if (const std::uint8_t* p = FindExtensionAtom(d, MovType("dfLa"), &n)) {
    // Version and flags, then metadata blocks; the first is STREAMINFO:
    // block sizes (2 + 2), frame sizes (3 + 3), then 20 bits of rate, 3 of
    // channels - 1 and 5 of bits per sample - 1.
    ByteReader r(p, n);
    r.Skip(4);
    const std::uint8_t block = r.U8() & 0x7F;
    r.Skip(3 + 10);
    const std::uint8_t* info = r.Take(3);
    if (r && block == 0 && info) {
      BitReader bits(info, 3);
      const std::uint32_t rate = bits.Bits(20);
      const std::uint32_t channels = bits.Bits(3) + 1;
      const std::uint8_t* more = r.Take(1);
      if (rate && more) {
        f->samplesPerSec = rate;
        f->channels = Clamp16(channels);
        f->bitsPerSample = static_cast<std::uint16_t>((((info[2] & 1) << 4) | (more[0] >> 4)) + 1);
      }
    }
  } else if (const std::uint8_t* p = FindExtensionAtom(d, MovType("dOps"), &n)) {
    // Version, output channels, pre-skip, input rate: Opus always decodes at
    // 48000 Hz, as ffmpeg reports it.
    ByteReader r(p, n);
    r.Skip(1);
    const std::uint8_t channels = r.U8();
    if (r && channels) {
      f->channels = channels;
      f->samplesPerSec = 48000;
    }
  } else if (const std::uint8_t* p = FindExtensionAtom(d, MovType("dac3"), &n)) {
    // fscod 2, bsid 5, bsmod 3, acmod 3, lfeon 1, bit rate code 5.
    BitReader bits(p, n);
    const unsigned fscod = bits.Bits(2);
    bits.Bits(5 + 3);
    const unsigned acmod = bits.Bits(3);
    const unsigned lfe = bits.Bits(1);
    const unsigned rate_code = bits.Bits(5);
    if (bits) {
      SetAc3Figures(fscod, acmod, lfe, f);
      if (rate_code < 19) f->avgBytesPerSec = kAc3Rates[rate_code] * 1000u / 8;
    }
  } else if (const std::uint8_t* p = FindExtensionAtom(d, MovType("dec3"), &n)) {
    // Data rate 13, independent substreams - 1 3; the first substream: fscod
    // 2, bsid 5, reserved 1, asvc 1, bsmod 3, acmod 3, lfeon 1.
    BitReader bits(p, n);
    const unsigned kbps = bits.Bits(13);
    bits.Bits(3);
    const unsigned fscod = bits.Bits(2);
    bits.Bits(5 + 1 + 1 + 3);
    const unsigned acmod = bits.Bits(3);
    const unsigned lfe = bits.Bits(1);
    if (bits) {
      SetAc3Figures(fscod, acmod, lfe, f);
      if (f->avgBytesPerSec == 0) f->avgBytesPerSec = kbps * 1000u / 8;
    }
  }
}

}  // namespace velmora3
