#include "streams/ogg_chain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <ogg/ogg.h>

#include "streams/ogg_page.h"
#include "streams/ogg_page_seek.h"
#include "streams/ogg_page_scan.h"
#include "support/byte_reader.h"

namespace velmora3 {
namespace {

constexpr std::int64_t kWindow = 4096;
constexpr std::int64_t kMaxPageHeader = kOggPageHeader + 255;

// A stretch of the file held in memory; reads begin where the bytes asked
// for begin, so consecutive windows overlap only by what a request reached
// back into the one before. Each read takes at least `window` bytes; with a
// `budget`, reading more than that many bytes in all fails instead.
class Window {
 public:
  Window(platform::File& file, std::int64_t size, std::int64_t window, std::int64_t budget = -1)
      : file_(file), size_(size), window_(window), budget_(budget) {}

  // Makes [at, at + n) held as far as the file reaches; false past the end,
  // on a read failure or past the budget. The bytes are then at Bytes(at),
  // Held(at) of them.
  bool Ensure(std::int64_t at, std::int64_t n) {
    if (at < 0 || at >= size_) return false;
    n = std::min(n, size_ - at);
    if (at >= start_ && at + n <= start_ + static_cast<std::int64_t>(bytes_.size())) return true;
    const std::int64_t want = std::min(std::max(n, window_), size_ - at);
    read_ += want;
    if (budget_ >= 0 && read_ > budget_) return false;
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
  std::int64_t start() const { return start_; }  // of the bytes held

 private:
  platform::File& file_;
  const std::int64_t size_;
  const std::int64_t window_;
  const std::int64_t budget_;
  std::int64_t read_ = 0;  // bytes read so far
  std::int64_t start_ = 0;
  std::vector<std::uint8_t> bytes_;
};

struct PageHead {
  std::uint8_t type = 0;
  std::int64_t granule = -1;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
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
  p->sequence = r.U32le();
  r.Skip(4);  // CRC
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

bool WalkOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links) {
  links->clear();
  const std::int64_t size = file.Size();
  if (size < 0) return false;
  LinkBuilder builder(magic, header_packets, links);
  // Pages are hopped over while each one ends where the next begins; at the
  // first that does not (damage, a page cut off, bytes between pages), the
  // rest of the file is scanned page by page with the checksums checked.
  Window w(file, size, kWindow);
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

namespace {

constexpr std::int64_t kQuickWindow = platform::kReadWindowBytes;
static_assert(kMaxOggPage <= kQuickWindow, "a page fits one window");
// The quick open: the first link's header pages, the last page, link
// boundaries by bisection on serial numbers and a few probe pages, each read
// through a window of kReadWindowBytes (a read that large goes straight from
// the file into it). Anything it cannot settle, and a file that would cost
// it more than a fraction of the whole walk, makes it give up; the whole
// walk runs instead.
class QuickLinks {
 public:
  QuickLinks(platform::File& file, std::int64_t size, std::string_view magic, int header_packets)
      : window_(file, size, kQuickWindow, size / 8 + 512 * 1024),
        size_(size),
        magic_(magic),
        header_packets_(header_packets) {}

  bool Find(std::vector<OggLink>* links);

 private:
  struct Found {
    std::int64_t at = -1;
    PageHead head;
  };
  struct Link {
    OggLink link;
    std::vector<std::uint32_t> serials;  // of its first pages
    std::uint32_t header_sequence = 0;   // of the page its followed stream's headers end on
    Found last;                          // its followed stream's last page with a position
  };

  bool Ensure(std::int64_t at, std::int64_t n) { return window_.Ensure(at, n); }
  const std::uint8_t* Bytes(std::int64_t at) const { return window_.Bytes(at); }
  std::int64_t Held(std::int64_t at) const { return window_.Held(at); }
  // Whether a page with a good checksum begins at `at`.
  bool PageAt(std::int64_t at, PageHead* p);
  // The first page that begins in [at, stop): true with f->at set, or with
  // f->at -1 when none does; false on damage (a capture pattern of a page
  // whose checksum fails) or a failed read.
  bool FirstPageFrom(std::int64_t at, std::int64_t stop, Found* f);
  bool LastPage(Found* f);
  bool HeaderPages(std::int64_t at, Link* l);
  // `jumped`: pages of the link before lo were passed over.
  bool Boundary(Link* l, std::int64_t lo, std::int64_t hi, bool jumped);
  // `tail_at`: where the last page begins.
  bool Probe(const std::vector<Link>& chain, std::int64_t tail_at);
  static bool Has(const Link& l, std::uint32_t serial) {
    return std::find(l.serials.begin(), l.serials.end(), serial) != l.serials.end();
  }

  // Reads more than a fraction of the file past which it gives up.
  Window window_;
  const std::int64_t size_;
  const std::string_view magic_;
  const int header_packets_;
  std::vector<Found> seen_;  // pages met by the bisections, checked with the probes
};

// Evenly spaced pages whose positions and sequence numbers must grow with
// the offset, as they do along one stream: a second link of the same serial
// starts both over.
constexpr int kProbes = 8;
// Chains of more links are walked.
constexpr std::size_t kQuickLinks = 16;

bool QuickLinks::PageAt(std::int64_t at, PageHead* p) {
  if (!Ensure(at, kMaxPageHeader) || !ParseHead(Bytes(at), Held(at), p) || p->size > size_ - at ||
      !Ensure(at, p->size))
    return false;
  // libogg writes the checksum into the header it is given: a copy.
  std::uint8_t header[kMaxPageHeader];
  std::memcpy(header, Bytes(at), static_cast<std::size_t>(p->header));
  ogg_page page{header, static_cast<long>(p->header), const_cast<std::uint8_t*>(Bytes(at + p->header)),
                static_cast<long>(p->size - p->header)};
  ogg_page_checksum_set(&page);
  return std::memcmp(header + 22, Bytes(at) + 22, 4) == 0;
}

bool QuickLinks::FirstPageFrom(std::int64_t at, std::int64_t stop, Found* f) {
  f->at = -1;
  for (stop = std::min(stop, size_); at < stop; ++at) {
    if (!Ensure(at, 5)) return false;
    if (Held(at) < 5) return true;  // the file ends
    const std::uint8_t* b = Bytes(at);
    // A capture pattern with a version other than 0 begins no page.
    if (b[0] != 'O' || std::memcmp(b, "OggS", 4) != 0 || b[4] != 0) continue;
    if (!PageAt(at, &f->head)) return false;
    f->at = at;
    return true;
  }
  return true;
}

bool QuickLinks::LastPage(Found* f) {
  const std::int64_t from = std::max<std::int64_t>(0, size_ - kQuickWindow);
  if (!Ensure(from, size_ - from)) return false;
  // The last page ends where the file does.
  for (std::int64_t at = size_ - static_cast<std::int64_t>(kOggPageHeader); at >= from; --at) {
    if (std::memcmp(Bytes(at), "OggS", 4) != 0) continue;
    PageHead p;
    if (!ParseHead(Bytes(at), Held(at), &p) || at + p.size != size_) continue;
    if (!PageAt(at, &p)) return false;
    f->at = at;
    f->head = p;
    return true;
  }
  return false;
}

bool QuickLinks::HeaderPages(std::int64_t at, Link* l) {
  std::vector<OggLink> one;
  LinkBuilder builder(magic_, header_packets_, &one);
  bool past_first = false;
  std::vector<std::uint8_t> head;
  while (one.empty() || one.back().audio_offset == 0) {
    PageHead p;
    if (!PageAt(at, &p)) return false;
    const bool first = (p.type & kOggFirstPage) != 0;
    if (first) {
      if (past_first) return false;  // a first page among the link's others
      l->serials.push_back(p.serial);
    } else if (one.empty() || !Has(*l, p.serial)) {
      return false;
    } else {
      past_first = true;
    }
    head.clear();
    if (first && p.first_packet > 0) {
      const std::int64_t take = std::min<std::int64_t>(p.first_packet, kOggLinkHeadBytes);
      head.assign(Bytes(at + p.header), Bytes(at + p.header) + take);
    }
    builder.Page(at, p, head.data(), head.size());
    if (past_first && !one.back().followed) return false;
    if (one.back().followed && p.serial == one.back().serial) l->header_sequence = p.sequence;
    at += p.size;
    if (at >= size_ || l->serials.size() > 255) return false;
  }
  l->link = std::move(one.back());
  return true;
}

bool QuickLinks::Boundary(Link* l, std::int64_t lo, std::int64_t hi, bool jumped) {
  // lo begins a page of the link or its end, hi a page of a later link: pages
  // of one link lie before the next's. The link ends at the first page of
  // another serial, which must begin a link. The pages the window already
  // holds are walked first: short links end there.
  for (PageHead p; lo < hi && lo >= window_.start() && Held(lo) >= static_cast<std::int64_t>(kOggPageHeader) &&
                   ParseHead(Bytes(lo), Held(lo), &p) && p.size <= Held(lo) && PageAt(lo, &p);) {
    if (!Has(*l, p.serial)) {
      if (!(p.type & kOggFirstPage)) return false;
      l->link.end = lo;
      return true;
    }
    if (p.type & kOggFirstPage) return false;
    if (p.serial == l->link.serial && p.granule != -1) l->last = Found{lo, p};
    lo += p.size;
  }
  if (lo > hi) return false;  // pages that overlap
  while (hi - lo > kQuickWindow) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    Found f;
    if (!FirstPageFrom(mid, hi, &f)) return false;
    if (f.at < 0) break;  // a long page reaches over mid: walked from lo
    const bool first = (f.head.type & kOggFirstPage) != 0;
    seen_.push_back(f);
    if (Has(*l, f.head.serial)) {
      if (first) return false;  // a link of the same serial
      lo = f.at;
      jumped = true;
      l->last = Found{};  // the pages walked before are not the last
    } else {
      hi = f.at;
    }
  }
  for (std::int64_t at = lo;;) {
    PageHead p;
    if (!PageAt(at, &p)) return false;
    if (!Has(*l, p.serial)) {
      if (!(p.type & kOggFirstPage)) return false;
      l->link.end = at;
      // Past a jump, the last position must be among the pages walked.
      return !jumped || l->last.at >= 0;
    }
    if (p.type & kOggFirstPage) return false;
    if (p.serial == l->link.serial && p.granule != -1) l->last = Found{at, p};
    at += p.size;
    if (at > hi) return false;  // hi begins a page
  }
}

bool QuickLinks::Probe(const std::vector<Link>& chain, std::int64_t tail_at) {
  const std::int64_t from = chain.front().link.audio_offset;
  const std::int64_t spacing = (size_ - from) / (kProbes + 1);
  std::vector<Found> pages = seen_;
  for (int k = 1; k <= kProbes; ++k) {
    const std::int64_t at = from + spacing * k;
    const bool near = std::any_of(seen_.begin(), seen_.end(),
                                  [&](const Found& f) { return f.at > at - spacing / 2 && f.at < at + spacing / 2; });
    if (near) continue;
    Found f;
    if (!FirstPageFrom(at, tail_at, &f)) return false;
    if (f.at < 0) {
      if (at + kMaxOggPage < tail_at) return false;  // no page where one must begin
      continue;
    }
    pages.push_back(f);
  }
  std::sort(pages.begin(), pages.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  std::size_t i = 0;
  for (const Link& l : chain) {
    std::int64_t granule = -1;
    std::int64_t sequence = l.header_sequence;
    for (; i < pages.size() && pages[i].at < l.link.end; ++i) {
      const Found& f = pages[i];
      if (f.at < l.link.audio_offset || (l.last.at >= 0 && f.at >= l.last.at)) continue;
      if (!Has(l, f.head.serial) || (f.head.type & kOggFirstPage)) return false;
      if (f.head.serial != l.link.serial) continue;
      if (f.head.sequence <= sequence || (f.head.type & kOggLastPage) ||
          (f.head.granule != -1 && f.head.granule < granule))
        return false;
      sequence = f.head.sequence;
      if (f.head.granule != -1) granule = f.head.granule;
    }
    if (l.last.at >= 0 && (l.last.head.sequence <= sequence || l.last.head.granule < granule)) return false;
  }
  return true;
}

bool QuickLinks::Find(std::vector<OggLink>* links) {
  Found tail;
  if (!LastPage(&tail)) return false;
  std::vector<Link> chain;
  for (std::int64_t at = 0;;) {
    if (chain.size() >= kQuickLinks) return false;
    Link l;
    if (!HeaderPages(at, &l)) return false;
    const std::int64_t audio = l.link.audio_offset;
    if (tail.at < audio) return false;
    if (Has(l, tail.head.serial)) {
      // The last link: its followed stream holds the last page.
      if (tail.head.serial != l.link.serial || tail.head.granule == -1 || (tail.head.type & kOggFirstPage))
        return false;
      l.link.end = size_;
      l.last = tail;
      chain.push_back(std::move(l));
      break;
    }
    // The nearest page met so far that lies past the link's own.
    std::int64_t lo = audio, hi = tail.at;
    for (const Found& f : seen_)
      if (f.at >= audio && f.at < hi && !Has(l, f.head.serial)) hi = f.at;
    for (const Found& f : seen_)
      if (f.at > lo && f.at < hi && Has(l, f.head.serial)) lo = f.at;
    if (!Boundary(&l, lo, hi, lo != audio)) return false;
    at = l.link.end;
    chain.push_back(std::move(l));
  }
  for (Link& l : chain) {
    if (l.last.at < 0) continue;
    l.link.last_granule = l.last.head.granule;
    if (l.last.head.type & kOggLastPage) l.link.ended = true;
  }
  if (!Probe(chain, tail.at)) return false;
  links->clear();
  for (Link& l : chain) links->push_back(std::move(l.link));
  return true;
}

}  // namespace

bool QuickOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links) {
  const std::int64_t size = file.Size();
  return size > 0 && QuickLinks(file, size, magic, header_packets).Find(links);
}

bool FindOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links) {
  if (file.Size() >= kOggQuickOpenFrom && QuickOggLinks(file, magic, header_packets, links)) return true;
  return WalkOggLinks(file, magic, header_packets, links);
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
