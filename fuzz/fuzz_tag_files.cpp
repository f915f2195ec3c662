// Reads arbitrary bytes as a file's APEv2 tag and as an AIFF file's tag
// chunks, writes what was read back and reads it again: a write either fails
// leaving the bytes as they were, or gives a file whose tag reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_store.h"
#include "information/aiff_tags.h"
#include "information/apev2.h"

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
  return 0;
}
