#include "containers/mov_tags.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "containers/mov_compressed_movie.h"
#include "containers/mov_file_raw.h"
#include "containers/mov_item_list.h"
#include "platform/codepage.h"

namespace velmora3 {

namespace {

// Bytes of a user-data text atom read for a tag.
constexpr std::uint64_t kMaxTagBytes = 4096;
// Bytes of an item list read for the tags (pictures make them large).
constexpr std::uint64_t kMaxItemListBytes = 64u << 20;

// The text of a user-data atom: after a 16-bit length and a 16-bit language
// code, up to the first zero byte.
std::u16string TagText(const std::vector<std::uint8_t>& payload) {
  if (payload.size() <= 4) return {};
  auto begin = payload.begin() + 4;
  auto end = std::find(begin, payload.end(), 0);
  return platform::AnsiToWide(std::string(begin, end));
}

// The item list of a "meta" atom into tags.
void ReadItems(CMovFileRaw& raw, const MovAtomHeader& meta, AudioTags* tags) {
  MovAtomHeader ilst;
  if (!FindItemList(raw, meta, &ilst)) return;
  std::vector<std::uint8_t> p;
  if (raw.ReadPayload(ilst, kMaxItemListBytes, &p)) ItemsToTags(ParseItemList(p.data(), p.size()), tags);
}

void WalkTags(CMovFileRaw& raw, AudioTags* tags, int depth) {
  MovAtomHeader top;
  while (raw.ReadAtomHeader(&top, nullptr)) {
    if (top.type == MovType("moov")) {
      raw.Seek(top.dataStart);
      MovAtomHeader child;
      while (raw.ReadAtomHeader(&child, &top)) {
        if (child.type == MovType("cmov")) {
          // One level only: a compressed header inside an inflated one is
          // ignored.
          CMovInflatedMovie inflated;
          CMovFileRaw nested;
          if (depth == 0 && inflated.Inflate(raw, child) && nested.Open(inflated.path(), kOpenRead, 0))
            WalkTags(nested, tags, depth + 1);
        } else if (child.type == MovType("meta")) {
          ReadItems(raw, child, tags);
        } else if (child.type == MovType("udta")) {
          raw.Seek(child.dataStart);
          MovAtomHeader text;
          while (raw.ReadAtomHeader(&text, &child)) {
            if (text.type == MovType("meta")) {
              ReadItems(raw, text, tags);
              if (!raw.SkipAtom(text)) break;
              continue;
            }
            std::vector<std::uint8_t> p;
            raw.ReadPayload(text, kMaxTagBytes, &p);
            std::u16string* field = nullptr;
            switch (text.type) {
              case MovType("\xA9nam"): field = &tags->Title; break;
              case MovType("name"):
                if (tags->Title.empty()) field = &tags->Title;
                break;
              case MovType("\xA9" "ART"): field = &tags->Artist; break;
              case MovType("\xA9" "alb"): field = &tags->Album; break;
              case MovType("\xA9" "cmt"): field = &tags->Comments; break;
              case MovType("\xA9" "com"): field = &tags->Composer; break;
              case MovType("\xA9url"): field = &tags->URL; break;
              case MovType("\xA9" "cpy"): field = &tags->Copyright; break;
              case MovType("\xA9" "enc"): field = &tags->EncodedBy; break;
              case MovType("\xA9gen"): field = &tags->Genre; break;
              case MovType("\xA9ope"): field = &tags->OriginalArtist; break;
              case MovType("\xA9" "day"): tags->Year = LeadingNumber(TagText(p)); break;
              case MovType("\xA9trk"): tags->Track = LeadingNumber(TagText(p)); break;
              default: break;
            }
            if (field) *field = TagText(p);
            if (!raw.SkipAtom(text)) break;
          }
        }
        if (!raw.SkipAtom(child)) break;
      }
    }
    if (!raw.SkipAtom(top)) break;
  }
}

}  // namespace

bool FindItemList(CMovFileRaw& raw, const MovAtomHeader& meta, MovAtomHeader* ilst) {
  // MPEG-4 "meta" is a full atom (version and flags first); QuickTime's has
  // its children at once. The first child of either is "hdlr".
  std::vector<std::uint8_t> head;
  raw.ReadPayload(meta, 8, &head);
  const bool full = !(head.size() == 8 && head[4] == 'h' && head[5] == 'd' && head[6] == 'l' && head[7] == 'r');
  MovAtomHeader inner = meta;
  if (full) {
    if (meta.payloadSize < 4) return false;
    inner.dataStart += 4;
    inner.payloadSize -= 4;
  }
  raw.Seek(inner.dataStart);
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &inner)) {
    if (child.type == MovType("ilst")) {
      *ilst = child;
      return true;
    }
    if (!raw.SkipAtom(child)) break;
  }
  return false;
}

AudioErrorCode ReadMovTags(const std::string& path, AudioTags* tags) {
  CMovFileRaw raw;
  if (!raw.Open(path, kOpenRead, 0)) return kAudioFileAccess;
  WalkTags(raw, tags, 0);
  return kAudioOk;
}

}  // namespace velmora3
