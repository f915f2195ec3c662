// Codecs of QuickTime-family tracks that have no wave format tag of their own.
// The record (kWaveTagQtCodec) carries, after 24 bytes of packet figures, the
// sample description's extension, where each codec keeps its configuration:
// ALAC its magic cookie ("alac"), Opus its "dOps", MPEG-4 ALS its
// AudioSpecificConfig inside the "esds". The track hands over one
// movie sample per block, which is one packet of the codec.
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/codecs/decode.h"
#include "engine/codecs/decode_av.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3::engine {
namespace {

// Bytes of the packet figures in front of the extension: 0, the format code,
// samples per packet, bytes per packet, bytes per frame, bytes per sample
// (32-bit little-endian each).
constexpr std::size_t kFiguresSize = 24;

constexpr std::uint32_t Code(const char (&t)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(t[0])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(t[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(t[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(t[3])};
}

// The whole atom of `type` (header included) among the extension's atoms.
std::vector<std::uint8_t> FindAtom(const std::uint8_t* ext, std::size_t size, std::uint32_t type) {
  ByteReader r(ext, size);
  while (r.remaining() >= 8) {
    const std::size_t start = r.position();
    const std::uint32_t n = r.U32be();
    const std::uint32_t t = r.U32be();
    if (n < 8 || n - 8 > r.remaining()) break;
    if (t == type) return std::vector<std::uint8_t>(ext + start, ext + start + n);
    r.Seek(start + n);
  }
  return {};
}

// The "OpusHead" identification header that libavcodec takes as Opus
// configuration, from a "dOps" atom (its fields big-endian, the header's
// little-endian). Its pre-skip is 0: libavcodec would drop the pre-skip only
// on the first packet it decodes, wherever in the track that packet lies,
// so the track's reader drops it itself, and only from the track's start.
std::vector<std::uint8_t> OpusHead(const std::vector<std::uint8_t>& dops) {
  ByteReader r(dops.data(), dops.size());
  r.Skip(8);
  r.U8();  // version
  const std::uint8_t channels = r.U8();
  r.U16be();  // pre-skip
  const std::uint32_t rate = r.U32be();
  const std::uint16_t gain = r.U16be();
  const std::uint8_t family = r.U8();
  if (!r) return {};
  std::vector<std::uint8_t> head;
  ByteWriter w(&head);
  w.Text("OpusHead");
  w.U8(1);
  w.U8(channels);
  w.U16le(0);
  w.U32le(rate);
  w.U16le(gain);
  w.U8(family);
  // Families other than 0 go on with the stream count, the coupled count and
  // the channel mapping, as stored.
  if (family != 0) w.Bytes(r.current(), r.remaining());
  return head;
}

// An expandable descriptor length: up to 4 bytes of 7 bits, a set top bit
// announcing another byte.
std::uint32_t DescriptorLength(ByteReader& r) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t b = r.U8();
    length = (length << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return length;
}

// The decoder-specific information (the AudioSpecificConfig) of an "esds"
// atom: its ES descriptor (tag 3) holds the decoder config descriptor (tag
// 4), which holds it (tag 5). Empty when the atom has none.
std::vector<std::uint8_t> DecoderSpecificInfo(const std::vector<std::uint8_t>& esds) {
  ByteReader r(esds.data(), esds.size());
  r.Skip(8 + 4);  // atom header, version and flags
  // Each step enters a descriptor or leaves the reader: at most as many
  // steps as bytes.
  while (r && r.remaining() >= 2) {
    const std::uint8_t tag = r.U8();
    const std::uint32_t length = DescriptorLength(r);
    if (!r || length > r.remaining()) break;
    if (tag == 3) {
      r.Skip(2);  // ES_ID
      const std::uint8_t flags = r.U8();
      if (flags & 0x80) r.Skip(2);  // the stream it depends on
      if (flags & 0x40) r.Skip(r.U8());  // URL
      if (flags & 0x20) r.Skip(2);  // OCR stream
    } else if (tag == 4) {
      r.Skip(13);  // object type, stream type, buffer size, bit rates
    } else if (tag == 5) {
      const std::uint8_t* p = r.Take(length);
      return p ? std::vector<std::uint8_t>(p, p + length) : std::vector<std::uint8_t>{};
    } else {
      r.Skip(length);
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<Decoder> MakeQtCodecDecoder(const WaveFormat& stored, HRESULT* status) {
  *status = kDecoderMissing;
  if (stored.extra.size() < kFiguresSize) return nullptr;
  ByteReader figures(stored.extra.data(), kFiguresSize);
  figures.Skip(4);
  const std::uint32_t code = figures.U32le();
  const std::uint8_t* ext = stored.extra.data() + kFiguresSize;
  const std::size_t ext_size = stored.extra.size() - kFiguresSize;
  AvDecoderSetup s;
  s.framing = AvFraming::kPackets;
  s.rate = static_cast<int>(stored.samplesPerSec);
  s.channels = stored.channels;
  if (code == Code("alac")) {
    s.codecId = AV_CODEC_ID_ALAC;
    s.extradata = FindAtom(ext, ext_size, Code("alac"));
  } else if (code == Code("Opus")) {
    s.codecId = AV_CODEC_ID_OPUS;
    s.extradata = OpusHead(FindAtom(ext, ext_size, Code("dOps")));
  } else if (code == Code("mp4a")) {
    // MPEG-4 audio without a tag of its own: ALS.
    s.codecId = AV_CODEC_ID_MP4ALS;
    s.extradata = DecoderSpecificInfo(FindAtom(ext, ext_size, Code("esds")));
  } else {
    return nullptr;
  }
  if (s.extradata.empty()) {
    *status = kDecoderBadFormat;
    return nullptr;
  }
  return MakeAvDecoder(s, status);
}

}  // namespace velmora3::engine
