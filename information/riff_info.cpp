#include "information/riff_info.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "platform/riff_io.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

using platform::FourCc;
using platform::RiffChunk;
using platform::RiffIo;

constexpr std::uint32_t kWave = FourCc("WAVE");
constexpr std::uint32_t kAvi = FourCc("AVI ");
constexpr std::uint32_t kData = FourCc("data");
constexpr std::uint32_t kMovi = FourCc("movi");
constexpr std::uint32_t kDisp = FourCc("DISP");
constexpr std::uint32_t kJunk = FourCc("JUNK");
constexpr std::uint32_t kInfo = FourCc("INFO");
constexpr std::uint32_t kCue = FourCc("cue ");
constexpr std::uint32_t kAdtl = FourCc("adtl");
constexpr std::uint32_t kLtxt = FourCc("ltxt");
constexpr std::uint32_t kNote = FourCc("note");
constexpr std::uint32_t kLabl = FourCc("labl");
constexpr std::uint32_t kRegion = FourCc("rgn ");
constexpr std::uint32_t kYear = FourCc("ICRD");
constexpr std::uint32_t kTrack = FourCc("ITRK");
constexpr std::uint32_t kPart = FourCc("IPRT");  // the track number as ffmpeg writes it
constexpr std::uint32_t kId3 = FourCc("id3 ");       // an ID3v2 tag, as some tools add it
constexpr std::uint32_t kId3Upper = FourCc("ID3 ");
constexpr std::uint32_t kName = FourCc("INAM");     // the title, as other tools read it
constexpr std::uint32_t kProduct = FourCc("IPRD");  // the album

constexpr std::uint32_t kDispText = 1;       // clipboard format of a text DISP
constexpr std::size_t kChunkHeader = 8;      // identifier (4 bytes), size (4 bytes)
constexpr std::size_t kCuePointSize = 24;    // id, position, chunk id, chunk start,
                                             // block start, sample offset
// "ltxt" fixed part: id, length, purpose, country, language, dialect, code
// page; our files add 4 zero bytes before the text.
constexpr std::size_t kLtxtFixedSize = 20;
constexpr std::int64_t kMaxChunkSize = 0xFFFFFFFF;

// INFO items in the order they are written. Year and track are numbers.
// INAM and IPRD are read by the rule of ReadTitleAndAlbum.
struct InfoField {
  std::uint32_t id;
  std::u16string AudioTags::*text;
};
constexpr std::array<InfoField, 10> kInfoTexts{{
    {FourCc("IART"), &AudioTags::Artist},
    {FourCc("ICMT"), &AudioTags::Comments},
    {FourCc("ICOP"), &AudioTags::Copyright},
    {kName, &AudioTags::Title},
    {kProduct, &AudioTags::Album},
    {FourCc("IGNR"), &AudioTags::Genre},
    {FourCc("ISFT"), &AudioTags::EncodedBy},
    {FourCc("ICMS"), &AudioTags::Composer},
    {FourCc("IURL"), &AudioTags::URL},
    {FourCc("IOAR"), &AudioTags::OriginalArtist},
}};

bool IsMappedInfo(std::uint32_t id) {
  if (id == kYear || id == kTrack || id == kPart) return true;
  return std::any_of(kInfoTexts.begin(), kInfoTexts.end(),
                     [id](const InfoField& f) { return f.id == id; });
}

// Text up to the first zero byte (or all of it when there is none).
std::u16string TakeText(ByteReader* r) {
  const std::uint8_t* p = r->current();
  std::size_t n = r->remaining();
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  r->Skip(n);
  return platform::AnsiToWide(std::string(reinterpret_cast<const char*>(p), len));
}

// Signed decimal as the C library reads it: leading blanks, a sign, digits up
// to the first other character; saturates at the 32-bit range.
std::int32_t ParseNumber(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) break;
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Calls visit(id, payload reader) for each sub-chunk of a LIST payload (after
// its form type); stops at a sub-chunk that reaches past the list.
template <typename Visit>
void ForEachSubChunk(ByteReader list, Visit visit) {
  while (list.remaining() >= kChunkHeader) {
    std::uint32_t id = list.U32le();
    std::uint32_t size = list.U32le();
    const std::uint8_t* payload = list.Take(size);
    if (!payload) return;
    visit(id, ByteReader(payload, size));
    if ((size & 1) && list.remaining() > 0) list.Skip(1);
  }
}

// The texts whose meaning depends on which others the file holds.
struct TitleAndAlbum {
  std::optional<std::u16string> disp, name, product;
  bool track = false;  // ITRK seen: it wins over IPRT
};

// Title: DISP when there is one, else INAM. Album: IPRD when there is one,
// else INAM only beside a DISP chunk, the layout in which INAM held the album.
void ReadTitleAndAlbum(const TitleAndAlbum& found, AudioTags* tags) {
  if (found.disp) tags->Title = *found.disp;
  else if (found.name) tags->Title = *found.name;
  if (found.product) tags->Album = *found.product;
  else if (found.disp && found.name) tags->Album = *found.name;
}

void ReadInfoList(ByteReader list, AudioTags* tags, TitleAndAlbum* found) {
  ForEachSubChunk(list, [tags, found](std::uint32_t id, ByteReader r) {
    std::u16string text = TakeText(&r);
    if (id == kName) {
      found->name = std::move(text);
    } else if (id == kProduct) {
      found->product = std::move(text);
    } else if (id == kYear) {
      tags->Year = ParseNumber(text);
    } else if (id == kTrack) {
      tags->Track = ParseNumber(text);
      found->track = true;
    } else if (id == kPart) {
      if (!found->track) tags->Track = ParseNumber(text);
    } else {
      for (const InfoField& f : kInfoTexts)
        if (f.id == id) tags->*(f.text) = std::move(text);
    }
  });
}

// Cue points as read, in file order, and the first of them for each
// identifier.
struct ReadMarkers {
  std::vector<MarkerEntry> entries;
  std::unordered_map<std::uint32_t, std::size_t> by_id;

  void Add(std::uint32_t id, MarkerEntry marker) {
    by_id.emplace(id, entries.size());
    entries.push_back(std::move(marker));
  }
  // The marker that an adtl identifier names: the cue point with that
  // identifier; else, as our own files number them, the identifier taken as a
  // 1-based number, clamped to the list. nullptr while there are none.
  MarkerEntry* Find(std::uint32_t id) {
    if (entries.empty()) return nullptr;
    auto it = by_id.find(id);
    if (it != by_id.end()) return &entries[it->second];
    std::size_t n = id < 1 ? 1 : std::min<std::size_t>(id, entries.size());
    return &entries[n - 1];
  }
};

void ReadCueChunk(ByteReader r, ReadMarkers* markers) {
  std::uint32_t count = r.U32le();
  if (!r) return;
  // Never more than the chunk holds, whatever the count says.
  std::size_t n = std::min<std::size_t>(count, r.remaining() / kCuePointSize);
  for (std::size_t i = 0; i < n; ++i) {
    MarkerEntry m;
    std::uint32_t id = r.U32le();
    m.position = r.U32le();
    r.Skip(kCuePointSize - 8);
    markers->Add(id, std::move(m));
  }
}

void ReadAdtlList(ByteReader list, ReadMarkers* markers) {
  ForEachSubChunk(list, [markers](std::uint32_t id, ByteReader r) {
    if (id == kNote || id == kLabl) {
      std::uint32_t cue = r.U32le();
      if (!r) return;
      MarkerEntry* m = markers->Find(cue);
      if (!m) return;
      (id == kNote ? m->note : m->label) = TakeText(&r);
    } else if (id == kLtxt) {
      if (r.remaining() < kLtxtFixedSize) return;
      std::uint32_t cue = r.U32le();
      std::uint32_t length = r.U32le();
      r.Skip(4);  // purpose
      std::uint16_t country = r.U16le();
      std::uint16_t language = r.U16le();
      std::uint16_t dialect = r.U16le();
      std::uint16_t code_page = r.U16le();
      MarkerEntry* m = markers->Find(cue);
      if (!m) return;
      m->length = length;
      m->country = country;
      m->language = language;
      m->dialect = dialect;
      m->code_page = code_page;
      // Our files keep 4 zero bytes before the text; other writers start the
      // text right after the codes.
      if (r.remaining() >= 4 && r.PeekU8(0) == 0 && r.PeekU8(1) == 0 && r.PeekU8(2) == 0 &&
          r.PeekU8(3) == 0) {
        r.Skip(4);
        if (r.remaining() > 0) m->text = TakeText(&r);
      } else if (r.remaining() > 0) {
        m->text = TakeText(&r);
      }
    }
  });
}

std::uint32_t FormOf(RiffInfoKind kind) { return kind == RiffInfoKind::kAvi ? kAvi : kWave; }

// The end of a chunk's payload, which must lie within `limit`.
bool Fits(const RiffChunk& c, std::int64_t limit) {
  return c.data_offset + static_cast<std::int64_t>(c.size) <= limit;
}

bool ReadPayload(RiffIo* io, const RiffChunk& c, std::vector<std::uint8_t>* out) {
  out->resize(c.size);
  if (io->Seek(c.data_offset) < 0) return false;
  return io->Read(out->data(), c.size) == static_cast<std::int64_t>(c.size);
}

// The end of the RIFF chunk's content that is really in the file.
std::int64_t RiffLimit(const RiffIo& io, const RiffChunk& riff) {
  return std::min<std::int64_t>(riff.data_offset + riff.size, io.Size());
}

}  // namespace

bool ReadRiffInfo(const std::string& path, RiffInfoKind kind, AudioTags* tags,
                  CCueList* markers, std::vector<std::uint8_t>* id3) {
  if (id3) id3->clear();
  if (!tags || !markers) return false;
  RiffIo io;
  if (!io.Open(path, platform::kAccessRead)) return false;
  RiffChunk riff{.form_type = FormOf(kind)};
  if (io.Seek(0) < 0 || !io.Descend(&riff, nullptr, RiffIo::kFindRiff) || riff.data_offset != 8) {
    return false;
  }
  const std::int64_t limit = RiffLimit(io, riff);
  ReadMarkers found;
  TitleAndAlbum texts;
  bool ok = true;
  std::vector<std::uint8_t> payload;
  for (;;) {
    RiffChunk c;
    if (!io.Descend(&c, &riff)) break;
    if (!Fits(c, limit)) break;
    const bool list = c.id == platform::kFourCcList;
    if (id3 && id3->empty() && (c.id == kId3 || c.id == kId3Upper) && !ReadPayload(&io, c, id3)) {
      ok = false;
      break;
    }
    if (c.id == kCue || c.id == kDisp || (list && (c.form_type == kInfo || c.form_type == kAdtl))) {
      if (!ReadPayload(&io, c, &payload)) {
        ok = false;
        break;
      }
      ByteReader r(payload);
      if (c.id == kCue) {
        ReadCueChunk(r, &found);
      } else if (c.id == kDisp) {
        if (r.Skip(4)) texts.disp = TakeText(&r);
      } else if (r.Skip(4)) {
        if (c.form_type == kInfo) ReadInfoList(r, tags, &texts);
        else ReadAdtlList(r, &found);
      }
    }
    if (!io.Ascend(&c)) break;
  }
  io.Close();
  ReadTitleAndAlbum(texts, tags);
  for (MarkerEntry& m : found.entries) markers->AppendMarker(std::move(m));
  if (!ok) return false;
  markers->SortMarkers();
  return true;
}

// ---- Writing ----

namespace {

void PutText(ByteWriter* w, const std::u16string& text) {
  w->Text(platform::WideToAnsi(text));
  w->U8(0);
}

// Starts a chunk; EndChunk patches its size and pads it.
std::size_t BeginChunk(ByteWriter* w, std::uint32_t id) {
  w->U32le(id);
  w->U32le(0);
  return w->size();
}

bool EndChunk(ByteWriter* w, std::size_t start) {
  std::size_t size = w->size() - start;
  if (size > static_cast<std::size_t>(kMaxChunkSize)) return false;
  w->PatchU32le(start - 4, static_cast<std::uint32_t>(size));
  if (size & 1) w->U8(0);
  return true;
}

// The stored items of `id` that `kept` holds, or null.
const std::vector<std::uint8_t>* KeptItems(const RiffInfoKept& kept, std::uint32_t id) {
  for (const auto& [kept_id, bytes] : kept.items)
    if (kept_id == id) return &bytes;
  return nullptr;
}

// The "LIST" "INFO" chunk: the mapped items in table order (stored ones
// where `kept` has them), then the unmapped items kept.
bool AppendInfoList(ByteWriter* out, const AudioTags& tags, const RiffInfoKept& kept) {
  ByteWriter& w = *out;
  bool ok = true;
  std::size_t info = BeginChunk(&w, platform::kFourCcList);
  w.U32le(kInfo);
  for (const InfoField& f : kInfoTexts) {
    if (const std::vector<std::uint8_t>* stored = KeptItems(kept, f.id)) {
      w.Bytes(stored->data(), stored->size());
      continue;
    }
    const std::u16string& text = tags.*(f.text);
    if (text.empty()) continue;
    std::size_t at = BeginChunk(&w, f.id);
    PutText(&w, text);
    ok = EndChunk(&w, at) && ok;
  }
  for (auto [id, value] : {std::pair{kTrack, tags.Track}, std::pair{kYear, tags.Year}}) {
    if (const std::vector<std::uint8_t>* stored = KeptItems(kept, id)) {
      w.Bytes(stored->data(), stored->size());
      continue;
    }
    if (value <= 0) continue;
    std::size_t at = BeginChunk(&w, id);
    w.Text(std::to_string(value));
    w.U8(0);
    ok = EndChunk(&w, at) && ok;
  }
  // Mapped items that are read but never written (IPRT).
  if (const std::vector<std::uint8_t>* stored = KeptItems(kept, kPart)) w.Bytes(stored->data(), stored->size());
  w.Bytes(kept.unmapped_items.data(), kept.unmapped_items.size());
  ok = EndChunk(&w, info) && ok;
  return ok;
}

}  // namespace

std::vector<std::uint8_t> BuildRiffInfoChunks(const AudioTags& tags, const CCueList& markers,
                                              const RiffInfoKept& kept) {
  std::vector<std::uint8_t> out;
  ByteWriter w(&out);
  bool ok = true;
  if (!kept.disp.empty()) {
    w.Bytes(kept.disp.data(), kept.disp.size());
  } else if (!tags.Title.empty()) {
    std::size_t at = BeginChunk(&w, kDisp);
    w.U32le(kDispText);
    PutText(&w, tags.Title);
    ok = EndChunk(&w, at) && ok;
  }
  ok = AppendInfoList(&w, tags, kept) && ok;

  const auto& list = markers.markers();
  if (!list.empty()) {
    std::size_t cue = BeginChunk(&w, kCue);
    w.U32le(static_cast<std::uint32_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
      w.U32le(static_cast<std::uint32_t>(i + 1));
      w.U32le(list[i].position);
      w.U32le(kData);
      w.U32le(0);
      w.U32le(0);
      w.U32le(list[i].position);
    }
    ok = EndChunk(&w, cue) && ok;

    std::size_t adtl = BeginChunk(&w, platform::kFourCcList);
    w.U32le(kAdtl);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const MarkerEntry& m = list[i];
      std::size_t at = BeginChunk(&w, kLtxt);
      w.U32le(static_cast<std::uint32_t>(i + 1));
      w.U32le(m.length);
      w.U32le(kRegion);
      w.U16le(m.country);
      w.U16le(m.language);
      w.U16le(m.dialect);
      w.U16le(m.code_page);
      w.Zeros(4);
      if (m.text) PutText(&w, *m.text);
      ok = EndChunk(&w, at) && ok;
    }
    for (bool notes : {true, false}) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& text = notes ? list[i].note : list[i].label;
        if (!text) continue;
        std::size_t at = BeginChunk(&w, notes ? kNote : kLabl);
        w.U32le(static_cast<std::uint32_t>(i + 1));
        PutText(&w, *text);
        ok = EndChunk(&w, at) && ok;
      }
    }
    ok = EndChunk(&w, adtl) && ok;
  }
  if (!ok) out.clear();
  return out;
}

namespace {

// A run of source bytes to copy, or (source < 0) the new chunks.
struct Piece {
  std::int64_t source = -1;
  std::int64_t size = 0;
  bool pad = false;  // an odd chunk whose pad byte the source lacks
  bool after_riff = false;  // bytes that follow the RIFF chunk
  bool slot = false;        // old chunks before an AVI file's "movi" list: their
                            // room is reused in place (a copy of the new INFO
                            // list where it fits, else a "JUNK" chunk)
};

// The field that an INFO item of the file feeds as the reader reads it.
struct ItemField {
  std::u16string AudioTags::*text = nullptr;
  std::int32_t AudioTags::*number = nullptr;
};

ItemField FieldOfItem(std::uint32_t id) {
  if (id == kYear) return {nullptr, &AudioTags::Year};
  if (id == kTrack || id == kPart) return {nullptr, &AudioTags::Track};
  for (const InfoField& f : kInfoTexts)
    if (f.id == id) return {f.text, nullptr};
  return {};
}

// `tags` with the fields whose value is the stored one cleared: what is
// written anew (the others keep their stored chunks). The title and album go
// together: once INAM is rewritten as the title, an album that INAM held
// needs its IPRD.
AudioTags ChangedOnly(const AudioTags& tags, const AudioTags& stored) {
  AudioTags out = tags;
  const bool name_kept = tags.Title == stored.Title && tags.Album == stored.Album;
  for (const InfoField& f : kInfoTexts) {
    const bool name = f.text == &AudioTags::Title || f.text == &AudioTags::Album;
    if (name ? name_kept : out.*f.text == stored.*f.text) (out.*f.text).clear();
  }
  if (out.Year == stored.Year) out.Year = 0;
  if (out.Track == stored.Track) out.Track = 0;
  return out;
}

class RiffRewrite {
 public:
  // `stored`: the tags as the file holds them now.
  RiffRewrite(RiffInfoKind kind, const AudioTags& tags, const AudioTags& stored, const CCueList& markers)
      : kind_(kind), tags_(tags), stored_(stored), markers_(markers) {}

  bool Run(const std::string& path);

 private:
  bool Plan(RiffIo* io);
  bool Owned(const RiffChunk& c) const {
    return c.id == kDisp || c.id == kCue ||
           (c.id == platform::kFourCcList && (c.form_type == kInfo || c.form_type == kAdtl));
  }
  // Keeps what `kept_` takes of an owned chunk: unmapped INFO items, the
  // items and the DISP chunk of fields that did not change.
  bool KeepFromOwned(RiffIo* io, const RiffChunk& c);
  // True when the field that the DISP chunk or an INFO item feeds did not change.
  bool Unchanged(std::uint32_t id) const {
    if (id == kDisp) return tags_.Title == stored_.Title;
    // INAM holds the title, or the album in files whose DISP holds the title.
    if (id == kName) return tags_.Title == stored_.Title && tags_.Album == stored_.Album;
    const ItemField f = FieldOfItem(id);
    return f.text ? tags_.*f.text == stored_.*f.text : f.number && tags_.*f.number == stored_.*f.number;
  }
  bool Copy(RiffIo* io, platform::File* out, const Piece& piece,
            const std::vector<std::uint8_t>& chunks);

  RiffInfoKind kind_;
  const AudioTags& tags_;
  const AudioTags& stored_;
  const CCueList& markers_;
  std::vector<Piece> pieces_;
  RiffInfoKept kept_;
  std::set<std::string> seen_unmapped_;
  std::vector<std::uint8_t> info_;  // the new INFO list alone
  bool info_placed_ = false;
};

bool Write(platform::File* out, const std::vector<std::uint8_t>& bytes) {
  auto n = static_cast<std::int64_t>(bytes.size());
  return out->Write(bytes.data(), n) == n;
}

bool RiffRewrite::KeepFromOwned(RiffIo* io, const RiffChunk& c) {
  const bool disp = c.id == kDisp;
  if (!disp && (c.id != platform::kFourCcList || c.form_type != kInfo)) return true;
  if (disp && !Unchanged(kDisp)) return true;
  std::vector<std::uint8_t> payload;
  if (!ReadPayload(io, c, &payload)) return false;
  if (disp) {
    // The reader takes the last DISP chunk's text: that one stays.
    kept_.disp.clear();
    ByteWriter w(&kept_.disp);
    std::size_t at = BeginChunk(&w, kDisp);
    w.Bytes(payload.data(), payload.size());
    EndChunk(&w, at);
    return true;
  }
  ByteReader r(payload);
  r.Skip(4);
  ForEachSubChunk(r, [this](std::uint32_t id, ByteReader item) {
    std::vector<std::uint8_t> whole;
    ByteWriter w(&whole);
    std::size_t at = BeginChunk(&w, id);
    w.Bytes(item.data(), item.size());
    EndChunk(&w, at);
    if (!IsMappedInfo(id)) {
      // An AVI file carries its INFO list twice (before the stream data and
      // at the end): an item is kept once.
      if (seen_unmapped_.insert(std::string(whole.begin(), whole.end())).second)
        kept_.unmapped_items.insert(kept_.unmapped_items.end(), whole.begin(), whole.end());
      return;
    }
    if (!Unchanged(id)) return;
    // The reader takes the last item of an identifier: that one stays.
    auto it = std::find_if(kept_.items.begin(), kept_.items.end(), [id](const auto& k) { return k.first == id; });
    if (it == kept_.items.end()) kept_.items.emplace_back(id, std::move(whole));
    else it->second = std::move(whole);
  });
  return true;
}

bool RiffRewrite::Plan(RiffIo* io) {
  RiffChunk riff{.form_type = FormOf(kind_)};
  if (io->Seek(0) < 0 || !io->Descend(&riff, nullptr, RiffIo::kFindRiff) || riff.data_offset != 8) {
    return false;
  }
  const std::int64_t file_size = io->Size();
  const std::int64_t riff_end = riff.data_offset + riff.size;
  const std::int64_t limit = std::min(riff_end, file_size);
  bool have_data = false;
  bool past_movi = false;
  std::int64_t walked = riff.data_offset + 4;
  for (;;) {
    RiffChunk c;
    if (io->Seek(walked) < 0 || !io->Descend(&c, &riff)) break;
    if (!Fits(c, limit)) break;
    const auto header = static_cast<std::int64_t>(kChunkHeader);
    const std::int64_t start = c.data_offset - header;
    // An old set is dropped, except in an AVI file before its "movi" list:
    // moving the stream data there would break indexes that hold absolute
    // offsets, so its room (with any "JUNK" beside it) is reused in place.
    const bool owned = Owned(c);
    if (owned && !KeepFromOwned(io, c)) return false;
    const bool slot = kind_ == RiffInfoKind::kAvi && !past_movi && (owned || c.id == kJunk);
    if (!owned || slot) {
      Piece p{start, header + c.size};
      p.slot = slot;
      if (c.size & 1) {
        if (c.End() <= limit) p.size += 1;
        else p.pad = true;
      }
      if (slot && !pieces_.empty() && pieces_.back().slot &&
          pieces_.back().source + pieces_.back().size == start) {
        pieces_.back().size += p.size;
        pieces_.back().pad = p.pad;
      } else {
        pieces_.push_back(p);
      }
    }
    if (kind_ == RiffInfoKind::kWave && c.id == kData && !have_data) {
      have_data = true;
      pieces_.push_back(Piece{});  // the new chunks follow the audio data
    }
    if (c.id == platform::kFourCcList && c.form_type == kMovi) past_movi = true;
    walked = std::min(c.End(), limit);
  }
  if (kind_ == RiffInfoKind::kWave) {
    if (!have_data) return false;
    // Bytes after the RIFF chunk (an appended tag, say) stay after it.
    std::int64_t after = riff_end + (riff.size & 1);
    if (after < file_size) {
      Piece trailer{after, file_size - after};
      trailer.after_riff = true;
      pieces_.push_back(trailer);
    }
  } else {
    // Every chunk must have been understood, and nothing may follow the RIFF
    // chunk: an OpenDML file's later RIFF chunks are found by absolute
    // offsets, which inserting bytes would break.
    if (walked != riff_end || riff_end + (riff.size & 1) < file_size || riff_end > file_size) return false;
    pieces_.push_back(Piece{});
  }
  return true;
}

bool RiffRewrite::Copy(RiffIo* io, platform::File* out, const Piece& piece,
                       const std::vector<std::uint8_t>& chunks) {
  if (piece.source < 0) return Write(out, chunks);
  if (piece.slot) {
    std::vector<std::uint8_t> room;
    ByteWriter w(&room);
    const auto total = static_cast<std::size_t>(piece.size + (piece.pad ? 1 : 0));
    if (!info_placed_ && (info_.size() == total || info_.size() + kChunkHeader <= total)) {
      w.Bytes(info_.data(), info_.size());
      info_placed_ = true;
    }
    if (room.size() < total) {
      const std::size_t filler = total - room.size() - kChunkHeader;
      w.U32le(kJunk);
      w.U32le(static_cast<std::uint32_t>(filler));
      w.Zeros(filler);
    }
    return Write(out, room);
  }
  if (io->Seek(piece.source) < 0) return false;
  constexpr std::int64_t kBlock = 1 << 20;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(piece.size, kBlock)));
  for (std::int64_t left = piece.size; left > 0;) {
    std::int64_t n = std::min(left, kBlock);
    if (io->Read(buffer.data(), n) != n || out->Write(buffer.data(), n) != n) return false;
    left -= n;
  }
  if (piece.pad) {
    const std::uint8_t zero = 0;
    if (out->Write(&zero, 1) != 1) return false;
  }
  return true;
}

bool RiffRewrite::Run(const std::string& path) {
  // Opened for writing although only read: a file we may not write, or one
  // that another open keeps from writers, is refused rather than replaced.
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  RiffIo io;
  if (!io.Open(path, platform::kAccessReadWrite, platform::kShareDenyWrite) || !Plan(&io)) return false;
  const AudioTags changed = ChangedOnly(tags_, stored_);
  std::vector<std::uint8_t> chunks = BuildRiffInfoChunks(changed, markers_, kept_);
  if (chunks.empty()) return false;
  ByteWriter info(&info_);
  AppendInfoList(&info, changed, kept_);

  // The RIFF chunk's new size: its form type and every piece inside it.
  std::int64_t riff_size = 4;
  for (const Piece& p : pieces_) {
    if (p.after_riff) continue;
    riff_size += p.source < 0 ? static_cast<std::int64_t>(chunks.size()) : p.size + (p.pad ? 1 : 0);
  }
  if (riff_size > kMaxChunkSize) return false;

  std::vector<std::uint8_t> header;
  ByteWriter w(&header);
  w.U32le(platform::kFourCcRiff);
  w.U32le(static_cast<std::uint32_t>(riff_size));
  w.U32le(FormOf(kind_));
  return rewrite.Replace([&](platform::File& out) {
    if (!Write(&out, header)) return false;
    for (const Piece& p : pieces_)
      if (!Copy(&io, &out, p, chunks)) return false;
    return true;
  });
}

}  // namespace

std::vector<std::string> RiffInfoShortened(const AudioTags& tags) {
  static constexpr std::pair<const char*, std::u16string AudioTags::*> kNames[] = {
      {"Title", &AudioTags::Title},         {"Artist", &AudioTags::Artist},
      {"Album", &AudioTags::Album},         {"Comments", &AudioTags::Comments},
      {"Copyright", &AudioTags::Copyright}, {"Genre", &AudioTags::Genre},
      {"EncodedBy", &AudioTags::EncodedBy}, {"Composer", &AudioTags::Composer},
      {"URL", &AudioTags::URL},             {"OriginalArtist", &AudioTags::OriginalArtist}};
  std::vector<std::string> out;
  for (const auto& [name, field] : kNames) {
    const std::u16string& text = tags.*field;
    // Text after a zero character is not stored either.
    if (platform::AnsiToWide(platform::WideToAnsi(text)) != text || text.find(u'\0') != std::u16string::npos)
      out.push_back(name);
  }
  return out;
}

bool WriteRiffInfo(const std::string& path, RiffInfoKind kind, const AudioTags& tags,
                   const CCueList& markers) {
  AudioTags stored;
  CCueList stored_markers;
  if (!ReadRiffInfo(path, kind, &stored, &stored_markers)) return false;
  RiffRewrite rewrite(kind, tags, stored, markers);
  return rewrite.Run(path);
}

}  // namespace velmora3
