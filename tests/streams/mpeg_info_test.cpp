#include "streams/mpeg_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "streams/frame_header.h"
#include "streams/stream_reader.h"
#include "analyze_bytes.h"
#include "support/byte_writer.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Header = CMpegInfo::CFrameHeader;

struct FrameFields {
  int version = 1;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  int layer = 3;
  int bitrate = 128;
  int rate = 44100;
  int mode = 1;  // 0 stereo, 1 joint, 2 dual, 3 mono
  bool padding = false;
};

// The 4-byte header of a frame; fails the test when the figures have no code.
std::uint32_t HeaderWord(const FrameFields& s) {
  static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  std::uint32_t version_bits = s.version == 1 ? 3 : s.version == 2 ? 2 : 0;
  std::uint32_t rate_index = 3;
  for (std::uint32_t i = 0; i < 3; ++i)
    if (kRates[s.version - 1][i] == s.rate) rate_index = i;
  for (std::uint32_t index = 1; index < 15; ++index) {
    std::uint32_t w = (0x7FFu << 21) | (version_bits << 19) | (std::uint32_t(4 - s.layer) << 17) |
                      (1u << 16) | (index << 12) | (rate_index << 10) | (s.padding ? 1u << 9 : 0) |
                      (std::uint32_t(s.mode) << 6);
    if (Header(w).BitRate() == s.bitrate && Header(w).IsValid()) return w;
  }
  ADD_FAILURE() << "no code for " << s.bitrate << " kbit/s";
  return 0;
}

// One frame: its header and a zero body of the frame's length.
void AppendFrame(Bytes& out, const FrameFields& s) {
  Header h(HeaderWord(s));
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(h.FrameLength()), 0);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(h.word() >> (24 - 8 * i));
}

Bytes Stream(const FrameFields& s, int frames) {
  Bytes out;
  for (int i = 0; i < frames; ++i) AppendFrame(out, s);
  return out;
}

// A 10-byte ID3v2 header whose size field holds `size` (the bytes taken whole).
Bytes Id3Header(std::uint32_t size) {
  Bytes h = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  h[6] = (size >> 21) & 0x7F;
  h[7] = (size >> 14) & 0x7F;
  h[8] = (size >> 7) & 0x7F;
  h[9] = size & 0x7F;
  return h;
}

test::Analyzed<CMpegInfo> Analyze(const Bytes& b, int mode) { return test::AnalyzeBytes<CMpegInfo>(b, mode); }

TEST(FrameHeaderTest, DecodesFields) {
  struct Case {
    std::uint32_t word;
    bool valid;
    int version, layer, bitrate, rate, channels, length;
  };
  const Case kCases[] = {
      {0xFFFB9064, true, 1, 3, 128, 44100, 3, 417},   // MPEG-1 layer III joint stereo
      {0xFFFB92C4, true, 1, 3, 128, 44100, 1, 418},   // padded, mono
      {0xFFF39064, true, 2, 3, 80, 22050, 3, 261},    // MPEG-2 layer III: 72000 x 80 / 22050
      {0xFFE38864, true, 3, 3, 64, 8000, 3, 576},     // MPEG-2.5 layer III
      {0xFFFD9004, true, 1, 2, 160, 44100, 2, 522},   // MPEG-1 layer II
      {0xFFF59004, true, 2, 2, 80, 22050, 2, 522},    // MPEG-2 layer II: 1152 samples, not halved
      {0xFFFF9204, true, 1, 1, 288, 44100, 2, 316},   // layer I, padded by a 4-byte slot
      {0xFFFB0064, false, 1, 3, 0, 44100, 3, 0},      // free format
      {0xFFFBF064, false, 1, 3, 0, 44100, 3, 0},      // bit-rate index 15
      {0xFFFB9C64, false, 1, 3, 128, 0, 3, 0},        // sample-rate index 3
      {0xFFEB9064, false, 0, 3, 0, 0, 3, 0},          // reserved version
      {0xFFF99064, false, 1, 4, 0, 44100, 3, 0},      // reserved layer
      {0xFFFB9066, false, 1, 3, 128, 44100, 3, 417},  // reserved emphasis
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.word);
    Header h(c.word);
    EXPECT_EQ(h.IsValid(), c.valid);
    EXPECT_EQ(h.Version(), c.version);
    EXPECT_EQ(h.Layer(), c.layer);
    EXPECT_EQ(h.BitRate(), c.bitrate);
    EXPECT_EQ(h.SampleRate(), c.rate);
    EXPECT_EQ(h.ChannelCode(), c.channels);
    if (c.valid) {
      EXPECT_EQ(h.FrameLength(), c.length);
    }
  }
}

TEST(MpegInfoTest, ConstantBitRateBothPasses) {
  Bytes b = Stream({}, 200);
  auto fast = Analyze(b, CMpegInfo::kModeFast);
  ASSERT_TRUE(fast.ok);
  EXPECT_EQ(fast.info.first_frame_offset(), 0);
  EXPECT_EQ(fast.info.sample_rate(), 44100);
  EXPECT_EQ(fast.info.layer(), 3);
  EXPECT_EQ(fast.info.version(), 1);
  EXPECT_EQ(fast.info.channels(), 2);  // joint stereo, capped
  EXPECT_EQ(fast.info.min_bitrate(), 128);
  EXPECT_EQ(fast.info.avg_bitrate(), 128);
  EXPECT_EQ(fast.info.max_bitrate(), 128);
  EXPECT_EQ(fast.info.frame_length(), 417);
  EXPECT_EQ(fast.info.frame_count(), 200);
  EXPECT_EQ(fast.info.stream_size(), static_cast<std::int64_t>(b.size()));

  auto exact = Analyze(b, CMpegInfo::kModeExact);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.info.channels(), 3);  // the joint stereo code, not capped
  EXPECT_EQ(exact.info.frame_count(), 200);  // every frame walked
  // Averaged over the frames taken, so a short constant stream keeps its rate.
  EXPECT_EQ(exact.info.min_bitrate(), 128);
  EXPECT_EQ(exact.info.avg_bitrate(), 128);
  EXPECT_EQ(exact.info.max_bitrate(), 128);
  EXPECT_EQ(exact.info.SampleCount(), 200 * 1152);
}

TEST(MpegInfoTest, StrayFrameMovesOnlyTheExactMaximum) {
  Bytes b;
  for (int i = 0; i < 300; ++i) AppendFrame(b, {.bitrate = i == 40 ? 320 : 128});
  auto fast = Analyze(b, CMpegInfo::kModeFast);
  ASSERT_TRUE(fast.ok);
  EXPECT_EQ(fast.info.min_bitrate(), 128);
  EXPECT_EQ(fast.info.avg_bitrate(), 128);
  EXPECT_EQ(fast.info.max_bitrate(), 128);
  auto exact = Analyze(b, CMpegInfo::kModeExact);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.info.min_bitrate(), 128);
  EXPECT_EQ(exact.info.max_bitrate(), 320);
}

TEST(MpegInfoTest, FourthFrameBeyondMovesTheFastExtremes) {
  Bytes b;
  for (int i = 0; i < 100; ++i) AppendFrame(b, {.bitrate = (i % 10 == 5) ? 64 : (i % 10 == 7 ? 256 : 128)});
  auto fast = Analyze(b, CMpegInfo::kModeFast);
  ASSERT_TRUE(fast.ok);
  EXPECT_EQ(fast.info.min_bitrate(), 64);
  EXPECT_EQ(fast.info.max_bitrate(), 256);
}

TEST(MpegInfoTest, Id3v2TagMovesTheScanStart) {
  Bytes b = Id3Header(4096);
  b.resize(4106, 0);
  Bytes s = Stream({}, 50);
  b.insert(b.end(), s.begin(), s.end());
  auto fast = Analyze(b, CMpegInfo::kModeFast);
  ASSERT_TRUE(fast.ok);
  EXPECT_EQ(fast.info.first_frame_offset(), 4106);
  EXPECT_EQ(fast.info.stream_size(), static_cast<std::int64_t>(b.size()) - 4106);
  auto exact = Analyze(b, CMpegInfo::kModeExact);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.info.stream_size(), static_cast<std::int64_t>(b.size()) - 4106);
  EXPECT_EQ(exact.info.frame_count(), 50);
}

TEST(MpegInfoTest, TagSizeBytesAreTakenWhole) {
  // Size bytes 00 00 01 FF: 128 + 255, not the 7-bit digits 128 + 127.
  Bytes b = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x01, 0xFF};
  b.resize(10 + 128 + 255, 0);
  Bytes s = Stream({}, 20);
  b.insert(b.end(), s.begin(), s.end());
  auto fast = Analyze(b, CMpegInfo::kModeFast);
  ASSERT_TRUE(fast.ok);
  EXPECT_EQ(fast.info.first_frame_offset(), 393);
}

TEST(MpegInfoTest, StreamInsideRiffWave) {
  Bytes frames = Stream({.bitrate = 160}, 60);
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 30, 0, 0, 0,
             0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x20, 0x4E, 0, 0, 1, 0, 0, 0, 12, 0};
  b.resize(b.size() + 12, 0);
  const std::uint8_t data[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
  b.insert(b.end(), data, data + 8);
  std::size_t payload = b.size();
  b.insert(b.end(), frames.begin(), frames.end());
  auto exact = Analyze(b, CMpegInfo::kModeExact);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.info.first_frame_offset(), static_cast<std::int64_t>(payload));
  EXPECT_EQ(exact.info.min_bitrate(), 160);
  EXPECT_EQ(exact.info.frame_count(), 60);
}

// An encoder's information header in the first frame gives the frame count
// (that frame not counted) in both modes; a header without the count, or one
// not where the layout puts it, changes nothing.
TEST(MpegInfoTest, InformationHeadersGiveTheFrameCount) {
  struct Case {
    const char* name;
    FrameFields fields;
    const char* id;
    std::size_t offset;  // from the frame's first byte
    std::uint32_t flags;
    std::int64_t frames;  // expected in both modes; 0: the passes' count
  } const cases[] = {
      {"Xing, MPEG-1 stereo", {}, "Xing", 4 + 32, 0xF, 1234},
      {"Info, MPEG-1 mono", {1, 3, 128, 44100, 3}, "Info", 4 + 17, 0x1, 1234},
      {"Xing, MPEG-2 stereo", {2, 3, 64, 22050, 1}, "Xing", 4 + 17, 0x3, 1234},
      {"Xing, MPEG-2.5 mono", {3, 3, 32, 11025, 3}, "Xing", 4 + 9, 0x1, 1234},
      {"VBRI", {}, "VBRI", 4 + 32, 0, 1234},
      {"Xing without the frame count", {}, "Xing", 4 + 32, 0x2, 0},
      {"Xing where the side information is", {}, "Xing", 4 + 17, 0x1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = Stream(c.fields, 40);
    Bytes tag;
    ByteWriter w(&tag);
    w.Bytes(c.id, 4);
    if (std::string(c.id) == "VBRI") {
      w.U16be(1), w.U16be(0), w.U16be(75), w.U32be(0);  // version, delay, quality, bytes
      w.U32be(1234);
    } else {
      w.U32be(c.flags);
      w.U32be(1234);
    }
    std::memcpy(b.data() + c.offset, tag.data(), tag.size());
    for (int mode : {CMpegInfo::kModeFast, CMpegInfo::kModeExact}) {
      auto r = Analyze(b, mode);
      ASSERT_TRUE(r.ok);
      if (c.frames) EXPECT_EQ(r.info.frame_count(), c.frames) << "mode " << mode;
      else EXPECT_LT(r.info.frame_count(), 100) << "mode " << mode;
    }
  }
}

// Tags in a row (a tagger that added its own in front of another's) are all
// skipped, the ID3v2.4 footer included.
TEST(MpegInfoTest, StackedId3v2TagsAreSkipped) {
  Bytes b = Id3Header(100);
  b.resize(110, 0);
  Bytes second = Id3Header(50);
  second[3] = 4;
  second[5] = 0x10;  // footer present
  b.insert(b.end(), second.begin(), second.end());
  b.resize(b.size() + 50 + 10, 0);
  const std::size_t first = b.size();
  Bytes s = Stream({}, 20);
  b.insert(b.end(), s.begin(), s.end());
  auto r = Analyze(b, CMpegInfo::kModeFast);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.info.first_frame_offset(), static_cast<std::int64_t>(first));
  EXPECT_EQ(r.info.stream_size(), static_cast<std::int64_t>(s.size()));
}

// The scan looks at the first mebibyte after the ID3v2 tags: a tag of any
// size (cover art) is skipped, other bytes before the stream are not.
TEST(MpegInfoTest, TheScanStartsAfterTheId3v2TagsAndLooksAtOneMebibyte) {
  Bytes s = Stream({}, 50);
  Bytes tagged = Id3Header(1048576);
  tagged.resize(1048586, 0);
  tagged.insert(tagged.end(), s.begin(), s.end());
  auto found = Analyze(tagged, CMpegInfo::kModeExact);
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.info.first_frame_offset(), 1048586);
  EXPECT_EQ(found.info.frame_count(), 50);

  Bytes junk(1048586, 0);
  junk.insert(junk.end(), s.begin(), s.end());
  EXPECT_FALSE(Analyze(junk, CMpegInfo::kModeExact).ok);
}

TEST(MpegInfoTest, FalseSyncWordsInsideFramesLoseTheVote) {
  Bytes b;
  for (int i = 0; i < 120; ++i) {
    std::size_t at = b.size();
    AppendFrame(b, {});
    if (i % 3 == 1) {  // a valid-looking 48 kHz layer II header inside the data
      const std::uint8_t fake[4] = {0xFF, 0xFD, 0x94, 0x04};
      std::memcpy(&b[at + 200], fake, 4);
    }
  }
  for (int mode : {CMpegInfo::kModeFast, CMpegInfo::kModeExact}) {
    auto r = Analyze(b, mode);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.sample_rate(), 44100);
    EXPECT_EQ(r.info.layer(), 3);
    EXPECT_EQ(r.info.min_bitrate(), 128);
  }
  EXPECT_EQ(Analyze(b, CMpegInfo::kModeExact).info.frame_count(), 120);
}

TEST(MpegInfoTest, LowerSamplingFrequencies) {
  struct Case {
    FrameFields fields;
    int version, frame_length, samples_per_frame;
  };
  const Case kCases[] = {
      {{.version = 2, .layer = 3, .bitrate = 64, .rate = 22050}, 2, 208, 576},
      {{.version = 3, .layer = 3, .bitrate = 16, .rate = 8000}, 3, 144, 576},
      {{.version = 2, .layer = 2, .bitrate = 64, .rate = 24000}, 2, 384, 1152},
      {{.version = 1, .layer = 1, .bitrate = 128, .rate = 48000}, 1, 128, 384},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fields.rate);
    Bytes b = Stream(c.fields, 100);
    auto fast = Analyze(b, CMpegInfo::kModeFast);
    ASSERT_TRUE(fast.ok);
    EXPECT_EQ(fast.info.version(), c.version);
    EXPECT_EQ(fast.info.frame_length(), c.frame_length);
    EXPECT_EQ(fast.info.frame_count(), 100);
    auto exact = Analyze(b, CMpegInfo::kModeExact);
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(exact.info.frame_count(), 100);
    EXPECT_EQ(exact.info.SamplesPerFrame(), c.samples_per_frame);
  }
}

TEST(MpegInfoTest, PaddedLayerOneFramesAreWalkedWhole) {
  Bytes b;
  for (int i = 0; i < 60; ++i) AppendFrame(b, {.layer = 1, .bitrate = 288, .padding = i % 2 == 1});
  auto exact = Analyze(b, CMpegInfo::kModeExact);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.info.frame_count(), 60);
}

TEST(MpegInfoTest, Id3v1TagAndGarbageDuringTheWalk) {
  Bytes b = Stream({}, 40);
  Bytes junk(333, 0x11);
  b.insert(b.end(), junk.begin(), junk.end());
  Bytes rest = Stream({}, 40);
  b.insert(b.end(), rest.begin(), rest.end());
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  // Frames after the tag would be counted if the tag did not end the walk.
  Bytes after = Stream({}, 5);
  tag.insert(tag.end(), after.begin(), after.end());
  b.insert(b.end(), tag.begin(), tag.end());
  auto exact = Analyze(b, CMpegInfo::kModeExact);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.info.frame_count(), 80);
}

TEST(MpegInfoTest, TooFewFrames) {
  // One frame: the fast pass drops its last record and finds nothing.
  EXPECT_FALSE(Analyze(Stream({}, 1), CMpegInfo::kModeExact).ok);
  EXPECT_FALSE(Analyze(Bytes{}, CMpegInfo::kModeExact).ok);
  EXPECT_FALSE(Analyze(Bytes(5000, 0), CMpegInfo::kModeFast).ok);

  // The exact walk loses the stream after its first frame and counts one:
  // that frame's rate stands for all three figures.
  Bytes b = Stream({.bitrate = 192}, 1);
  b.resize(b.size() + 150000, 0);
  Bytes more = Stream({.bitrate = 192}, 4);
  b.insert(b.end(), more.begin(), more.end());
  auto r = Analyze(b, CMpegInfo::kModeExact);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.info.frame_count(), 1);
  EXPECT_EQ(r.info.min_bitrate(), 192);
  EXPECT_EQ(r.info.avg_bitrate(), 192);
  EXPECT_EQ(r.info.max_bitrate(), 192);
}

TEST(MpegInfoTest, Formats) {
  auto l3 = Analyze(Stream({}, 20), CMpegInfo::kModeFast);
  ASSERT_TRUE(l3.ok);
  WaveFormat f = l3.info.Format();
  EXPECT_EQ(f.tag, 0x55);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.avgBytesPerSec, 16000u);
  EXPECT_EQ(f.blockAlign, 1);
  EXPECT_EQ(f.bitsPerSample, 0);
  EXPECT_EQ(f.extra, (Bytes{1, 0, 2, 0, 0, 0, 0xA1, 0x01, 1, 0, 0x71, 0x05}));  // block 417, delay 1393

  auto l2 = Analyze(Stream({.layer = 2, .bitrate = 192, .rate = 48000, .mode = 3}, 20), CMpegInfo::kModeFast);
  ASSERT_TRUE(l2.ok);
  f = l2.info.Format();
  EXPECT_EQ(f.tag, 0x50);
  EXPECT_EQ(f.channels, 1);
  ASSERT_EQ(f.extra.size(), 22u);
  EXPECT_EQ(f.extra[0], 2);                                 // layer II
  EXPECT_EQ(f.extra[2] | f.extra[3] << 8 | f.extra[4] << 16, 192000);
  EXPECT_EQ(f.extra[6], 8);                                 // single channel
}

// Inside a scope of the file, an analysis takes what an earlier scope worked
// out (the fast pass for an exact analysis, the exact result for another),
// with the figures it would find itself; a file changed since, its size and
// modification time as before, is analysed afresh.
TEST(MpegInfoTest, KeptAnalysesServeOnlyTheUnchangedFile) {
  test::TempDir dir;
  const std::string path = dir.File("kept.mp3");
  const std::time_t settled = std::time(nullptr) - 60;
  FrameFields mono;
  mono.mode = 3;
  for (const Bytes& bytes : {Stream({}, 200), Stream(mono, 200)}) {
    const bool is_mono = bytes[3] >> 6 == 3;
    ASSERT_TRUE(test::WriteAll(path, bytes));
    struct timespec times[2] = {{0, UTIME_OMIT}, {settled, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    for (int mode : {CMpegInfo::kModeFast, CMpegInfo::kModeExact, 2, CMpegInfo::kModeFast}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (is_mono ? ", mono" : ", joint stereo"));
      const auto expected = Analyze(bytes, mode);
      platform::SharedReadScope reads(path);
      CMpegInfo info;
      EXPECT_EQ(info.Analyze(path, mode), expected.ok);
      EXPECT_EQ(info.channels(), expected.info.channels());
      EXPECT_EQ(info.frame_count(), expected.info.frame_count());
      EXPECT_EQ(info.min_bitrate(), expected.info.min_bitrate());
      EXPECT_EQ(info.stream_size(), expected.info.stream_size());
    }
  }
}

TEST(MpegInfoTest, MissingFile) {
  CMpegInfo info;
  test::TempDir dir;
  EXPECT_FALSE(info.Analyze(dir.File("none.mp3"), CMpegInfo::kModeExact));
  EXPECT_EQ(info.first_frame_offset(), -1);
}

// --- Files made by peers, measured against ffprobe --------------------------

std::string Ffmpeg(const std::string& args) { return "ffmpeg -nostdin -loglevel error -y " + args; }

TEST(MpegInfoPeerTest, FilesFromEncoders) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("twolame");
  std::string wav = test::PeerFile("mpeg_source.wav",
                                   Ffmpeg("-f lavfi -i anoisesrc=d=6:c=pink:a=0.4:r=44100:s=7 -ac 2"));
  ASSERT_FALSE(wav.empty());
  struct Case {
    const char* name;
    std::string command;  // the output path is appended
    int layer, version;
    int min_kbps, max_kbps;  // 0: not fixed
    int avg_kbps;            // 0: not fixed
    bool id3v2;
  };
  const Case kCases[] = {
      {"cbr128.mp3", "lame --quiet -b 128 '" + wav + "'", 3, 1, 128, 128, 128, false},
      {"cbr320.mp3", "lame --quiet -b 320 '" + wav + "'", 3, 1, 320, 320, 320, false},
      {"vbr_v2.mp3", "lame --quiet -V 2 '" + wav + "'", 3, 1, 0, 0, 0, false},
      {"abr160.mp3", "lame --quiet --abr 160 '" + wav + "'", 3, 1, 0, 0, 0, false},
      {"mpeg2_22050.mp3", "lame --quiet -b 64 --resample 22.05 '" + wav + "'", 3, 2, 64, 64, 64, false},
      {"mpeg25_8000.mp3", "lame --quiet -b 16 --resample 8 '" + wav + "'", 3, 3, 16, 16, 16, false},
      {"id3v2.mp3", "lame --quiet -b 128 --id3v2-only --tt Title --ta Artist '" + wav + "'", 3, 1, 128, 128, 128, true},
      {"id3v1.mp3", "lame --quiet -b 128 --id3v1-only --tt Title '" + wav + "'", 3, 1, 128, 128, 128, false},
      {"twolame.mp2", "twolame --quiet -b 192 '" + wav + "'", 2, 1, 192, 192, 192, false},
      {"ffmpeg.mp2", Ffmpeg("-i '" + wav + "' -c:a mp2 -b:a 160k"), 2, 1, 160, 160, 160, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = test::PeerFile(std::string("mpeg_") + c.name, c.command);
    ASSERT_FALSE(path.empty());
    for (int mode : {CMpegInfo::kModeFast, CMpegInfo::kModeExact}) {
      SCOPED_TRACE(mode == CMpegInfo::kModeFast ? "fast" : "exact");
      CMpegInfo info;
      ASSERT_TRUE(info.Analyze(path, mode));
      EXPECT_EQ(std::to_string(info.sample_rate()), test::FfprobeStream(path, "sample_rate"));
      EXPECT_EQ(std::to_string(std::min(info.channels(), 2)), test::FfprobeStream(path, "channels"));
      EXPECT_EQ(info.layer(), c.layer);
      EXPECT_EQ(info.version(), c.version);
      if (c.min_kbps) {
        EXPECT_EQ(info.min_bitrate(), c.min_kbps);
        EXPECT_EQ(info.max_bitrate(), c.max_kbps);
        EXPECT_EQ(info.avg_bitrate(), c.avg_kbps);
      } else {
        // The fast pass votes over the first frames only and may settle on one
        // rate; the exact walk sees the rates vary.
        if (mode == CMpegInfo::kModeExact) {
          EXPECT_LT(info.min_bitrate(), info.max_bitrate());
        }
        EXPECT_LE(info.min_bitrate(), info.avg_bitrate());
        EXPECT_LE(info.avg_bitrate(), info.max_bitrate());
      }
      // The data start is the first frame: a valid header, and for a tagged
      // file the first byte after the tag.
      std::vector<std::uint8_t> bytes = test::ReadAll(path);
      ASSERT_GE(info.first_frame_offset(), 0);
      ASSERT_LT(info.first_frame_offset() + 4, static_cast<std::int64_t>(bytes.size()));
      EXPECT_TRUE(Header::FromBytes(&bytes[info.first_frame_offset()]).IsValid());
      std::int64_t tag = c.id3v2 ? Id3v2TagLength(bytes.data(), bytes.size()) : 0;
      EXPECT_EQ(info.first_frame_offset(), tag);
      // Frame counts agree with ffprobe's within the walk's corrections.
      std::int64_t packets = test::FfprobePacketCount(path);
      std::int64_t tolerance = mode == CMpegInfo::kModeExact ? 2 : packets / 20 + 2;
      EXPECT_NEAR(info.frame_count(), packets, tolerance);
    }
  }
}

}  // namespace
}  // namespace velmora3
