// Reads arbitrary bytes as a file's APEv2 tag (at the end or the start), as
// an AIFF file's tag chunks and as the ID3v2 tags of an MPEG audio file (a
// row of them in front, or one appended with a footer), writes what was read
// back and reads it again: a write either fails leaving the bytes as they
// were, or gives a file whose tag reads back. Also an Ogg Opus comment
// header, read and rewritten with a title long enough to span pages, and
// WAVE's ID3 chunk, read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_store.h"
#include "information/aiff_tags.h"
#include "information/apev2.h"
#include "information/id3_tags.h"
#include "information/riff_info.h"
#include "streams/opus_tags.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
  AudioTags ape;
  bool found = false;
  if (ReadApeTags(path, ape, &found) && WriteApeTags(path, ape)) {
    AudioTags again;
    if (!ReadApeTags(path, again, &found) || !found || again.Title != ape.Title) std::abort();
  }
  input.Restore();
  AudioTags aiff;
  if (ReadAiffTags(path, aiff) && WriteAiffTags(path, aiff)) {
    AudioTags again;
    if (!ReadAiffTags(path, again)) std::abort();
  }
  input.Restore();
  AudioTags id3;
  if (ReadId3Tags(path, 2, id3, &found) && WriteId3TagsAsPeers(path, id3)) {
    AudioTags again;
    if (!ReadId3Tags(path, 2, again, &found) || !found) std::abort();
  }
  input.Restore();
  AudioTags opus;
  if (ReadOpusTags(path, &opus)) {
    opus.Title.assign(70000, u't');
    AudioTags again;
    if (WriteOpusTags(path, opus) && (!ReadOpusTags(path, &again) || again.Title != opus.Title)) std::abort();
  }
  input.Restore();
  AudioTags wave;
  CCueList markers;
  std::vector<std::uint8_t> chunk;
  Id3v2Tag tag;
  if (ReadRiffInfo(path, RiffInfoKind::kWave, &wave, &markers, &chunk) && !chunk.empty())
    ParseId3v2(chunk.data(), chunk.size(), static_cast<std::int64_t>(chunk.size()), tag);
  return 0;
}
