// The links of a chained Ogg file: logical streams one after another, as
// `cat a.opus b.opus` or a radio recording makes them. Each link begins with
// the first pages (BOS) of its streams; the stream followed in it is the
// first whose first packet begins with the codec's magic. Granule positions
// restart in every link, so seeks bisect within the link that holds the
// target.
//   std::vector<OggLink> links;
//   if (FindOggLinks(file, "OpusHead", 2, &links)) ... links[i].last_granule
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace velmora3 {

struct OggLink {
  std::int64_t offset = 0;        // file offset of the link's first page
  std::int64_t end = 0;           // one past its last page: the next link's offset or the file's end
  // One past the page on which the followed stream's header packets end: the
  // bytes [offset, audio_offset) give a decoder the stream's headers. 0 when
  // they never end.
  std::int64_t audio_offset = 0;
  std::uint32_t serial = 0;       // of the followed stream
  bool followed = false;          // a stream with the codec's magic was found
  std::int64_t last_granule = -1; // of the followed stream's last page with a position
  bool ended = false;             // its last page carried the end-of-stream flag
  // The followed stream's first packet (its identification header), when it
  // ends on its first page, at most kOggLinkHeadBytes of it.
  std::vector<std::uint8_t> head;
};

// An "OpusHead" with a channel mapping is at most 21 + 255 bytes, a Vorbis
// identification header 30.
inline constexpr std::size_t kOggLinkHeadBytes = 276;
// Links past this many are not told apart: the walk stops there, and what
// follows counts to no link (a day of radio with a link per song has a few
// hundred).
inline constexpr std::size_t kMaxOggLinks = 1 << 15;

// A link a decoder plays, placed among the samples the chain plays.
struct OggPlayedLink {
  std::int64_t offset = 0;        // its first page
  std::int64_t audio_offset = 0;  // past its header pages
  std::int64_t end = 0;           // past its last page
  std::uint32_t serial = 0;       // of the stream played
  std::int64_t begin = 0;         // the granule position of its first played frame
  std::int64_t start = 0;         // the played sample it begins at
};

// Appends `link` to `played`, its first played frame at granule position
// `begin`, starting at played sample *total; adds what it plays (its last
// granule position less `begin`, 0 when that is not more) to *total.
void AppendPlayedLink(const OggLink& link, std::int64_t begin, std::vector<OggPlayedLink>* played,
                      std::int64_t* total);

// The link of `links` (in order of start, not empty) that holds played
// sample `sample`: the last that begins at or before it.
const OggPlayedLink& OggLinkOf(const std::vector<OggPlayedLink>& links, std::int64_t sample);

// The links of `file`. From kOggQuickOpenFrom bytes on, a file is first
// read in a few windows: its last page, each link's header pages, link
// boundaries found by bisection on serial numbers (every page of a link lies
// before the next link's) and checked to begin a link, and a few evenly
// spaced pages whose positions and sequence numbers must grow with the
// offset. Whatever that reading cannot settle (damage, a link of a serial
// met before, bytes after the last page, more than a few links) falls back
// to WalkOggLinks, as does a smaller file. Left unseen: a second link of the
// same serial whose positions and sequence numbers both go on growing from
// the first's at every page looked at; it counts as part of the first link,
// as for a reader that takes serials to tell links apart. False when the
// file cannot be read or holds no link.
bool FindOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links);

// Files this large are opened by the quick reading (below it the walk reads
// about as much).
inline constexpr std::int64_t kOggQuickOpenFrom = 2 * 1024 * 1024;

// The quick reading alone, whatever the file's size: false when it gives up
// (or the file holds no link), *links then unspecified.
bool QuickOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links);

// Walks the pages of `file` from its start once. A first page starts a new
// link once a later page of the followed stream (or, in a link without one,
// of any stream) has gone by, as a decoder reading from the start sees it: so
// a link that lacks its end-of-stream page still ends at the next link, and a
// first page in the middle of a link starts one. `header_packets` is the
// number of header packets of the codec. While every page ends where the
// next one's capture pattern begins, only page headers are read (in 4 KiB
// windows, bodies hopped over); from the first page that does not (damage, a
// page cut off, bytes between pages) the rest of the file is read page by
// page with the checksums checked. Either way the file is read about once at
// most. False when the file cannot be read or holds no link.
bool WalkOggLinks(platform::File& file, std::string_view magic, int header_packets, std::vector<OggLink>* links);

}  // namespace velmora3
