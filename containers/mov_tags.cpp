#include "containers/mov_tags.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "containers/mov_compressed_movie.h"
#include "containers/mov_file_raw.h"
#include "platform/codepage.h"

namespace velmora3 {

namespace {

// Bytes of a user-data text atom read for a tag.
constexpr std::uint64_t kMaxTagBytes = 4096;

// The text of a user-data atom: after a 16-bit length and a 16-bit language
// code, up to the first zero byte.
std::u16string TagText(const std::vector<std::uint8_t>& payload) {
  if (payload.size() <= 4) return {};
  auto begin = payload.begin() + 4;
  auto end = std::find(begin, payload.end(), 0);
  return platform::AnsiToWide(std::string(begin, end));
}

// The leading decimal number of a text ("2004-05-01" gives 2004).
std::int32_t LeadingNumber(const std::u16string& text) {
  std::int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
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
        } else if (child.type == MovType("udta")) {
          raw.Seek(child.dataStart);
          MovAtomHeader text;
          while (raw.ReadAtomHeader(&text, &child)) {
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

AudioErrorCode ReadMovTags(const std::string& path, AudioTags* tags) {
  CMovFileRaw raw;
  if (!raw.Open(path, kOpenRead, 0)) return kAudioFileAccess;
  WalkTags(raw, tags, 0);
  return kAudioOk;
}

}  // namespace velmora3
