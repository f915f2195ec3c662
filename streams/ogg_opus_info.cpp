#include "streams/ogg_opus_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "support/byte_reader.h"
#include "support/wave_format_tag.h"

namespace velmora3 {
namespace {

// An Ogg page header: "OggS", version (1), header type (1), granule position
// (8), serial (4), sequence (4), CRC (4), segment count (1), then the segment
// table.
constexpr std::size_t kPageHeader = 27;
constexpr std::uint8_t kFirstPage = 0x02;
// "OpusHead", version (1), channels (1), pre-skip (2), input rate (4), gain
// (2), mapping family (1).
constexpr std::size_t kOpusHeadSize = 19;
struct Page {
  std::uint8_t type = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::size_t body = 0;     // offset of the body in the buffer
  std::size_t length = 0;   // body bytes
  std::size_t first_packet = 0;  // bytes of the first packet on the page, if it ends there
  bool first_packet_ends = false;
};

// Parses the page at `at` of `bytes`; false when none fits there.
bool ParsePage(const std::vector<std::uint8_t>& bytes, std::size_t at, Page* page) {
  if (at > bytes.size() || bytes.size() - at < kPageHeader || std::memcmp(&bytes[at], "OggS", 4) != 0) return false;
  ByteReader r(bytes.data() + at, bytes.size() - at);
  r.Skip(4);
  if (r.U8() != 0) return false;
  page->type = r.U8();
  page->granule = r.U64le();
  page->serial = r.U32le();
  r.Skip(8);  // sequence, CRC
  const std::size_t segments = r.U8();
  if (r.remaining() < segments) return false;
  std::size_t length = 0;
  page->first_packet_ends = false;
  page->first_packet = 0;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::uint8_t lace = r.U8();
    length += lace;
    if (!page->first_packet_ends) {
      page->first_packet += lace;
      if (lace < 255) page->first_packet_ends = true;
    }
  }
  if (!r || r.remaining() < length) return false;
  page->body = at + r.position();
  page->length = length;
  return true;
}

// What a link's "OpusHead" says: version (1), channels (1), pre-skip (2),
// the input's rate (4), gain (2), mapping family (1), then for families other
// than 0 the stream count (1), the coupled count (1) and the mapping.
struct LinkHead {
  int channels = 0;
  std::int32_t pre_skip = 0;
  std::uint32_t input_rate = 0;
  int family = 0;
  int streams = 1;
};

bool ParseLinkHead(const std::vector<std::uint8_t>& packet, LinkHead* h) {
  if (packet.size() < kOpusHeadSize || std::memcmp(packet.data(), "OpusHead", 8) != 0) return false;
  ByteReader r(packet);
  r.Skip(8);
  const std::uint8_t version = r.U8();
  h->channels = r.U8();
  h->pre_skip = r.U16le();
  h->input_rate = r.U32le();
  r.Skip(2);
  h->family = r.U8();
  if (!r || version > 15 || h->channels == 0) return false;
  if (h->family != 0) {
    h->streams = r.U8();
    if (!r) h->streams = 0;
  }
  return true;
}

// Whether the decoder plays a link in a file whose first link has
// `channels` channels (see the class comment).
bool LinkPlays(int channels, const LinkHead& h) {
  return h.channels == channels || (channels <= 2 && h.channels <= 2 && h.streams == 1);
}

bool ReadAt(platform::File& f, std::int64_t at, std::size_t size, std::vector<std::uint8_t>* out) {
  out->resize(size);
  return f.Seek(at) == at && f.Read(out->data(), static_cast<std::int64_t>(size)) == static_cast<std::int64_t>(size);
}

}  // namespace

bool COggOpusInfo::ReadHead(platform::File& f) {
  const std::int64_t size = f.Size();
  if (size < static_cast<std::int64_t>(kPageHeader)) return false;
  // Every other file is refused by its first four bytes, before the window is read.
  char magic[4];
  if (f.Read(magic, 4) != 4 || std::memcmp(magic, "OggS", 4) != 0) return false;
  std::vector<std::uint8_t> head;
  if (!ReadAt(f, 0, static_cast<std::size_t>(std::min<std::int64_t>(size, kMaxOggPage)), &head)) return false;
  Page first;
  if (!ParsePage(head, 0, &first) || !(first.type & kFirstPage) || !first.first_packet_ends ||
      first.first_packet < kOpusHeadSize || std::memcmp(&head[first.body], "OpusHead", 8) != 0)
    return false;
  LinkHead h;
  if (!ParseLinkHead(std::vector<std::uint8_t>(head.begin() + static_cast<std::ptrdiff_t>(first.body),
                                               head.begin() + static_cast<std::ptrdiff_t>(first.body + first.first_packet)),
                     &h))
    return false;
  channels_ = static_cast<std::int16_t>(h.channels);
  pre_skip_ = h.pre_skip;
  input_rate_ = static_cast<std::int32_t>(std::min<std::uint32_t>(h.input_rate, 0x7FFFFFFF));
  mapping_family_ = h.family;
  file_size_ = size;
  serial_ = first.serial;
  return true;
}

bool COggOpusInfo::Open(const std::string& path) {
  *this = COggOpusInfo{};
  platform::File f;
  if (!f.Open(path, platform::kAccessRead, platform::kShareDenyNone) || !ReadHead(f)) return false;
  std::vector<OggLink> links;
  if (!FindOggLinks(f, "OpusHead", 2, &links)) return false;
  std::int64_t total = 0;
  for (const OggLink& link : links) {
    LinkHead h;
    if (!link.followed || !ParseLinkHead(link.head, &h) || !LinkPlays(channels_, h)) continue;
    if (!links_.empty() && link.audio_offset == 0) continue;  // headers that never end
    AppendPlayedLink(link, h.pre_skip, &links_, &total);
  }
  if (links_.empty()) return false;
  total_samples_ = total;
  if (total_samples_ > 0)
    bit_rate_ = static_cast<std::int32_t>(std::min<std::int64_t>(file_size_ * 8 * kRate / total_samples_ / 1000, 0x7FFFFFFF));
  return true;
}

WaveFormat COggOpusInfo::Format() const {
  WaveFormat f;
  f.tag = kWaveTagOpus;
  f.channels = static_cast<std::uint16_t>(channels_);
  f.samplesPerSec = kRate;
  f.avgBytesPerSec = static_cast<std::uint32_t>(std::max(bit_rate_, 0)) * 125u;
  f.blockAlign = 1;
  f.bitsPerSample = 16;
  return f;
}

OggSeekPoint COggOpusInfo::SeekPointOf(const std::string& path, std::int64_t sample) const {
  sample = std::max<std::int64_t>(sample, 0);
  if (links_.empty()) return {0, sample};
  const OggPlayedLink& link = OggLinkOf(links_, sample);
  const std::int64_t local = sample - link.start;
  const OggSeekPoint from_start{link.offset, local};
  // Stream positions count the pre-skip.
  const std::int64_t target = local + link.begin;
  platform::File f;
  if (target - kPreRoll <= 0 || link.audio_offset <= link.offset ||
      !f.Open(path, platform::kAccessRead, platform::kShareDenyNone))
    return from_start;
  OggPageFound page;
  if (!FindOggPage(f, link.serial, link.audio_offset, link.end, target - kPreRoll, &page)) return from_start;
  // A damaged link whose last page comes before the frame.
  if (page.last && page.granule < target - kPreRoll) return from_start;
  std::int64_t start = page.granule;
  for (const auto& packet : page.packets) start -= OpusPacketSamples(packet.data(), packet.size());
  // A page whose packets last longer than its position says is damaged.
  if (start < 0) return from_start;
  return {page.offset, target - std::max<std::int64_t>(start, link.begin), link.offset, link.audio_offset};
}

std::int64_t OpusPacketSamples(const std::uint8_t* packet, std::size_t size) {
  ByteReader r(packet, size);
  const std::uint8_t toc = r.U8();
  if (!r) return 0;
  // The configuration (top five bits): SILK 10/20/40/60 ms, hybrid 10/20
  // ms, CELT 2.5/5/10/20 ms.
  const int config = toc >> 3;
  constexpr std::int64_t kSilk[4] = {480, 960, 1920, 2880};
  std::int64_t frame;
  if (config < 12) frame = kSilk[config & 3];
  else if (config < 16) frame = std::int64_t{480} << (config & 1);
  else frame = std::int64_t{120} << (config & 3);
  std::int64_t frames = 1;
  switch (toc & 3) {
    case 1:
    case 2: frames = 2; break;
    case 3:
      frames = r.U8() & 0x3F;  // the frame count byte
      if (!r) return 0;
      break;
    default: break;
  }
  const std::int64_t samples = frame * frames;
  return samples <= 5760 ? samples : 0;  // at most 120 ms
}

bool IsOggOpusFile(const std::string& path) {
  platform::File f;
  return f.Open(path, platform::kAccessRead, platform::kShareDenyNone) && COggOpusInfo().ReadHead(f);
}

}  // namespace velmora3
