// The descriptive tags of a file as the information object holds them: ten
// texts and two numbers. Each format's tag code (ID3, RIFF INFO, Vorbis
// comments, QuickTime user data) fills and reads this record; an empty string
// means the tag is not set.
#pragma once

#include <cstdint>
#include <string>

namespace velmora3 {

struct AudioTags {
  std::u16string Copyright;
  std::u16string Title;
  std::u16string Artist;
  std::u16string Album;
  std::u16string Comments;
  std::u16string Composer;
  std::u16string URL;
  std::u16string EncodedBy;
  std::u16string Genre;
  std::u16string OriginalArtist;
  std::int32_t Year = 0;   // 0: not set
  std::int32_t Track = 0;  // 0: not set

  void Clear() { *this = AudioTags{}; }
};

}  // namespace velmora3
