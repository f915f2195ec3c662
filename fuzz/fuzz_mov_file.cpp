// Opens arbitrary bytes as a QuickTime-family movie: the atom walk, the sample
// tables and chunk lists, the sound descriptions, unit reads of every sound
// track and seeks by sample, the user-data tags, and a movie written back
// from the first sound track's format; the item-list writer on the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/mov_file.h"
#include "containers/mov_tag_writer.h"
#include "containers/mov_tags.h"
#include "containers/mov_writer.h"
#include "fuzz/fuzz_store.h"
#include "platform/file.h"

using namespace velmora3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryInput input(data, size);
  const std::string& path = input.path();
  WaveFormat format;
  {
    CMovFile mov;
    if (mov.Open(path, 0) == kAudioOk) {
      std::vector<std::uint8_t> unit;
      for (int i = 0; i < mov.track_count(); ++i) {
        if (mov.track(i).trackKind != kMovKindSound) continue;
        if (format.tag == 0) format = mov.track(i).format;
        for (const MovChunk& c : mov.track(i).chunks)
          if (c.offset < size && c.byteCount > size - c.offset) __builtin_trap();  // chunks stay in the file
        for (int n = 0; n < 4096; ++n) {
          std::int32_t want = mov.NextReadSize(i);
          if (want <= 0) break;
          if (static_cast<std::size_t>(want) > size + 7) __builtin_trap();  // never more than the file holds
          unit.resize(static_cast<std::size_t>(want));
          if (mov.ReadData(i, unit.data(), static_cast<std::uint32_t>(want)) > static_cast<std::uint32_t>(want))
            __builtin_trap();
        }
        mov.SeekToSample(static_cast<std::int64_t>(mov.track(i).totalSamples / 2 + 1), i);
        std::uint64_t landed = 0;
        mov.SeekToSample(static_cast<std::int64_t>(mov.track(i).totalSamples), i, MovPreroll{1, 15360, 1024}, &landed);
        mov.NextReadSize(i);
        unit.resize(64);
        mov.ReadData(i, unit.data(), 64);
      }
    }
    AudioTags tags;
    mov.ReadMovieTags(path, &tags);
    mov.Close();
    // The item-list writer on the same bytes: a file it rewrites still reads.
    tags.Title = u"fuzz";
    tags.Track = 3;
    if (WriteMovTags(path, tags)) {
      AudioTags back;
      if (ReadMovTags(path, &back) != kAudioOk) __builtin_trap();
    }
    input.Restore();
  }
  if (format.tag != 0) {
    const std::string out = input.OutputName("out");
    {
      {
        CMovWriter w;
        if (w.Create(out, size % 2 ? 1 : 9) == kAudioOk) {
          w.SetTrackFormat(0, 2, format);
          w.WriteData(0, data, static_cast<std::uint32_t>(size < 4096 ? size : 4096), 1000, false);
          w.Close();
        }
      }
      CMovFile back;
      back.Open(out, 0);
      back.Close();
    }
  }
  return 0;
}
