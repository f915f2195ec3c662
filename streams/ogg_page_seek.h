// Finding a page of one logical stream of an Ogg file by granule position,
// for seeking: a bisection over the file's bytes that takes pages only where
// their capture pattern begins a page with a good checksum, and only of the
// stream asked for (pages of multiplexed or chained streams are passed by).
//   OggPageFound page;
//   if (FindOggPage(file, serial, 0, file.Size(), goal, &page)) decode from page.offset
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace velmora3 {

// The largest Ogg page: a 27-byte header, 255 lacing values and 255 segments
// of 255 bytes.
inline constexpr std::int64_t kMaxOggPage = 27 + 255 + 255 * 255;

struct OggPageFound {
  std::int64_t offset = -1;   // file offset of the page's first byte
  std::int64_t granule = -1;  // its granule position
  bool last = false;          // the stream's last page (end-of-stream flag)
  // The packets that begin and end on the page, in order: what a stream
  // reader fed from this page on returns from it (a packet continued from an
  // earlier page is not among them).
  std::vector<std::vector<std::uint8_t>> packets;
};

// Where decoding starts for a sample sought: the file offset of the page to
// feed a decoder reset at it from (a link's first page: that link from its
// start, headers and all), and the frames it hands out there before that
// sample.
struct OggSeekPoint {
  std::int64_t offset = 0;
  std::int64_t drop = 0;
  // Bytes [headers, headers_end) to give the decoder before those from
  // `offset` on, with a reset between: the header pages of the chain link
  // that holds the page (none when `offset` starts the link).
  std::int64_t headers = 0;
  std::int64_t headers_end = 0;
};

// Looks among the pages of logical stream `serial` that begin in
// [begin, end) of `file` and carry a granule position for the last one whose
// position is in (0, goal]; header pages (position 0) never qualify. The
// positions are taken to grow along the stream, as they do in every valid
// file: the search halves the byte range, then walks the last stretch. A
// file whose positions do not grow gets some page in (0, goal], never a
// hang; the reads cover the range about once at worst (a file with no page
// positions), plus about a page per halving. False when no page qualifies
// or the file cannot be read.
bool FindOggPage(platform::File& file, std::uint32_t serial, std::int64_t begin, std::int64_t end,
                 std::int64_t goal, OggPageFound* found);

}  // namespace velmora3
