#include "streams/ac3_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/stream_reader.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Program stream fixtures ---------------------------------------------------

Bytes Mpeg2Pack(int stuffing = 0) {
  Bytes p = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, static_cast<std::uint8_t>(0xF8 | stuffing)};
  p.insert(p.end(), static_cast<std::size_t>(stuffing), 0xFF);
  return p;
}
Bytes Mpeg1Pack() { return {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1}; }

// A private stream 1 packet: PES header (MPEG-2 with a PTS, or MPEG-1 with
// stuffing, STD buffer and PTS), the 4-byte sub-stream header, the payload.
Bytes PrivatePacket(const Bytes& payload, bool mpeg2) {
  static const Bytes kMpeg2 = {0x81, 0x80, 5, 0x21, 0, 1, 0, 1};
  static const Bytes kMpeg1 = {0xFF, 0xFF, 0x40, 0x20, 0x21, 0, 1, 0, 1};
  const Bytes& header = mpeg2 ? kMpeg2 : kMpeg1;
  static const Bytes sub = {0x80, 1, 0, 1};
  std::size_t length = header.size() + sub.size() + payload.size();
  Bytes p = {0, 0, 1, 0xBD, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  p.insert(p.end(), header.begin(), header.end());
  p.insert(p.end(), sub.begin(), sub.end());
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes OtherPacket(std::uint8_t code, std::size_t size) {
  Bytes p(6 + size, 0);  // zeros inside, and a start-code-like run
  const std::uint8_t head[6] = {0, 0, 1, code, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  std::copy(head, head + 6, p.begin());
  if (size > 4) p[8] = 1, p[9] = 0xBD;
  return p;
}

void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

Bytes Demux(Bytes stream, std::size_t block, std::uint32_t* errors = nullptr) {
  ProgramStreamDemuxer demuxer;
  Bytes out;
  for (std::size_t at = 0; at < stream.size(); at += block) {
    std::size_t n = std::min(block, stream.size() - at);
    std::size_t k = demuxer.Process(stream.data() + at, n);
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
               stream.begin() + static_cast<std::ptrdiff_t>(at + k));
  }
  if (errors) *errors = demuxer.stream_errors();
  return out;
}

TEST(ProgramStreamDemuxerTest, CopiesPrivateStreamPayloadInAnyBlockSize) {
  Bytes a(300), b(200), c(77);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 3 + 2);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i + 100);
  Bytes stream;
  Append(stream, Mpeg2Pack(3));
  Append(stream, OtherPacket(0xBB, 12));  // system header
  Append(stream, PrivatePacket(a, true));
  Append(stream, OtherPacket(0xE0, 400));  // video
  Append(stream, Mpeg1Pack());
  Append(stream, PrivatePacket(b, false));
  Append(stream, OtherPacket(0xBE, 50));  // padding
  Append(stream, PrivatePacket(c, true));
  Append(stream, {0, 0, 1, 0xB9});
  Bytes expected = a;
  Append(expected, b);
  Append(expected, c);
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64}, stream.size()}) {
    SCOPED_TRACE(block);
    std::uint32_t errors = 99;
    EXPECT_EQ(Demux(stream, block, &errors), expected);
    EXPECT_EQ(errors, 0u);
  }
}

TEST(ProgramStreamDemuxerTest, CountsStreamErrors) {
  Bytes stream = {0, 0, 1, 0x10, 0, 0, 1, 0xBA, 0x00};  // a code below 0xB9, a bad pack header
  Append(stream, PrivatePacket({1, 2, 3}, true));
  std::uint32_t errors = 0;
  EXPECT_EQ(Demux(stream, stream.size(), &errors), (Bytes{1, 2, 3}));
  EXPECT_EQ(errors, 2u);
}

TEST(ProgramStreamDemuxerTest, EndCodeStopsTheBlock) {
  Bytes stream = PrivatePacket({1, 2}, true);
  Append(stream, {0, 0, 1, 0xB9});
  Append(stream, PrivatePacket({3}, true));
  EXPECT_EQ(Demux(stream, stream.size()), (Bytes{1, 2}));
}

// --- AC-3 files ----------------------------------------------------------------------

std::string Ac3File(const std::string& name, const std::string& args, int seconds = 2) {
  return test::PeerFile(name, "ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=d=" + std::to_string(seconds) +
                                  ":c=pink:a=0.3:s=1:r=48000 " + args);
}

TEST(Ac3InfoTest, BareStreams) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  struct Case {
    const char* name;
    const char* args;
    int channels;
    std::uint32_t mask;
    int kbps;
  };
  const Case kCases[] = {
      {"ac3_51.ac3", "-ac 6 -c:a ac3 -b:a 448k", 6, 0x3F, 448},
      {"ac3_20.ac3", "-ac 2 -c:a ac3 -b:a 192k", 2, 0x3, 192},
      {"ac3_mono.ac3", "-ac 1 -c:a ac3 -b:a 96k", 1, 0x1, 96},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = Ac3File(c.name, c.args);
    ASSERT_FALSE(path.empty());
    CAc3Info info;
    ASSERT_TRUE(info.Analyze(path));
    EXPECT_FALSE(info.demultiplexed());
    EXPECT_EQ(info.sample_rate(), 48000);
    EXPECT_EQ(std::to_string(info.sample_rate()), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(info.channels()), test::FfprobeStream(path, "channels"));
    EXPECT_EQ(info.channels(), c.channels);
    EXPECT_EQ(info.channel_mask(), c.mask);
    EXPECT_EQ(info.min_bitrate(), c.kbps);
    EXPECT_EQ(info.max_bitrate(), c.kbps);
    EXPECT_EQ(info.frame_count(), 5u);
    EXPECT_EQ(info.first_frame_offset(), 0);
    // Two seconds, within a frame of 1536 samples.
    EXPECT_NEAR(info.EstimatedSampleCount(), 96000, 1536);
    WaveFormat f = info.Format();
    EXPECT_EQ(f.tag, 0x92);
    EXPECT_EQ(f.avgBytesPerSec, static_cast<std::uint32_t>(c.kbps * 125));
  }
}

TEST(Ac3InfoTest, GarbageBeforeTheFirstFrameIsSkipped) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::string path = Ac3File("ac3_20.ac3", "-ac 2 -c:a ac3 -b:a 192k");
  ASSERT_FALSE(path.empty());
  Bytes b(37, 0x0B);  // half sync words among the garbage
  Append(b, test::ReadAll(path));
  StreamReader in(b.data(), b.size());
  CAc3Info info;
  ASSERT_TRUE(info.Analyze(in));
  EXPECT_EQ(info.first_frame_offset(), 37);
  EXPECT_EQ(info.channels(), 2);
}

TEST(Ac3InfoTest, ProgramStreamIsDemultiplexedOnTheSecondPass) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  // Long enough that the five frames of the bare pass (one in nine is whole
  // between pack headers) lie in the first half of the file.
  std::string path = Ac3File("ac3_51_10s.vob", "-ac 6 -c:a ac3 -b:a 448k -f vob", 10);
  ASSERT_FALSE(path.empty());
  CAc3Info info;
  ASSERT_TRUE(info.Analyze(path));
  EXPECT_TRUE(info.demultiplexed());
  EXPECT_EQ(info.sample_rate(), 48000);
  EXPECT_EQ(info.channels(), 6);
  EXPECT_EQ(info.channel_mask(), 0x3Fu);
  EXPECT_EQ(info.min_bitrate(), 448);
  EXPECT_EQ(info.max_bitrate(), 448);
}

TEST(Ac3InfoTest, DamagedFrameFailsItsCheck) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::string path = Ac3File("ac3_20.ac3", "-ac 2 -c:a ac3 -b:a 192k");
  ASSERT_FALSE(path.empty());
  Bytes b = test::ReadAll(path);
  ASSERT_GT(b.size(), 3000u);
  b[300] ^= 0x5A;  // inside the first frame (768 bytes at 192 kbit/s)
  StreamReader in(b.data(), b.size());
  CAc3Info info;
  // The damaged frame counts as an error, so the first pass (five good frames
  // after it) is followed by a demultiplexed retry. That retry finds no errors
  // (a false start code in the coded data may even hand it a run of real
  // frames as "payload"), and the good frames of the first pass stand.
  ASSERT_TRUE(info.Analyze(in));
  EXPECT_TRUE(info.demultiplexed());
  EXPECT_GE(info.frame_count(), 5u);
  EXPECT_EQ(info.channels(), 2);
  EXPECT_EQ(info.min_bitrate(), 192);
}

TEST(Ac3InfoTest, NotAc3) {
  for (const Bytes& b : {Bytes{}, Bytes(5000, 0), Bytes(100, 0x0B)}) {
    StreamReader in(b.data(), b.size());
    CAc3Info info;
    EXPECT_FALSE(info.Analyze(in));
  }
  CAc3Info info;
  test::TempDir dir;
  EXPECT_FALSE(info.Analyze(dir.File("none.ac3")));
}

}  // namespace
}  // namespace velmora3
