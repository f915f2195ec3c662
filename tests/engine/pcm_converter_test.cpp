/*
 * Checks a PCM converter by feeding it synthetic signals and comparing what comes out, as bytes or
 * as sample values. ConvertAll drives one fresh converter in the order a caller keeps: Open with
 * the two formats, Convert for consecutive blocks, then Flush, with the output gathered in one
 * vector. Sine writes the same signal in whichever sample size is asked, so a test can vary the
 * format, the block size, the channels or the options and still know what to expect.
 */
#include "engine/pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine_fixtures.h"

namespace velmora3::engine {
namespace {

using test::MaxDiff;
using test::Samples;
using test::Sine16;

// Converts `data` in blocks of `block` bytes and flushes.
std::vector<std::uint8_t> ConvertAll(const WaveFormat& in, const WaveFormat& out,
                                     const std::vector<std::uint8_t>& data, std::size_t block,
                                     PcmOptions options = {}) {
  PcmConverter c;
  EXPECT_EQ(c.Open(in, out, options), S_OK);
  std::vector<std::uint8_t> result;
  // The last block is shortened to what is left: 10 bytes in blocks of 4 go in as 4, 4 and 2.
  // `block` must not be zero, or `at` would stand still and the loop would not end.
  for (std::size_t at = 0; at < data.size(); at += block)
    EXPECT_EQ(c.Convert(data.data() + at, std::min(block, data.size() - at), result), S_OK);
  EXPECT_EQ(c.Flush(result), S_OK);
  return result;
}


// Interleaved samples of a sine in `f` (every channel the same), amplitude 0.5.
std::vector<std::uint8_t> Sine(const WaveFormat& f, int frames, double hz = 440) {
  std::vector<std::uint8_t> v;
  ByteWriter w(&v);
  for (int i = 0; i < frames; ++i) {
    double x = 0.5 * std::sin(2 * M_PI * hz * i / f.samplesPerSec);
    for (int c = 0; c < f.channels; ++c) {
      if (f.IsFloat()) {
        float y = static_cast<float>(x);
        std::uint32_t u;
        std::memcpy(&u, &y, 4);
        w.U32le(u);
      } else if (f.bitsPerSample == 8) {
        // 8-bit samples are unsigned around 128: an x of 0.5 gives 63.5, rounded to 64, and so the
        // byte 192; -0.5 gives 64.
        w.U8(static_cast<std::uint8_t>(128 + std::lround(x * 127)));
      } else if (f.bitsPerSample == 16) {
        w.U16le(static_cast<std::uint16_t>(std::lround(x * 32767)));
      } else if (f.bitsPerSample == 24) {
        // The mask keeps the low three bytes of a negative value's two's complement: -1 goes out
        // as 0xFFFFFF.
        w.U24le(static_cast<std::uint32_t>(std::lround(x * 8388607)) & 0xFFFFFF);
      } else {
        w.U32le(static_cast<std::uint32_t>(std::llround(x * 2147483647.0)));
      }
    }
  }
  return v;
}

TEST(PcmConverter, SameFormatPassesBytesUnchangedWhateverTheBlocks) {
  WaveFormat f = WaveFormat::Pcm(44100, 2, 24);
  std::vector<std::uint8_t> data = Sine(f, 1000);
  // A frame here is 6 bytes and none of the three sizes is a multiple of 6, so frames are cut
  // between calls.
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(ConvertAll(f, f, data, block), data);
  }
}

TEST(PcmConverter, BlockSplitsDoNotChangeTheResult) {
  WaveFormat in = WaveFormat::Pcm(44100, 2, 16), out = WaveFormat::Pcm(22050, 1, 16);
  std::vector<std::uint8_t> data = Sine16(44100, 2, 4410);
  std::vector<std::uint8_t> whole = ConvertAll(in, out, data, data.size());
  // Blocks of 1 and 333 bytes cut 16-bit samples in half, so the converter has to carry the rest
  // over to the next call.
  EXPECT_EQ(ConvertAll(in, out, data, 1), whole);
  EXPECT_EQ(ConvertAll(in, out, data, 333), whole);
  // Flushing delivers the tail: the output has the input's length at the new rate.
  EXPECT_NEAR(static_cast<double>(whole.size() / 2), 2205, 1);
}

TEST(PcmConverter, EveryInputKindArrivesAsTheSameSignal) {
  const WaveFormat target = WaveFormat::Pcm(44100, 2, 16);
  const std::vector<double> expected = Samples(target, Sine(target, 2000));
  const struct {
    const char* name;
    WaveFormat in;
  } cases[] = {
      {"8-bit", WaveFormat::Pcm(44100, 2, 8)},
      {"16-bit", WaveFormat::Pcm(44100, 2, 16)},
      {"24-bit", WaveFormat::Pcm(44100, 2, 24)},
      {"32-bit", WaveFormat::Pcm(44100, 2, 32)},
      {"float", WaveFormat::Pcm(44100, 2, 32, 0, true)},
      {"extensible 24-bit", WaveFormat::Pcm(44100, 2, 24, 0x3)},
      {"extensible float", WaveFormat::Pcm(44100, 2, 32, 0x3, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 777 bytes is no whole number of frames in these formats, whose frames take 2, 4, 6 or 8
    // bytes.
    std::vector<double> got = Samples(target, ConvertAll(c.in, target, Sine(c.in, 2000), 777));
    ASSERT_EQ(got.size(), expected.size());
    // One 8-bit step is 1/128, about 0.008, so that input gets the wide limit; 0.0002 is between
    // six and seven 16-bit steps.
    EXPECT_LT(MaxDiff(got, expected), c.in.bitsPerSample == 8 ? 0.01 : 0.0002);
  }
}

TEST(PcmConverter, EveryOutputSizeCarriesTheSignal) {
  const WaveFormat in = WaveFormat::Pcm(44100, 1, 16);
  const std::vector<std::uint8_t> data = Sine(in, 1000);
  const std::vector<double> expected = Samples(in, data);
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    WaveFormat out = WaveFormat::Pcm(44100, 1, static_cast<std::uint16_t>(bits));
    std::vector<std::uint8_t> got = ConvertAll(in, out, data, 100);
    ASSERT_EQ(got.size(), 1000u * bits / 8);
    // 0.00002 is less than one 16-bit step (1/32768, about 0.00003), so widening may not move a
    // sample by even one step.
    EXPECT_LT(MaxDiff(Samples(out, got), expected), bits == 8 ? 0.01 : 0.00002);
  }
  // 16 to 24 bits is exact: each sample moves up by 8 bits.
  std::vector<std::uint8_t> wide = ConvertAll(in, WaveFormat::Pcm(44100, 1, 24), data, data.size());
  EXPECT_EQ(wide[0], 0);
  // Bytes 3 to 5 hold the second 24-bit sample, whose upper two bytes must be the second 16-bit
  // sample.
  EXPECT_EQ(wide[4], data[2]);
  EXPECT_EQ(wide[5], data[3]);
}

TEST(PcmConverter, ChannelMapping) {
  // Stereo to mono averages the sides; mono to stereo copies; 5.1 to stereo keeps the level.
  WaveFormat stereo = WaveFormat::Pcm(8000, 2, 16), mono = WaveFormat::Pcm(8000, 1, 16);
  std::vector<std::uint8_t> lr;
  ByteWriter w(&lr);
  for (int i = 0; i < 100; ++i) {
    w.U16le(8000);
    w.U16le(static_cast<std::uint16_t>(-4000));
  }
  std::vector<double> m = Samples(mono, ConvertAll(stereo, mono, lr, lr.size()));
  ASSERT_EQ(m.size(), 100u);
  // Samples yields fractions of full scale, so 32768 brings back the integer: (8000 - 4000) / 2 =
  // 2000.
  EXPECT_NEAR(m[50] * 32768, 2000, 1);
  std::vector<double> s = Samples(stereo, ConvertAll(mono, stereo, Sine(mono, 100), 7));
  ASSERT_EQ(s.size(), 200u);
  std::vector<double> ref = Samples(mono, Sine(mono, 100));
  EXPECT_NEAR(s[20], ref[10], 1e-4);
  EXPECT_NEAR(s[21], ref[10], 1e-4);
  WaveFormat surround = WaveFormat::Pcm(8000, 6, 16, 0x3F);
  std::vector<std::uint8_t> six = ConvertAll(surround, stereo, Sine(surround, 400), 1000);
  EXPECT_EQ(six.size(), 400u * 4);
}

TEST(PcmConverter, RefusesWhatIsNotPcm) {
  PcmConverter c;
  WaveFormat ok = WaveFormat::Pcm(44100, 2, 16);
  WaveFormat twelve = ok;
  twelve.bitsPerSample = 12;
  WaveFormat noChannels = WaveFormat::Pcm(44100, 0, 16);
  WaveFormat noRate = WaveFormat::Pcm(0, 2, 16);
  WaveFormat mp3 = ok;
  mp3.tag = 0x55;
  // Each bad format is tried as input and as output with a good partner, so a refusal can be laid
  // to that one side.
  for (const WaveFormat& bad : {twelve, noChannels, noRate, mp3}) {
    EXPECT_EQ(c.Open(bad, ok, {}), E_INVALIDARG);
    EXPECT_EQ(c.Open(ok, bad, {}), E_INVALIDARG);
  }
  std::vector<std::uint8_t> out;
  // With no successful Open, the refusal has to come before the null pointer is read.
  EXPECT_EQ(c.Convert(nullptr, 4, out), E_UNEXPECTED);
}

TEST(PcmConverter, DitherAndHighQualityResamplingStillGiveTheSignal) {
  WaveFormat in = WaveFormat::Pcm(48000, 2, 24), out = WaveFormat::Pcm(44100, 2, 16);
  std::vector<std::uint8_t> data = Sine(in, 4800);
  std::vector<std::uint8_t> plain = ConvertAll(in, out, data, 1000);
  const struct {
    const char* name;
    PcmOptions options;
  } cases[] = {
      {"triangular dither", {.dither = true}},
      {"rectangular dither", {.dither = true, .ditherType = 0}},
      {"noise shaping", {.dither = true, .noiseShaping = true}},
      {"soxr", {.highQuality = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> got = ConvertAll(in, out, data, 1000, c.options);
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(plain.size()), 4);
    // Output identical to the plain run would mean that the option had no effect.
    EXPECT_NE(got, plain);
    EXPECT_LT(MaxDiff(Samples(out, got), Samples(out, plain)), 0.003);
  }
}

}  // namespace
}  // namespace velmora3::engine
