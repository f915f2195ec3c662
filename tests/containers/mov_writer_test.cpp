/*
 * Round-trips AAC, AMR, MPEG audio and PCM through CMovWriter and CMovFile, then checks the sample
 * tables, descriptions and edit lists that the reader finds. A test creates the file, sets the
 * format of track 0, writes its blocks if it has any, and closes the writer before the file is
 * opened for reading. The fixture keeps one writer and one reader, so tests that loop over cases
 * close the reader before the next round. Raw bytes are compared where the atom layout itself
 * matters.
 */
#include "containers/mov_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "containers/mov_file.h"
#include "containers/mov_fixtures.h"
#include "containers/mov_sound_format.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Cat;
using test::Text;
using test::U32;

// Writes a movie with writer_ and reads it back with mov_.
class MovWriterTest : public ::testing::Test {
 protected:
  Bytes ReadAllUnits(int index = 0) { return test::ReadAllUnits(mov_, index); }
  test::TempDir dir_;
  std::string path_;
  CMovWriter writer_;
  CMovFile mov_;
};

// ADTS frames go in, but the sample sizes read back are the payloads alone: the 7-byte headers are
// not counted in the stored units.
TEST_F(MovWriterTest, WrittenAacTables) {
  path_ = dir_.File("out.m4a");
  ASSERT_EQ(writer_.Create(path_, 9), kAudioOk);
  WaveFormat f;
  f.tag = kWaveTagAac;
  f.channels = 2;
  f.samplesPerSec = 44100;
  f.extra = {3, 0, 0, 0, 0, 0, 2, 0};
  writer_.SetTrackFormat(0, 2, f);
  // Three blocks of ten ADTS frames of 7 + 20 + k bytes.
  std::vector<std::uint32_t> payloads;
  for (int b = 0; b < 3; ++b) {
    Bytes block;
    for (int k = 0; k < 10; ++k) {
      // Payloads run from 20 to 49 bytes with no two alike, so a size lost, repeated or out of
      // order shows up in the table.
      const std::uint32_t payload = 20 + static_cast<std::uint32_t>(b * 10 + k);
      Bytes frame(7 + payload, 0x11);
      WriteAdtsHeader(f, frame.data(), payload);
      block.insert(block.end(), frame.begin(), frame.end());
      payloads.push_back(payload);
    }
    // The return value counts the input consumed, ADTS headers included. The 10240 samples are ten
    // frames of 1024.
    ASSERT_EQ(writer_.WriteData(0, block.data(), static_cast<std::uint32_t>(block.size()), 10240, false), block.size());
  }
  // An empty block and a negative track index both write nothing. The pointer is valid in both
  // calls, so the refusal comes from the other arguments, and the table checks below show that
  // neither call added a sample.
  EXPECT_EQ(writer_.WriteData(0, payloads.data(), 0, 0, false), 0u);
  EXPECT_EQ(writer_.WriteData(-1, payloads.data(), 4, 0, false), 0u);
  writer_.Close();

  // The registered MPEG-4 audio brand is upper case.
  const Bytes file = test::ReadAll(path_);
  EXPECT_TRUE(Bytes(file.begin() + 4, file.begin() + 12) == Text("ftypM4A "));
  ASSERT_EQ(mov_.Open(path_, 0), kAudioOk);
  EXPECT_EQ(mov_.brand_kind(), 1);  // "M4A " reads as 1
  const MovTrack& t = mov_.track(0);
  // One run: 30 samples of 1024 each.
  EXPECT_EQ(t.stts.entries, (std::vector<std::uint64_t>{30, 1024}));
  // First chunk 1, 30 samples in a chunk, description 1. The three writes lie back to back and so
  // share one chunk, which is why a single chunk offset is expected below.
  EXPECT_EQ(t.stsc.entries, (std::vector<std::uint64_t>{1, 30, 1}));
  ASSERT_EQ(t.stsz.entries.size(), 30u);
  for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(t.stsz.entries[i], payloads[i]);
  ASSERT_EQ(t.stco.entries.size(), 1u);
  EXPECT_EQ(t.stco.entries[0], mov_.mdat().dataStart);
  EXPECT_EQ(mov_.mdat().start, 28u);  // after the 28-byte "ftyp"
  EXPECT_EQ(t.format.samplesPerSec, 44100u);
  EXPECT_EQ(t.format.channels, 2);
}

// What a track plays (SetTrackEdit) becomes an edit list only for AAC whose
// media hold it all; the movie is then timed at the track's rate, so that
// the reader (and ffprobe) count exactly the frames written.
TEST_F(MovWriterTest, EditListLeavesOutPrimingAndPadding) {
  struct Case {
    const char* name;
    bool aac;
    std::uint64_t priming, frames;  // frames 0: SetTrackEdit not called
    bool edited;
  };
  // 30 AAC units decode to 30720 frames; the PCM track holds 30720 frames.
  const Case cases[] = {
      {"priming and padding left out", true, 1024, 29000, true},
      {"the media end exactly", true, 1024, 29696, true},
      {"more than the media hold", true, 1024, 29697, false},
      {"nothing said", true, 0, 0, false},
      {"PCM plays as stored", false, 1024, 29000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path_ = dir_.File(c.aac ? "edit.m4a" : "edit.mov");
    ASSERT_EQ(writer_.Create(path_, c.aac ? 9 : 1), kAudioOk);
    WaveFormat f = c.aac ? WaveFormat{} : WaveFormat::Pcm(44100, 1, 16);
    if (c.aac) {
      f.tag = kWaveTagAac;
      f.channels = 2;
      f.samplesPerSec = 44100;
    }
    writer_.SetTrackFormat(0, 2, f);
    Bytes block;
    if (c.aac) {
      for (int k = 0; k < 30; ++k) {
        Bytes frame(7 + 20, 0x11);
        WriteAdtsHeader(f, frame.data(), 20);
        block.insert(block.end(), frame.begin(), frame.end());
      }
    } else {
      // Mono 16-bit silence, two bytes a frame, to match the length of the AAC case.
      block.assign(30720 * 2, 0);
    }
    ASSERT_EQ(writer_.WriteData(0, block.data(), static_cast<std::uint32_t>(block.size()), 30720, false), block.size());
    if (c.frames) writer_.SetTrackEdit(0, c.priming, c.frames);
    ASSERT_TRUE(writer_.Close());

    const Bytes file = test::ReadAll(path_);
    const Bytes elst = Text("elst");
    // Searching the raw file tells a missing edit list from one that the reader merely ignored.
    // The AAC payload is filled with 0x11 and the PCM with zeros, so the media cannot contain the
    // word by chance.
    const bool has_elst = std::search(file.begin(), file.end(), elst.begin(), elst.end()) != file.end();
    EXPECT_EQ(has_elst, c.edited);
    ASSERT_EQ(mov_.Open(path_, 0), kAudioOk);
    const MovTrack& t = mov_.track(0);
    const std::uint64_t plays = c.edited ? c.frames : 30720;
    // Without an edit the movie keeps a scale of 600, where 30720 * 600 / 44100 = 417.96 becomes
    // 418. That is too coarse to give an exact frame count, unlike the track's own rate.
    EXPECT_EQ(mov_.movie_time_scale(), c.edited ? 44100u : 600u);
    EXPECT_EQ(mov_.movie_duration(), c.edited ? c.frames : 418u);  // 30720 frames at 600 a second, rounded
    // A media time of -1 means that no edit was found, which keeps it apart from an edit starting
    // at 0.
    EXPECT_EQ(t.editMediaTime, c.edited ? static_cast<std::int64_t>(c.priming) : -1);
    EXPECT_EQ(t.skipSamples, c.edited ? c.priming : 0u);
    EXPECT_EQ(t.playSamples, plays);
    mov_.Close();
  }
}

TEST_F(MovWriterTest, WrittenAmrTables) {
  path_ = dir_.File("out.mp4");
  ASSERT_EQ(writer_.Create(path_, 5), kAudioOk);
  WaveFormat f;
  f.tag = kWaveTagAmr;
  f.channels = 1;
  f.samplesPerSec = 8000;
  f.extra = {7, 0};
  writer_.SetTrackFormat(0, 2, f);
  // 50 frames of 32 bytes, each lasting 160 samples, make 8000 samples, or one second at 8000 Hz;
  // hence the 1600 bytes per second expected below.
  const Bytes frames = test::Pattern(32 * 50);
  ASSERT_EQ(writer_.WriteData(0, frames.data(), static_cast<std::uint32_t>(frames.size()), 8000, false), frames.size());
  writer_.Close();
  ASSERT_EQ(mov_.Open(path_, 0), kAudioOk);
  EXPECT_EQ(mov_.brand_kind(), 5);
  const MovTrack& t = mov_.track(0);
  ASSERT_EQ(t.descriptions.size(), 1u);
  EXPECT_EQ(t.descriptions[0].format, MovType("samr"));
  EXPECT_EQ(t.descriptions[0].version, 0);
  ASSERT_EQ(t.descriptions[0].extension.size(), 17u);
  // Mode 7 sets bit 7 of the mask: 1 << 7 = 0x80.
  EXPECT_EQ(t.descriptions[0].extension[14], 0x80);  // mode set of mode 7
  EXPECT_EQ(t.stts.entries, (std::vector<std::uint64_t>{50, 160}));
  // Samples of equal size are stored as one common size and a count, not as a list of sizes.
  EXPECT_EQ(t.stsz.sampleSize, 32u);
  EXPECT_EQ(t.stsz.sampleCount, 50u);
  EXPECT_EQ(t.format.tag, kWaveTagAmr);
  EXPECT_EQ(t.format.avgBytesPerSec, 1600u);
  EXPECT_EQ(t.totalSamples, 8000u);
  EXPECT_TRUE(ReadAllUnits() == frames);
}

// MPEG audio comes in a frame a block and is stored a frame a sample: the
// sizes as written, the frames each lasts, MPEG-1 or MPEG-2 audio of the
// MPEG-4 brands or QuickTime's own entries.
TEST_F(MovWriterTest, WrittenMpegAudioTables) {
  struct Case {
    const char* leaf;
    int brand;
    std::uint16_t tag;
    std::uint32_t rate;
    std::uint32_t frames;   // per MPEG frame
    std::uint32_t entry;    // sample description
    std::uint8_t object;    // MPEG-4 object type, 0 for none
  };
  const Case cases[] = {
      {"l3.mp4", 5, kWaveTagMpegLayer3, 44100, 1152, MovType("mp4a"), 0x6B},
      {"l3m2.m4a", 9, kWaveTagMpegLayer3, 22050, 576, MovType("mp4a"), 0x69},
      {"l2.mp4", 5, kWaveTagMpeg, 48000, 1152, MovType("mp4a"), 0x6B},
      {"l3.mov", 1, kWaveTagMpegLayer3, 44100, 1152, MovType(".mp3"), 0},
      {"l2.mov", 1, kWaveTagMpeg, 32000, 1152, MovType(".mp2"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    path_ = dir_.File(c.leaf);
    ASSERT_EQ(writer_.Create(path_, c.brand), kAudioOk);
    WaveFormat f;
    f.tag = c.tag;
    f.channels = 2;
    f.samplesPerSec = c.rate;
    writer_.SetTrackFormat(0, 2, f);
    Bytes all;
    std::vector<std::uint64_t> sizes;
    for (std::uint32_t k = 0; k < 40; ++k) {
      // Sizes alternate between 300 and 301 bytes, so the size table has to list each sample and
      // cannot fall back on a common size.
      const Bytes frame = test::Pattern(300 + k % 2);  // padded every other frame
      ASSERT_EQ(writer_.WriteData(0, frame.data(), static_cast<std::uint32_t>(frame.size()), c.frames, false),
                frame.size());
      all.insert(all.end(), frame.begin(), frame.end());
      sizes.push_back(frame.size());
    }
    ASSERT_TRUE(writer_.Close());
    ASSERT_EQ(mov_.Open(path_, 0), kAudioOk);
    const MovTrack& t = mov_.track(0);
    ASSERT_EQ(t.descriptions.size(), 1u);
    EXPECT_EQ(t.descriptions[0].format, c.entry);
    // Only the "mp4a" cases carry an object type; the length is asserted first so that index 25 is
    // within the extension.
    if (c.object) {
      ASSERT_GT(t.descriptions[0].extension.size(), 25u);
      EXPECT_EQ(t.descriptions[0].extension[25], c.object);
    }
    // Object types 0x6B and 0x69 name MPEG-1 and MPEG-2 audio but not the layer, so the Layer 2
    // track in l2.mp4 reads back with the Layer 3 tag. The QuickTime entries keep the tag they
    // were written with.
    EXPECT_EQ(t.format.tag, c.object ? static_cast<std::uint16_t>(kWaveTagMpegLayer3) : c.tag);
    EXPECT_EQ(t.format.samplesPerSec, c.rate);
    EXPECT_EQ(t.stts.entries, (std::vector<std::uint64_t>{40, c.frames}));
    // Forty separate writes still end up in a single chunk, because nothing lies between them.
    EXPECT_EQ(t.stsc.entries, (std::vector<std::uint64_t>{1, 40, 1}));
    EXPECT_EQ(t.stsz.entries, sizes);
    EXPECT_EQ(t.totalSamples, 40u * c.frames);
    EXPECT_TRUE(ReadAllUnits() == all);
    mov_.Close();
  }
}

TEST_F(MovWriterTest, ClosingWithoutDataLeavesAnEmptyMovie) {
  path_ = dir_.File("empty.mov");
  ASSERT_EQ(writer_.Create(path_, 1), kAudioOk);
  writer_.SetTrackFormat(0, 2, WaveFormat::Pcm(44100, 2, 16));
  writer_.Close();
  const Bytes file = test::ReadAll(path_);
  // An "mdat" header without content (8), the "moov" header (8) and the "mvhd" atom (108) make 124
  // bytes. Brand 1 puts no "ftyp" in front, and the track whose format was set leaves no atom
  // since it received no data.
  ASSERT_EQ(file.size(), 8u + 8 + 108);
  EXPECT_TRUE(Bytes(file.begin(), file.begin() + 8) == Cat({U32(8), Text("mdat")}));
  EXPECT_TRUE(Bytes(file.begin() + 8, file.begin() + 24) == Cat({U32(116), Text("moov"), U32(108), Text("mvhd")}));
  EXPECT_EQ(mov_.Open(path_, 0), kAudioFileFormat);  // no track
  // A folder that does not exist is reported as an access error, not as a format error.
  EXPECT_EQ(writer_.Create(dir_.File("no/such/folder.mov"), 1), kAudioFileAccess);
}

}  // namespace
}  // namespace velmora3
