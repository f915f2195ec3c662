#include "containers/aob_file.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "containers/aiff_file.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/checked.h"

namespace velmora3 {
namespace {

constexpr std::uint8_t kPackStart[4] = {0x00, 0x00, 0x01, 0xBA};
// System header of a first pack: rate bound, one audio bound, the private
// stream 1 buffer bound.
constexpr std::uint8_t kSystemHeader[18] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0xC4, 0xE1,
                                            0x04, 0xA0, 0x7F, 0xB8, 0xC0, 0x40, 0xBD, 0xE0, 0x0A};
constexpr std::uint8_t kMuxRate[3] = {0x01, 0x89, 0xC3};
constexpr std::uint8_t kLpcmStream = 0xA0;
constexpr std::uint32_t kFirstPts = 585;
// A first pack's packet length and a full pack's: 2048 minus the pack header
// (14), the packet start and length (6) and, in a first pack, the system
// header (18).
constexpr std::int32_t kFirstPacketLength = 2010;
constexpr std::int32_t kPacketLength = 2028;
// Flags, header data length and PTS of every packet; the P-STD buffer field
// (10 x 1024 bytes) of a first packet.
constexpr std::int32_t kPesHeader = 3 + 5;
constexpr std::uint8_t kPstdBuffer[3] = {0x1E, 0x60, 0x0A};

struct Assignment {
  int channels;
  std::uint32_t mask;
};
constexpr Assignment kAssignments[21] = {
    {1, 0x4},   {2, 0x3},   {3, 0x103}, {4, 0x33},  {3, 0xB},   {4, 0x10B}, {5, 0x3B},
    {3, 0x7},   {4, 0x107}, {5, 0x37},  {4, 0xF},   {5, 0x10F}, {6, 0x3F},  {4, 0x107},
    {5, 0x37},  {4, 0xF},   {5, 0x10F}, {6, 0x3F},  {5, 0x3B},  {5, 0x37},  {6, 0x3F},
};

std::uint8_t RateCode(std::uint32_t rate) {
  switch (rate) {
    case 48000: return 0x0F;
    case 96000: return 0x1F;
    case 192000: return 0x2F;
    case 44100: return 0x8F;
    case 88200: return 0x9F;
    case 176400: return 0xAF;
    default: return 0;
  }
}

std::uint32_t RateOfCode(std::uint8_t code) {
  switch (code) {
    case 0x0: return 48000;
    case 0x1: return 96000;
    case 0x2: return 192000;
    case 0x8: return 44100;
    case 0x9: return 88200;
    case 0xA: return 176400;
    default: return 0;
  }
}

std::uint8_t SizeCode(std::uint32_t bits) { return bits == 16 ? 0x0F : bits == 20 ? 0x1F : 0x2F; }

std::uint32_t SizeOfCode(std::uint8_t code) {
  switch (code) {
    case 0x0: return 16;
    case 0x1: return 20;
    case 0x2: return 24;
    default: return 0;
  }
}

// A DVD-Audio code byte holds the first channel group's code in its high
// nibble; the low nibble is the second group's, or F for none.
bool CodeUsable(std::uint8_t byte) { return (byte & 0x0F) == 0x0F || (byte & 0x0F) == (byte >> 4); }

// Samples of one audio frame (1/1200 s) by rate; 0 for rates DVD-Audio lacks.
std::uint32_t FrameSamples(std::uint32_t rate) {
  switch (rate) {
    case 44100:
    case 48000: return 40;
    case 88200:
    case 96000: return 80;
    case 176400:
    case 192000: return 160;
    default: return 0;
  }
}

std::uint32_t NormalizeMask(int channels, std::uint32_t mask) {
  constexpr std::uint32_t kDefaults[8] = {0x1, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};
  if (mask != 0 && std::popcount(mask & 0x3FFFFu) == channels) return mask;
  return channels >= 1 && channels <= 8 ? kDefaults[channels - 1] : mask;
}

// The SCR (27 MHz) as coded in an MPEG-2 pack header: 33-bit base in 90 kHz
// units and 9-bit extension, with marker bits.
void AppendScr(std::uint64_t scr, ByteWriter& w) {
  const std::uint64_t base = scr / 300;
  const std::uint64_t ext = scr % 300;
  w.U8(static_cast<std::uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03)));
  w.U8(static_cast<std::uint8_t>(base >> 20));
  w.U8(static_cast<std::uint8_t>(0x04 | ((base >> 12) & 0xF8) | ((base >> 13) & 0x03)));
  w.U8(static_cast<std::uint8_t>(base >> 5));
  w.U8(static_cast<std::uint8_t>(0x04 | ((base << 3) & 0xF8) | ((ext >> 7) & 0x03)));
  w.U8(static_cast<std::uint8_t>(0x01 | ((ext << 1) & 0xFE)));
}

// A PTS as coded in a PES header: prefix 0010, 33 bits with marker bits.
void AppendPts(std::uint64_t pts, ByteWriter& w) {
  w.U8(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  w.U8(static_cast<std::uint8_t>(pts >> 22));
  w.U8(static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  w.U8(static_cast<std::uint8_t>(pts >> 7));
  w.U8(static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)));
}

// What a pack's private-stream-1 packet holds: its PTS, the sub-stream header
// and where the audio bytes lie inside the pack.
struct PackContent {
  bool found = false;
  bool has_pts = false;
  std::uint64_t pts = 0;
  std::uint8_t sub_stream = 0;
  std::uint8_t size_byte = 0;   // private header byte 7
  std::uint8_t rate_byte = 0;   // byte 8
  std::uint8_t assignment = 0;  // byte 10
  std::size_t private_length = 0;
  std::size_t payload_offset = 0;
  std::size_t payload_length = 0;
};

// Looks for the private-stream-1 packet from byte 10 of the pack on and reads
// it; every offset is checked against the pack's bytes.
PackContent ParsePack(const std::uint8_t* pack, std::size_t size) {
  PackContent c;
  std::size_t at = 10;
  for (; at + 4 <= size; ++at)
    if (pack[at] == 0 && pack[at + 1] == 0 && pack[at + 2] == 1 && pack[at + 3] == 0xBD) break;
  if (at + 4 > size) return c;
  ByteReader r(pack + at + 4, size - at - 4);
  const std::size_t length = r.U16be();
  r.U8();
  const std::uint8_t flags = r.U8();
  const std::uint8_t header_length = r.U8();
  if (!r) return c;
  const std::size_t packet_end = std::min(size - at - 4, 2 + length);
  const std::size_t data = r.position();
  if ((flags & 0x80) && header_length >= 5) {
    const std::uint64_t b0 = r.U8(), b1 = r.U8(), b2 = r.U8(), b3 = r.U8(), b4 = r.U8();
    c.pts = (((b0 >> 1) & 7) << 30) | (b1 << 22) | ((b2 >> 1) << 15) | (b3 << 7) | (b4 >> 1);
    c.has_pts = static_cast<bool>(r);
  }
  if (!r.Seek(data + header_length)) return c;
  const std::size_t sub = r.position();
  c.sub_stream = r.U8();
  r.U8();
  const std::size_t private_length = r.U16be();
  if (!r) return c;
  c.found = true;
  c.private_length = private_length;
  c.size_byte = r.PeekU8(3);
  c.rate_byte = r.PeekU8(4);
  c.assignment = r.PeekU8(6);
  const std::size_t payload = sub + 4 + private_length;
  if (payload < packet_end) {
    c.payload_offset = at + 4 + payload;
    c.payload_length = packet_end - payload;
  }
  return c;
}

bool IsLpcm(std::uint8_t sub_stream) { return (sub_stream & 0xF0) == 0xA0; }

}  // namespace

bool AobChannelAssignment(int index, int* channels, std::uint32_t* mask) {
  if (index < 0 || index > 20) return false;
  *channels = kAssignments[index].channels;
  *mask = kAssignments[index].mask;
  return true;
}

int AobChannelIndex(int channels, std::uint32_t mask) {
  for (int i = 0; i < 20; ++i)
    if (kAssignments[i].mask == mask) return i;
  for (int i = 0; i < 20; ++i)
    if (kAssignments[i].channels == channels) return i;
  return -1;
}

CAOBFile::~CAOBFile() { Close(); }

bool CAOBFile::Open(const std::string& path, int access_mode, int share_mode) {
  if (is_open()) Close();
  if (access_mode != kOpenRead && access_mode != kOpenReadWrite && access_mode != kOpenCreate)
    return false;
  if (!file_.Open(path, access_mode, AiffFileShare(share_mode), /*sequential=*/true)) return false;
  access_mode_ = access_mode;
  position_ = 0;
  written_size_ = 0;
  carry_.clear();
  // Each new file needs its own format (the time stamps may run on).
  payload_per_pack_ = 0;
  if (access_mode == kOpenCreate) return true;
  if (!IndexPacks()) {
    Close();
    return false;
  }
  return true;
}

// Walks every pack once and records where the audio bytes of the first
// pack's LPCM sub-stream lie. Fails unless the first pack is such a pack.
bool CAOBFile::IndexPacks() {
  spans_.clear();
  data_size_ = 0;
  span_ = 0;
  const std::int64_t size = file_.Size();
  if (size < 4 || file_.Seek(0) != 0) return false;
  constexpr std::int64_t kChunkPacks = 64;
  std::vector<std::uint8_t> chunk(kChunkPacks * kAobPackSize);
  std::uint8_t stream = 0;
  for (std::int64_t offset = 0; offset < size;) {
    const std::int64_t n = file_.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    if (n <= 0) break;
    for (std::int64_t p = 0; p < n; p += kAobPackSize) {
      const std::uint8_t* pack = chunk.data() + p;
      const std::size_t have = static_cast<std::size_t>(std::min<std::int64_t>(kAobPackSize, n - p));
      const bool starts = have >= 4 && std::equal(kPackStart, kPackStart + 4, pack);
      PackContent c = starts ? ParsePack(pack, have) : PackContent{};
      if (offset + p == 0) {
        if (!c.found || !IsLpcm(c.sub_stream)) return false;
        stream = c.sub_stream;
      }
      if (!c.found || c.sub_stream != stream || c.payload_length == 0) continue;
      spans_.push_back({offset + p + static_cast<std::int64_t>(c.payload_offset), data_size_,
                        static_cast<std::int32_t>(c.payload_length)});
      data_size_ += static_cast<std::int64_t>(c.payload_length);
    }
    offset += n;
  }
  if (stream == 0) return false;
  return file_.Seek(spans_.empty() ? 0 : spans_.front().file_offset) >= 0;
}

void CAOBFile::SetFormat(const WaveFormat& format) {
  if (format.tag != kWaveTagPcm && format.tag != kWaveTagExtensible) return;
  if (reset_policy_ == kResetOnFormatChange && !has_data() &&
      (format.samplesPerSec != rate_ || format.channels != channels_ || format.bitsPerSample != bits_))
    ResetTimestamps();
  rate_ = format.samplesPerSec;
  channels_ = format.channels;
  bits_ = format.bitsPerSample;
  mask_ = NormalizeMask(static_cast<int>(channels_), format.ChannelMask());
  bit_rate_ = format.avgBytesPerSec / 125;
  bytes_per_sec_ = 0;
  frame_bytes_ = 0;
  payload_per_pack_ = 0;
  channel_index_ = AobChannelIndex(static_cast<int>(channels_), mask_);
  // DVD-Audio carries 1 to 6 channels of 16, 20 or 24 bits at six rates;
  // anything else gets no payload, and Write then refuses the bytes.
  if (FrameSamples(rate_) == 0 || (bits_ != 16 && bits_ != 20 && bits_ != 24) || channel_index_ < 0)
    return;
  bytes_per_sec_ = rate_ * bits_ * channels_ / 8;
  frame_bytes_ = channels_ * bits_ * FrameSamples(rate_) / 8;
  // 20-bit audio packs as 16-bit audio does once past the first pack (2000
  // bytes, private header 16), and its first pack as 24-bit's (1980 bytes).
  payload_per_pack_ = bits_ == 24 ? 2004 : 2000;
}

std::int32_t CAOBFile::NextPayload() const {
  if (pack_index_ != 0) return payload_per_pack_;
  return bits_ == 16 ? 1984 : 1980;
}

void CAOBFile::ResetTimestamps() {
  // The payload per pack stays: it belongs to the format, and the next pack
  // must still know how much it carries.
  pts_ = 0;
  pack_index_ = 0;
  scr_ = 0;
  continuity_ = 0;
}

void CAOBFile::AppendPack(const std::uint8_t* data, std::int32_t payload, std::vector<std::uint8_t>* out) {
  const std::uint64_t n = pack_index_;
  const bool first = n == 0;
  const std::int32_t first_payload = bits_ == 16 ? 1984 : 1980;
  const bool full = payload == (first ? first_payload : payload_per_pack_);
  // Audio bytes before this pack, and the first whole frame at or after them.
  const std::uint64_t before = first ? 0 : first_payload + (n - 1) * std::uint64_t(payload_per_pack_);
  const std::uint64_t frames_end = (before + frame_bytes_ - 1) / frame_bytes_ * frame_bytes_;
  const std::uint64_t pts = first ? kFirstPts : kFirstPts + frames_end * 90000 / bytes_per_sec_;

  const bool sixteen = bits_ == 16;
  double scr = static_cast<double>(std::min<std::uint64_t>(n, 4)) * 442368000000.0 / 10080000.0;
  if (n >= 4) scr += (sixteen ? 53568000000.0 : 53460000000.0) / bytes_per_sec_ - 42.85;
  if (n >= 5) scr += (sixteen ? 54000000000.0 : 54108000000.0) / bytes_per_sec_ * static_cast<double>(n - 4);
  const std::uint64_t scr_value = static_cast<std::uint64_t>(std::floor(std::max(scr, 0.0)));

  // Private header length: fixed by the layout of first and full packs; 10 in
  // a shorter last pack.
  std::int32_t private_length;
  if (first) private_length = kFirstPacketLength - kPesHeader - 3 - 4 - first_payload;
  else if (full) private_length = kPacketLength - kPesHeader - 4 - payload_per_pack_;
  else private_length = 10;
  const std::int32_t header_extra = first ? 3 : 0;
  std::int32_t packet_length = kPesHeader + header_extra + 4 + private_length + payload;
  const std::int32_t pack_bytes = 14 + (first ? 18 : 0) + 6 + packet_length;
  // A shorter pack is filled to 2048 bytes: by a padding packet, or by
  // stuffing bytes in the packet header where the gap is too small for one.
  const std::int32_t gap = kAobPackSize - pack_bytes;
  const std::int32_t stuffing = gap > 0 && gap < 6 ? gap : 0;
  packet_length += stuffing;

  const std::size_t start = out->size();
  ByteWriter w(out);
  w.Bytes(kPackStart, 4);
  AppendScr(scr_value, w);
  w.Bytes(kMuxRate, 3);
  w.U8(0xF8);
  if (first) w.Bytes(kSystemHeader, sizeof(kSystemHeader));
  w.U8(0x00);
  w.U8(0x00);
  w.U8(0x01);
  w.U8(0xBD);
  w.U16be(static_cast<std::uint16_t>(packet_length));
  w.U8(0x81);
  w.U8(first ? 0x81 : 0x80);
  w.U8(static_cast<std::uint8_t>(5 + header_extra + stuffing));
  AppendPts(pts, w);
  if (first) w.Bytes(kPstdBuffer, 3);
  for (std::int32_t i = 0; i < stuffing; ++i) w.U8(0xFF);
  w.U8(kLpcmStream);
  w.U8(continuity_);
  w.U16be(static_cast<std::uint16_t>(private_length));
  const std::uint64_t pointer = first ? private_length - 1 : frames_end - before + private_length - 1;
  w.U16be(static_cast<std::uint16_t>(pointer));
  w.U8(0x10);
  w.U8(SizeCode(bits_));
  w.U8(RateCode(rate_));
  w.U8(0x00);
  w.U8(static_cast<std::uint8_t>(channel_index_));
  w.U8(0x80);
  w.Zeros(static_cast<std::size_t>(private_length - 8));
  // Carried bytes first. After a time-stamp reset more may be carried than a
  // first pack holds: the rest waits for the next pack.
  const auto carried = std::min<std::size_t>(carry_.size(), static_cast<std::size_t>(payload));
  w.Bytes(carry_.data(), carried);
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(carried));
  if (payload > static_cast<std::int32_t>(carried)) w.Bytes(data, static_cast<std::size_t>(payload) - carried);
  const std::int32_t padding = kAobPackSize - static_cast<std::int32_t>(out->size() - start);
  if (padding >= 6) {
    w.U8(0x00);
    w.U8(0x00);
    w.U8(0x01);
    w.U8(0xBE);
    w.U16be(static_cast<std::uint16_t>(padding - 6));
    out->insert(out->end(), static_cast<std::size_t>(padding - 6), 0xFF);
  }
  pts_ = static_cast<std::uint32_t>(pts);
  scr_ = scr_value;
  ++pack_index_;
  continuity_ = static_cast<std::uint8_t>((continuity_ + 1) % 32);
}

std::int32_t CAOBFile::Write(const void* buffer, std::int32_t length) {
  if (!is_open() || access_mode_ != kOpenCreate || !format_accepted() || length < 0 ||
      (length > 0 && !buffer))
    return 0;
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  // The state to return to when the file write fails.
  const std::uint32_t pts = pts_;
  const std::uint64_t packs = pack_index_, scr = scr_;
  const std::uint8_t continuity = continuity_;
  const std::vector<std::uint8_t> carried = carry_;

  std::vector<std::uint8_t> out;
  out.reserve((carry_.size() + static_cast<std::size_t>(length)) / 1980 * kAobPackSize + kAobPackSize);
  std::int64_t taken = 0;
  while (static_cast<std::int64_t>(carry_.size()) + (length - taken) >= NextPayload()) {
    const std::int32_t payload = NextPayload();
    const std::int64_t from_buffer = std::max<std::int64_t>(payload - static_cast<std::int64_t>(carry_.size()), 0);
    AppendPack(data + taken, payload, &out);
    taken += from_buffer;
  }
  const std::int64_t at = file_.Tell();
  if (!out.empty() && file_.Write(out.data(), static_cast<std::int64_t>(out.size())) !=
                          static_cast<std::int64_t>(out.size())) {
    if (at >= 0) {
      file_.Seek(at);
      file_.SetEndOfFile();
    }
    pts_ = pts;
    pack_index_ = packs;
    scr_ = scr;
    continuity_ = continuity;
    carry_ = carried;
    return 0;
  }
  carry_.insert(carry_.end(), data + taken, data + length);
  written_size_ = std::max<std::int64_t>(file_.Size(), 0);
  position_ += length;
  return length;
}

bool CAOBFile::Close() {
  bool ok = true;
  if (is_open() && access_mode_ == kOpenCreate && !carry_.empty() && format_accepted()) {
    std::vector<std::uint8_t> out;
    while (!carry_.empty())
      AppendPack(nullptr, std::min(static_cast<std::int32_t>(carry_.size()), NextPayload()), &out);
    ok = file_.Write(out.data(), static_cast<std::int64_t>(out.size())) ==
         static_cast<std::int64_t>(out.size());
  }
  if (is_open() && access_mode_ == kOpenCreate && reset_policy_ == kResetAtClose) ResetTimestamps();
  ok = file_.Close() && ok;
  carry_.clear();
  spans_.clear();
  std::vector<std::uint8_t>().swap(scratch_);
  data_size_ = written_size_ = position_ = 0;
  span_ = 0;
  access_mode_ = 0;
  return ok;
}

std::int32_t CAOBFile::Read(void* buffer, std::int32_t length) {
  if (!is_open() || access_mode_ == kOpenCreate || length <= 0 || !buffer) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t copied = 0;
  // One file read per round covers the packs of up to 1 MiB of the file.
  constexpr std::int64_t kMaxRound = 1 << 20;
  while (copied < length && span_ < spans_.size()) {
    const Span& s0 = spans_[span_];
    std::int64_t within = position_ - s0.audio_offset;
    if (within >= s0.length) {
      ++span_;
      continue;
    }
    const std::int64_t begin = s0.file_offset + within;
    std::int64_t end = begin;
    std::size_t last = span_;
    std::int64_t want = 0;
    for (std::size_t i = span_; i < spans_.size(); ++i) {
      const std::int64_t skip = i == span_ ? within : 0;
      const std::int64_t n = std::min<std::int64_t>(spans_[i].length - skip, length - copied - want);
      if (n <= 0 || (i != span_ && spans_[i].file_offset + skip + n - begin > kMaxRound)) break;
      end = spans_[i].file_offset + skip + n;
      want += n;
      last = i;
    }
    scratch_.resize(static_cast<std::size_t>(end - begin));
    if (file_.Seek(begin) != begin ||
        file_.Read(scratch_.data(), end - begin) != end - begin)
      break;
    for (std::size_t i = span_; i <= last && copied < length; ++i) {
      const std::int64_t skip = position_ - spans_[i].audio_offset;
      const std::int64_t n = std::min<std::int64_t>(spans_[i].length - skip, length - copied);
      std::copy_n(scratch_.data() + (spans_[i].file_offset + skip - begin), n, out + copied);
      copied += n;
      position_ += n;
      if (skip + n >= spans_[i].length) span_ = i + 1;
    }
  }
  return static_cast<std::int32_t>(copied);
}

std::int64_t CAOBFile::Seek(std::int64_t offset, int origin) {
  if (!is_open() || access_mode_ == kOpenCreate) return 0;
  std::int64_t base;
  switch (origin) {
    case kSeekCurrent: base = position_; break;
    case kSeekEnd: base = data_size_; break;
    case kSeekData: base = 0; break;
    default: return 0;
  }
  std::int64_t target;
  if (!CheckedAdd(base, offset, &target) || target < 0 || target > data_size_) return 0;
  position_ = target;
  auto it = std::upper_bound(spans_.begin(), spans_.end(), target,
                             [](std::int64_t v, const Span& s) { return v < s.audio_offset; });
  span_ = it == spans_.begin() ? 0 : static_cast<std::size_t>(it - spans_.begin() - 1);
  return position_;
}

bool CAOBInfo::Analyze(const std::string& path) {
  *this = CAOBInfo{};
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, /*sequential=*/true)) return false;
  file_size_ = std::max<std::int64_t>(file.Size(), 0);
  std::vector<std::uint8_t> pack(kAobPackSize);
  bool found = false;
  while (!found) {
    const std::int64_t n = file.Read(pack.data(), kAobPackSize);
    if (n <= 0) break;
    found = std::search(pack.begin(), pack.begin() + n, kPackStart, kPackStart + 4) != pack.begin() + n;
  }
  if (!found || file_size_ % kAobPackSize != 0) return false;
  const std::int64_t packs = file_size_ / kAobPackSize;

  if (file.Seek(0) != 0 || file.Read(pack.data(), kAobPackSize) != kAobPackSize) return false;
  PackContent first = ParsePack(pack.data(), pack.size());
  first_pts_ = static_cast<std::int64_t>(first.pts & 0xFFFFFFFFu);
  if (first.found) {
    private_length_ = static_cast<std::uint32_t>(first.private_length);
    format_tag_ = first.sub_stream == 0xA0 ? kWaveTagExtensible : first.sub_stream == 0xA1 ? kWaveTagPcm : 0;
    if (CodeUsable(first.size_byte)) bits_ = SizeOfCode(first.size_byte >> 4);
    if (CodeUsable(first.rate_byte)) rate_ = RateOfCode(first.rate_byte >> 4);
    int channels = 0;
    if (AobChannelAssignment(first.assignment, &channels, &mask_)) channels_ = static_cast<std::uint32_t>(channels);
  }
  // The last pack may carry no time stamp (a writer's closing pack): the last
  // one is then in the packs before it.
  constexpr std::int64_t kLastPtsSearch = 16;
  for (std::int64_t i = packs - 1; i >= 0 && i >= packs - kLastPtsSearch; --i) {
    const std::int64_t at = i * kAobPackSize;
    if (file.Seek(at) != at || file.Read(pack.data(), kAobPackSize) != kAobPackSize) return false;
    const PackContent last = ParsePack(pack.data(), pack.size());
    if (last.has_pts) {
      last_pts_ = static_cast<std::int64_t>(last.pts & 0xFFFFFFFFu);
      break;
    }
  }

  if (format_tag_ != 0) {
    // An estimate from the pack count: every pack as if it held a whole
    // 2010-byte packet of audio.
    const std::int64_t frame_bits = std::int64_t{bits_} * channels_;
    if (frame_bits != 0) total_samples_ = packs * kFirstPacketLength * 8 / frame_bits;
    bit_rate_ = static_cast<std::uint32_t>(std::uint64_t{rate_} * channels_ * bits_ / 1000);
  }
  return true;
}

}  // namespace velmora3
