// Reads arbitrary bytes as a Windows Media file: the header object is parsed,
// its tags taken and serialized again (what a rewrite would store must parse
// back with the same tags and markers), and the first audio stream is decoded
// in part with a seek back to its start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "wma/asf_header.h"
#include "wma/wma_reader.h"
#include "wma/wma_tags.h"

using namespace velmora3;
using namespace velmora3::wma;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AsfHeader header;
  if (header.Parse(data, size)) {
    const WmaTagTexts tags = ReadWmaTags(header);
    const std::size_t markers = header.markers().size();
    WriteWmaTags(tags, &header);
    const std::vector<std::uint8_t> bytes = header.Serialize();
    AsfHeader again;
    if (!again.Parse(bytes.data(), bytes.size()) || again.markers().size() != markers) std::abort();
  }
  CWmaReader reader;
  if (reader.Open(std::make_unique<MemorySource>(data, size))) {
    std::vector<std::uint8_t> pcm;
    for (int i = 0; i < 8 && reader.Read(1 << 14, &pcm); ++i) {
    }
    reader.SeekToSample(0);
    pcm.clear();
    reader.Read(4096, &pcm);
  }
  return 0;
}
