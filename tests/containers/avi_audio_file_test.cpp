#include "containers/avi_audio_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/avi_fixtures.h"
#include "support/container_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::AviLayout;

// A video stream, then the audio stream of `format` in chunks of `chunk`
// bytes between video frames, `total` audio bytes in all.
AviLayout WithVideo(Bytes format, std::uint32_t sample_size, std::size_t total, std::size_t chunk,
                  std::uint32_t length = 0) {
  AviLayout s;
  s.streams = {test::VideoStream(), test::AudioStream(std::move(format), sample_size, length)};
  Bytes audio = test::Pattern(total, 3);
  for (std::size_t at = 0; at < total; at += chunk) {
    s.chunks.push_back({0, test::Pattern(333, 5)});
    const std::size_t n = std::min(chunk, total - at);
    s.chunks.push_back({1, Bytes(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                 audio.begin() + static_cast<std::ptrdiff_t>(at + n))});
  }
  return s;
}

Bytes Stored(const AviLayout& s) {
  Bytes out;
  for (const auto& [n, payload] : s.chunks)
    if (s.streams[static_cast<std::size_t>(n)].type == "auds") out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

class AviAudioFileTest : public ::testing::Test {
 protected:
  std::string Store(const AviLayout& s, const std::string& name = "a.avi") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(test::WriteAll(path, test::BuildAvi(s)));
    return path;
  }
  test::TempDir dir_;
};

TEST_F(AviAudioFileTest, OpensOnTheAudioStreamAfterTheVideo) {
  AviLayout s = WithVideo(test::PcmFormat(44100, 2, 16), 4, 44100 * 4, 4096, 44100);
  CAviAudioFile avi;
  ASSERT_TRUE(avi.Open(Store(s), kOpenRead, 0));
  EXPECT_EQ(avi.format().tag, 1);
  EXPECT_EQ(avi.format().channels, 2);
  EXPECT_EQ(avi.format().samplesPerSec, 44100u);
  EXPECT_EQ(avi.format().blockAlign, 4);
  EXPECT_EQ(avi.stream_length(), 44100);
  EXPECT_EQ(avi.data_size(), 176400);  // the length times the sample size: bytes
  EXPECT_EQ(avi.position(), 0);
  EXPECT_EQ(avi.read_unit(), 4);
  EXPECT_EQ(avi.frame_count(), -1);  // PCM: its bytes are its frames
  EXPECT_TRUE(avi.has_video());

  Bytes buf(4410);
  EXPECT_EQ(avi.Read(buf.data(), 4410), 4408);  // 1102 whole frames
  EXPECT_EQ(avi.position(), 4408);
  EXPECT_EQ(avi.Read(buf.data(), 3), 0);        // less than a frame
  avi.Seek(0, kSeekData);
  EXPECT_EQ(test::ReadEverything(avi, 10001), Stored(s));
  EXPECT_EQ(avi.position(), 176400);
  EXPECT_EQ(avi.Read(buf.data(), 4), 0);
}

// For a stream whose chunks are frames of varying size (sample size 0), the
// header's length counts frames; data_size() is the byte count the file
// object needs, and reads are not held to the 1152 of the block alignment.
TEST_F(AviAudioFileTest, FrameStreamsAreMeasuredInBytes) {
  const Bytes mp3 = test::WaveFormatBytes(0x55, 2, 44100, 8000, 1152, 0, Bytes(12, 1));
  AviLayout s = WithVideo(mp3, 0, 4180, 209, /*length=*/20);
  s.streams[1].scale = 1152;  // one frame of 1152 samples per chunk
  s.streams[1].rate = 44100;
  CAviAudioFile avi;
  ASSERT_TRUE(avi.Open(Store(s), kOpenRead, 0));
  EXPECT_EQ(avi.stream_length(), 20);
  // The header's frames, not the bytes over a byte rate that VBR streams lack.
  EXPECT_EQ(avi.frame_count(), 20 * 1152);
  EXPECT_EQ(avi.data_size(), 4180);
  EXPECT_EQ(avi.read_unit(), 1);
  EXPECT_EQ(avi.format().extra.size(), 12u);
  Bytes buf(1000);
  EXPECT_EQ(avi.Read(buf.data(), 1000), 1000);
  const Bytes stored = Stored(s);
  EXPECT_EQ(buf, Bytes(stored.begin(), stored.begin() + 1000));
  EXPECT_EQ(test::ReadEverything(avi, 1024).size(), 3180u);
}

TEST_F(AviAudioFileTest, ReadUnitAndExtraBytesByFormat) {
  struct Case {
    const char* name;
    Bytes format;
    std::uint32_t sample_size;
    std::int64_t unit;
    std::size_t extra;
  } const cases[] = {
      // PCM, A-law and u-law keep no extra bytes even when the record has some.
      {"pcm with cbSize 2", test::WaveFormatBytes(1, 1, 8000, 16000, 2, 16, Bytes(2, 9)), 2, 2, 0},
      {"a-law", test::WaveFormatBytes(6, 2, 8000, 16000, 2, 8, Bytes(2, 9)), 2, 2, 0},
      {"u-law", test::WaveFormatBytes(7, 1, 8000, 8000, 1, 8, Bytes(2, 9)), 1, 1, 0},
      {"ms adpcm", test::WaveFormatBytes(2, 1, 22050, 11155, 512, 4, Bytes(32, 1)), 512, 512, 32},
      {"block alignment 0", test::WaveFormatBytes(0x11, 1, 8000, 4055, 0, 4, Bytes(2, 1)), 256, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAviAudioFile avi;
    ASSERT_TRUE(avi.Open(Store(WithVideo(c.format, c.sample_size, 3000, 1024)), kOpenRead, 0));
    EXPECT_EQ(avi.read_unit(), c.unit);
    EXPECT_EQ(avi.format().extra.size(), c.extra);
    // The last block, cut short by the end of the data, is handed out too.
    EXPECT_EQ(test::ReadEverything(avi, 1000).size(), 3000u);
  }
}

TEST_F(AviAudioFileTest, SeeksStayInsideTheData) {
  AviLayout s = WithVideo(test::PcmFormat(8000, 1, 16), 2, 2000, 300);
  const Bytes stored = Stored(s);
  CAviAudioFile avi;
  ASSERT_TRUE(avi.Open(Store(s), kOpenRead, 0));
  struct Case {
    std::int64_t offset;
    int origin;
    std::int64_t from;      // position before
    std::int64_t returned;
    std::int64_t position;  // after
  } const cases[] = {
      {1000, kSeekData, 0, 1000, 1000},   {1998, kSeekData, 0, 1998, 1998},
      {2000, kSeekData, 500, 0, 500},     // the end holds no byte
      {5000, kSeekData, 500, 0, 500},     {-2, kSeekData, 500, 0, 500},
      {100, kSeekCurrent, 500, 600, 600}, {-500, kSeekCurrent, 500, 0, 0},
      {-2, kSeekEnd, 0, 1998, 1998},      {0, kSeekEnd, 700, 0, 700},
      {300, 0, 900, 300, 300},            // an unknown origin counts from the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
    ASSERT_EQ(avi.Seek(c.from, kSeekData), c.from);
    EXPECT_EQ(avi.Seek(c.offset, c.origin), c.returned);
    EXPECT_EQ(avi.position(), c.position);
  }
  avi.Seek(1500, kSeekData);
  Bytes buf(10);
  ASSERT_EQ(avi.Read(buf.data(), 10), 10);
  EXPECT_EQ(buf, Bytes(stored.begin() + 1500, stored.begin() + 1510));
}

TEST_F(AviAudioFileTest, OpenReadsOnlyAndHonoursTheShareMode) {
  AviLayout s = WithVideo(test::PcmFormat(8000, 1, 8), 1, 500, 100);
  const std::string path = Store(s);
  const Bytes before = test::ReadAll(path);
  {
    CAviAudioFile avi;
    ASSERT_TRUE(avi.Open(path, kOpenCreate, 0x10));  // the access mode never truncates
    CAviAudioFile second;
    EXPECT_FALSE(second.Open(path, kOpenRead, 0x40));  // held exclusively
    EXPECT_FALSE(second.is_open());
    avi.Close();
    EXPECT_FALSE(avi.is_open());
    EXPECT_EQ(avi.data_size(), 0);
    Bytes buf(8);
    EXPECT_EQ(avi.Read(buf.data(), 8), 0);
    EXPECT_EQ(avi.Seek(0, kSeekData), 0);
    EXPECT_TRUE(second.Open(path, kOpenRead, 0x40));
  }
  EXPECT_EQ(test::ReadAll(path), before);

  CAviAudioFile avi;
  AviLayout video_only;
  video_only.streams = {test::VideoStream()};
  video_only.chunks = {{0, Bytes(10, 1)}};
  EXPECT_FALSE(avi.Open(Store(video_only, "v.avi"), kOpenRead, 0));
  EXPECT_FALSE(avi.is_open());
}

}  // namespace
}  // namespace velmora3
