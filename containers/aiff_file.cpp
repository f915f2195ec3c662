#include "containers/aiff_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/checked.h"
#include "support/wave_format_tag.h"

namespace velmora3 {
namespace {

// "FORM" size "AIFF"|"AIFC": 12 bytes. Chunk header: id and size, 8 bytes.
constexpr std::size_t kFormHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
// FVER payload: the 32-bit format version timestamp.
constexpr std::uint32_t kFverSize = 4;
constexpr std::uint32_t kAifcVersion1 = 0xA2805140;
// COMM payload: channels (2), sample frames (4), sample size (2), rate (10);
// AIFF-C adds the compression type (4) and a Pascal-string name.
constexpr std::uint32_t kCommAiffSize = 18;
constexpr std::uint32_t kCommAifcSize = 22;
// SSND payload before the sound: offset (4), block size (4).
constexpr std::uint32_t kSsndHeaderSize = 8;
// Sun/NeXT header: magic, data offset, data size, encoding, rate, channels.
constexpr std::uint32_t kAuMagic = 0x2E736E64;  // ".snd"
constexpr std::uint32_t kAuHeaderSize = 24;
// A QuickTime IMA packet: 2 bytes of state and 32 bytes for 64 samples, per channel.
constexpr std::uint32_t kIma4PacketBytes = 34;
constexpr std::uint16_t kIma4PacketFrames = 64;

// GSM 06.10: a frame is 76 parameters in 260 bits. AIFF-C "GSM " stores
// each frame in 33 bytes (a 4-bit signature 0xD, then the parameters most
// significant bit first); wave tag 0x31 packs two frames in 65 bytes, least
// significant bit first and without signatures.
constexpr std::size_t kGsmFrameBytes = 33;
constexpr std::size_t kGsmPairBytes = 2 * kGsmFrameBytes;
constexpr std::size_t kGsmBlockBytes = 65;
constexpr std::uint8_t kGsmSignature = 0xD;

// Bit widths of the 76 parameters in frame order: eight LAR coefficients, then
// per sub-frame the lag, gain, grid position, block maximum and 13 pulses.
struct GsmLayout {
  std::uint8_t bits[76];
  constexpr GsmLayout() : bits() {
    const std::uint8_t lar[8] = {6, 6, 5, 5, 4, 4, 3, 3};
    int n = 0;
    for (std::uint8_t b : lar) bits[n++] = b;
    for (int sub = 0; sub < 4; ++sub) {
      bits[n++] = 7;
      bits[n++] = 2;
      bits[n++] = 2;
      bits[n++] = 6;
      for (int i = 0; i < 13; ++i) bits[n++] = 3;
    }
  }
};
constexpr GsmLayout kGsmLayout;

// Two 33-byte frames into one 65-byte block.
void GsmFramesToBlock(const std::uint8_t* frames, std::uint8_t* block) {
  std::memset(block, 0, kGsmBlockBytes);
  std::size_t out_bit = 0;
  for (int f = 0; f < 2; ++f) {
    BitReader in(frames + f * kGsmFrameBytes, kGsmFrameBytes);
    in.SkipBits(4);  // signature
    for (std::uint8_t width : kGsmLayout.bits) {
      std::uint32_t v = in.Bits(width);
      for (int i = 0; i < width; ++i, ++out_bit)
        block[out_bit >> 3] |= static_cast<std::uint8_t>(((v >> i) & 1u) << (out_bit & 7));
    }
  }
}

// One 65-byte block into two 33-byte frames.
void GsmBlockToFrames(const std::uint8_t* block, std::uint8_t* frames) {
  std::memset(frames, 0, kGsmPairBytes);
  std::size_t in_bit = 0;
  for (int f = 0; f < 2; ++f) {
    std::uint8_t* frame = frames + f * kGsmFrameBytes;
    std::size_t out_bit = 0;
    auto put = [&](std::uint32_t v, int width) {
      for (int i = width - 1; i >= 0; --i, ++out_bit)
        frame[out_bit >> 3] |= static_cast<std::uint8_t>(((v >> i) & 1u) << (7 - (out_bit & 7)));
    };
    put(kGsmSignature, 4);
    for (std::uint8_t width : kGsmLayout.bits) {
      std::uint32_t v = 0;
      for (int i = 0; i < width; ++i, ++in_bit) v |= ((block[in_bit >> 3] >> (in_bit & 7)) & 1u) << i;
      put(v, width);
    }
  }
}


// Compression types as read (compared in lower case), indexed by code.
constexpr std::string_view kTypesRead[] = {
    "none", "ace2", "ace8", "mac3", "mac6", "fl32", "fl64", "alaw",
    "ulaw", "g721", "g723", " vox", "gsm ", "ima4", "g726", "qdm2",
};

struct WrittenType {
  std::int32_t code;
  std::string_view type;
  std::string_view name;
};
constexpr WrittenType kTypesWritten[] = {
    {CAiffFile::kNone, "NONE", "not compressed "},
    {CAiffFile::kAlaw, "alaw", "ALaw 2:1 "},
    {CAiffFile::kUlaw, "ulaw", "\xB5Law 2:1 "},
    {CAiffFile::kGsm, "GSM ", "GSM"},
    {CAiffFile::kIma4, "ima4", "IMA 16 bit 4-to-1 bi"},
};

const WrittenType* WrittenTypeOf(std::int32_t code) {
  for (const WrittenType& t : kTypesWritten)
    if (t.code == code) return &t;
  return nullptr;
}

std::int32_t CodeOfType(std::string type) {
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < std::size(kTypesRead); ++i)
    if (kTypesRead[i] == type) return static_cast<std::int32_t>(i);
  return CAiffFile::kNoType;
}

std::int32_t CodeOfTag(std::uint16_t tag) {
  switch (tag) {
    case kWaveTagPcm: return CAiffFile::kNone;
    case kWaveTagAlaw: return CAiffFile::kAlaw;
    case kWaveTagMulaw: return CAiffFile::kUlaw;
    case kWaveTagGsm610: return CAiffFile::kGsm;
    case kWaveTagQtIma: return CAiffFile::kIma4;
    default: return CAiffFile::kNoType;
  }
}

// A linear format of whole bytes per sample; zeroed when its figures overflow.
WaveFormat Linear(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                  std::uint16_t bits) {
  WaveFormat f;
  std::uint32_t align = std::uint32_t{channels} * (bits / 8u);
  std::uint32_t avg;
  if (rate == 0 || align == 0 || align > 0xFFFF || !CheckedMul(align, rate, &avg)) return f;
  f.tag = tag;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<std::uint16_t>(align);
  f.avgBytesPerSec = avg;
  return f;
}

void SetSamplesPerBlock(WaveFormat* f, std::uint16_t samples) {
  f->extra.clear();
  ByteWriter w(&f->extra);
  w.U16le(samples);
}

// Turns stored PCM samples into wave PCM and back (both directions are the
// same operation): 8-bit samples change sign, wider ones byte order.
void FlipPcm(std::uint8_t* p, std::size_t n, int sample_bytes) {
  switch (sample_bytes) {
    case 1:
      for (std::size_t i = 0; i < n; ++i) p[i] ^= 0x80;
      break;
    case 2:
      for (std::size_t i = 0; i + 2 <= n; i += 2) std::swap(p[i], p[i + 1]);
      break;
    case 3:
      for (std::size_t i = 0; i + 3 <= n; i += 3) std::swap(p[i], p[i + 2]);
      break;
    case 4:
      for (std::size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
      }
      break;
    default:
      break;
  }
}

}  // namespace

int AiffFileShare(int share_mode) {
  switch (share_mode) {
    case 0x00: return platform::kShareExclusive;
    case 0x10: return platform::kShareDenyRead;
    case 0x20:
    case 0x30:
    case 0x40: return platform::kShareDenyNone;
    default: return -1;  // refused by the platform open
  }
}

CAiffFile::~CAiffFile() { Close(); }

void CAiffFile::set_format(const WaveFormat& format) {
  format_ = format;
  if (format_.extra.size() > kWaveFormatMaxExtra) format_.extra.resize(kWaveFormatMaxExtra);
}

WaveFormat CAiffFile::DeriveFormat(std::int32_t code, std::uint32_t rate, std::uint16_t channels,
                                   std::uint16_t sample_size) {
  if (channels == 0 || rate == 0) return WaveFormat{};
  switch (code) {
    case kNone:
      // Samples are stored in whole bytes, a smaller size left-justified.
      if (sample_size == 0 || sample_size > 32) return WaveFormat{};
      return Linear(kWaveTagPcm, channels, rate,
                    static_cast<std::uint16_t>((sample_size + 7) / 8 * 8));
    case kMac3: return Linear(kWaveTagPcm, channels, rate / 3, 8);
    case kMac6: return Linear(kWaveTagPcm, channels, 4000, 8);
    case kAlaw: return Linear(kWaveTagAlaw, channels, rate, 8);
    case kUlaw: return Linear(kWaveTagMulaw, channels, rate, 8);
    case kGsm: {
      // Read and Write repack the frames, so the data is that of tag 0x31.
      // Frames of more than one channel have no such form.
      if (channels != 1) return WaveFormat{};
      WaveFormat f;
      f.tag = kWaveTagGsm610;
      f.channels = 1;
      f.samplesPerSec = rate;
      f.bitsPerSample = 0;
      f.blockAlign = kGsmBlockBytes;
      switch (rate) {
        case 8000: f.avgBytesPerSec = 1625; break;
        case 11025: f.avgBytesPerSec = 2239; break;
        case 22050: f.avgBytesPerSec = 4478; break;
        case 44100: f.avgBytesPerSec = 8957; break;
        default: f.avgBytesPerSec = 0; break;
      }
      SetSamplesPerBlock(&f, 320);
      return f;
    }
    case kIma4: {
      // Packets of 64 sample frames, 34 bytes per channel: the block alignment
      // must be the packet, or seeks land inside one.
      const std::uint32_t align = kIma4PacketBytes * channels;
      const std::uint64_t avg = (std::uint64_t{rate} * align + 32) / 64;
      if (align > 0xFFFF || avg > 0xFFFFFFFFu) return WaveFormat{};
      WaveFormat f;
      f.tag = kWaveTagQtIma;
      f.channels = channels;
      f.samplesPerSec = rate;
      f.bitsPerSample = 4;
      f.blockAlign = static_cast<std::uint16_t>(align);
      f.avgBytesPerSec = static_cast<std::uint32_t>(avg);
      SetSamplesPerBlock(&f, kIma4PacketFrames);
      return f;
    }
    default: return WaveFormat{};
  }
}

bool CAiffFile::ExtendedToRate(const std::uint8_t bytes[10], std::uint32_t* rate) {
  ByteReader r(bytes, 10);
  const std::uint16_t sign_exponent = r.U16be();
  const std::uint64_t mantissa = r.U64be();
  const int exponent = sign_exponent & 0x7FFF;
  if ((sign_exponent & 0x8000) != 0 || exponent == 0x7FFF || mantissa == 0) return false;
  // value = mantissa * 2^(exponent - 16383 - 63)
  const int shift = exponent - 16383 - 63;
  std::uint64_t value;
  if (shift >= 0) {
    if (shift >= 32 || (mantissa >> (32 - shift)) != 0) return false;
    value = mantissa << shift;
  } else {
    value = shift <= -64 ? 0 : mantissa >> -shift;
  }
  if (value == 0 || value > 0xFFFFFFFFu) return false;
  *rate = static_cast<std::uint32_t>(value);
  return true;
}

void CAiffFile::RateToExtended(std::uint32_t rate, std::uint8_t bytes[10]) {
  std::memset(bytes, 0, 10);
  if (rate == 0) return;
  const int top = 31 - __builtin_clz(rate);
  const std::uint16_t exponent = static_cast<std::uint16_t>(16383 + top);
  const std::uint64_t mantissa = std::uint64_t{rate} << (63 - top);
  std::vector<std::uint8_t> out;
  ByteWriter w(&out);
  w.U16be(exponent);
  w.U64be(mantissa);
  std::memcpy(bytes, out.data(), 10);
}

bool CAiffFile::Open(const std::string& path, int access_mode, int share_mode) {
  if (is_open()) Close();
  if (access_mode != kOpenRead && access_mode != kOpenReadWrite && access_mode != kOpenCreate)
    return false;
  if (!file_.Open(path, access_mode, AiffFileShare(share_mode), /*sequential=*/true)) return false;
  const std::int64_t file_size = file_.Size();
  if (file_size < 0) {
    file_.Close();
    return false;
  }
  format_ = WaveFormat{};
  data_size_ = file_size;
  position_ = 0;
  if (access_mode != kOpenCreate) {
    bool ok = file_.Seek(0) == 0 && ParseAiff(file_size);
    if (!ok) {
      format_ = WaveFormat{};
      ok = file_.Seek(0) == 0 && ParseAu(file_size);
    }
    if (!ok || file_.Seek(data_offset_) != data_offset_) {
      file_.Close();
      format_ = WaveFormat{};
      file_kind_ = kKindNone;
      compression_code_ = kNone;
      data_offset_ = data_size_ = 0;
      return false;
    }
  }
  access_mode_ = access_mode;
  return true;
}

bool CAiffFile::ParseAiff(std::int64_t file_size) {
  std::uint8_t head[kFormHeaderSize];
  if (file_.Read(head, sizeof head) != static_cast<std::int64_t>(sizeof head)) return false;
  ByteReader form(head, sizeof head);
  if (form.FourCc() != "FORM") return false;
  form.U32be();  // the FORM size is not needed: the sound chunk is searched for
  const std::string form_type = form.FourCc();
  if (form_type != "AIFF" && form_type != "AIFC") return false;
  const bool aifc = form_type == "AIFC";

  if (aifc) {
    std::uint8_t fver[kChunkHeaderSize + kFverSize];
    if (file_.Read(fver, sizeof fver) != static_cast<std::int64_t>(sizeof fver)) return false;
    ByteReader r(fver, sizeof fver);
    if (r.FourCc() != "FVER") return false;
  }

  // Chunks before COMM (sox's "COMT" comments, channel layouts) are stepped
  // over by their sizes; sound before the format is not read.
  std::uint32_t comm_size = 0;
  for (;;) {
    std::uint8_t chunk[kChunkHeaderSize];
    if (file_.Read(chunk, sizeof chunk) != static_cast<std::int64_t>(sizeof chunk)) return false;
    ByteReader c(chunk, sizeof chunk);
    const std::string id = c.FourCc();
    const std::uint32_t size = c.U32be();
    if (id == "COMM") {
      comm_size = size;
      break;
    }
    if (id == "SSND") return false;
    const std::int64_t here = file_.Tell();
    const std::int64_t next = here + size + (size & 1);
    if (here < 0 || next > file_size || file_.Seek(next) != next) return false;
  }
  std::uint8_t comm[kCommAifcSize];
  const std::size_t comm_read = aifc ? kCommAifcSize : kCommAiffSize;
  if (file_.Read(comm, comm_read) != static_cast<std::int64_t>(comm_read)) return false;
  ByteReader r(comm, comm_read);
  // An AIFF COMM holds exactly the fixed fields; an AIFF-C one at least its type.
  if (!aifc && comm_size != kCommAiffSize) return false;
  if (aifc && comm_size < kCommAifcSize) return false;
  const std::uint16_t channels = r.U16be();
  r.U32be();  // sample frames: the sound size is taken from SSND
  const std::uint16_t sample_size = r.U16be();
  const std::uint8_t* extended = r.Take(10);
  std::uint32_t rate = 0;
  if (!r || !ExtendedToRate(extended, &rate)) return false;
  std::int32_t code = kNone;
  if (aifc) {
    code = CodeOfType(r.FourCc());
    if (code == kNoType) return false;
    // The rest of the chunk is the compression name.
    const std::int64_t rest = comm_size - kCommAifcSize;
    const std::int64_t here = file_.Tell();
    std::int64_t end;
    if (here < 0 || !CheckedAdd(here, rest, &end) || end > file_size) return false;
    if (file_.Seek(end) != end) return false;
  }

  if (!FindSoundChunk(file_size)) return false;
  std::uint8_t ssnd[4 + kSsndHeaderSize];
  if (file_.Read(ssnd, sizeof ssnd) != static_cast<std::int64_t>(sizeof ssnd)) return false;
  ByteReader s(ssnd, sizeof ssnd);
  const std::uint32_t ssnd_size = s.U32be();
  const std::uint32_t offset = s.U32be();
  const std::uint32_t block_size = s.U32be();
  if (block_size != 0) return false;
  const std::int64_t here = file_.Tell();
  const std::int64_t sound_start = here + offset;
  if (here < 0 || sound_start > file_size) return false;

  format_ = DeriveFormat(code, rate, channels, sample_size);
  if (format_.channels == 0) return false;
  file_kind_ = kKindAiff;
  compression_code_ = code;
  data_offset_ = sound_start;
  // A size of 0 (a file written to a pipe) or one too small for its own
  // header leaves the sound running to the end of the file; a size past the
  // end of the file is cut to it.
  const std::int64_t held = file_size - sound_start;
  const std::int64_t declared = std::int64_t{ssnd_size} - kSsndHeaderSize - offset;
  data_size_ = declared > 0 ? std::min(declared, held) : held;
  // GSM is handed out in blocks of two frames; a last single frame is not.
  if (IsGsm()) data_size_ = data_size_ / kGsmPairBytes * kGsmBlockBytes;
  return true;
}

// Moves the file just past the next "SSND" at or after the current position,
// searching byte by byte (chunks between COMM and SSND need not have sound
// sizes); false when the file ends first.
bool CAiffFile::FindSoundChunk(std::int64_t file_size) {
  static constexpr char kSsnd[4] = {'S', 'S', 'N', 'D'};
  std::int64_t start = file_.Tell();
  if (start < 0) return false;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(
      std::clamp<std::int64_t>(file_size - start, 4, 64 * 1024)));
  std::size_t kept = 0;
  for (;;) {
    const std::int64_t n = file_.Read(buf.data() + kept, static_cast<std::int64_t>(buf.size() - kept));
    if (n <= 0) return false;
    const std::size_t have = kept + static_cast<std::size_t>(n);
    for (std::size_t i = 0; i + 4 <= have; ++i) {
      if (std::memcmp(buf.data() + i, kSsnd, 4) == 0) {
        const std::int64_t after = start + static_cast<std::int64_t>(i) + 4;
        return file_.Seek(after) == after;
      }
    }
    kept = std::min<std::size_t>(3, have);
    std::memmove(buf.data(), buf.data() + have - kept, kept);
    start += static_cast<std::int64_t>(have - kept);
  }
}

bool CAiffFile::ParseAu(std::int64_t file_size) {
  std::uint8_t head[kAuHeaderSize];
  if (file_.Read(head, sizeof head) != static_cast<std::int64_t>(sizeof head)) return false;
  ByteReader r(head, sizeof head);
  const std::uint32_t magic = r.U32be();
  const std::uint32_t offset = r.U32be();
  r.U32be();  // data size: the sound runs to the end of the file
  const std::uint32_t encoding = r.U32be();
  const std::uint32_t rate = r.U32be();
  const std::uint16_t channels = static_cast<std::uint16_t>(r.U32be() & 0xFFFF);
  if (magic != kAuMagic) return false;
  // The sound cannot start inside the header or past the end of the file.
  if (offset < kAuHeaderSize || offset > file_size) return false;
  std::int32_t code = kNone;
  std::uint16_t sample_size = 0;
  switch (encoding) {
    case 1: code = kUlaw, sample_size = 8; break;
    case 2: sample_size = 8; break;
    case 3: sample_size = 16; break;
    case 4: sample_size = 24; break;
    case 5: sample_size = 32; break;
    case 23: code = kG721, sample_size = 4; break;
    case 25: code = kG723, sample_size = 3; break;
    case 26: code = kG723, sample_size = 5; break;
    case 27: code = kAlaw, sample_size = 8; break;
    default: break;
  }
  format_ = DeriveFormat(code, rate, channels, sample_size);
  file_kind_ = kKindAu;
  compression_code_ = code;
  data_offset_ = offset;
  data_size_ = file_size - offset;
  return true;
}

int CAiffFile::ConvertedSampleBytes() const {
  if (compression_code_ != kNone || !format_.IsPcm()) return 0;
  const int bytes = (format_.bitsPerSample + 7) / 8;
  return bytes >= 1 && bytes <= 4 ? bytes : 0;
}

bool CAiffFile::WriteHeader() {
  if (!is_open() || access_mode_ != kOpenCreate || wrote_header_) return false;
  const std::int32_t code = CodeOfTag(format_.EffectiveTag());
  const WrittenType* type = WrittenTypeOf(code);
  // PCM keeps its own sample size; the coded formats are described as 16-bit.
  std::uint16_t sample_size = 16;
  if (code == kNone) {
    sample_size = format_.bitsPerSample;
    if (sample_size == 0 || sample_size > 32) type = nullptr;
  }
  if (type == nullptr || format_.channels == 0 || (code == kGsm && format_.channels != 1)) {
    compression_code_ = kNoType;
    return false;
  }

  ByteWriter w;
  w.Text("FORM");
  w.U32be(0);
  w.Text("AIFC");
  w.Text("FVER");
  w.U32be(kFverSize);
  w.U32be(kAifcVersion1);
  // The name is a Pascal string padded to an even length, the pad inside the
  // chunk (readers skip the string as a whole).
  const std::uint32_t name_bytes = 1 + static_cast<std::uint32_t>(type->name.size());
  const std::uint32_t comm_size = kCommAifcSize + name_bytes + (name_bytes & 1);
  w.Text("COMM");
  w.U32be(comm_size);
  w.U16be(format_.channels);
  const std::size_t frame_count_at = w.size();
  w.U32be(0);
  w.U16be(sample_size);
  std::uint8_t extended[10];
  RateToExtended(format_.samplesPerSec, extended);
  w.Bytes(extended, sizeof extended);
  w.Text(type->type);
  w.U8(static_cast<std::uint8_t>(type->name.size()));
  w.Text(type->name);
  if (name_bytes & 1) w.U8(0);
  w.Text("SSND");
  const std::size_t sound_size_at = w.size();
  w.U32be(0);
  w.U32be(0);  // offset
  w.U32be(0);  // block size

  if (file_.Seek(0) != 0 ||
      file_.Write(w.bytes().data(), static_cast<std::int64_t>(w.size())) !=
          static_cast<std::int64_t>(w.size())) {
    file_.Seek(0);
    return false;
  }
  compression_code_ = code;
  file_kind_ = kKindAiff;
  frame_count_position_ = static_cast<std::int64_t>(frame_count_at);
  sound_size_position_ = static_cast<std::int64_t>(sound_size_at);
  data_offset_ = static_cast<std::int64_t>(w.size());
  data_size_ = position_ = 0;
  wrote_header_ = true;
  return true;
}

bool CAiffFile::IsGsm() const {
  return compression_code_ == kGsm && format_.tag == kWaveTagGsm610;
}

std::int64_t CAiffFile::StoredOffset(std::int64_t position) const {
  return IsGsm() ? position / static_cast<std::int64_t>(kGsmBlockBytes) * kGsmPairBytes : position;
}

std::int32_t CAiffFile::Read(void* buffer, std::int32_t length) {
  if (!is_open() || length <= 0 || !buffer) return 0;
  const std::int64_t left = data_size_ - position_;
  std::int64_t want = std::min<std::int64_t>(length, left);
  if (IsGsm()) return ReadGsm(static_cast<std::uint8_t*>(buffer), want);
  const int sample_bytes = ConvertedSampleBytes();
  if (sample_bytes > 1) want -= want % sample_bytes;
  if (want <= 0) return 0;
  std::int64_t n = file_.Read(buffer, want);
  if (n <= 0) return 0;
  if (sample_bytes > 1 && n % sample_bytes != 0) {
    // A short read that split a sample: leave the split sample for later.
    const std::int64_t whole = n - n % sample_bytes;
    if (file_.Seek(data_offset_ + position_ + whole) != data_offset_ + position_ + whole) return 0;
    n = whole;
    if (n == 0) return 0;
  }
  FlipPcm(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n), sample_bytes);
  position_ += n;
  return static_cast<std::int32_t>(n);
}

// Whole blocks only: each from two stored frames.
std::int32_t CAiffFile::ReadGsm(std::uint8_t* buffer, std::int64_t want) {
  const std::int64_t blocks = want / static_cast<std::int64_t>(kGsmBlockBytes);
  if (blocks <= 0) return 0;
  scratch_.resize(static_cast<std::size_t>(blocks) * kGsmPairBytes);
  std::int64_t n = file_.Read(scratch_.data(), static_cast<std::int64_t>(scratch_.size()));
  if (n <= 0) return 0;
  const std::int64_t got = n / static_cast<std::int64_t>(kGsmPairBytes);
  if (n % static_cast<std::int64_t>(kGsmPairBytes) != 0) {
    const std::int64_t at = data_offset_ + StoredOffset(position_) + got * kGsmPairBytes;
    if (file_.Seek(at) != at) return 0;
  }
  for (std::int64_t i = 0; i < got; ++i)
    GsmFramesToBlock(scratch_.data() + i * kGsmPairBytes, buffer + i * kGsmBlockBytes);
  position_ += got * kGsmBlockBytes;
  return static_cast<std::int32_t>(got * kGsmBlockBytes);
}

std::int32_t CAiffFile::Write(const void* buffer, std::int32_t length) {
  if (!is_open() || (access_mode_ != kOpenReadWrite && access_mode_ != kOpenCreate) ||
      length <= 0 || !buffer)
    return 0;
  // A created file takes sound only behind its header.
  if (access_mode_ == kOpenCreate && !wrote_header_) return 0;
  const bool gsm = IsGsm();
  const int sample_bytes = ConvertedSampleBytes();
  if (sample_bytes > 1 && length % sample_bytes != 0) return 0;
  if (gsm && length % kGsmBlockBytes != 0) return 0;
  const std::int64_t stored_length = StoredOffset(length);
  const std::int64_t at = data_offset_ + StoredOffset(position_);
  if (wrote_header_) {
    // The finished file must stay describable: its FORM size (end of file,
    // pad byte included, less the 8 header bytes) is a 32-bit field.
    const std::int64_t size = file_.Size();
    if (size < 0) return 0;
    const std::int64_t end = std::max<std::int64_t>(size, at + stored_length);
    const std::int64_t pad = (end - data_offset_) & 1;
    if (end + pad - 8 > static_cast<std::int64_t>(kMaxFormSize)) return 0;
  }
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const void* out = buffer;
  if (gsm) {
    scratch_.resize(static_cast<std::size_t>(stored_length));
    for (std::int32_t i = 0; i < length / static_cast<std::int32_t>(kGsmBlockBytes); ++i)
      GsmBlockToFrames(p + i * kGsmBlockBytes, scratch_.data() + i * kGsmPairBytes);
    out = scratch_.data();
  } else if (sample_bytes != 0) {
    scratch_.assign(p, p + length);
    FlipPcm(scratch_.data(), scratch_.size(), sample_bytes);
    out = scratch_.data();
  }
  if (file_.Write(out, stored_length) != stored_length) {
    file_.Seek(at);  // a failed write counts as none: the next one lands here again
    return 0;
  }
  position_ += length;
  data_size_ = std::max(data_size_, position_);
  return length;
}

std::int64_t CAiffFile::Seek(std::int64_t offset, int origin) {
  if (!is_open() || (access_mode_ != kOpenRead && access_mode_ != kOpenReadWrite)) return 0;
  const std::int64_t align = format_.blockAlign < 1 ? 1 : format_.blockAlign;
  const std::int64_t rounded = offset / align * align;
  // Positions count the bytes Read hands out (for GSM: blocks, not frames).
  std::int64_t base;
  switch (origin) {
    case kSeekData: base = 0; break;
    case kSeekCurrent: base = position_; break;
    case kSeekEnd: {
      const std::int64_t size = file_.Size();
      if (size < 0) return 0;
      base = size - data_offset_;
      if (IsGsm() && base > 0) base = base / kGsmPairBytes * kGsmBlockBytes;
      break;
    }
    default: return 0;
  }
  std::int64_t target;
  if (!CheckedAdd(base, rounded, &target) || target < 0) return 0;
  const std::int64_t at = data_offset_ + StoredOffset(target);
  if (file_.Seek(at) != at) {
    file_.Seek(data_offset_ + StoredOffset(position_));
    return 0;
  }
  position_ = target;
  return rounded;
}

bool CAiffFile::Close() {
  if (!is_open()) return true;
  bool ok = true;
  if (wrote_header_ && file_kind_ == kKindAiff &&
      (access_mode_ == kOpenReadWrite || access_mode_ == kOpenCreate)) {
    std::int64_t end = file_.Seek(0, platform::kFromEnd);
    ok = end >= 0 && ok;
    if (end >= 0) {
      if (StoredOffset(data_size_) & 1) {
        const std::uint8_t pad = ' ';
        if (file_.Write(&pad, 1) == 1) ++end;
        else ok = false;
      }
      const std::int64_t stored = StoredOffset(data_size_);
      std::uint32_t frames;
      const std::uint32_t channels = std::max<std::uint32_t>(format_.channels, 1);
      if (compression_code_ == kGsm) {
        frames = static_cast<std::uint32_t>(stored / static_cast<std::int64_t>(kGsmFrameBytes));
      } else if (compression_code_ == kIma4) {
        // QuickTime IMA counts packets of 64 sample frames.
        frames = static_cast<std::uint32_t>(data_size_ / (std::int64_t{kIma4PacketBytes} * channels));
      } else {
        const std::uint32_t bytes = std::max<std::uint32_t>((format_.bitsPerSample + 7u) / 8u, 1);
        frames = static_cast<std::uint32_t>(data_size_ / (std::int64_t{bytes} * channels));
      }
      auto patch = [this](std::int64_t at, std::uint32_t value) {
        std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24),
                             static_cast<std::uint8_t>(value >> 16),
                             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        return file_.Seek(at) == at && file_.Write(b, 4) == 4;
      };
      ok = patch(4, static_cast<std::uint32_t>(end - 8)) && ok;
      ok = patch(sound_size_position_, static_cast<std::uint32_t>(stored + kSsndHeaderSize)) && ok;
      ok = patch(frame_count_position_, frames) && ok;
      file_.Seek(0, platform::kFromEnd);
    }
  }
  ok = file_.Close() && ok;
  data_size_ = position_ = data_offset_ = 0;
  access_mode_ = 0;
  file_kind_ = kKindNone;
  compression_code_ = kNone;
  frame_count_position_ = sound_size_position_ = 0;
  wrote_header_ = false;
  return ok;
}

}  // namespace velmora3
