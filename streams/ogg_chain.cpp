#include "streams/ogg_chain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "streams/ogg_page.h"
#include "streams/ogg_page_scan.h"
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
  std::int64_t header = 0;        // header and segment table
  std::int64_t size = 0;          // header, segment table and body
  int packet_ends = 0;            // packets that end on the page
  std::int64_t first_packet = 0;  // bytes of the page's first packet, 0 when it goes on
};

// The header and segment table `bytes` of a page (`held` of them at hand).
bool ParseHead(const std::uint8_t* bytes, std::int64_t held, PageHead* p) {
  if (held < static_cast<std::int64_t>(kOggPageHeader)) return false;
  ByteReader r(bytes, static_cast<std::size_t>(std::min(held, kMaxPageHeader)));
  if (r.FourCc() != "OggS" || r.U8() != 0) return false;
  p->type = r.U8();
  p->granule = static_cast<std::int64_t>(r.U64le());
  p->serial = r.U32le();
  r.Skip(8);  // sequence, CRC
  const std::size_t segments = r.U8();
  const std::uint8_t* laces = r.Take(segments);
  if (!r) return false;
  p->header = static_cast<std::int64_t>(kOggPageHeader + segments);
  p->size = p->header;
  p->packet_ends = 0;
  p->first_packet = 0;
  bool first_ended = false;
  for (std::size_t i = 0; i < segments; ++i) {
    p->size += laces[i];
    if (!first_ended) p->first_packet += laces[i];
    if (laces[i] < 255) {
      ++p->packet_ends;
      first_ended = true;
    }
  }
  if (!first_ended) p->first_packet = 0;
  return true;
}

// Builds the links from the pages handed to it in file order.
class LinkBuilder {
 public:
  LinkBuilder(std::string_view magic, int header_packets, std::vector<OggLink>* links)
      : magic_(magic), header_packets_(header_packets), links_(links) {}

  // Whether a page at `at` with head `p` is one more link than the table
  // can hold.
  bool Full(const PageHead& p) const {
    return (p.type & kOggFirstPage) && !links_->empty() && past_first_pages_ && links_->size() >= kMaxOggLinks;
  }

  // `first_packet`: the page's first packet when it begins a stream (at most
  // kOggLinkHeadBytes of it), else empty.
  void Page(std::int64_t at, const PageHead& p, const std::uint8_t* first_packet, std::size_t first_size) {
    const bool first = (p.type & kOggFirstPage) != 0;
    if (first && (links_->empty() || past_first_pages_)) {
      if (!links_->empty()) links_->back().end = at;
      links_->emplace_back();
      links_->back().offset = at;
      past_first_pages_ = false;
      packets_ = 0;
    }
    if (links_->empty()) return;  // bytes before the first link
    OggLink& link = links_->back();
    if (first && !link.followed && first_size >= magic_.size() &&
        std::memcmp(first_packet, magic_.data(), magic_.size()) == 0) {
      link.followed = true;
      link.serial = p.serial;
      link.head.assign(first_packet, first_packet + first_size);
    }
    if (link.followed && p.serial == link.serial) {
      if (!first) past_first_pages_ = true;
      if (packets_ < header_packets_) {
        packets_ += p.packet_ends;
        if (packets_ >= header_packets_) link.audio_offset = at + p.size;
      }
      if (p.granule != -1) link.last_granule = p.granule;
      if (p.type & kOggLastPage) link.ended = true;
    } else if (!link.followed && !first) {
      past_first_pages_ = true;
    }
  }

 private:
  const std::string_view magic_;
  const int header_packets_;
  std::vector<OggLink>* links_;
  bool past_first_pages_ = false;  // a later page went by (see FindOggLinks)
  int packets_ = 0;                // header packets of the followed stream ended so far
};

}  // namespace

bool FindOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links) {
  links->clear();
  const std::int64_t size = file.Size();
  if (size < 0) return false;
  LinkBuilder builder(magic, header_packets, links);
  // Pages are hopped over while each one ends where the next begins; at the
  // first that does not (damage, a page cut off, bytes between pages), the
  // rest of the file is scanned page by page with the checksums checked.
  Window w(file, size);
  std::int64_t at = 0;
  std::vector<std::uint8_t> head;
  bool lost = false;
  while (at < size) {
    if (!w.Ensure(at, kMaxPageHeader)) return false;
    PageHead p;
    if (!ParseHead(w.Bytes(at), w.Held(at), &p) || p.size > size - at) {
      lost = true;
      break;
    }
    if (builder.Full(p)) break;
    head.clear();
    if ((p.type & kOggFirstPage) && p.first_packet > 0) {
      const std::int64_t body = at + p.header;
      const std::int64_t take = std::min<std::int64_t>(p.first_packet, kOggLinkHeadBytes);
      if (!w.Ensure(body, take) || w.Held(body) < take) return false;
      head.assign(w.Bytes(body), w.Bytes(body) + take);
    }
    const std::int64_t next = at + p.size;
    if (next < size) {
      if (!w.Ensure(next, 4)) return false;
      if (w.Held(next) < 4 || std::memcmp(w.Bytes(next), "OggS", 4) != 0) {
        lost = true;
        break;
      }
    }
    builder.Page(at, p, head.data(), head.size());
    at = next;
  }
  if (lost) {
    OggPageScanner scan(file, size);
    scan.Restart(at);
    ogg_page page;
    std::int64_t offset = 0;
    while (scan.Next(size, &page, &offset)) {
      PageHead p;
      if (!ParseHead(page.header, page.header_len, &p)) continue;
      if (builder.Full(p)) break;
      const std::size_t take =
          (p.type & kOggFirstPage) ? static_cast<std::size_t>(std::min<std::int64_t>(p.first_packet, kOggLinkHeadBytes)) : 0;
      builder.Page(offset, p, page.body, take);
      at = offset + p.size;
    }
  }
  if (links->empty()) return false;
  links->back().end = std::min(at, size);
  return true;
}

void AppendPlayedLink(const OggLink& link, std::int64_t begin, std::vector<OggPlayedLink>* played,
                      std::int64_t* total) {
  OggPlayedLink l;
  l.offset = link.offset;
  l.audio_offset = link.audio_offset;
  l.end = link.end;
  l.serial = link.serial;
  l.begin = begin;
  l.start = *total;
  played->push_back(l);
  // A length past a quarter of the range is damage; the sum stays far from overflowing.
  if (link.last_granule > begin)
    *total += std::min<std::int64_t>(link.last_granule - begin, INT64_MAX / 4 - *total);
}

const OggPlayedLink& OggLinkOf(const std::vector<OggPlayedLink>& links, std::int64_t sample) {
  const auto after = std::upper_bound(links.begin() + 1, links.end(), sample,
                                      [](std::int64_t s, const OggPlayedLink& l) { return s < l.start; });
  return *(after - 1);
}

}  // namespace velmora3
