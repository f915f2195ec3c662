/*
 * Checks what CAacInfo reports about AAC streams with ADTS framing. Most tests build a stream in
 * memory from chosen header fields, analyze it and compare the rate, channels, speaker mask and
 * frame count with figures worked out by hand. Others feed it tags, garbage, cut frames and ADIF
 * data to pin down what is skipped, what is left uncounted and what refuses the whole stream. The
 * peer tests encode noise with ffmpeg and take the answers of ffprobe as the reference.
 */
#include "streams/aac_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streams/stream_reader.h"
#include "analyze_bytes.h"
#include "support/stream_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::AdtsFields;
void AppendFrame(Bytes& out, const AdtsFields& s) { test::AppendAdtsFrame(out, s); }
Bytes Stream(const AdtsFields& s, int frames) { return test::AdtsStream(s, frames); }

test::Analyzed<CAacInfo> Analyze(const Bytes& b) { return test::AnalyzeBytes<CAacInfo>(b); }

TEST(AacInfoTest, StereoLowComplexityStream) {
  Bytes b = Stream({}, 1000);
  auto r = Analyze(b);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.info.sample_rate(), 44100u);
  EXPECT_EQ(r.info.channels(), 2);
  EXPECT_EQ(r.info.profile(), 1);
  // 1000 frames of 1024 samples give the 1024000 samples below; the default frame is 200 bytes
  // long.
  EXPECT_EQ(r.info.frame_count(), 1000u);
  EXPECT_EQ(r.info.data_size(), b.size());
  EXPECT_EQ(r.info.SampleCount(), 1024000u);
  // 200000 bytes x 44100 x 8 / 1024000 samples = 68906 bit/s
  EXPECT_DOUBLE_EQ(r.info.BitRateKbps(), 68.906);
  WaveFormat f = r.info.Format();
  EXPECT_EQ(f.tag, 0xA106);
  EXPECT_EQ(f.bitsPerSample, 16);
  // 68906 bit/s / 8 = 8613.25, rounded down.
  EXPECT_EQ(f.avgBytesPerSec, 8613u);
  ASSERT_EQ(f.extra.size(), 15u);
  EXPECT_EQ(f.extra[0], 0x3);
  EXPECT_EQ(f.extra[6], 1);  // the ADTS profile
  // The 15 extra bytes are 8 of the format's own and then the first 7 bytes of the stream, which
  // are its first ADTS header.
  EXPECT_TRUE(std::equal(f.extra.begin() + 8, f.extra.end(), b.begin()));
}

TEST(AacInfoTest, ChannelConfigurationsAndRates) {
  struct Case {
    // The configuration is a code and not a channel count: 7 stands for eight channels and 0 for a
    // layout given elsewhere.
    unsigned configuration, rate_index;
    bool ok;
    std::uint32_t rate;
    std::uint16_t channels;
    // In the accepted rows the mask has one bit per channel, except for mono, which is expected
    // with the stereo mask 0x3.
    std::uint32_t mask;
  };
  const Case kCases[] = {
      {1, 3, true, 48000, 1, 0x3},   {2, 11, true, 8000, 2, 0x3},  {3, 0, true, 96000, 3, 0x7},
      {4, 4, true, 44100, 4, 0x107}, {5, 4, true, 44100, 5, 0x37}, {6, 3, true, 48000, 6, 0x3F},
      // 7.1, as MP4 sound descriptions report it.
      {7, 3, true, 48000, 8, 0x63F},
      // The layout lives in a program config element: described as stereo.
      {0, 4, true, 44100, 2, 0x3},
      {2, 12, true, 7350, 2, 0x3},  // the 7350 Hz index
      {2, 13, false, 0, 0, 0},      // reserved indexes are refused
      {2, 14, false, 0, 0, 0},
      {2, 15, false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.configuration << "/" << c.rate_index);
    // Fields not named keep their defaults. Designated initializers must follow the order of
    // declaration, so rate_index comes first.
    auto r = Analyze(Stream({.rate_index = c.rate_index, .configuration = c.configuration}, 10));
    ASSERT_EQ(r.ok, c.ok);
    // The zeros in the refused rows are fillers and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(r.info.sample_rate(), c.rate);
    EXPECT_EQ(r.info.channels(), c.channels);
    EXPECT_EQ(r.info.channel_mask(), c.mask);
  }
}

TEST(AacInfoTest, Id3v2TagIsSkipped) {
  Bytes b = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x0F, 0x76};  // 0x0F x 128 + 0x76 = 2038
  // The size in the tag leaves out its own 10-byte header: 2038 + 10 = 2048, so the first frame
  // starts right where the tag ends.
  b.resize(2048, 0);
  Bytes s = Stream({}, 30);
  b.insert(b.end(), s.begin(), s.end());
  auto r = Analyze(b);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.info.tag_length(), 2048);
  EXPECT_EQ(r.info.first_frame_offset(), 2048);
  EXPECT_EQ(r.info.data_size(), b.size() - 2048);
  EXPECT_EQ(r.info.frame_count(), 30u);
}

TEST(AacInfoTest, AdifIsRefused) {
  Bytes b = Stream({}, 30);
  // Offset 3000 is 15 x 200, the start of the sixteenth frame. The mark refuses the stream even
  // there, with whole frames before it.
  std::memcpy(&b[3000], "ADIF", 4);
  EXPECT_FALSE(Analyze(b).ok);
  Bytes adif = {'A', 'D', 'I', 'F'};
  adif.resize(500, 0);
  EXPECT_FALSE(Analyze(adif).ok);
}

TEST(AacInfoTest, NoSyncInTheFirstBlock) {
  // The filler holds no 0xFF, so no sync can be found in it. The good frames come too late to
  // count, unlike those after garbage once a first frame has been found.
  Bytes b(5000, 0x20);
  Bytes s = Stream({}, 10);
  b.insert(b.end(), s.begin(), s.end());
  EXPECT_FALSE(Analyze(b).ok);
  EXPECT_FALSE(Analyze(Bytes{}).ok);
  // A tag that claims more than the file holds leaves no stream.
  Bytes tag = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  tag.resize(100, 0);
  EXPECT_FALSE(Analyze(tag).ok);
}

TEST(AacInfoTest, WalkEdgeCases) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t frames;
  };
  Bytes garbage = Stream({}, 10);
  // 57 bytes without a 0xFF: the walk has to search for the next header, and finds all 10 + 10
  // frames.
  garbage.insert(garbage.end(), 57, 0x33);
  for (std::uint8_t v : Stream({}, 10)) garbage.push_back(v);

  // A header whose length field is 0 would not move the walk: it is stepped
  // over byte by byte and not counted.
  Bytes zero = Stream({}, 5);
  AppendFrame(zero, {.length = 0});
  for (std::uint8_t v : Stream({}, 5)) zero.push_back(v);

  // The last frame is cut short by the end of the file: not counted.
  Bytes truncated = Stream({}, 8);
  // The eighth frame keeps 150 of its 200 bytes, which leaves 7 whole ones.
  truncated.resize(truncated.size() - 50);

  // A frame whose header lies in the file's last 10 bytes is not reached.
  Bytes tiny_tail = Stream({}, 4);
  AppendFrame(tiny_tail, {.length = 9});

  const Case kCases[] = {
      {"garbage between frames", garbage, 20},
      {"zero frame length", zero, 10},
      {"truncated last frame", truncated, 7},
      {"header in the last bytes", tiny_tail, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = Analyze(c.bytes);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.frame_count(), c.frames);
  }
}

TEST(AacInfoTest, NoFramesGivesNoBitRate) {
  CAacInfo info;
  // Without frames there are no samples to divide by; the result is 0 and not NaN.
  EXPECT_EQ(info.BitRateKbps(), 0.0);
}

TEST(AacInfoPeerTest, AdtsFilesFromFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  struct Case {
    const char* name;
    int channels;
    int rate;
    std::uint32_t mask;
  };
  const Case kCases[] = {{"mono", 1, 22050, 0x3}, {"stereo", 2, 44100, 0x3}, {"surround", 6, 48000, 0x3F}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fixed seed (s=1) gives the encoder the same noise on every run.
    std::string path = test::PeerFile(
        std::string("aac_") + c.name + ".aac",
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=d=3:c=pink:a=0.3:s=1:r=" + std::to_string(c.rate) +
            " -ac " + std::to_string(c.channels) + " -c:a aac -b:a 96k");
    ASSERT_FALSE(path.empty());
    CAacInfo info;
    ASSERT_TRUE(info.Analyze(path));
    // ffprobe answers in text, so the numbers are turned into strings to compare them.
    EXPECT_EQ(std::to_string(info.sample_rate()), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(info.channels()), test::FfprobeStream(path, "channels"));
    EXPECT_EQ(info.channel_mask(), c.mask);
    EXPECT_EQ(info.profile(), 1);
    EXPECT_EQ(info.first_frame_offset(), 0);
    EXPECT_EQ(static_cast<std::int64_t>(info.frame_count()), test::FfprobePacketCount(path));
  }
}

TEST(AacInfoPeerTest, TruncatedLastFrameAgreesWithFfprobe) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  // Same name and command as the stereo case above; change them together, so that one name stands
  // for one content.
  std::string path = test::PeerFile("aac_stereo.aac", "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                                      "anoisesrc=d=3:c=pink:a=0.3:s=1:r=44100 -ac 2 -c:a aac -b:a 96k");
  ASSERT_FALSE(path.empty());
  Bytes b = test::ReadAll(path);
  b.resize(b.size() - 50);
  test::TempDir dir;
  // The cut copy goes into a folder of its own, and the encoded file stays whole for other tests.
  std::string cut = dir.File("cut.aac");
  ASSERT_TRUE(test::WriteAll(cut, b));
  // A frame cut short cannot be decoded whole: the count is that of the
  // frames ffmpeg decodes (its packet count still includes the cut one).
  CAacInfo truncated;
  ASSERT_TRUE(truncated.Analyze(cut));
  std::string frames;
  test::RunCommand("ffprobe -v quiet -count_frames -select_streams a:0 -show_entries "
                   "stream=nb_read_frames -of default=nw=1:nk=1 '" + cut + "'", &frames);
  // If ffprobe prints nothing, strtoull gives 0 and the comparison fails, because the analyzed
  // file has frames.
  EXPECT_EQ(truncated.frame_count(), std::strtoull(frames.c_str(), nullptr, 10));
  EXPECT_LT(static_cast<std::int64_t>(truncated.frame_count()), test::FfprobePacketCount(cut));
}

}  // namespace
}  // namespace velmora3
