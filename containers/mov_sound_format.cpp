#include "containers/mov_sound_format.h"

#include <algorithm>
#include <cstring>

#include "containers/mov_codec_config.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/checked.h"

namespace velmora3 {

namespace {

constexpr std::uint32_t kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};
constexpr std::uint16_t kAacChannels[7] = {1, 2, 3, 4, 5, 6, 8};
constexpr std::uint16_t kAacMasks[7] = {0x3, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F};
constexpr std::uint32_t kAmrFrameSizes[8] = {13, 14, 16, 18, 20, 21, 27, 32};

// The "ms" prefix of codecs of the other platform wrapped by QuickTime; the
// two bytes after it are the wave format tag.
bool IsMsWrapped(std::uint32_t format) { return (format >> 16) == 0x6D73; }

// The AMR mode of a "samr" description: the highest set bit of the low byte of
// the mode set in its AMR decoder atom, 3 bytes before the extension's end.
unsigned AmrMode(const MovSampleDescription& d) {
  if (d.extension.size() < 3) return 0;
  unsigned byte = d.extension[d.extension.size() - 3];
  unsigned m = 0;
  while (byte > 1) {
    byte >>= 1;
    ++m;
  }
  return m;
}

// The wave format record a wrapped ("ms" + tag) description carries: it
// follows a 12-byte "frma" atom and an 8-byte atom header; its extra bytes are
// cut to what the extension holds and to the format area. Leaves `f` as it is
// and returns false when the extension cannot hold a record.
bool EmbeddedWaveFormat(const MovSampleDescription& d, WaveFormat* f) {
  WaveFormat embedded;
  if (d.extension.size() < 20 + kWaveFormatBaseSize ||
      !WaveFormat::ParseChunk(d.extension.data() + 20, d.extension.size() - 20, embedded))
    return false;
  *f = embedded;
  return true;
}

// An expandable descriptor length: up to 4 bytes of 7 bits, a set top bit
// announcing another byte.
std::uint32_t ExpandableLength(ByteReader& r) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b = r.U8();
    length = (length << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return length;
}

void PutU16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  ByteWriter w(&v);
  w.U16le(x);
}

void PutU16Into(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

std::uint16_t ClampU16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF)); }
std::uint32_t ClampU32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

// The system's own tag for a codec without one: the packet fields, the format
// code and the start of the extension, so that the caller can still tell the
// codec.
void QtCodecFormat(const MovSampleDescription& d, WaveFormat& f) {
  f.tag = kWaveTagQtCodec;
  const std::size_t ext = std::min<std::size_t>(d.extension.size(), kMovMaxFormatExtra - 24);
  f.extra.clear();
  ByteWriter w(&f.extra);
  w.U32le(0);
  w.U32le(d.format);
  w.U32le(d.samplesPerPacket);
  w.U32le(d.bytesPerPacket);
  w.U32le(d.bytesPerFrame);
  w.U32le(d.bytesPerSample);
  w.Bytes(d.extension.data(), ext);
}

// MPEG-1/2 audio carried in an MPEG-4 "mp4a" entry (objectTypeIndication 0x69
// or 0x6B): the stored units are MPEG audio frames.
bool IsMpegAudioObject(std::uint8_t oti) { return oti == 0x69 || oti == 0x6B; }
// DTS in an "mp4a" entry: the DTS object types (0xA9 core, 0xAA-0xAC its
// extensions).
bool IsDtsObject(std::uint8_t oti) { return oti >= 0xA9 && oti <= 0xAC; }

// An AudioSpecificConfig's audio object type: 5 bits, 31 escaping to 32 and
// 6 more bits.
unsigned AacObjectType(BitReader& bits) {
  unsigned type = bits.Bits(5);
  return type == 31 ? 32 + bits.Bits(6) : type;
}

// A sampling frequency index and, for the escape index 15, the 24-bit rate
// after it; 0 for a reserved index.
std::uint32_t AacRate(BitReader& bits, unsigned* index) {
  *index = bits.Bits(4);
  if (*index == 15) return bits.Bits(24);
  return *index < 12 ? kAacRates[*index] : 0;
}

// What an AudioSpecificConfig says of the stream it configures.
struct AacConfig {
  unsigned objectType = 2;     // of the core: the one ADTS headers name
  unsigned frequencyIndex = 15;
  std::uint32_t rate = 0;      // of the core; 0 when reserved
  unsigned channelConfiguration = 0;
  // Spectral band replication signalled explicitly (object type 5 or 29 in
  // front, or the 0x2b7 sync extension with its sbrPresentFlag): the rate
  // decoded; parametric stereo (object type 29, or the 0x548 extension)
  // makes a mono core play in stereo.
  std::uint32_t extensionRate = 0;
  bool parametricStereo = false;
  // The config says either way (an extension object type in front, or the
  // sync extension): the decoder looks for nothing else in the stream.
  bool extensionSignalled = false;
};

// As ffmpeg reads the config: the sync extension is looked for bit by bit
// after the fields in front.
AacConfig ParseAacConfig(const std::vector<std::uint8_t>& asc) {
  AacConfig c;
  BitReader bits(asc.data(), asc.size());
  c.objectType = AacObjectType(bits);
  c.rate = AacRate(bits, &c.frequencyIndex);
  c.channelConfiguration = bits.Bits(4);
  if (c.objectType == 5 || c.objectType == 29) {
    c.extensionSignalled = true;
    c.parametricStereo = c.objectType == 29;
    unsigned index = 0;
    c.extensionRate = AacRate(bits, &index);
    c.objectType = AacObjectType(bits);
  } else {
    while (bits && bits.bits_left() > 15) {
      BitReader peek = bits;
      if (peek.Bits(11) != 0x2B7) {
        bits.SkipBits(1);
        continue;
      }
      bits = peek;
      c.extensionSignalled = true;
      if (AacObjectType(bits) == 5 && bits.Bit()) {
        unsigned index = 0;
        c.extensionRate = AacRate(bits, &index);
        if (c.extensionRate == c.rate) c.extensionRate = 0;
      }
      if (bits.bits_left() > 11 && bits.Bits(11) == 0x548) c.parametricStereo = bits.Bit();
      break;
    }
  }
  // A config cut short names no extension; its core stands, an extension's
  // core taken as LC.
  if (!bits) {
    if (c.extensionRate || c.parametricStereo || c.objectType == 0) c.objectType = 2;
    c.extensionRate = 0;
    c.parametricStereo = false;
    c.extensionSignalled = false;
  }
  return c;
}

// The mask of an AAC channel count, as the channel configurations give it;
// 0 for counts without one.
std::uint16_t AacMaskOf(unsigned channels) {
  for (unsigned i = 0; i < 7; ++i)
    if (kAacChannels[i] == channels) return kAacMasks[i];
  return 0;
}

// The audio object type of MPEG-4 ALS, lossless audio in an "mp4a" entry.
constexpr unsigned kAudioObjectAls = 36;

unsigned ConfigObjectType(const std::vector<std::uint8_t>& asc) {
  BitReader bits(asc.data(), asc.size());
  const unsigned type = AacObjectType(bits);
  return bits ? type : 0;
}

// An ALS track: the codec's own record (the decoder finds the
// AudioSpecificConfig in the extension's "esds"), with the rate of the
// AudioSpecificConfig and the channels and sample size of the
// ALSSpecificConfig after it, as ffmpeg reads them. False when the configs
// are cut short or name no ALS stream.
bool AlsFormat(const MovSampleDescription& d, const MovEsds& esds, WaveFormat& f) {
  BitReader bits(esds.decoderSpecific.data(), esds.decoderSpecific.size());
  AacObjectType(bits);
  unsigned index = 0;
  const std::uint32_t rate = AacRate(bits, &index);
  bits.Bits(4);  // channel configuration: the ALS config's count stands
  bits.SkipBits(5);
  // Some writers put 24 more bits in front of the config's "ALS\0".
  BitReader peek = bits;
  if (peek.Bits(24) != 0x00414C53) bits.SkipBits(24);
  if (bits.Bits(32) != 0x414C5300) return false;
  bits.Bits(32);  // rate: the AudioSpecificConfig's stands
  bits.Bits(32);  // samples: the track's time table counts them
  const unsigned channels = bits.Bits(16) + 1;
  bits.Bits(3);  // file type
  const unsigned resolution = bits.Bits(3);
  const bool floating = bits.Bit();
  if (!bits || rate == 0 || channels > 0xFFFF) return false;
  QtCodecFormat(d, f);
  f.samplesPerSec = rate;
  f.channels = static_cast<std::uint16_t>(channels);
  f.bitsPerSample = floating ? 32 : static_cast<std::uint16_t>(8 * (resolution + 1));
  f.blockAlign = 1;
  f.avgBytesPerSec = esds.avgBitrate / 8;
  return true;
}

void AacFormat(MovTrack& track, const MovEsds& esds) {
  WaveFormat& f = track.format;
  f.tag = kWaveTagAac;
  // Without an AudioSpecificConfig the description's figures stand, and the
  // units are taken as AAC LC (object type 0 would make ADTS headers of a
  // reserved profile).
  const bool have_config = esds.decoderSpecific.size() >= 2;
  AacConfig config;
  if (have_config) config = ParseAacConfig(esds.decoderSpecific);
  // Rates and layouts outside the tables (escape index, a layout in a program
  // config element) keep the sample description's figures.
  if (have_config && config.frequencyIndex < 12) f.samplesPerSec = config.rate;
  std::uint16_t mask = 0;
  const unsigned configuration = config.channelConfiguration;
  if (configuration >= 1 && configuration <= 7) {
    f.channels = kAacChannels[configuration - 1];
    mask = kAacMasks[configuration - 1];
  }
  f.avgBytesPerSec = esds.avgBitrate / 8;
  f.extra.clear();
  PutU16(f.extra, mask);
  PutU16(f.extra, 0);
  PutU16(f.extra, 0);
  PutU16(f.extra, static_cast<std::uint16_t>(config.objectType));
  // The units' ADTS headers describe the core (its rate and channels), as
  // the decoder finds the extension in the stream; the track reports what
  // plays.
  std::uint8_t adts[kAdtsHeaderSize];
  WriteAdtsHeader(f, adts, 0);
  // The template header carries frame length 0.
  adts[3] &= 0xFC;
  adts[4] = 0;
  adts[5] &= 0x1F;
  f.extra.insert(f.extra.end(), adts, adts + kAdtsHeaderSize);
  if (config.extensionRate && config.frequencyIndex < 12) f.samplesPerSec = config.extensionRate;
  if (config.parametricStereo && f.channels == 1) {
    f.channels = 2;
    f.extra[0] = 0x3;
  }
  // Only a decoder finds an extension the config leaves implicit; ffmpeg's
  // looks for one in the first frame whatever the rate, but encoders add one
  // only to cores of 24000 Hz or less.
  track.shapeFromDecoder = have_config && !config.extensionSignalled && config.objectType == 2 &&
                           config.frequencyIndex < 12 && config.rate <= 24000;
  if (track.shapeFromDecoder && track.decodedRate) f.samplesPerSec = track.decodedRate;
  if (track.shapeFromDecoder && track.decodedChannels) {
    f.channels = track.decodedChannels;
    PutU16Into(f.extra, 0, AacMaskOf(f.channels));
  }
}

// The flag of an "enda" atom in the extension: non-zero for little-endian
// samples.
bool LittleEndianFlag(const MovSampleDescription& d) {
  static const std::uint8_t kEnda[4] = {'e', 'n', 'd', 'a'};
  auto at = std::search(d.extension.begin(), d.extension.end(), kEnda, kEnda + 4);
  if (at == d.extension.end() || d.extension.end() - at < 6) return false;
  return at[4] != 0 || at[5] != 0;
}

}  // namespace

void FillPacketDefaults(MovTrack& track) {
  if (track.descriptions.empty()) return;
  MovSampleDescription& d = track.descriptions[0];
  if (d.samplesPerPacket != 0) return;
  auto set = [&d](std::uint64_t spp, std::uint64_t bpp, std::uint64_t bpf, std::uint64_t bps) {
    d.samplesPerPacket = ClampU32(spp);
    d.bytesPerPacket = ClampU32(bpp);
    d.bytesPerFrame = ClampU32(bpf);
    d.bytesPerSample = ClampU32(bps);
  };
  const std::uint64_t ch = d.channels;
  switch (d.format) {
    case MovType("qclp"): set(160, 35, 35, 1); break;
    case MovType("ima4"): set(64, 34, 34 * ch, 2 * ch); break;
    case MovType("gsm "): set(320, 65, 65 * ch, 2 * ch); break;
    case MovType("mp4a"): set(1024, 1, 2, 2); break;
    case MovType("samr"): {
      std::uint32_t size = kAmrFrameSizes[std::min(AmrMode(d), 7u)];
      set(160, size, size, 2);
      d.sampleRate = 8000;
      d.channels = 1;
      d.compressionId = 0;
      break;
    }
    case MovType("in24"):
    case MovType("in32"):
    case MovType("fl32"):
    case MovType("fl64"): {
      std::uint64_t bytes = ch * (d.format == MovType("in24") ? 3 : d.format == MovType("fl64") ? 8 : 4);
      set(1, bytes, bytes, bytes);
      break;
    }
    case MovType("raw "):
    case MovType("twos"):
    case MovType("sowt"): {
      std::uint64_t bytes = ch * d.sampleSize / 8;
      set(1, bytes, bytes, bytes);
      break;
    }
    default: set(1, 1, ch, 1); break;
  }
}

MovEsds ParseEsds(MovSampleDescription& description) {
  MovEsds esds;
  const std::vector<std::uint8_t>& ext = description.extension;
  static const std::uint8_t kTag[4] = {'e', 's', 'd', 's'};
  auto found = std::search(ext.begin(), ext.end(), kTag, kTag + 4);
  if (found == ext.end()) return esds;
  const std::size_t at = static_cast<std::size_t>(found - ext.begin()) + 4;
  ByteReader r(ext.data() + at, ext.size() - at);
  MovEsds e;
  e.versionFlags = r.U32be();
  if (r.PeekU8() != 3) {
    e.esId = r.U16be();
  } else {
    r.Skip(1);
    ExpandableLength(r);
    e.esId = r.U16be();
    e.esFlags = r.U8();
  }
  if (r.PeekU8() == 4) {
    r.Skip(1);
    ExpandableLength(r);
    r.Read(e.decoderConfig, 5);
    e.maxBitrate = r.U32be();
    e.avgBitrate = r.U32be();
  }
  if (r.PeekU8() == 5) {
    r.Skip(1);
    std::uint32_t length = ExpandableLength(r);
    if (r.PeekU8() == 0x80) r.Skip(3);
    // Copied whole, but never more than the extension holds.
    std::size_t n = std::min<std::size_t>(length, r.remaining());
    const std::uint8_t* p = r.Take(n);
    if (p) e.decoderSpecific.assign(p, p + n);
    if (n >= 4 && std::memcmp(p, "QLCM", 4) == 0) description.format = MovType("qclp");
  }
  // A descriptor cut short keeps what was read before the end.
  return e;
}

unsigned AdtsFrequencyIndex(std::uint32_t rate) {
  static constexpr std::uint32_t kBounds[11] = {92017, 75132, 55426, 46009, 37566, 27713,
                                                23004, 18783, 13856, 11502, 9391};
  for (unsigned i = 0; i < 11; ++i)
    if (rate >= kBounds[i]) return i;
  return 11;
}

void WriteAdtsHeader(const WaveFormat& format, std::uint8_t* destination, std::uint32_t payload_size) {
  unsigned object_type = format.extra.size() >= 8 ? (format.extra[6] | (format.extra[7] << 8)) : 2;
  unsigned profile = (object_type - 1) & 0x3;
  unsigned frequency = AdtsFrequencyIndex(format.samplesPerSec);
  // Channel configuration 7 is the 8-channel layout; other counts are their
  // own configuration.
  unsigned channels = format.channels == 8 ? 7 : format.channels & 0x7;
  // A template header after the object type (a track's record) names the
  // core's rate and channels, which differ from what plays when the stream
  // carries SBR or parametric stereo.
  if (format.extra.size() >= 8 + kAdtsHeaderSize && format.extra[8] == 0xFF && (format.extra[9] & 0xF6) == 0xF0) {
    frequency = (format.extra[10] >> 2) & 0xF;
    channels = ((format.extra[10] & 1) << 2) | (format.extra[11] >> 6);
  }
  std::uint32_t length = (payload_size + kAdtsHeaderSize) & 0x1FFF;
  destination[0] = 0xFF;
  destination[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  destination[2] = static_cast<std::uint8_t>((profile << 6) | (frequency << 2) | (channels >> 2));
  destination[3] = static_cast<std::uint8_t>(((channels & 0x3) << 6) | (length >> 11));
  destination[4] = static_cast<std::uint8_t>(length >> 3);
  destination[5] = static_cast<std::uint8_t>(((length & 0x7) << 5) | 0x1F);
  destination[6] = 0xFC;  // buffer fullness 0x7FF, one raw data block
}

void BuildSoundFormat(MovTrack& track) {
  if (track.descriptions.empty()) return;
  MovSampleDescription& d = track.descriptions[0];
  WaveFormat& f = track.format;
  f = WaveFormat{};
  f.samplesPerSec = d.sampleRate;
  f.channels = d.channels;
  f.bitsPerSample = d.sampleSize;
  f.blockAlign = ClampU16(std::uint64_t{d.channels} * d.sampleSize / 8);
  track.swapWidth = 1;
  track.streamHeader.clear();
  track.headerLeft = 0;
  switch (d.format) {
    case MovType("qclp"):
      f.tag = kWaveTagQcelp;
      f.channels = 1;
      break;
    case MovType(".mp3"):
    case MovType("mp3."):
      f.tag = kWaveTagMpegLayer3;
      break;
    case MovType(".mp2"):
      f.tag = kWaveTagMpeg;
      break;
    case MovType("raw "):
      f.tag = kWaveTagPcm;
      if (d.sampleSize != 8 && d.sampleSize >= 16) track.swapWidth = d.sampleSize / 8;
      break;
    case MovType("twos"):
    case MovType("sowt"): {
      // Samples of 8, 24 and 32 bits keep their size (reported as 16 bits they
      // would be read as something else); other entries say 16. 8-bit samples
      // are signed here and leave the track unsigned, as 8-bit PCM is.
      const bool kept = d.sampleSize == 8 || d.sampleSize == 24 || d.sampleSize == 32;
      f.tag = kWaveTagPcm;
      f.bitsPerSample = kept ? d.sampleSize : 16;
      f.blockAlign = ClampU16(std::uint64_t{d.channels} * f.bitsPerSample / 8);
      if (d.sampleSize == 8) track.signedBytes = true;
      else if (d.format == MovType("twos")) track.swapWidth = kept ? d.sampleSize / 8u : 2u;
      break;
    }
    case MovType("in24"):
    case MovType("in32"):
    case MovType("fl32"):
    case MovType("fl64"): {
      // Big-endian unless an "enda" atom of the extension says little-endian.
      const unsigned bytes = d.format == MovType("in24") ? 3 : d.format == MovType("fl64") ? 8 : 4;
      f.tag = (d.format >> 16) == 0x666C ? kWaveTagFloat : kWaveTagPcm;
      f.bitsPerSample = static_cast<std::uint16_t>(bytes * 8);
      f.blockAlign = ClampU16(std::uint64_t{d.channels} * bytes);
      track.swapWidth = LittleEndianFlag(d) ? 1 : bytes;
      break;
    }
    case MovType("alaw"):
    case MovType("ulaw"):
      f.tag = d.format == MovType("alaw") ? kWaveTagAlaw : kWaveTagMulaw;
      f.bitsPerSample = 8;
      f.blockAlign = d.channels;
      break;
    case MovType("ms\0\x11"):
      // Wrapped with its own record, the samples are wave-style IMA blocks of
      // the record's size (as we and ffmpeg store them); without one, they
      // are read as QuickTime's 34-byte packets.
      if (EmbeddedWaveFormat(d, &f)) break;
      [[fallthrough]];
    case MovType("ima4"): {
      f.tag = kWaveTagQtIma;
      f.bitsPerSample = 4;
      f.blockAlign = ClampU16(34ull * d.channels);
      std::int64_t avg = MulDiv64(2ll * d.channels * d.sampleRate, 34ll * d.channels, 128ll * d.channels);
      f.avgBytesPerSec = ClampU32(static_cast<std::uint64_t>(std::max<std::int64_t>(avg, 0)));
      PutU16(f.extra, 65);  // samples per block
      break;
    }
    case MovType("samr"):
      f.tag = kWaveTagAmr;
      f.channels = 1;
      PutU16(f.extra, 0);
      f.avgBytesPerSec = ClampU32(std::uint64_t{d.bytesPerPacket} * 50);
      break;
    case MovType("ac-3"):
    case MovType("ec-3"):
      // The stored units are AC-3 (E-AC-3) frames as any such stream has
      // them; one decoder reads both.
      f.tag = kWaveTagAc3;
      f.blockAlign = 1;
      f.extra.clear();
      DescribeFromCodecConfig(d, &f);
      break;
    case MovType("fLaC"): {
      // FLAC frames after the stream's own start, so that they decode as a
      // FLAC stream does: "fLaC" and the metadata blocks of "dfLa".
      std::size_t n = 0;
      const std::uint8_t* blocks = FindExtensionAtom(d, MovType("dfLa"), &n);
      if (!blocks || n <= 4) {
        QtCodecFormat(d, f);
        break;
      }
      f.tag = kWaveTagFlac;
      f.blockAlign = 1;
      f.extra.clear();
      DescribeFromCodecConfig(d, &f);
      static const std::uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};
      track.streamHeader.assign(kMarker, kMarker + 4);
      track.streamHeader.insert(track.streamHeader.end(), blocks + 4, blocks + n);
      track.headerLeft = track.streamHeader.size();
      break;
    }
    case MovType("dtsc"):
    case MovType("dtsh"):
    case MovType("dtsl"):
    case MovType("dtse"):
      // DTS frames as a DTS stream has them.
      f.tag = kWaveTagDts;
      f.blockAlign = 1;
      f.extra.clear();
      DescribeFromCodecConfig(d, &f);
      break;
    case MovType("sawb"):
      f.tag = kWaveTagAmr;
      f.channels = 1;
      f.samplesPerSec = 16000;
      PutU16(f.extra, 0);
      break;
    case MovType("mp4a"): {
      MovEsds esds = ParseEsds(d);
      if (d.format == MovType("qclp")) {
        f.tag = kWaveTagQcelp;
        f.channels = 1;
        d.samplesPerPacket = 160;
        d.bytesPerPacket = 35;
        d.bytesPerFrame = 35;
        d.bytesPerSample = 1;
      } else if (IsMpegAudioObject(esds.decoderConfig[0])) {
        f.tag = kWaveTagMpegLayer3;
        f.avgBytesPerSec = esds.avgBitrate / 8;
      } else if (IsDtsObject(esds.decoderConfig[0])) {
        f.tag = kWaveTagDts;
        f.blockAlign = 1;
        f.avgBytesPerSec = esds.avgBitrate / 8;
      } else if (ConfigObjectType(esds.decoderSpecific) == kAudioObjectAls) {
        // A config that names ALS but cannot be read keeps the codec's
        // record with the description's figures.
        if (!AlsFormat(d, esds, f)) {
          QtCodecFormat(d, f);
          f.blockAlign = 1;
        }
      } else {
        AacFormat(track, esds);
      }
      break;
    }
    default:
      if (IsMsWrapped(d.format) && EmbeddedWaveFormat(d, &f)) break;
      QtCodecFormat(d, f);
      DescribeFromCodecConfig(d, &f);
      // Only the decoder knows the size of a coded sample.
      f.blockAlign = 1;
      break;
  }
  // Coded formats without a stated bit rate get theirs from the track's data
  // (CMovFile::PrepareSoundTrack).
  if (f.avgBytesPerSec == 0 && !HasCodedFrames(track))
    f.avgBytesPerSec = ClampU32(std::uint64_t{f.blockAlign} * f.samplesPerSec);
}

bool HasCodedFrames(const MovTrack& track) {
  const std::uint16_t tag = track.format.tag;
  return tag == kWaveTagQtCodec || tag == kWaveTagAc3 || tag == kWaveTagDts || tag == kWaveTagFlac ||
         tag == kWaveTagMpeg || tag == kWaveTagMpegLayer3 || tag == kWaveTagAac || (track.first() && track.first()->format == MovType("sawb"));
}

}  // namespace velmora3

namespace velmora3 {

namespace {

constexpr std::uint32_t kAmrWriteFrameSizes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
// Bytes after the 20-byte sound part: version-1 packet fields, version-2
// figures.
constexpr std::size_t kSoundV1Bytes = 16;
constexpr std::size_t kSoundV2Bytes = 36;

void Atom12(ByteWriter& w, const char* type, const char* value) {
  w.U32be(12);
  w.Bytes(type, 4);
  w.Bytes(value, 4);
}

// An MPEG-4 elementary stream descriptor of object type `oti` (0x40 AAC,
// which always carries its AudioSpecificConfig; MPEG-1/2 audio needs none).
std::vector<std::uint8_t> Esds(const MovWrittenTrack& t, const std::vector<std::uint8_t>& dsi,
                               std::uint8_t oti = 0x40) {
  const bool with_dsi = oti == 0x40 || !dsi.empty();
  const std::uint32_t d = with_dsi ? static_cast<std::uint32_t>(dsi.size()) + 5 : 0;
  std::uint32_t bitrate = 0;
  if (t.totalSamples && t.format.samplesPerSec) {
    double seconds = static_cast<double>(t.totalSamples) / t.format.samplesPerSec;
    double rate = static_cast<double>(t.dataSize) * 8 / seconds;
    bitrate = rate < 4294967295.0 ? static_cast<std::uint32_t>(rate) : 0xFFFFFFFFu;
  }
  std::vector<std::uint8_t> v;
  ByteWriter w(&v);
  w.U32be(d + 44);
  w.Text("esds");
  w.U32be(0);
  const std::uint8_t es[] = {0x03, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(d + 27), 0, 0, 0,
                             0x04, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(d + 13), oti, 0x15,
                             static_cast<std::uint8_t>((t.largestBlock >> 16) & 0xFF), 0x18, 0x00};
  w.Bytes(es, sizeof es);
  w.U32be(bitrate);
  w.U32be(bitrate);
  if (with_dsi) {
    const std::uint8_t dsi_tag[] = {0x05, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(dsi.size())};
    w.Bytes(dsi_tag, sizeof dsi_tag);
    w.Bytes(dsi.data(), dsi.size());
  }
  const std::uint8_t sl[] = {0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
  w.Bytes(sl, sizeof sl);
  return v;
}

}  // namespace

std::uint32_t WaveBlockFrames(const WaveFormat& f) {
  if (f.blockAlign == 0 || f.extra.size() < 2) return 0;
  return static_cast<std::uint32_t>(f.extra[0] | (f.extra[1] << 8));
}

std::vector<std::uint8_t> AdtsToAudioSpecificConfig(const std::uint8_t* h, std::size_t size) {
  if (size < kAdtsHeaderSize || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return {};
  unsigned object_type = ((h[2] >> 6) & 0x3) + 1;
  unsigned frequency = (h[2] >> 2) & 0xF;
  unsigned channels = ((h[2] & 0x1) << 2) | (h[3] >> 6);
  return {static_cast<std::uint8_t>((object_type << 3) | (frequency >> 1)),
          static_cast<std::uint8_t>(((frequency & 1) << 7) | (channels << 3))};
}

std::vector<std::uint8_t> BuildSampleDescription(const MovWrittenTrack& t, int brand_kind,
                                                 const std::vector<std::uint8_t>& decoder_specific) {
  const WaveFormat& f = t.format;
  const std::uint32_t ch = f.channels;
  std::uint32_t format = MovType("ms\0\0") | f.tag;
  std::uint16_t version = 0, sample_size = 16;
  std::int16_t compression_id = 0;
  std::uint32_t packet[4] = {0, 0, 0, 0};
  std::vector<std::uint8_t> ext;
  ext.reserve(256);
  ByteWriter x(&ext);
  auto wrapped = [&]() {
    // The wave format itself inside a "wave" atom, as QuickTime wraps codecs
    // of the other platform.
    const std::uint32_t cb = static_cast<std::uint32_t>(f.extra.size());
    x.U32be(cb + 64);
    x.Text("wave");
    x.U32be(12);
    x.Text("frma");
    x.U32be(format);
    x.U32be(cb + 26);
    x.U32be(format);
    f.AppendTo(ext);
    const std::uint8_t tail[] = {0, 0, 0, 0x0A, 'e', 'n', 'd', 'a', 0, 0, 0, 0, 0, 8, 0, 0, 0, 0};
    x.Bytes(tail, sizeof tail);
  };
  switch (f.tag) {
    case kWaveTagPcm:
      // 8-bit samples are unsigned ("raw "); wider ones little-endian with
      // their own size.
      format = f.bitsPerSample == 8 ? MovType("raw ") : MovType("sowt");
      sample_size = f.bitsPerSample;
      // Rates past the 16.16 field need the version-2 layout.
      if (f.samplesPerSec > 0xFFFF) version = 2;
      break;
    case kWaveTagAlaw: format = MovType("alaw"); break;
    case kWaveTagMulaw: format = MovType("ulaw"); break;
    case kWaveTagQtIma:
      format = MovType("ima4");
      version = 1;
      packet[0] = 64, packet[1] = 34, packet[2] = 34 * ch, packet[3] = 2 * ch;
      break;
    case kWaveTagAmr: {
      format = MovType("samr");
      unsigned mode = f.extra.size() >= 2 ? (f.extra[0] | (f.extra[1] << 8)) : 0;
      std::uint32_t frame = mode < 8 ? kAmrWriteFrameSizes[mode] : 0;
      std::uint8_t mode_set = mode < 8 ? static_cast<std::uint8_t>(1u << mode) : 0;
      if (brand_kind == 1) {
        version = 1;
        packet[0] = 160, packet[1] = frame, packet[2] = frame, packet[3] = 2;
        Atom12(x, "frma", "samr");
        const std::uint8_t enda[] = {0, 0, 0, 0x0A, 'e', 'n', 'd', 'a', 0, 0};
        x.Bytes(enda, sizeof enda);
        const std::uint8_t samr[] = {0, 0, 0, 0x11, 's', 'a', 'm', 'r', 'q', 'z', 'd', ' ', 1, 0x81, mode_set, 0, 1};
        x.Bytes(samr, sizeof samr);
        const std::uint8_t tail[] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x0E};
        x.Bytes(tail, sizeof tail);
      } else {
        const std::uint8_t damr[] = {0, 0, 0, 0x11, 'd', 'a', 'm', 'r', 'q', 'z', 'd', ' ', 1, 0, mode_set, 0, 1};
        x.Bytes(damr, sizeof damr);
      }
      break;
    }
    case kWaveTagAac: {
      format = MovType("mp4a");
      std::vector<std::uint8_t> esds = Esds(t, decoder_specific);
      if (brand_kind == 1) {
        version = 1;
        compression_id = -2;
        packet[0] = 1024, packet[1] = 2, packet[2] = 1536, packet[3] = 2;
        x.U32be(static_cast<std::uint32_t>(esds.size() + 60));
        x.Text("wave");
        Atom12(x, "frma", "mp4a");
        x.U32be(12);
        x.Text("mp4a");
        x.U32be(0);
        x.Bytes(esds.data(), esds.size());
        Atom12(x, "srcq", "\x20\0\0\0");
        const std::uint8_t tail[] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x14};
        x.Bytes(tail, sizeof tail);
      } else {
        ext = std::move(esds);
      }
      break;
    }
    case kWaveTagMpeg:
    case kWaveTagMpegLayer3:
      // One MPEG frame a sample: an MPEG-4 entry of MPEG-1 (rates from
      // 32 kHz) or MPEG-2 audio in the MPEG-4 brands; QuickTime's own entry
      // of variable-size packets in a movie.
      if (brand_kind > 2) {
        format = MovType("mp4a");
        ext = Esds(t, {}, f.samplesPerSec >= 32000 ? 0x6B : 0x69);
      } else {
        format = f.tag == kWaveTagMpeg ? MovType(".mp2") : MovType(".mp3");
        version = 1;
        compression_id = -2;
        packet[0] = f.tag == kWaveTagMpegLayer3 && f.samplesPerSec < 32000 ? 576 : 1152;
        packet[3] = 2;
      }
      break;
    case kWaveTagMsAdpcm:
    case kWaveTagImaAdpcm:
    case kWaveTagGsm610:
      // Blocks of a fixed size and length: the packet fields say so, so
      // that a reader takes the stored frames a block at a time.
      if (std::uint32_t per_block = WaveBlockFrames(f)) {
        version = 1;
        packet[0] = per_block, packet[1] = ch ? f.blockAlign / ch : f.blockAlign, packet[2] = f.blockAlign;
        packet[3] = 2;
      }
      wrapped();
      break;
    default: wrapped(); break;
  }
  std::vector<std::uint8_t> v;
  ByteWriter w(&v);
  const std::size_t fixed = version == 1 ? kSoundV1Bytes : version == 2 ? kSoundV2Bytes : 0;
  const std::uint32_t size = static_cast<std::uint32_t>(16 + 20 + fixed + ext.size());
  w.U32be(size);
  w.U32be(format);
  w.Zeros(6);
  w.U16be(1);
  w.U16be(version);
  if (version == 2) {
    // Fixed placeholders, then the real rate (a double), channels, sample
    // size, flags, bytes and frames per packet.
    const std::uint32_t frame = ch * (f.bitsPerSample / 8u);
    w.U16be(0);
    w.U32be(0);
    w.U16be(3);
    w.U16be(16);
    w.U16be(0xFFFE);
    w.U16be(0);
    w.U32be(0x00010000);
    w.U32be(72);
    double rate = f.samplesPerSec;
    std::uint64_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    w.U64be(bits);
    w.U32be(ch);
    w.U32be(0x7F000000);
    w.U32be(f.bitsPerSample);
    w.U32be(f.bitsPerSample == 8 ? 0 : 0x4 | 0x8);  // signed integer, packed
    w.U32be(frame);
    w.U32be(1);
    w.Bytes(ext.data(), ext.size());
    return v;
  }
  w.U16be(0);
  w.U32be(0);
  w.U16be(static_cast<std::uint16_t>(ch));
  w.U16be(sample_size);
  w.U16be(static_cast<std::uint16_t>(compression_id));
  w.U16be(0);
  // The 16.16 rate field holds rates up to 65535 Hz; the codec atoms carry
  // higher ones.
  w.U32be(f.samplesPerSec <= 0xFFFF ? f.samplesPerSec << 16 : 0);
  if (version == 1)
    for (std::uint32_t p : packet) w.U32be(p);
  w.Bytes(ext.data(), ext.size());
  return v;
}

}  // namespace velmora3
