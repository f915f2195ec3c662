#include "streams/ogg_chain.h"

#include <algorithm>
#include <cstring>

#include "streams/ogg_page.h"
#include "support/byte_reader.h"

namespace velmora3 {
namespace {

constexpr std::int64_t kWindow = 4096;
constexpr std::int64_t kMaxPageHeader = kOggPageHeader + 255;

// A stretch of the file held in memory; reads begin where the bytes asked
// for begin, so consecutive windows overlap only by what a request reached
// back into the one before.
class Window {
 public:
  Window(platform::File& file, std::int64_t size) : file_(file), size_(size) {}

  // Makes [at, at + n) held as far as the file reaches; false on a read
  // failure. The bytes are then at Bytes(at), Held(at) of them.
  bool Ensure(std::int64_t at, std::int64_t n) {
    n = std::min(n, size_ - at);
    if (at >= start_ && at + n <= start_ + static_cast<std::int64_t>(bytes_.size())) return true;
    const std::int64_t want = std::min(std::max(n, kWindow), size_ - at);
    bytes_.resize(static_cast<std::size_t>(want));
    start_ = at;
    if (file_.Seek(at) != at || file_.Read(bytes_.data(), want) != want) {
      bytes_.clear();
      return false;
    }
    return true;
  }
  const std::uint8_t* Bytes(std::int64_t at) const { return bytes_.data() + (at - start_); }
  std::int64_t Held(std::int64_t at) const { return start_ + static_cast<std::int64_t>(bytes_.size()) - at; }

 private:
  platform::File& file_;
  const std::int64_t size_;
  std::int64_t start_ = 0;
  std::vector<std::uint8_t> bytes_;
};

struct PageHead {
  std::uint8_t type = 0;
  std::int64_t granule = -1;
  std::uint32_t serial = 0;
  std::size_t header = 0;  // header and segment table
  std::int64_t body = 0;
  const std::uint8_t* laces = nullptr;
  std::size_t segments = 0;
};

// The page header at `at`, when the window holds one there.
bool ParseHead(const Window& w, std::int64_t at, PageHead* p) {
  const std::int64_t held = w.Held(at);
  if (held < static_cast<std::int64_t>(kOggPageHeader)) return false;
  ByteReader r(w.Bytes(at), static_cast<std::size_t>(std::min(held, kMaxPageHeader)));
  if (r.FourCc() != "OggS" || r.U8() != 0) return false;
  p->type = r.U8();
  p->granule = static_cast<std::int64_t>(r.U64le());
  p->serial = r.U32le();
  r.Skip(8);  // sequence, CRC
  p->segments = r.U8();
  p->laces = r.Take(p->segments);
  if (!r) return false;
  p->header = kOggPageHeader + p->segments;
  p->body = 0;
  for (std::size_t i = 0; i < p->segments; ++i) p->body += p->laces[i];
  return true;
}

// Packets that end on the page.
int PacketEnds(const PageHead& p) {
  int n = 0;
  for (std::size_t i = 0; i < p.segments; ++i) n += p.laces[i] < 255;
  return n;
}

struct LinkState {
  bool past_first_pages = false;  // a later page went by (see FindOggLinks)
  int packets = 0;                // header packets of the followed stream ended so far
};

}  // namespace

bool FindOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links) {
  links->clear();
  const std::int64_t size = file.Size();
  if (size < 0) return false;
  Window w(file, size);
  LinkState state;
  std::int64_t at = 0;
  while (at < size) {
    if (!w.Ensure(at, kMaxPageHeader)) return false;
    PageHead p;
    if (!ParseHead(w, at, &p)) {
      // Not a page here: on to the next capture pattern.
      const std::uint8_t* from = w.Bytes(at);
      const std::int64_t held = w.Held(at);
      std::int64_t skip = 1;
      while (skip + 4 <= held && std::memcmp(from + skip, "OggS", 4) != 0) ++skip;
      if (skip + 4 > held) skip = std::max<std::int64_t>(held - 3, 1);
      at += skip;
      continue;
    }
    const std::int64_t page_end = at + static_cast<std::int64_t>(p.header) + p.body;
    if (page_end > size) break;  // a page cut off by the file's end
    const bool first = (p.type & kOggFirstPage) != 0;
    if (first && (links->empty() || state.past_first_pages)) {
      if (links->size() >= kMaxOggLinks) break;
      if (!links->empty()) links->back().end = at;
      links->emplace_back();
      links->back().offset = at;
      state = LinkState{};
    }
    if (links->empty()) {  // bytes before the first link
      at = page_end;
      continue;
    }
    OggLink& link = links->back();
    std::int64_t first_packet = 0;  // bytes of the page's first packet, when it ends there
    for (std::size_t i = 0; i < p.segments; ++i) {
      first_packet += p.laces[i];
      if (p.laces[i] < 255) break;
      if (i + 1 == p.segments) first_packet = 0;
    }
    if (first && !link.followed && first_packet > 0) {
      // Is it the codec's?
      const std::int64_t take = std::min<std::int64_t>(first_packet, kOggLinkHeadBytes);
      const std::int64_t body = at + static_cast<std::int64_t>(p.header);
      if (!w.Ensure(body, take)) return false;
      if (w.Held(body) >= take && static_cast<std::size_t>(take) >= magic.size() &&
          std::memcmp(w.Bytes(body), magic.data(), magic.size()) == 0) {
        link.followed = true;
        link.serial = p.serial;
        link.head.assign(w.Bytes(body), w.Bytes(body) + take);
      }
    }
    if (link.followed && p.serial == link.serial) {
      if (!first) state.past_first_pages = true;
      if (state.packets < header_packets) {
        state.packets += PacketEnds(p);
        if (state.packets >= header_packets) link.audio_offset = page_end;
      }
      if (p.granule != -1) link.last_granule = p.granule;
      if (p.type & kOggLastPage) link.ended = true;
    } else if (!link.followed && !first) {
      state.past_first_pages = true;
    }
    at = page_end;
  }
  if (links->empty()) return false;
  links->back().end = std::min(at, size);
  return true;
}

}  // namespace velmora3
