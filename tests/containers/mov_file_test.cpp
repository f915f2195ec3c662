#include "containers/mov_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "containers/mov_fixtures.h"
#include "containers/mov_sound_format.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Atom;
using test::Cat;
using test::Text;
using test::U16;
using test::U32;

// Opens bytes written to a file of the fixture's folder.
class MovFileTest : public ::testing::Test {
 protected:
  AudioErrorCode OpenBytes(const Bytes& bytes) {
    path_ = dir_.File("movie.mov");
    EXPECT_TRUE(test::WriteAll(path_, bytes));
    return mov_.Open(path_, 0);
  }
  Bytes ReadAllUnits(int index = 0) { return test::ReadAllUnits(mov_, index); }
  test::TempDir dir_;
  std::string path_;
  CMovFile mov_;
};

TEST_F(MovFileTest, PcmTrackOpensReadsAndSeeks) {
  const Bytes media = test::Pattern(4 * 1000);
  ASSERT_EQ(OpenBytes(test::SoundMovie(test::PcmLayout(1000, 300), media)), kAudioOk);
  ASSERT_EQ(mov_.FirstSoundTrack(), 0);
  const MovTrack& t = mov_.track(0);
  EXPECT_EQ(t.format.tag, kWaveTagPcm);
  EXPECT_EQ(t.format.channels, 2);
  EXPECT_EQ(t.format.samplesPerSec, 44100u);
  EXPECT_EQ(t.format.bitsPerSample, 16);
  EXPECT_EQ(t.format.blockAlign, 4);
  EXPECT_EQ(t.format.avgBytesPerSec, 176400u);
  EXPECT_EQ(t.totalSamples, 1000u);
  EXPECT_EQ(t.durationMs, 22u);
  EXPECT_EQ(t.dataSize, 4000u);
  EXPECT_EQ(mov_.DeliveredBytes(0), 4000u);
  ASSERT_EQ(t.chunks.size(), 4u);
  EXPECT_EQ(t.chunks[0].byteCount, 1200u);
  EXPECT_EQ(t.chunks[3].byteCount, 400u);  // to the end of the media data
  EXPECT_EQ(mov_.NextReadSize(0), 1200);   // one chunk at a time
  EXPECT_TRUE(ReadAllUnits() == media);
  EXPECT_EQ(mov_.NextReadSize(0), -1);

  // Frame 10 of 4-byte frames is byte 40 (a frame is never rounded away).
  ASSERT_EQ(mov_.SeekToSample(10, 0), kAudioOk);
  EXPECT_EQ(t.position, 40u);
  EXPECT_EQ(t.chunkIndex, 0u);
  EXPECT_EQ(t.offsetInChunk, 40u);
  Bytes got(8);
  ASSERT_EQ(mov_.ReadData(0, got.data(), 8), 8u);
  EXPECT_TRUE(Bytes(media.begin() + 40, media.begin() + 48) == got);
  ASSERT_EQ(mov_.SeekToSample(700, 0), kAudioOk);  // in the third chunk
  EXPECT_EQ(t.chunkIndex, 2u);
  EXPECT_EQ(t.offsetInChunk, 400u);
  ASSERT_EQ(mov_.SeekToSample(5000, 0), kAudioOk);  // beyond: the end
  EXPECT_EQ(t.position, 4000u);
  EXPECT_EQ(mov_.NextReadSize(0), -1);
  EXPECT_EQ(mov_.SeekToSample(0, 1), kAudioFileFormat);
  EXPECT_EQ(mov_.NextReadSize(1), -1);
  EXPECT_EQ(mov_.ReadData(1, got.data(), 8), 0u);
  EXPECT_EQ(mov_.PrepareSoundTrack(1), kAudioQtAudioDescription);
  mov_.Close();
  EXPECT_EQ(mov_.track_count(), 0);
  EXPECT_EQ(mov_.state(), CMovFile::kClosed);
}

TEST_F(MovFileTest, BrandKindFromTheMajorBrand) {
  const struct {
    const char* brand;
    int kind;
  } cases[] = {{"M4A ", 1}, {"isom", 1}, {"", 1}, {"qt  ", 2}, {"3gp4", 3}, {"mmp4", 4}, {"3g2a", 4},
               {"mp41", 5}, {"mp42", 5}, {"MSNV", 6}, {"M4V ", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    ASSERT_EQ(OpenBytes(test::SoundMovie(test::PcmLayout(100, 100), test::Pattern(400), c.brand)), kAudioOk);
    EXPECT_EQ(mov_.brand_kind(), c.kind);
  }
}

TEST_F(MovFileTest, FiveUnrecognisedTopLevelAtomsEndTheWalk) {
  Bytes junk;
  for (int i = 0; i < 4; ++i) junk = Cat({junk, Atom("junk", Bytes(3, 0))});
  ASSERT_EQ(OpenBytes(test::SoundMovie(test::PcmLayout(100, 100), test::Pattern(400), "", junk)), kAudioOk);
  // "mdat" after four resets the count; five in a row before it hide the movie.
  junk = Cat({junk, Atom("free", {})});
  EXPECT_EQ(OpenBytes(test::SoundMovie(test::PcmLayout(100, 100), test::Pattern(400), "", junk)), kAudioFileFormat);
  EXPECT_EQ(mov_.Open(dir_.File("missing.mov"), 0), kAudioFileAccess);
}

TEST_F(MovFileTest, SizeZeroAndSixtyFourBitSizes) {
  // "mdat" with a 64-bit size, then "moov" whose size 0 reaches the file's end.
  const Bytes media = test::Pattern(400);
  const std::uint32_t media_start = 16;
  test::MovSoundLayout layout = test::PcmLayout(100, 100);
  Bytes moov = Cat({test::Mvhd(), test::SoundTrak(layout, media_start)});
  Bytes file = Cat({U32(1), Text("mdat"), U32(0), U32(static_cast<std::uint32_t>(media.size() + 16)), media,
                    U32(0), Text("moov"), moov});
  ASSERT_EQ(OpenBytes(file), kAudioOk);
  EXPECT_EQ(mov_.mdat().payloadSize, 400u);
  EXPECT_EQ(mov_.mdat().dataStart, 16u);
  EXPECT_TRUE(ReadAllUnits() == media);
}

TEST_F(MovFileTest, AacUnitsComeOutAsAdtsFrames) {
  test::MovSoundLayout s;
  s.format = "mp4a";
  s.channels = 2;
  s.rate = 44100;
  // esds: ES descriptor, decoder config (avg bit rate 128000), AudioSpecificConfig 12 10.
  Bytes esds = Cat({U32(0), {0x03, 0x19, 0, 1, 0, 0x04, 0x11, 0x40, 0x15, 0, 0, 0}, U32(128000), U32(128000),
                    {0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02}});
  s.extension = Atom("esds", esds);
  s.stts = {3, 1024};
  s.stsc = {1, 3, 1};
  s.sampleSize = 0;
  s.sizes = {10, 20, 30};
  s.chunks = {0};
  const Bytes media = test::Pattern(60);
  ASSERT_EQ(OpenBytes(test::SoundMovie(s, media)), kAudioOk);
  const MovTrack& t = mov_.track(0);
  ASSERT_EQ(t.format.tag, kWaveTagAac);
  EXPECT_EQ(t.format.avgBytesPerSec, 16000u);
  EXPECT_EQ(t.totalSamples, 3072u);
  EXPECT_EQ(t.dataSize, 60u);
  Bytes unit(64);
  ASSERT_EQ(mov_.NextReadSize(0), 17);
  ASSERT_EQ(mov_.ReadData(0, unit.data(), 17), 17u);
  const Bytes header = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x3F, 0xFC};  // LC, 44100, 2 channels, 17 bytes
  EXPECT_TRUE(Bytes(unit.begin(), unit.begin() + 7) == header);
  EXPECT_TRUE(Bytes(unit.begin() + 7, unit.begin() + 17) == Bytes(media.begin(), media.begin() + 10));
  EXPECT_EQ(mov_.ReadData(0, unit.data(), 7), 0u);  // no room for a payload byte
  EXPECT_EQ(mov_.NextReadSize(0), 27);
  mov_.ReadData(0, unit.data(), 27);
  EXPECT_EQ(mov_.NextReadSize(0), 37);
  ASSERT_EQ(mov_.ReadData(0, unit.data(), 37), 37u);
  EXPECT_EQ(t.position, 81u);  // the headers count
  EXPECT_EQ(mov_.DeliveredBytes(0), 81u);
  EXPECT_EQ(mov_.DeliveredBytes(1), 0u);
  EXPECT_EQ(mov_.NextReadSize(0), -1);

  // Seeking to sample 2048 lands on the third unit.
  ASSERT_EQ(mov_.SeekToSample(2048, 0), kAudioOk);
  EXPECT_EQ(t.sampleIndex, 2u);
  EXPECT_EQ(t.offsetInChunk, 30u);
  EXPECT_EQ(mov_.NextReadSize(0), 37);
}

// A seek with a decoder's pre-roll lands on the packet its packets, frames
// and bytes ask for, never before the first packet nor more than
// kMaxPrerollPackets ahead, and reports the frame that packet starts at.
TEST_F(MovFileTest, PrerollLandsOnTheEarlierPacketItAsksFor) {
  test::MovSoundLayout s;
  s.format = "mp4a";
  s.channels = 2;
  s.rate = 44100;
  Bytes esds = Cat({U32(0), {0x03, 0x19, 0, 1, 0, 0x04, 0x11, 0x40, 0x15, 0, 0, 0}, U32(128000), U32(128000),
                    {0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02}});
  s.extension = Atom("esds", esds);
  constexpr std::uint32_t kPackets = 200;
  s.stts = {kPackets, 1024};
  s.stsc = {1, kPackets, 1};
  s.sampleSize = 0;
  // Packet i holds 10 bytes, every tenth 100.
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < kPackets; ++i) {
    s.sizes.push_back(i % 10 ? 10 : 100);
    bytes += s.sizes.back();
  }
  s.chunks = {0};
  ASSERT_EQ(OpenBytes(test::SoundMovie(s, test::Pattern(bytes))), kAudioOk);
  const MovTrack& t = mov_.track(0);
  struct Case {
    std::int64_t frame;
    MovPreroll preroll;
    std::uint64_t packet;  // where the decoder starts
  } const cases[] = {
      {5000, {}, 4},                   // the packet that holds the frame (4,096 … 5,119)
      {5000, {2, 0, 0}, 2},            // two ahead
      {5000, {9, 0, 0}, 0},            // never before the first
      {50000, {0, 3000, 0}, 45},       // frame 50,000 is in packet 48, frame 47,000 in 45
      {50000, {2, 100, 0}, 46},        // the packets ask for more than the frames
      {50000, {1, 0, 100}, 40},        // 100 bytes ahead of packet 47: 41 … 46 hold 60, 40 holds 100
      {50000, {0, 1000000, 0}, 0},     // the whole pre-roll inside the track's start
      {204700, {0, 1000000, 0}, 199 - CMovFile::kMaxPrerollPackets},
      {204700, {1, 0, 1u << 30}, 199 - CMovFile::kMaxPrerollPackets},
      {1 << 30, {1, 0, 0}, 199},       // past the end: one ahead of the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    SCOPED_TRACE(c.packet);
    std::uint64_t landed = 0;
    ASSERT_EQ(mov_.SeekToSample(c.frame, 0, c.preroll, &landed), kAudioOk);
    EXPECT_EQ(t.sampleIndex, c.packet);
    EXPECT_EQ(landed, c.packet * 1024);
  }
}

TEST_F(MovFileTest, EightBitRawChunksDeliverAnEvenNumberOfFrames) {
  test::MovSoundLayout s;
  s.format = "raw ";
  s.channels = 1;
  s.bits = 8;
  s.rate = 8000;
  s.timeScale = 8000;
  s.stts = {15, 1};
  s.stsc = {1, 5, 1};
  s.sampleCount = 15;
  s.chunks = {0, 5, 10};
  ASSERT_EQ(OpenBytes(test::SoundMovie(s, test::Pattern(15))), kAudioOk);
  const MovTrack& t = mov_.track(0);
  ASSERT_EQ(t.chunks.size(), 3u);
  EXPECT_EQ(t.chunks[0].byteCount, 4u);
  EXPECT_EQ(t.chunks[1].byteCount, 4u);
  // The last chunk would grow to the 15 samples of "stts", but not past the
  // end of the media data.
  EXPECT_EQ(t.chunks[2].byteCount, 5u);
  EXPECT_EQ(t.format.tag, kWaveTagPcm);
  EXPECT_EQ(t.format.bitsPerSample, 8);
}

TEST_F(MovFileTest, SampleDescriptionCountZeroStillYieldsOne) {
  test::MovSoundLayout layout = test::PcmLayout(100, 100);
  Bytes file = test::SoundMovie(layout, test::Pattern(400));
  // The stsd count follows its version/flags.
  const Bytes stsd = Text("stsd");
  auto at = std::search(file.begin(), file.end(), stsd.begin(), stsd.end()) - file.begin();
  file[static_cast<std::size_t>(at) + 11] = 0;
  ASSERT_EQ(OpenBytes(file), kAudioOk);
  EXPECT_EQ(mov_.track(0).descriptions.size(), 1u);
  EXPECT_EQ(mov_.track(0).format.tag, kWaveTagPcm);
}

TEST_F(MovFileTest, SixtyFourBitChunkOffsets) {
  const Bytes media = test::Pattern(400);
  Bytes file = test::SoundMovie(test::PcmLayout(100, 50), media, "");
  // The same offsets as 64-bit values: "co64" with 8-byte entries.
  const Bytes stco = Text("stco");
  auto at = static_cast<std::size_t>(std::search(file.begin(), file.end(), stco.begin(), stco.end()) - file.begin());
  Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at) - 4);
  Bytes co64 = Atom("co64", Cat({U32(0), U32(2), U32(0), U32(8), U32(0), U32(8 + 200)}));
  Bytes moov_tail(file.begin() + static_cast<std::ptrdiff_t>(at) + 16, file.end());
  Bytes changed = Cat({head, co64, moov_tail});
  // The sizes of the atoms around the table grow by the 8 bytes of the wider entries.
  for (const char* parent : {"moov", "trak", "mdia", "minf", "stbl"}) {
    const Bytes type = Text(parent);
    auto p = static_cast<std::size_t>(std::search(changed.begin(), changed.end(), type.begin(), type.end()) - changed.begin()) - 4;
    std::uint32_t size = (changed[p] << 24) | (changed[p + 1] << 16) | (changed[p + 2] << 8) | changed[p + 3];
    Bytes grown = U32(size + 8);
    std::copy(grown.begin(), grown.end(), changed.begin() + static_cast<std::ptrdiff_t>(p));
  }
  ASSERT_EQ(OpenBytes(changed), kAudioOk);
  ASSERT_EQ(mov_.track(0).chunks.size(), 2u);
  EXPECT_EQ(mov_.track(0).chunks[1].offset, 208u);
  EXPECT_TRUE(ReadAllUnits() == media);
}

TEST_F(MovFileTest, LastChunkEstimateWithAnEmptyFirstChunk) {
  // Runs: chunk 1 holds no samples, chunks from 2 hold 50. The last chunk's
  // size would be estimated from the first chunk's units per byte; with an
  // empty first chunk the largest chunk stands in.
  test::MovSoundLayout layout = test::PcmLayout(100, 50);
  layout.stsc = {1, 0, 1, 2, 50, 1};
  layout.chunks = {0, 0, 200};
  ASSERT_EQ(OpenBytes(test::SoundMovie(layout, test::Pattern(700))), kAudioOk);
  const MovTrack& t = mov_.track(0);
  ASSERT_EQ(t.chunks.size(), 3u);
  EXPECT_EQ(t.chunks[0].byteCount, 0u);
  EXPECT_EQ(t.chunks[1].byteCount, 200u);
  EXPECT_EQ(t.chunks[2].byteCount, 200u);
}

TEST_F(MovFileTest, MediaTimeScaleZeroIsTakenAsTheRate) {
  test::MovSoundLayout layout = test::PcmLayout(1000, 1000);
  layout.timeScale = 0;
  ASSERT_EQ(OpenBytes(test::SoundMovie(layout, test::Pattern(4000))), kAudioOk);
  EXPECT_EQ(mov_.track(0).totalSamples, 1000u);
  EXPECT_EQ(mov_.track(0).durationMs, 22u);
}

// Tables and atoms whose figures the file cannot back: opening and reading
// stay inside the file and end.
TEST_F(MovFileTest, HostileTablesStayInsideTheFile) {
  struct Case {
    const char* name;
    void (*change)(test::MovSoundLayout&);
  } cases[] = {
      {"chunk offsets beyond the file", [](test::MovSoundLayout& s) { s.chunks = {0, 0x7FFFFFF0, 0x7FFFFFF8}; }},
      {"huge samples per chunk", [](test::MovSoundLayout& s) { s.stsc = {1, 0xFFFFFFFF, 1}; }},
      {"huge sample count", [](test::MovSoundLayout& s) { s.sampleCount = 0xFFFFFFFF; s.stts = {0xFFFFFFFF, 0xFFFFFFFF}; }},
      {"first chunk 0", [](test::MovSoundLayout& s) { s.stsc = {0, 10, 1, 0, 20, 1}; }},
      {"sizes beyond the file", [](test::MovSoundLayout& s) { s.sampleSize = 0; s.sizes = {0xFFFFFFFF, 0xFFFFFFFF, 7}; }},
      {"no chunks", [](test::MovSoundLayout& s) { s.chunks.clear(); }},
      {"no sample-to-chunk runs", [](test::MovSoundLayout& s) { s.stsc.clear(); }},
      {"version 1 without packet fields", [](test::MovSoundLayout& s) { s.version = 1; s.format = "ima4"; }},
      {"zero channels", [](test::MovSoundLayout& s) { s.channels = 0; }},
  };
  const Bytes media = test::Pattern(400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MovSoundLayout layout = test::PcmLayout(100, 50);
    c.change(layout);
    Bytes file = test::SoundMovie(layout, media);
    if (OpenBytes(file) != kAudioOk) continue;
    for (int i = 0; i < mov_.track_count(); ++i) {
      for (const MovChunk& ch : mov_.track(i).chunks) {
        EXPECT_LE(std::min<std::uint64_t>(ch.offset, file.size()) + ch.byteCount, file.size());
      }
      // A unit's size from the tables is cut to what the file holds.
      EXPECT_LE(mov_.NextReadSize(i), static_cast<std::int32_t>(file.size()));
      EXPECT_LE(ReadAllUnits(i).size(), file.size() * 2);
      mov_.SeekToSample(50, i);
    }
  }
  // A count far above what the atom holds is cut to its entries.
  Bytes file = test::SoundMovie(test::PcmLayout(100, 50), media);
  const Bytes stco = Text("stco");
  auto at = static_cast<std::size_t>(std::search(file.begin(), file.end(), stco.begin(), stco.end()) - file.begin());
  file[at + 8] = 0x7F;
  ASSERT_EQ(OpenBytes(file), kAudioOk);
  EXPECT_EQ(mov_.track(0).stco.entries.size(), 2u);
}

// Fragments whose runs claim more than the file holds: runs past the file
// are dropped, counts are cut to the file's size, and a movie of many empty
// tracks keeps none of them.
TEST_F(MovFileTest, HostileFragmentsAndTracksStayInProportion) {
  test::MovSoundLayout empty = test::PcmLayout(0, 1);
  empty.stts.clear();
  empty.stsc.clear();
  empty.chunks.clear();
  const Bytes trex = Atom("mvex", Atom("trex", Cat({U32(0), U32(0), U32(1), U32(1), U32(4), U32(0)})));
  // tfhd: no flags (offsets from the moof), track 0; trun: data offset, count.
  auto moof = [](std::uint32_t count, std::uint32_t offset) {
    return Atom("moof", Atom("traf", Cat({Atom("tfhd", Cat({U32(0), U32(0)})),
                                          Atom("trun", Cat({U32(1), U32(count), U32(offset)}))})));
  };
  const Bytes media = test::Pattern(4000);
  const Bytes head = Cat({Atom("moov", Cat({test::Mvhd(), test::SoundTrak(empty, 0), trex}))});
  struct Case {
    const char* name;
    Bytes fragments;
    std::uint64_t samples;  // frames the track ends with
  } const cases[] = {
      // moof (8 + traf 8 + tfhd 16 + trun 20 = 52 bytes), then mdat's header.
      {"one sound run", Cat({moof(1000, 52 + 8), Atom("mdat", media)}), 1000},
      {"a count past the file", Cat({moof(0xFFFFFFFF, 52 + 8), Atom("mdat", media)}), 0},
      {"an offset past the file", Cat({moof(10, 0x7FFFFFF0), Atom("mdat", media)}), 0},
      {"a negative offset", Cat({moof(10, 0x80000000), Atom("mdat", media)}), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Cat({head, c.fragments});
    ASSERT_EQ(OpenBytes(file), kAudioOk);
    const MovTrack& t = mov_.track(0);
    EXPECT_LE(t.stsz.sampleCount, file.size() / 4);
    for (const MovChunk& ch : t.chunks) EXPECT_LE(ch.offset + ch.byteCount, file.size());
    if (c.samples) {
      EXPECT_EQ(t.totalSamples, c.samples);
    }
    EXPECT_LE(ReadAllUnits().size(), file.size());
  }
  // Runs are read whole: the first run's samples are the media's first bytes.
  ASSERT_EQ(OpenBytes(Cat({head, moof(1000, 52 + 8), Atom("mdat", media)})), kAudioOk);
  EXPECT_TRUE(ReadAllUnits() == media);

  Bytes traks;
  for (int i = 0; i < 5000; ++i) traks = Cat({traks, Atom("trak", {})});
  EXPECT_EQ(OpenBytes(Cat({Atom("moov", Cat({test::Mvhd(), traks}))})), kAudioFileFormat);
  Bytes many;
  for (std::size_t i = 0; i < CMovFile::kMaxTracks + 10; ++i) many = Cat({many, Atom("trak", Atom("tkhd", Bytes(84, 0)))});
  ASSERT_EQ(OpenBytes(Cat({Atom("moov", Cat({test::Mvhd(), many}))})), kAudioOk);
  EXPECT_EQ(static_cast<std::size_t>(mov_.track_count()), CMovFile::kMaxTracks);
}

TEST_F(MovFileTest, AtomsSmallerThanTheirHeaderEndTheirLevel) {
  test::MovSoundLayout layout = test::PcmLayout(100, 100);
  const Bytes media = test::Pattern(400);
  // A 4-byte "skip" atom at the start of "moov": nothing after it is found.
  Bytes moov = Cat({U32(4), Text("skip"), test::Mvhd(), test::SoundTrak(layout, 8)});
  EXPECT_EQ(OpenBytes(Cat({Atom("mdat", media), Atom("moov", moov)})), kAudioFileFormat);
  // The same atom at the end of the file leaves what came before it.
  EXPECT_EQ(OpenBytes(Cat({test::SoundMovie(layout, media, ""), U32(3), Text("bad!")})), kAudioOk);
}

TEST_F(MovFileTest, TruncatedFilesNeverFail) {
  const Bytes file = test::SoundMovie(test::PcmLayout(100, 30), test::Pattern(400));
  for (std::size_t cut = 0; cut < file.size(); cut += 7) {
    SCOPED_TRACE(cut);
    AudioErrorCode r = OpenBytes(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_TRUE(r == kAudioOk || r == kAudioFileFormat);
    if (r == kAudioOk && mov_.FirstSoundTrack() >= 0) {
      EXPECT_LE(ReadAllUnits(mov_.FirstSoundTrack()).size(), cut);
    }
  }
}

Bytes Deflate(const Bytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  compress(out.data(), &size, in.data(), static_cast<uLong>(in.size()));
  out.resize(size);
  return out;
}

TEST_F(MovFileTest, CompressedMovieHeader) {
  const Bytes media = test::Pattern(400);
  Bytes moov = Atom("moov", Cat({test::Mvhd(), test::SoundTrak(test::PcmLayout(100, 100), 8)}));
  auto file = [&](const char* type, std::uint32_t declared) {
    Bytes cmov = Atom("cmov", Cat({Atom("dcom", Text(type)), Atom("cmvd", Cat({U32(declared), Deflate(moov)}))}));
    return Cat({Atom("mdat", media), Atom("moov", cmov)});
  };
  ASSERT_EQ(OpenBytes(file("zlib", static_cast<std::uint32_t>(moov.size()))), kAudioOk);
  EXPECT_EQ(mov_.track(0).format.tag, kWaveTagPcm);
  EXPECT_TRUE(ReadAllUnits() == media);
  // A declared size far above what the stream holds inflates what it holds.
  EXPECT_EQ(OpenBytes(file("zlib", 0xFFFFFFFF)), kAudioOk);
  EXPECT_EQ(OpenBytes(file("zlib", 20)), kAudioFileFormat);  // cut inside the movie: no track
  EXPECT_EQ(OpenBytes(file("lzss", static_cast<std::uint32_t>(moov.size()))), kAudioFileFormat);
  // The inflated header stays in memory: no temporary folder is needed.
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string kept = old_tmp ? old_tmp : "";
  setenv("TMPDIR", "/nonexistent/velmora-no-temp", 1);
  EXPECT_EQ(OpenBytes(file("zlib", static_cast<std::uint32_t>(moov.size()))), kAudioOk);
  EXPECT_TRUE(ReadAllUnits() == media);
  if (old_tmp) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace velmora3
