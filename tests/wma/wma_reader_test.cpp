/*
 * Holds the WMA reader against ffprobe's figures and ffmpeg's decode, byte for byte, both in
 * sequence and after seeks. Read appends to the caller's vector, so the tests take a call that
 * adds nothing as the end of the stream. Further tests cover the wave format derived from the
 * figures, damaged input served from memory, and Pro and Lossless streams assembled by hand.
 */
#include "wma/wma_reader.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/byte_writer.h"
#include "support/test_support.h"
#include "wma/wma_component.h"
#include "wma_peer_files.h"

namespace velmora3::wma {
namespace {

using test::kWmaPeerCases;

// Gives null when the file cannot be opened; otherwise the reader that receives the source owns
// it.
std::unique_ptr<ByteSource> OpenSource(const std::string& path) {
  auto file = std::make_unique<FileSource>();
  return file->Open(path, platform::kAccessRead) ? std::move(file) : nullptr;
}

TEST(WmaReaderTest, PeerFilesOpenWithFfprobesFiguresAndDecodeAsFfmpegDoes) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  for (const auto& c : kWmaPeerCases) {
    SCOPED_TRACE(c.name);
    const std::string path = test::WmaPeerFile(c);
    ASSERT_FALSE(path.empty());
    CWmaReader reader;
    ASSERT_TRUE(reader.Open(OpenSource(path)));
    const WmaFigures& f = reader.figures();
    // ffprobe answers in text, so the figures are turned into strings instead of parsing its
    // output.
    EXPECT_EQ(std::to_string(f.sampleRate), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), test::FfprobeStream(path, "channels"));
    // ffprobe reports seconds and the reader milliseconds; the tolerance of 1 ms absorbs rounding.
    EXPECT_NEAR(f.durationMs, std::stod(test::FfprobeStream(path, "duration")) * 1000, 1.0);
    EXPECT_EQ(f.sampleSize, 16);
    // 0x160 is the wave format tag of WMA version 1, 0x161 that of version 2.
    EXPECT_EQ(f.formatTag, std::string(c.codec) == "wmav1" ? 0x160 : 0x161);
    EXPECT_EQ(f.bitrate, c.kbps);

    const std::vector<std::uint8_t> expected = test::FfmpegDecode(path);
    ASSERT_FALSE(expected.empty());
    std::vector<std::uint8_t> got;
    // Odd block sizes: a block never splits a sample frame.
    while (true) {
      const std::size_t before = got.size();
      // 4099 is odd, while a 16-bit frame is 2 bytes in mono and 4 in stereo, so the request never
      // matches whole frames and the reader has to settle on a frame boundary itself.
      ASSERT_TRUE(reader.Read(4099, &got));
      EXPECT_EQ((got.size() - before) % reader.frame_bytes(), 0u);
      if (got.size() == before) break;
    }
    EXPECT_EQ(got, expected);

    // Seeks land on the sample ffmpeg's decode has there, forward and back.
    const std::size_t fb = reader.frame_bytes();
    // At 48000 Hz these are samples 24000, 1000, 48017 and 0: jumps in both directions, and one
    // target off any round position. All leave room for 256 frames in a file of 1.5 s.
    for (std::int64_t sample : {c.rate / 2, 1000, c.rate + 17, 0}) {
      SCOPED_TRACE(sample);
      ASSERT_TRUE(reader.SeekToSample(sample));
      EXPECT_EQ(reader.sample_position(), sample);
      std::vector<std::uint8_t> block;
      ASSERT_TRUE(reader.Read(256 * fb, &block));
      ASSERT_EQ(block.size(), 256 * fb);
      EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin() + sample * fb));
    }
  }
}

TEST(WmaReaderTest, DeliveredFormatFollowsTheChannelCount) {
  // The plain PCM tag holds for one or two channels at 16 bits; more channels or 24 bits call for
  // the extensible form with 22 extra bytes. For 6 channels at 16 bits a frame is 12 bytes, which
  // makes 529200 bytes per second.
  struct Case {
    int channels, bits;
    std::uint16_t tag;
    std::size_t extra;
  } cases[] = {{1, 16, kWaveTagPcm, 0}, {2, 16, kWaveTagPcm, 0}, {6, 16, kWaveTagExtensible, 22},
               {2, 24, kWaveTagExtensible, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    WmaFigures f;
    f.sampleRate = 44100;
    f.channels = c.channels;
    f.sampleSize = c.bits;
    f.channelsMask = DefaultChannelMask(c.channels);
    const WaveFormat w = PcmFormatOf(f);
    EXPECT_EQ(w.tag, c.tag);
    EXPECT_EQ(w.extra.size(), c.extra);
    EXPECT_EQ(w.blockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(w.avgBytesPerSec, 44100u * w.blockAlign);
    if (c.extra) {
      // The extensible part begins with two bytes of valid bits, then the channel mask, so bytes 2
      // and 3 are the mask's low 16 bits.
      EXPECT_EQ(w.extra[2] | (w.extra[3] << 8), f.channelsMask & 0xFFFF);
    }
  }
}

TEST(WmaReaderTest, DamagedFilesAreRefusedWithoutHarm) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string path = test::WmaPeerFile(kWmaPeerCases[1]);
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> good = test::ReadAll(path);
  // No bytes at all, a file cut off after 40 bytes, and a filler that agrees with the first byte
  // of the ASF header GUID but not with the rest.
  std::vector<std::vector<std::uint8_t>> bad = {
      {}, std::vector<std::uint8_t>(good.begin(), good.begin() + 40), std::vector<std::uint8_t>(4096, 0x30)};
  for (const auto& bytes : bad) {
    SCOPED_TRACE(bytes.size());
    CWmaReader reader;
    EXPECT_FALSE(reader.Open(std::make_unique<MemorySource>(bytes.data(), bytes.size())));
  }
  // A file cut inside its packets opens and reads what it holds.
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
  CWmaReader reader;
  ASSERT_TRUE(reader.Open(std::make_unique<MemorySource>(cut.data(), cut.size())));
  std::vector<std::uint8_t> pcm;
  // Each turn reads twice and compares the sizes around the second read. The loop ends on a
  // failure or when nothing is added, and the 16 MiB cap stops a reader that would never reach an
  // end.
  while (reader.Read(1 << 16, &pcm) && pcm.size() < (1u << 24) && !pcm.empty()) {
    const std::size_t before = pcm.size();
    reader.Read(1 << 16, &pcm);
    if (pcm.size() == before) break;
  }
  EXPECT_GT(pcm.size(), 0u);
}

// No tool here encodes WMA Pro or Lossless: a WAVE file with their wave
// format record (18 configuration bytes: 16 bits, front left and right,
// decoding flags 0xE0) and packets of noise, put into ASF by ffmpeg. The
// reader takes the stream to libavcodec's decoders with that record and
// hands out what ffmpeg's decode of the same file holds.
TEST(WmaReaderTest, ProAndLosslessStreamsGoToTheirDecoders) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  test::TempDir dir;
  for (std::uint16_t tag : {std::uint16_t{0x162}, std::uint16_t{0x163}}) {
    SCOPED_TRACE(tag);
    constexpr std::uint32_t kAlign = 2230;
    std::vector<std::uint8_t> fmt;
    // The fields follow WAVEFORMATEX order: tag, channels, rate, bytes per second, block size,
    // bits, and the count of extra bytes. With the 18 configuration bytes the record is 36 bytes
    // long.
    ByteWriter w(&fmt);
    w.U16le(tag);
    w.U16le(2);
    w.U32le(44100);
    w.U32le(16000);
    w.U16le(kAlign);
    w.U16le(16);
    w.U16le(18);
    const std::uint8_t config[18] = {16, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0, 0, 0};
    w.Bytes(config, sizeof config);
    std::vector<std::uint8_t> data(kAlign * 20);
    std::uint32_t seed = tag;
    // A linear congruential generator seeded with the tag: the noise is the same on every run, and
    // the top byte is taken because the low bits of such a generator repeat quickly.
    for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<std::uint8_t> wave;
    ByteWriter r(&wave);
    r.Bytes(reinterpret_cast<const std::uint8_t*>("RIFF"), 4);
    // A RIFF size counts what follows it: "WAVE" (4), the fmt chunk (8 + 36) and the data chunk (8
    // + 44600), 44656 in all.
    r.U32le(static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    r.Bytes(reinterpret_cast<const std::uint8_t*>("WAVEfmt "), 8);
    r.U32le(static_cast<std::uint32_t>(fmt.size()));
    r.Bytes(fmt.data(), fmt.size());
    r.Bytes(reinterpret_cast<const std::uint8_t*>("data"), 4);
    r.U32le(static_cast<std::uint32_t>(data.size()));
    r.Bytes(data.data(), data.size());
    const std::string wav = dir.File("hand.wav"), path = dir.File("hand.wma");
    ASSERT_TRUE(test::WriteAll(wav, wave));
    ASSERT_EQ(test::RunCommand("ffmpeg -v quiet -y -i '" + wav + "' -c copy '" + path + "'"), 0);

    CWmaReader reader;
    ASSERT_TRUE(reader.Open(OpenSource(path)));
    const WmaFigures& f = reader.figures();
    EXPECT_EQ(f.formatTag, tag);
    EXPECT_EQ(std::to_string(f.sampleRate), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), test::FfprobeStream(path, "channels"));
    EXPECT_EQ(f.sampleSize, 16);
    std::vector<std::uint8_t> got;
    // Decoding noise may fail partway, so a failed Read ends the loop instead of the test, and
    // whatever was delivered up to then is compared. The count bounds the loop.
    for (int i = 0; i < 1000; ++i) {
      const std::size_t before = got.size();
      if (!reader.Read(1 << 16, &got) || got.size() == before) break;
    }
    EXPECT_EQ(got, test::FfmpegDecode(path, "quiet")) << got.size() << " bytes";
  }
}

}  // namespace
}  // namespace velmora3::wma
