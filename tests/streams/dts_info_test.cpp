/*
 * Checks CDtsInfo against a stream encoded by ffmpeg and against bytes that hold no DTS frame. A
 * reference result, analysed straight from the path and compared with ffprobe, supplies the frame
 * length by which the repacked sync forms are judged. The other inputs are built in memory,
 * wrapped in a StreamReader and given to a fresh CDtsInfo.
 */
#include "streams/dts_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/stream_reader.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Repacks a 16-bit big-endian DTS stream into one of the other sync forms:
// byte-swapped words, or 14 payload bits per 16-bit word (sign-extended into
// the top two bits), big- or little-endian.
Bytes Repack(const Bytes& be16, bool fourteen_bit, bool little_endian) {
  Bytes words;
  if (!fourteen_bit) {
    words = be16;
  } else {
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::uint8_t byte : be16) {
      acc = (acc << 8) | byte;
      bits += 8;
      // After each byte, full groups of 14 bits leave from the top of what is pending, so 7 input
      // bytes become 4 words, or 8 output bytes. Fewer than 14 bits left at the end are dropped.
      while (bits >= 14) {
        std::uint16_t v = static_cast<std::uint16_t>((acc >> (bits - 14)) & 0x3FFF);
        bits -= 14;
        // The sync 7F FE 80 01 shows both cases: its first 14 bits are 0x1FFF and stay so, the
        // next are 0x2800 and become 0xE800.
        if (v & 0x2000) v |= 0xC000;
        words.push_back(static_cast<std::uint8_t>(v >> 8));
        words.push_back(static_cast<std::uint8_t>(v));
      }
    }
  }
  if (little_endian)
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) std::swap(words[i], words[i + 1]);
  return words;
}

std::string DtsFile() {
  return test::PeerFile("dts_stereo.dts",
                        "ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=d=1:c=pink:a=0.3:s=1:r=48000 "
                        "-ac 2 -strict -2 -c:a dca -b:a 768k");
}

TEST(DtsInfoTest, FindsEachSyncFormBehindGarbage) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::string path = DtsFile();
  ASSERT_FALSE(path.empty());
  Bytes plain = test::ReadAll(path);
  ASSERT_GT(plain.size(), 8192u);
  CDtsInfo reference;
  ASSERT_TRUE(reference.Analyze(path));
  EXPECT_EQ(reference.bytes_before_first_frame(), 0u);
  EXPECT_EQ(reference.sample_rate(), 48000);
  EXPECT_EQ(std::to_string(reference.sample_rate()), test::FfprobeStream(path, "sample_rate"));
  EXPECT_EQ(std::to_string(reference.channels()), test::FfprobeStream(path, "channels"));
  EXPECT_EQ(reference.samples_per_frame(), 512);
  // One second at 48000 Hz is about 94 frames of 512 samples; the loose bound leaves the encoder's
  // exact frame count open.
  EXPECT_GT(reference.SampleCount(), 40000);

  struct Case {
    const char* name;
    bool fourteen_bit, little_endian;
  };
  const Case kCases[] = {{"16-bit big-endian", false, false},
                         {"16-bit little-endian", false, true},
                         {"14-bit big-endian", true, false},
                         {"14-bit little-endian", true, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes b(100, 0x55);
    Bytes packed = Repack(plain, c.fourteen_bit, c.little_endian);
    b.insert(b.end(), packed.begin(), packed.end());
    StreamReader in(b.data(), b.size());
    CDtsInfo info;
    ASSERT_TRUE(info.Analyze(in));
    EXPECT_EQ(info.bytes_before_first_frame(), 100u);
    // Whole 14-bit words, two bytes each: a frame of 2048 bytes has 16384 bits, which gives 1170
    // words or 2340 bytes. The division drops a partial word, hence the tolerance of 2 below.
    std::uint32_t expected = c.fourteen_bit ? reference.first_frame_length() * 8 / 14 * 2
                                            : reference.first_frame_length();
    EXPECT_NEAR(info.first_frame_length(), expected, 2);
    EXPECT_EQ(info.sample_rate(), 48000);
  }
}

TEST(DtsInfoTest, SyncBeyondTheFirstBlockIsNotFound) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::string path = DtsFile();
  ASSERT_FALSE(path.empty());
  // Puts the sync word at offset 4096, although a complete stream follows it.
  Bytes b(4096, 0);
  Bytes plain = test::ReadAll(path);
  b.insert(b.end(), plain.begin(), plain.end());
  StreamReader in(b.data(), b.size());
  CDtsInfo info;
  EXPECT_FALSE(info.Analyze(in));
  EXPECT_EQ(info.first_frame_length(), 0u);
}

TEST(DtsInfoTest, NotDts) {
  // A sync word followed by an impossible header is not a frame.
  Bytes b = {0x7F, 0xFE, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const Bytes& bytes : {Bytes{}, Bytes(10, 0), b}) {
    StreamReader in(bytes.data(), bytes.size());
    CDtsInfo info;
    EXPECT_FALSE(info.Analyze(in));
  }
  // Format() is static, so these values are constants and do not follow any stream analysed.
  WaveFormat f = CDtsInfo::Format();
  EXPECT_EQ(f.tag, 8);
  EXPECT_EQ(f.channels, 6);
  EXPECT_EQ(f.samplesPerSec, 44100u);
  EXPECT_EQ(f.avgBytesPerSec, 16000u);
  EXPECT_EQ(f.extra, (Bytes{0x3F, 0}));
}

}  // namespace
}  // namespace velmora3
