// The movie carrier's writing of MPEG audio: the encoder's stream cut into
// its frames, whatever the blocks it comes in.
#include "fileobject/quicktime_carrier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "containers/mov_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An MPEG-1 layer III frame, 128 kbit/s at 44.1 kHz, stereo: 417 bytes, 418
// padded; its data a byte that never starts a header.
Bytes Layer3Frame(bool padded, std::uint8_t fill = 0x55) {
  Bytes f(padded ? 418 : 417, fill);
  const std::uint8_t header[] = {0xFF, 0xFB, static_cast<std::uint8_t>(padded ? 0x92 : 0x90), 0x00};
  std::memcpy(f.data(), header, sizeof header);
  return f;
}

TEST(QuickTimeCarrierWrite, StoresMpegFramesOneSampleEach) {
  struct Case {
    const char* name;
    std::size_t block;    // bytes a Write
    bool lead_placeholder;  // an information frame of zeros first
    bool lead_info;         // an "Info" frame first
    std::size_t garbage;  // bytes of no header ahead of frame 3
    std::size_t cut;      // bytes of a last frame the stream stops in
  };
  const Case cases[] = {
      {"frames in blocks that cut them", 1000, false, false, 0, 0},
      {"one frame a block", 417, false, false, 0, 0},
      {"the encoder's zero-filled information frame first", 333, true, false, 0, 0},
      {"an Info frame first", 4096, false, true, 0, 0},
      {"bytes of no header between frames", 777, false, false, 5, 0},
      {"a stream that stops inside a frame", 500, false, false, 0, 100},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    if (c.lead_placeholder) {
      Bytes f = Layer3Frame(false, 0);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    if (c.lead_info) {
      Bytes f = Layer3Frame(false, 0x11);
      std::memcpy(f.data() + 36, "Info", 4);  // after the stereo side data
      stream.insert(stream.end(), f.begin(), f.end());
    }
    Bytes stored;
    std::vector<std::uint64_t> sizes;
    for (int k = 0; k < 12; ++k) {
      if (k == 3) stream.insert(stream.end(), c.garbage, 0x00);
      const Bytes f = Layer3Frame(k % 3 == 1);
      stream.insert(stream.end(), f.begin(), f.end());
      stored.insert(stored.end(), f.begin(), f.end());
      sizes.push_back(f.size());
    }
    if (c.cut) {
      const Bytes f = Layer3Frame(false);
      stream.insert(stream.end(), f.begin(), f.begin() + static_cast<long>(c.cut));
    }
    const std::string path = dir.File("out.mp4");
    CMovFile reader;
    CMovWriter writer;
    AudioInfoRecord record;
    QuickTimeCarrier carrier(reader, writer, record);
    ASSERT_EQ(writer.Create(path, 5), kAudioOk);
    carrier.set_track(0);
    WaveFormat format;
    format.tag = kWaveTagMpegLayer3;
    format.channels = 2;
    format.samplesPerSec = 44100;
    for (std::size_t at = 0; at < stream.size(); at += c.block) {
      const std::size_t n = std::min(c.block, stream.size() - at);
      ASSERT_EQ(carrier.Write(stream.data() + at, static_cast<std::int32_t>(n), format, 0), kAudioOk);
    }
    ASSERT_TRUE(carrier.Close(0));
    CMovFile mov;
    ASSERT_EQ(mov.Open(path, 0), kAudioOk);
    const MovTrack& t = mov.track(0);
    EXPECT_EQ(t.stts.entries, (std::vector<std::uint64_t>{12, 1152}));
    EXPECT_EQ(t.stsz.entries, sizes);
    EXPECT_TRUE(test::ReadAllUnits(mov, 0) == stored);
  }
}

}  // namespace
}  // namespace velmora3
