/*
 * Builds the wave format record of each codec from a few settings such as rate, channels and bit
 * rate. A builder checks or clamps its input, fills the common fields, adds the codec's extra
 * bytes where it has any, and writes *out only when it returns true. Byte rates and block sizes
 * follow from the codec's frame layout, so such a field and its formula must change together.
 * KindForTag goes from a record's tag to the engine's kind number.
 */
#include "engine/format_records.h"

#include <algorithm>

#include "outside/conversion_engine.h"
#include "support/byte_writer.h"

namespace velmora3::engine {
namespace {

constexpr long kMaxRate = 768000;
constexpr long kMaxChannels = 32;

bool RateOk(long rate) { return rate > 0 && rate <= kMaxRate; }
bool ChannelsOk(long channels, long max = kMaxChannels) { return channels > 0 && channels <= max; }

// Casts without checking, so a builder tests its ranges before calling. The extra bytes are left
// for the builder to add.
WaveFormat Base(std::uint16_t tag, long rate, long channels, std::uint32_t avg, long blockAlign,
                long bits) {
  WaveFormat f;
  f.tag = tag;
  f.samplesPerSec = static_cast<std::uint32_t>(rate);
  f.channels = static_cast<std::uint16_t>(channels);
  f.avgBytesPerSec = avg;
  f.blockAlign = static_cast<std::uint16_t>(blockAlign);
  f.bitsPerSample = static_cast<std::uint16_t>(bits);
  return f;
}

// One kbit/s is 1000 / 8 = 125 bytes per second: 128 gives 16000.
std::uint32_t Kbps125(long kbps) { return static_cast<std::uint32_t>(kbps > 0 ? kbps * 125 : 0); }

// 256 bytes per channel up to 11025 Hz, 512 at 22050, 1024 at 44100 and above:
// the block sizes of the ADPCM codecs shipped with the platform.
long AdpcmBlockAlign(long rate, long channels) {
  // Integer division places the rate: 8000 gives 0, raised to 1 (256 bytes); 32000 gives 2 (512);
  // 48000 gives 4 (1024). A result of 3, from 33075 Hz, is lowered to 2.
  long factor = std::clamp(rate / 11025, 1L, 4L);
  if (factor == 3) factor = 2;
  return 256 * factor * channels;
}

}  // namespace

// Lets callers give kbit/s or bit/s: 128000 becomes 128, and 128 stays. Exactly 8000 still counts
// as kbit/s, which the builders with a limit of 1000 then refuse.
long NormaliseKbps(long value) { return value > 8000 ? value / 1000 : value; }

bool PcmRecord(long rate, long channels, long bits, std::uint32_t mask, WaveFormat* out) {
  if (!RateOk(rate) || !ChannelsOk(channels)) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  const auto r = static_cast<std::uint32_t>(rate);
  const auto c = static_cast<std::uint16_t>(channels);
  const auto b = static_cast<std::uint16_t>(bits);
  // The plain record where it says everything: one or two channels on their
  // usual speakers, 8 or 16 bits; the extensible one otherwise.
  const bool usual_mask = mask == 0 || (c == 1 && (mask == 0x1 || mask == 0x4)) || (c == 2 && mask == 0x3);
  *out = c <= 2 && b <= 16 && usual_mask ? WaveFormat::Pcm(r, c, b) : WaveFormat::Extensible(r, c, b, mask);
  return true;
}

static bool G711Record(std::uint16_t tag, long rate, long channels, WaveFormat* out) {
  if (!RateOk(rate) || !ChannelsOk(channels)) return false;
  *out = Base(tag, rate, channels, static_cast<std::uint32_t>(rate * channels), channels, 8);
  return true;
}
bool AlawRecord(long rate, long channels, WaveFormat* out) {
  return G711Record(kWaveTagAlaw, rate, channels, out);
}
bool UlawRecord(long rate, long channels, WaveFormat* out) {
  return G711Record(kWaveTagMulaw, rate, channels, out);
}

bool GsmRecord(long rate, WaveFormat* out) {
  if (!RateOk(rate)) return false;
  // 320 samples (two 160-sample frames) in 65 bytes.
  WaveFormat f = Base(kWaveTagGsm610, rate, 1, static_cast<std::uint32_t>(rate * 65 / 320), 65, 0);
  ByteWriter(&f.extra).U16le(320);
  *out = std::move(f);
  return true;
}

bool MsAdpcmRecord(long rate, long channels, WaveFormat* out) {
  if (!RateOk(rate) || !ChannelsOk(channels, 2)) return false;
  long align = AdpcmBlockAlign(rate, channels);
  // A 7-byte header per channel (predictor, delta, two samples) then 4 bits per sample.
  long spb = (align - 7 * channels) * 8 / (4 * channels) + 2;
  // At 8000 Hz mono the block is 256 bytes and holds (256 - 7) * 8 / 4 + 2 = 500 samples, two of
  // them from the header; the byte rate is 8000 * 256 / 500 = 4096.
  WaveFormat f = Base(kWaveTagMsAdpcm, rate, channels,
                      static_cast<std::uint32_t>(std::int64_t{rate} * align / spb), align, 4);
  static constexpr std::int16_t kCoefficients[7][2] = {
      {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  ByteWriter w(&f.extra);
  w.U16le(static_cast<std::uint16_t>(spb));
  w.U16le(7);
  for (const auto& c : kCoefficients) {
    w.U16le(static_cast<std::uint16_t>(c[0]));
    w.U16le(static_cast<std::uint16_t>(c[1]));
  }
  *out = std::move(f);
  return true;
}

bool ImaAdpcmRecord(long rate, long channels, long platform, WaveFormat* out) {
  if (!RateOk(rate) || !ChannelsOk(channels, 2)) return false;
  WaveFormat f;
  long spb;
  if (platform == kImaPlatformMicrosoft) {
    long align = AdpcmBlockAlign(rate, channels);
    // A 4-byte header per channel (sample, index) then 4 bits per sample.
    spb = (align - 4 * channels) * 8 / (4 * channels) + 1;
    f = Base(kWaveTagImaAdpcm, rate, channels,
             static_cast<std::uint32_t>(std::int64_t{rate} * align / spb), align, 4);
  } else {
    // QuickTime "ima4": 34-byte packets of 64 samples per channel; the record
    // counts 65 samples per block, as the QuickTime sound description reader does.
    long align = 34 * channels;
    spb = 65;
    std::int64_t avg = (std::int64_t{2} * channels * rate * align + 64 * channels) / (128 * channels);
    // The formula is rate * align / (64 * channels) per channel pair of terms, in effect rate *
    // align / 64 rounded to the nearest: 44100 Hz mono gives 23428. It counts the 64 samples a
    // packet holds, not the 65 written below.
    f = Base(kWaveTagQtIma, rate, channels, static_cast<std::uint32_t>(avg), align, 4);
  }
  ByteWriter(&f.extra).U16le(static_cast<std::uint16_t>(spb));
  *out = std::move(f);
  return true;
}

bool VorbisRecord(long rate, long channels, long nominalKbps, long quality, WaveFormat* out) {
  if (!RateOk(rate) || !ChannelsOk(channels, 8)) return false;
  long kbps = NormaliseKbps(nominalKbps);
  if (kbps <= 0) {
    // Nominal rates of the quality steps -1 to 10 for 44.1 kHz stereo.
    static constexpr long kByQuality[] = {48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500};
    // Reached only without a positive nominal rate. The + 1 moves quality -1 to index 0, so
    // quality 5 reads index 6, 160 kbps; values outside -1 to 10 take the nearest end.
    kbps = kByQuality[std::clamp(quality, -1L, 10L) + 1];
  }
  WaveFormat f = Base(kWaveTagOggVorbis, rate, channels, Kbps125(kbps), 1, 16);
  // The same extra bytes as the record the file object builds for Ogg Vorbis files.
  f.extra = {0x00, 0x00, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07};
  *out = std::move(f);
  return true;
}

bool FlacRecord(long rate, long channels, long bits, WaveFormat* out) {
  // FLAC's own limits: 20-bit rates up to 655350 Hz, 8 channels.
  if (rate <= 0 || rate > 655350 || !ChannelsOk(channels, 8) || (bits != 8 && bits != 16 && bits != 24))
    return false;
  // The byte rate stored is an estimate, half of this PCM rate: 44100 Hz, stereo, 16 bits is
  // 176400 bytes per second and gives 88200.
  const auto pcm = static_cast<std::uint32_t>(rate * channels * bits / 8);
  *out = Base(kWaveTagFlac, rate, channels, pcm / 2, 1, bits);
  return true;
}

bool OpusRecord(long channels, long kbps, WaveFormat* out) {
  // The bit rate is taken as kbit/s only, without NormaliseKbps, so 96000 is refused. The record's
  // rate is fixed at 48000 Hz.
  if (!ChannelsOk(channels, 8) || kbps < 6 || kbps > 512) return false;
  *out = Base(kWaveTagOpus, 48000, channels, Kbps125(kbps), 1, 16);
  return true;
}

bool G72xRecord(std::uint16_t tag, long rate, long bits, WaveFormat* out) {
  if (!RateOk(rate)) return false;
  // The tag decides which sample sizes are allowed. G726 with 4 bits at 8000 Hz gives 16-byte
  // blocks and 4000 bytes per second.
  bool ok = (tag == kWaveTagG721 && bits == 4) || (tag == kWaveTagG723 && (bits == 3 || bits == 5)) ||
            (tag == kWaveTagG726 && bits >= 2 && bits <= 5);
  if (!ok) return false;
  // Blocks of 32 samples: 4 bytes per bit of sample size.
  WaveFormat f = Base(tag, rate, 1, static_cast<std::uint32_t>(rate * bits / 8), 4 * bits, bits);
  ByteWriter w(&f.extra);
  if (tag == kWaveTagG721) {
    w.U16le(4);
  } else {
    w.U16le(0);
    w.U16le(static_cast<std::uint16_t>(bits));
  }
  *out = std::move(f);
  return true;
}

bool G729Record(long rate, WaveFormat* out) {
  if (!RateOk(rate)) return false;
  // 10-byte frames of 80 samples: 8 kbit/s at 8000 Hz.
  *out = Base(kWaveTagG729, rate, 1, static_cast<std::uint32_t>(rate / 8), 10, 0);
  return true;
}

bool VoxRecord(long rate, WaveFormat* out) {
  // Two 4-bit samples share a byte, so 8000 Hz gives 4000 bytes per second.
  if (!RateOk(rate)) return false;
  *out = Base(kWaveTagVox, rate, 1, static_cast<std::uint32_t>(rate / 2), 1, 4);
  return true;
}

bool Mp2Record(long rate, long kbps, long channels, WaveFormat* out) {
  kbps = NormaliseKbps(kbps);
  if (!RateOk(rate) || !ChannelsOk(channels, 2) || kbps <= 0 || kbps > 1000) return false;
  WaveFormat f = Base(kWaveTagMpeg, rate, channels, Kbps125(kbps), 1, 0);
  ByteWriter w(&f.extra);
  w.U16le(2);                                      // fwHeadLayer: layer 2
  w.U32le(static_cast<std::uint32_t>(kbps * 1000));  // dwHeadBitrate
  w.U16le(channels == 2 ? 1 : 8);                  // fwHeadMode: stereo or single channel
  w.U16le(1);                                      // fwHeadModeExt
  w.U16le(1);                                      // wHeadEmphasis
  w.U16le(0);                                      // fwHeadFlags
  w.U32le(0);                                      // dwPTSLow
  w.U32le(0);                                      // dwPTSHigh
  *out = std::move(f);
  return true;
}

bool Mp3Record(long rate, long kbps, long channels, WaveFormat* out) {
  kbps = NormaliseKbps(kbps);
  if (!RateOk(rate) || !ChannelsOk(channels, 2) || kbps <= 0 || kbps > 1000) return false;
  WaveFormat f = Base(kWaveTagMpegLayer3, rate, channels, Kbps125(kbps), 1, 0);
  // A frame of 1152 samples takes kbps * 1000 / 8 * 1152 / rate bytes, hence 144000: 128 kbps at
  // 44100 Hz gives 417. At 22050 Hz, 64 kbps also gives 417, which the next line halves to 208.
  long block = kbps * 144000 / rate;
  if (rate < 32000) block /= 2;  // MPEG-2 and 2.5 frames hold 576 samples
  ByteWriter w(&f.extra);
  w.U16le(1);                                     // wID: MPEGLAYER3_ID_MPEG
  w.U32le(2);                                     // fdwFlags: padding off
  w.U16le(static_cast<std::uint16_t>(block));     // nBlockSize
  w.U16le(1);                                     // nFramesPerBlock
  w.U16le(1393);                                  // nCodecDelay
  *out = std::move(f);
  return true;
}

bool MpcRecord(long rate, long channels, float quality, WaveFormat* out) {
  // The negated range refuses NaN too. The estimate below is 32 kbps per quality step, with a
  // floor of 32 so that quality 0 does not give a rate of 0.
  if (!RateOk(rate) || !ChannelsOk(channels, 2) || !(quality >= 0 && quality <= 10)) return false;
  // Roughly the bit rate a quality step gives (5, "standard", about 160 kbps).
  long kbps = std::max(32L, static_cast<long>(quality * 32));
  *out = Base(kWaveTagMusepack, rate, channels, Kbps125(kbps), 4096, 16);
  return true;
}

bool Ac3Record(long rate, long kbps, long channels, WaveFormat* out) {
  kbps = NormaliseKbps(kbps);
  if (!RateOk(rate) || !ChannelsOk(channels, 6) || kbps <= 0 || kbps > 1000) return false;
  *out = Base(kWaveTagAc3, rate, channels, Kbps125(kbps), 1, 16);
  return true;
}

// The position in the table is the index the ADTS header stores, so the order is fixed: 44100
// gives 4. Rates must match exactly; others give -1, which AacRecord refuses.
int AdtsRateIndex(long rate) {
  static constexpr long kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

bool AacRecord(long rate, long channels, long kbps, std::uint32_t mask, long objectType,
               WaveFormat* out) {
  kbps = NormaliseKbps(kbps);
  int index = AdtsRateIndex(rate);
  // Seven channels are refused: configuration 7 stands for eight channels, and the mask table
  // holds 0 for seven. Object types 1 to 4 become 0 to 3, all that the header's two profile bits
  // can hold.
  if (index < 0 || !ChannelsOk(channels, 8) || channels == 7 || kbps < 0 || kbps > 1000 ||
      objectType < 1 || objectType > 4)
    return false;
  if (mask == 0) {
    // The masks the ADTS reader reports per channel configuration.
    static constexpr std::uint32_t kMasks[] = {0x3, 0x3, 0x7, 0x107, 0x37, 0x3F, 0, 0x63F};
    mask = kMasks[channels - 1];
  }
  WaveFormat f = Base(kWaveTagAac, rate, channels, Kbps125(kbps), 1, 16);
  ByteWriter w(&f.extra);
  w.U16le(static_cast<std::uint16_t>(mask));
  w.U16le(0);
  w.U16le(0);
  std::uint32_t profile = static_cast<std::uint32_t>(objectType - 1);
  w.U16le(static_cast<std::uint16_t>(profile));
  // ADTS header, MPEG-4, no CRC, frame length 0, buffer fullness 0x7FF (VBR).
  std::uint32_t config = channels == 8 ? 7 : static_cast<std::uint32_t>(channels);
  std::uint8_t h[7];
  h[0] = 0xFF;
  h[1] = 0xF1;
  // For type 2, 44100 Hz and stereo, profile 1 gives 0x40 and index 4 gives 0x10, so h[2] is 0x50.
  // The three configuration bits straddle two bytes: the top one goes here, the lower two into
  // h[3], which is 0x80.
  h[2] = static_cast<std::uint8_t>((profile << 6) | (static_cast<std::uint32_t>(index) << 2) |
                                   (config >> 2));
  h[3] = static_cast<std::uint8_t>((config & 3) << 6);
  h[4] = 0x00;
  h[5] = 0x1F;
  h[6] = 0xFC;
  w.Bytes(h, sizeof h);
  *out = std::move(f);
  return true;
}

long AmrMode(long rate, long mode) {
  // Narrowband has modes 0 to 7, wideband 0 to 8. AmrRecord indexes its tables with this result,
  // so the 12000 Hz limit must be the same in both: mode 8 would read past the eight-entry
  // narrowband tables.
  long top = rate <= 12000 ? 7 : 8;
  return std::clamp(mode, 0L, top);
}

bool AmrRecord(long rate, long mode, WaveFormat* out) {
  if (rate <= 0) return false;
  bool narrow = rate <= 12000;
  mode = AmrMode(rate, mode);
  // Bit rates and storage frame sizes (with their header byte) per mode.
  static constexpr long kNbRate[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  static constexpr long kNbFrame[] = {13, 14, 16, 18, 20, 21, 27, 32};
  static constexpr long kWbRate[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
  static constexpr long kWbFrame[] = {18, 24, 33, 37, 41, 47, 51, 59, 61};
  long bps = narrow ? kNbRate[mode] : kWbRate[mode];
  long frame = narrow ? kNbFrame[mode] : kWbFrame[mode];
  // The record carries the codec's own rate, so 44100 Hz is described as 16000. Adding 4 rounds
  // the division by 8 to the nearest: 4750 bit/s is 593.75 bytes, stored as 594.
  WaveFormat f = Base(kWaveTagAmr, narrow ? 8000 : 16000, 1, static_cast<std::uint32_t>((bps + 4) / 8),
                      frame, 16);
  ByteWriter(&f.extra).U16le(static_cast<std::uint16_t>(mode));
  *out = std::move(f);
  return true;
}

// Some tags share a kind, as PCM with float and the two IMA layouts do, so the tag cannot be
// recovered from the kind alone. A tag not listed gives 0.
long KindForTag(std::uint16_t tag) {
  switch (tag) {
    case kWaveTagPcm:
    case kWaveTagFloat: return kKindPcm;
    case kWaveTagMsAdpcm: return kKindMsAdpcm;
    case kWaveTagAlaw: return kKindAlaw;
    case kWaveTagMulaw: return kKindUlaw;
    case kWaveTagImaAdpcm:
    case kWaveTagQtIma: return kKindImaAdpcm;
    case kWaveTagG723: return kKindG723;
    case kWaveTagVox: return kKindVox;
    case kWaveTagGsm610: return kKindGsm;
    case kWaveTagG721: return kKindG721;
    case kWaveTagMpeg: return kKindMp2;
    case kWaveTagMpegLayer3: return kKindMp3;
    case kWaveTagG726: return kKindG726;
    case kWaveTagAc3: return kKindAc3;
    case kWaveTagAmr: return kKindAmr;
    case kWaveTagG729: return kKindG729;
    case kWaveTagMusepack: return kKindMpc;
    case kWaveTagOggVorbis: return kKindOggVorbis;
    case kWaveTagAac: return kKindAac;
    case kWaveTagFlac: return kKindFlac;
    case kWaveTagOpus: return kKindOpus;
    default: return 0;
  }
}

}  // namespace velmora3::engine
