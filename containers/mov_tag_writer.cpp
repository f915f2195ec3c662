#include "containers/mov_tag_writer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "containers/mov_file_raw.h"
#include "containers/mov_item_list.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {

namespace {

using Bytes = std::vector<std::uint8_t>;

// An atom inside a buffer: where its header starts, its header length and
// its whole size.
struct Span {
  std::size_t start = 0;
  std::size_t header = 8;
  std::size_t size = 0;
  std::uint32_t type = 0;
  std::size_t payload() const { return start + header; }
  std::size_t end() const { return start + size; }
};

// The child atoms of [from, to) in `b`; a child that does not fit ends the
// list, and `*stop` (when given) is where it ends: `to` when the children
// fill the range.
std::vector<Span> Children(const Bytes& b, std::size_t from, std::size_t to, std::size_t* stop = nullptr) {
  std::vector<Span> out;
  std::size_t at = from;
  while (to - at >= 8) {
    ByteReader r(b.data() + at, to - at);
    Span s;
    s.start = at;
    std::uint64_t size = r.U32be();
    s.type = r.U32be();
    if (size == 1) {
      size = r.U64be();
      s.header = 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (!r || size < s.header || size > to - at) break;
    s.size = static_cast<std::size_t>(size);
    out.push_back(s);
    at += s.size;
  }
  if (stop) *stop = at;
  return out;
}

// An atom of `type` around `payload`, with a 32-bit size.
Bytes Wrap(std::uint32_t type, const Bytes& payload) {
  Bytes out;
  ByteWriter w(&out);
  w.U32be(static_cast<std::uint32_t>(8 + payload.size()));
  w.U32be(type);
  w.Bytes(payload.data(), payload.size());
  return out;
}

void Append(Bytes& to, const Bytes& b, std::size_t from, std::size_t end) {
  to.insert(to.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(end));
}

// The QuickTime texts that the user-data walk reads into a field the item
// list carries: replaced by the item. Others (URL, original artist, the
// encoder's own text) stay.
bool IsModelledText(std::uint32_t type) {
  switch (type) {
    case MovType("\xA9nam"):
    case MovType("\xA9" "ART"):
    case MovType("\xA9" "alb"):
    case MovType("\xA9" "cmt"):
    case MovType("\xA9" "com"):
    case MovType("\xA9" "cpy"):
    case MovType("\xA9" "enc"):
    case MovType("\xA9gen"):
    case MovType("\xA9" "day"):
    case MovType("\xA9trk"):
      return true;
    default:
      return false;
  }
}

// A new "meta" (MPEG-4 full atom) with the iTunes handler and the list.
Bytes NewMeta(const Bytes& ilst_payload) {
  constexpr std::uint32_t kHdlrSize = 8 + 4 + 4 + 4 + 4 + 8 + 1;
  Bytes out;
  out.reserve(8 + 4 + kHdlrSize + 8 + ilst_payload.size());
  ByteWriter w(&out);
  w.U32be(static_cast<std::uint32_t>(8 + 4 + kHdlrSize + 8 + ilst_payload.size()));
  w.Text("meta");
  w.U32be(0);  // version, flags
  w.U32be(kHdlrSize);
  w.Text("hdlr");
  w.U32be(0);  // version, flags
  w.U32be(0);  // pre-defined
  w.Text("mdir");
  w.Text("appl");
  w.Zeros(8 + 1);  // reserved, empty name
  w.U32be(static_cast<std::uint32_t>(8 + ilst_payload.size()));
  w.Text("ilst");
  w.Bytes(ilst_payload.data(), ilst_payload.size());
  return out;
}

// The "meta" atom `meta` of `b` with its item list rebuilt for `tags`.
Bytes RebuiltMeta(const Bytes& b, const Span& meta, const AudioTags& tags) {
  // A full atom unless "hdlr" follows the header at once (QuickTime's form).
  const bool quicktime = meta.size >= meta.header + 8 && b[meta.payload() + 4] == 'h' &&
                         b[meta.payload() + 5] == 'd' && b[meta.payload() + 6] == 'l' && b[meta.payload() + 7] == 'r';
  const std::size_t first = meta.payload() + (quicktime ? 0 : 4);
  if (first > meta.end()) return NewMeta(BuildItemList({}, tags));
  Bytes payload;
  Append(payload, b, meta.payload(), first);
  bool listed = false;
  std::size_t stop = 0;
  for (const Span& c : Children(b, first, meta.end(), &stop)) {
    if (c.type == MovType("ilst") && !listed) {
      const Bytes list = BuildItemList(ParseItemList(b.data() + c.payload(), c.size - c.header), tags);
      const Bytes il = Wrap(MovType("ilst"), list);
      payload.insert(payload.end(), il.begin(), il.end());
      listed = true;
    } else {
      Append(payload, b, c.start, c.end());
    }
  }
  if (!listed) {
    const Bytes il = Wrap(MovType("ilst"), BuildItemList({}, tags));
    payload.insert(payload.end(), il.begin(), il.end());
  }
  Append(payload, b, stop, meta.end());  // bytes that are no atom stay, last
  return Wrap(MovType("meta"), payload);
}

// "udta" with the modelled QuickTime texts left out (their values go into the
// item list) and its "meta" rebuilt, or one added.
Bytes RebuiltUdta(const Bytes& b, const Span* udta, const AudioTags& tags) {
  Bytes payload;
  bool has_meta = false;
  std::size_t stop = 0;
  if (udta) {
    for (const Span& c : Children(b, udta->payload(), udta->end(), &stop)) {
      if (c.type == MovType("meta") && !has_meta) {
        const Bytes m = RebuiltMeta(b, c, tags);
        payload.insert(payload.end(), m.begin(), m.end());
        has_meta = true;
      } else if (!IsModelledText(c.type)) {
        Append(payload, b, c.start, c.end());
      }
    }
  }
  if (!has_meta) {
    const Bytes m = NewMeta(BuildItemList({}, tags));
    payload.insert(payload.end(), m.begin(), m.end());
  }
  // Bytes that are no atom (QuickTime's 32-bit zero terminator) stay, last.
  if (udta) Append(payload, b, stop, udta->end());
  return Wrap(MovType("udta"), payload);
}

// Adds `delta` to every chunk offset at or past `from` in the tables of the
// movie `moov` (a whole atom). False when an offset leaves its field.
bool MoveChunkOffsets(Bytes& moov, std::uint64_t from, std::int64_t delta) {
  for (const Span& trak : Children(moov, 8, moov.size())) {
    if (trak.type != MovType("trak")) continue;
    for (const Span& mdia : Children(moov, trak.payload(), trak.end())) {
      if (mdia.type != MovType("mdia")) continue;
      for (const Span& minf : Children(moov, mdia.payload(), mdia.end())) {
        if (minf.type != MovType("minf")) continue;
        for (const Span& stbl : Children(moov, minf.payload(), minf.end())) {
          if (stbl.type != MovType("stbl")) continue;
          for (const Span& t : Children(moov, stbl.payload(), stbl.end())) {
            const bool wide = t.type == MovType("co64");
            if (!wide && t.type != MovType("stco")) continue;
            ByteReader r(moov.data() + t.payload(), t.size - t.header);
            r.Skip(4);
            const std::uint64_t count = r.U32be();
            const std::size_t width = wide ? 8 : 4;
            const std::size_t first = t.payload() + 8;
            if (!r || count > (t.end() - first) / width) return false;
            for (std::size_t i = 0; i < count; ++i) {
              const std::size_t at = first + i * width;
              ByteReader e(moov.data() + at, width);
              const std::uint64_t v = wide ? e.U64be() : e.U32be();
              if (v < from) continue;
              const std::int64_t moved = static_cast<std::int64_t>(v) + delta;
              if (moved < 0 || (!wide && moved > 0xFFFFFFFFll)) return false;
              for (std::size_t k = 0; k < width; ++k)
                moov[at + k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(moved) >> (8 * (width - 1 - k)));
            }
          }
        }
      }
    }
  }
  return true;
}

// A piece of the new file: bytes of its own, or the bytes [from, to) of the
// old file.
struct Piece {
  Bytes bytes;
  std::uint64_t from = 0, to = 0;
};

// Replaces `path` by the pieces, through the platform's safe rewrite that
// the caller has held since it read the movie.
bool Replace(platform::FileRewrite& rewrite, const std::string& path, const std::vector<Piece>& pieces) {
  platform::File in;
  if (!in.Open(path, platform::kAccessRead, platform::kShareDenyWrite)) return false;
  return rewrite.Replace([&](platform::File& out) {
    auto put = [&out](const void* p, std::size_t n) {
      return n == 0 || out.Write(p, static_cast<std::int64_t>(n)) == static_cast<std::int64_t>(n);
    };
    std::vector<std::uint8_t> block(1u << 20);
    for (const Piece& piece : pieces) {
      if (!put(piece.bytes.data(), piece.bytes.size())) return false;
      if (piece.to > piece.from && in.Seek(static_cast<std::int64_t>(piece.from)) < 0) return false;
      for (std::uint64_t at = piece.from; at < piece.to;) {
        const std::int64_t want = static_cast<std::int64_t>(std::min<std::uint64_t>(block.size(), piece.to - at));
        if (in.Read(block.data(), want) != want || !put(block.data(), static_cast<std::size_t>(want))) return false;
        at += static_cast<std::uint64_t>(want);
      }
    }
    return true;
  });
}

}  // namespace

bool WriteMovTags(const std::string& path, const AudioTags& tags) {
  // Locked from the read of the movie to the change, so a second writer
  // cannot interleave with this one.
  platform::FileRewrite rewrite(path);
  if (!rewrite.ok()) return false;
  CMovFileRaw raw;
  if (!raw.Open(path, kOpenRead, 0)) return false;
  const std::uint64_t file_size = raw.file_size();
  MovAtomHeader top, moov, after;
  bool have_moov = false, have_after = false, fragmented = false;
  std::uint64_t last_media = 0;  // start of the last media data or fragment
  while (raw.ReadAtomHeader(&top, nullptr)) {
    if (top.type == MovType("moov") && !have_moov) {
      moov = top;
      have_moov = true;
    } else if (have_moov && !have_after && top.start == moov.end()) {
      after = top;
      have_after = true;
    }
    if (top.type == MovType("mdat") || top.type == MovType("moof")) last_media = std::max(last_media, top.start);
    if (top.type == MovType("moof")) fragmented = true;
    if (!raw.SkipAtom(top)) break;
  }
  if (!have_moov || moov.size > kMovMaxTaggedMovie) return false;
  Bytes old(static_cast<std::size_t>(moov.size));
  if (!raw.Seek(moov.start) || raw.Read(old.data(), static_cast<std::int64_t>(old.size()), 1) !=
                                   static_cast<std::int64_t>(old.size()))
    return false;
  raw.Close();

  // The movie with its user data rebuilt; the other children as they were.
  const std::size_t header = moov.largeSize ? 16 : 8;
  Bytes payload;
  bool has_udta = false;
  std::size_t stop = 0;
  const std::vector<Span> children = Children(old, header, old.size(), &stop);
  // A child running past the movie (a cut file) would be lost by the rewrite;
  // a few bytes too short to be an atom stay, last.
  if (old.size() - stop >= 8) return false;
  for (const Span& c : children) {
    if (c.type == MovType("cmov")) return false;
    if (c.type == MovType("udta") && !has_udta) {
      const Bytes u = RebuiltUdta(old, &c, tags);
      payload.insert(payload.end(), u.begin(), u.end());
      has_udta = true;
    } else {
      Append(payload, old, c.start, c.end());
    }
  }
  if (!has_udta) {
    const Bytes u = RebuiltUdta(old, nullptr, tags);
    payload.insert(payload.end(), u.begin(), u.end());
  }
  Append(payload, old, stop, old.size());
  if (payload.size() + 8 > 0xFFFFFFFFu) return false;
  Bytes movie = Wrap(MovType("moov"), payload);
  const std::int64_t delta = static_cast<std::int64_t>(movie.size()) - static_cast<std::int64_t>(moov.size);

  // A movie after all media data moves nothing. In front of some, a "free"
  // atom right after the movie gives up or takes the difference while it
  // stays a whole atom; otherwise the media data after it move.
  std::uint64_t keep_from = moov.end();
  const bool in_front = last_media > moov.start;
  if (in_front && delta != 0) {
    const bool free_after = have_after && (after.type == MovType("free") || after.type == MovType("skip")) &&
                            after.largeSize == 0;
    const std::int64_t room = free_after ? static_cast<std::int64_t>(after.size) - delta : -1;
    if (free_after && (room == 0 || room >= 8)) {
      keep_from = after.end();
      if (room >= 8) {
        // A new header; the free bytes themselves are the old atom's last.
        ByteWriter w(&movie);
        w.U32be(static_cast<std::uint32_t>(room));
        w.U32be(MovType("free"));
        keep_from = after.end() - static_cast<std::uint64_t>(room - 8);
      }
    } else if (delta < 0 && -delta >= 8) {
      // A smaller movie leaves its room as a "free" atom.
      Bytes pad(static_cast<std::size_t>(-delta), 0);
      ByteWriter w(&pad);
      w.PatchU32be(0, static_cast<std::uint32_t>(-delta));
      w.PatchU32be(4, MovType("free"));
      movie.insert(movie.end(), pad.begin(), pad.end());
    } else {
      // Fragments address their data from places this would move.
      if (fragmented) return false;
      if (!MoveChunkOffsets(movie, moov.end(), delta)) return false;
    }
  }

  std::vector<Piece> pieces(3);
  pieces[0].to = moov.start;
  pieces[1].bytes = std::move(movie);
  pieces[2].from = keep_from;
  pieces[2].to = file_size;
  return Replace(rewrite, path, pieces);
}

}  // namespace velmora3
