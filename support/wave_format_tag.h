// The format tags of the wave format record (wFormatTag) that the library
// reads, writes or names. Every folder compares and stores tags through these
// names; an unscoped enum so they mix with the 16-bit field without casts.
#pragma once

#include <cstdint>

namespace velmora3 {

enum WaveFormatTag : std::uint16_t {
  kWaveTagPcm = 0x0001,
  kWaveTagMsAdpcm = 0x0002,
  kWaveTagFloat = 0x0003,
  kWaveTagAlaw = 0x0006,
  kWaveTagMulaw = 0x0007,
  kWaveTagDts = 0x0008,
  kWaveTagImaAdpcm = 0x0011,
  kWaveTagG723 = 0x0014,     // ITU-T G.723 ADPCM
  kWaveTagVox = 0x0017,      // Dialogic OKI ADPCM
  kWaveTagGsm610 = 0x0031,
  kWaveTagG721 = 0x0040,
  kWaveTagG7231 = 0x0042,    // ITU-T G.723.1 (Microsoft)
  kWaveTagG726Alt = 0x0045,  // G.726 under the tag FFmpeg writes
  kWaveTagMpeg = 0x0050,     // MPEG layers I and II
  kWaveTagMpegLayer3 = 0x0055,
  kWaveTagG726 = 0x0064,
  kWaveTagAc3 = 0x0092,      // AC-3 as IEC 61937 carries it
  kWaveTagAmr = 0x0136,
  kWaveTagQcelp = 0x0150,
  kWaveTagWma1 = 0x0160,
  kWaveTagWma2 = 0x0161,
  kWaveTagWmaPro = 0x0162,
  kWaveTagWmaLossless = 0x0163,
  kWaveTagG729 = 0x0777,
  kWaveTagMusepack = 0x0888,
  kWaveTagQtIma = 0x0BC9,    // QuickTime IMA ADPCM (3017)
  kWaveTagQtCodec = 0x0FA1,  // a QuickTime codec without a tag of its own (4001)
  kWaveTagFlac = 0x5555,
  kWaveTagOggVorbis = 0x674F,
  kWaveTagOpus = 0x704F,     // Opus in Ogg, as FFmpeg names it
  kWaveTagWavPack = 0x5756,  // WavPack blocks, as FFmpeg names them
  kWaveTagAc3Wave = 0x2000,  // AC-3 as WAVE files carry it
  kWaveTagDtsWave = 0x2001,  // DTS as WAVE files carry it
  kWaveTagAac = 0xA106,
  kWaveTagExtensible = 0xFFFE,
};

}  // namespace velmora3
