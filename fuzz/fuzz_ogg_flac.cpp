// Feeds one input to the Ogg Vorbis, Ogg Opus, WavPack and FLAC classes as a file: measurement
// (the Ogg links by the quick reading too), comment reading, FLAC reads and seeks, Ogg seek
// points, and both comment rewrites (which must refuse or complete, never crash).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "containers/container_access.h"
#include "fuzz/fuzz_store.h"
#include "platform/file.h"
#include "streams/flac_info.h"
#include "streams/ogg_chain.h"
#include "streams/ogg_opus_info.h"
#include "streams/ogg_vorbis_info.h"
#include "streams/wavpack_info.h"
#include "support/audio_tags.h"

using namespace velmora3;

// libvorbisfile 1.3.7 keeps its list of stream serial numbers when an open
// fails after the first page; the class frees everything it owns.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AudioTags tags;
  // The Ogg rewrite may change the input: each class starts from the bytes.
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
  {
    COggVorbisInfo ogg;
    if (ogg.Open(path, &tags)) {
      ogg.Format();
      ogg.SeekPointOf(path, ogg.total_samples() / 2);
      ogg.SeekPointOf(path, std::int64_t{1} << 40);
    }
    tags.Title = u"fuzz";
    COggVorbisInfo::WriteTags(path, tags);
  }
  input.Restore();
  {
    // The quick link reading runs on large files only; here on every input.
    platform::File file;
    std::vector<OggLink> links;
    if (file.Open(path, platform::kAccessRead)) {
      QuickOggLinks(file, "OpusHead", 2, &links);
      QuickOggLinks(file, std::string_view("\x01vorbis", 7), 3, &links);
    }
  }
  {
    COggOpusInfo opus;
    if (opus.Open(path)) {
      opus.Format();
      opus.SeekPointOf(path, opus.total_samples() / 2);
      opus.SeekPointOf(path, std::int64_t{1} << 40);
    }
    CWavPackInfo wv;
    if (wv.Open(path)) wv.Format();
  }
  {
    CFlacInfo flac;
    if (flac.Open(path, kOpenRead, 0)) {
      flac.ReadTags(path, &tags);
      flac.Format();
      std::uint8_t buffer[512];
      flac.Read(buffer, sizeof buffer);
      flac.SeekSample(flac.total_samples() / 2, kSeekData);
      flac.Read(buffer, sizeof buffer);
      flac.SeekSample(1, kSeekEnd);
      flac.SeekSample(0, kSeekData);
      flac.Seek(static_cast<std::int64_t>(size / 3), kSeekData);
      flac.Read(buffer, sizeof buffer);
    }
    flac.Close();
    CFlacInfo::WriteTags(path, tags);
  }
  return 0;
}
