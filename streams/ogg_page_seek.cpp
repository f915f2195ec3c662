#include "streams/ogg_page_seek.h"

#include <ogg/ogg.h>

#include <algorithm>

#include "streams/ogg_page_scan.h"

namespace velmora3 {
namespace {

// Below this many bytes the bisection stops and the pages are walked.
constexpr std::int64_t kWalkSpan = 64 * 1024;

// The next page of `serial` with a granule position that begins before
// `stop`.
bool NextPositioned(OggPageScanner& scan, std::uint32_t serial, std::int64_t stop, ogg_page* page,
                    std::int64_t* offset) {
  while (scan.Next(stop, page, offset))
    if (static_cast<std::uint32_t>(ogg_page_serialno(page)) == serial && ogg_page_granulepos(page) != -1) return true;
  return false;
}

bool Take(ogg_page& page, std::int64_t offset, OggPageFound* found) {
  ogg_stream_state stream;
  if (ogg_stream_init(&stream, ogg_page_serialno(&page)) != 0) return false;
  found->offset = offset;
  found->granule = ogg_page_granulepos(&page);
  found->last = ogg_page_eos(&page) != 0;
  found->packets.clear();
  if (ogg_stream_pagein(&stream, &page) == 0) {
    ogg_packet packet;
    for (int r; (r = ogg_stream_packetout(&stream, &packet)) != 0;)
      if (r > 0) found->packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  ogg_stream_clear(&stream);
  return true;
}

}  // namespace

bool FindOggPage(platform::File& file, std::uint32_t serial, std::int64_t begin, std::int64_t end,
                 std::int64_t goal, OggPageFound* found) {
  const std::int64_t size = file.Size();
  if (size < 0 || goal <= 0) return false;
  OggPageScanner scan(file, size);
  std::int64_t lo = std::max<std::int64_t>(begin, 0), hi = std::min(end, size);
  bool have = false;
  ogg_page page;
  std::int64_t offset = 0;
  // The page sought begins in [lo, hi).
  while (hi - lo > kWalkSpan) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    scan.Restart(mid);
    if (!NextPositioned(scan, serial, hi, &page, &offset)) {
      hi = mid;  // [mid, hi) begins no page with a position
      continue;
    }
    const std::int64_t granule = ogg_page_granulepos(&page);
    if (granule > goal) {
      hi = mid;  // nothing in [mid, offset) has a position either
      continue;
    }
    if (granule > 0) {
      if (!Take(page, offset, found)) return false;
      have = true;
    }
    lo = offset + page.header_len + page.body_len;
  }
  scan.Restart(lo);
  while (NextPositioned(scan, serial, hi, &page, &offset)) {
    const std::int64_t granule = ogg_page_granulepos(&page);
    if (granule > goal) break;
    if (granule > 0) {
      if (!Take(page, offset, found)) return false;
      have = true;
    }
  }
  return have;
}

}  // namespace velmora3
