/*
 * Reads Ogg pages one at a time from a file and builds new pages around a packet, with one
 * checksum routine serving both directions. The reader takes a page's fixed header, segment table
 * and body in that order, since each gives the size of the next, and moves its offset only once
 * the checksum matches. The writer lays out a page with its sequence and CRC zeroed, then stamps
 * both when the body is in place.
 */
#include "streams/ogg_page.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>

#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

constexpr std::size_t kCrcAt = 22;
constexpr std::size_t kSequenceAt = 18;
constexpr std::size_t kMaxSegments = 255;

// The checksum of the page's bytes with the CRC field taken as zero, as
// libogg computes it.
std::uint32_t Checksum(const OggPage& page) {
  // libogg writes the CRC into the header it is given, so it works on a copy and the const page
  // keeps its own; the body is only read, which makes the const_cast harmless.
  std::vector<std::uint8_t> header(page.bytes.begin(), page.bytes.begin() + static_cast<std::ptrdiff_t>(page.header_size));
  ogg_page view{};
  view.header = header.data();
  view.header_len = static_cast<long>(header.size());
  view.body = const_cast<unsigned char*>(page.body());
  view.body_len = static_cast<long>(page.body_size());
  ogg_page_checksum_set(&view);
  ByteReader r(header.data() + kCrcAt, 4);
  return r.U32le();
}

void PutU32le(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

OggPageReader::Next OggPageReader::Read(OggPage* page) {
  if (file_.Seek(offset_) != offset_) return Next::kDamaged;
  std::uint8_t header[kOggPageHeader];
  const std::int64_t got = file_.Read(header, kOggPageHeader);
  if (got == 0) return Next::kEnd;
  if (got < 0) return Next::kDamaged;
  if (got < static_cast<std::int64_t>(kOggPageHeader)) {
    // Fewer than 27 bytes are left: a tail such as "Og" that matches the capture pattern as far as
    // it goes is a page cut off, other bytes are damage.
    return std::memcmp(header, "OggS", std::min<std::size_t>(4, static_cast<std::size_t>(got))) == 0
               ? Next::kTruncated : Next::kDamaged;
  }
  ByteReader r(header, sizeof header);
  if (r.FourCc() != "OggS" || r.U8() != 0) return Next::kDamaged;
  page->type = r.U8();
  page->granule = r.U64le();
  page->serial = r.U32le();
  page->sequence = r.U32le();
  r.Skip(4);  // CRC
  const std::size_t segments = r.U8();
  page->header_size = kOggPageHeader + segments;
  page->bytes.assign(header, header + kOggPageHeader);
  page->bytes.resize(page->header_size);
  const auto want_table = static_cast<std::int64_t>(segments);
  if (file_.Read(page->bytes.data() + kOggPageHeader, want_table) != want_table) return Next::kTruncated;
  std::size_t body = 0;
  for (std::size_t i = 0; i < segments; ++i) body += page->lace(i);
  page->bytes.resize(page->header_size + body);  // at most 255 x 255 bytes
  const auto want_body = static_cast<std::int64_t>(body);
  if (file_.Read(page->bytes.data() + page->header_size, want_body) != want_body) return Next::kTruncated;
  if (!OggPageChecksumGood(*page)) return Next::kDamaged;
  // The other results leave the offset at the page that failed, though *page may already be partly
  // overwritten.
  offset_ += static_cast<std::int64_t>(page->bytes.size());
  return Next::kPage;
}

bool OggPageChecksumGood(const OggPage& page) {
  ByteReader r(page.bytes.data() + kCrcAt, 4);
  return r.U32le() == Checksum(page);
}

void SetOggPageSequence(OggPage* page, std::uint32_t sequence) {
  page->sequence = sequence;
  // The checksum covers the sequence number, so this must be stored before the CRC is computed.
  PutU32le(page->bytes.data() + kSequenceAt, sequence);
  PutU32le(page->bytes.data() + kCrcAt, Checksum(*page));
}

// Returns the number of pages appended, so a following packet can continue at first_sequence plus
// that. An empty packet still takes one page, with a single lacing value of 0.
std::uint32_t AppendOggPacketPages(const std::vector<std::uint8_t>& packet, std::uint32_t serial,
                                   std::uint32_t first_sequence, std::uint64_t granule,
                                   std::vector<std::uint8_t>* out) {
  // A packet of n bytes takes n / 255 lacing values of 255 and one of n % 255
  // (0 when n is a multiple of 255).
  std::size_t laces_left = packet.size() / 255 + 1;
  std::size_t at = 0;
  std::uint32_t pages = 0;
  while (laces_left > 0) {
    const std::size_t laces = std::min(laces_left, kMaxSegments);
    laces_left -= laces;
    OggPage page;
    page.header_size = kOggPageHeader + laces;
    ByteWriter w(&page.bytes);
    w.Text("OggS");
    w.U8(0);
    w.U8(pages > 0 ? kOggContinued : 0);
    // Only the page on which the packet ends carries the position. A packet of 65025 bytes needs
    // 256 lacing values: 255 full ones on the first page, then a second page with a lone 0, no
    // body and the granule.
    w.U64le(laces_left == 0 ? granule : kOggNoGranule);
    w.U32le(serial);
    w.U32le(0);  // sequence and CRC: set below
    w.U32le(0);
    w.U8(static_cast<std::uint8_t>(laces));
    std::size_t body = 0;
    for (std::size_t i = 0; i < laces; ++i) {
      const std::size_t lace = std::min<std::size_t>(packet.size() - at - body, 255);
      w.U8(static_cast<std::uint8_t>(lace));
      body += lace;
    }
    page.bytes.insert(page.bytes.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                      packet.begin() + static_cast<std::ptrdiff_t>(at + body));
    at += body;
    SetOggPageSequence(&page, first_sequence + pages);
    out->insert(out->end(), page.bytes.begin(), page.bytes.end());
    ++pages;
  }
  return pages;
}

}  // namespace velmora3
