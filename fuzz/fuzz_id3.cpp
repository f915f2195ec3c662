// Decodes arbitrary bytes as ID3 tags: the ID3v2.2, 2.3 and 2.4 header and
// frame walk (with unsynchronisation, extended headers, data length
// indicators), the ID3v1 block at the end, the genre text rules, and a tag
// built from what was read (with the frames it kept) must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "information/id3v1.h"
#include "information/id3v2.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Id3v2Tag tag;
  const auto file_size = static_cast<std::int64_t>(size);
  if (ParseId3v2(data, size, file_size, tag)) {
    std::vector<std::uint8_t> built;
    if (BuildId3v2(tag, built)) {
      Id3v2Tag again;
      if (!ParseId3v2(built.data(), built.size(), static_cast<std::int64_t>(built.size()), again)) std::abort();
    }
  }
  if (size >= kId3v1Size) {
    std::uint8_t block[kId3v1Size];
    std::memcpy(block, data + size - kId3v1Size, kId3v1Size);
    Id3v1Record record;
    if (ParseId3v1(block, record)) BuildId3v1(record, block);
  }
  std::u16string genre;
  for (std::size_t i = 0; i + 1 < size && i < 64; i += 2) genre.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  Id3GenreText(genre);
  int index = GenreIndex(genre);
  if (index < 0 || index > kGenreCount) std::abort();
  GenreName(index);
  return 0;
}
