// Ogg pages as stored, for writers that rebuild some pages of a file and copy
// the others: a sequential page reader over a file, the page checksum, and
// the pages of one packet.
//   page: "OggS", version 0 (1), header type (1), granule position (8, LE),
//   serial (4), sequence (4), CRC (4), segment count (1), that many lacing
//   values, then the body (the sum of the lacing values). A lacing value
//   below 255 ends a packet; a packet that ends in a 255 goes on in the next
//   page, which is then flagged as continued.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace velmora3 {

constexpr std::size_t kOggPageHeader = 27;  // up to the segment table
constexpr std::uint8_t kOggContinued = 0x01;
constexpr std::uint8_t kOggFirstPage = 0x02;
constexpr std::uint8_t kOggLastPage = 0x04;
constexpr std::uint64_t kOggNoGranule = ~std::uint64_t{0};  // no packet ends on the page

struct OggPage {
  std::vector<std::uint8_t> bytes;  // the whole page, header to body
  std::uint8_t type = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::size_t header_size = 0;  // header and segment table

  std::size_t segments() const { return header_size - kOggPageHeader; }
  std::uint8_t lace(std::size_t i) const { return bytes[kOggPageHeader + i]; }
  const std::uint8_t* body() const { return bytes.data() + header_size; }
  std::size_t body_size() const { return bytes.size() - header_size; }
};

// Reads the pages of a file one after the other from an offset.
class OggPageReader {
 public:
  enum class Next {
    kPage,
    kEnd,        // no byte left
    kTruncated,  // the file ends inside the page that starts at offset()
    kDamaged,    // offset() starts no page, or the page's checksum is wrong
  };
  // Does not take ownership of `file`, which must outlive the reader.
  OggPageReader(platform::File& file, std::int64_t offset) : file_(file), offset_(offset) {}

  // The page at offset() and the offset moves past it; other results leave
  // the offset where the page was looked for.
  Next Read(OggPage* page);
  std::int64_t offset() const { return offset_; }

 private:
  platform::File& file_;
  std::int64_t offset_;
};

// Sets the page's sequence number and then its checksum.
void SetOggPageSequence(OggPage* page, std::uint32_t sequence);

// Whether the page's stored checksum is the checksum of its bytes.
bool OggPageChecksumGood(const OggPage& page);

// The pages that carry `packet` alone, as one stream's pages from sequence
// `first_sequence` on: each holds up to 255 lacing values, every page after
// the first is flagged continued, the last carries `granule` and the others
// kOggNoGranule. Appended to *out; returns the number of pages.
std::uint32_t AppendOggPacketPages(const std::vector<std::uint8_t>& packet, std::uint32_t serial,
                                   std::uint32_t first_sequence, std::uint64_t granule,
                                   std::vector<std::uint8_t>* out);

}  // namespace velmora3
