// The decoder table on the speech codes that no peer command line writes
// (AMR, G.729: made here with the encoder libraries, Dialogic ADPCM by sox),
// checked against ffmpeg's or sox's decode of the same files, and the PCM
// pass-through.
#include <cmath>

extern "C" {
#include <bcg729/encoder.h>
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>
}

#include "decode_harness.h"
#include "outside/conversion_engine.h"
#include "support/test_support.h"

namespace velmora3::engine::test {
namespace {

using ::velmora3::test::PeerFile;
using ::velmora3::test::WriteAll;

std::vector<std::int16_t> Tone(int rate, int frames) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i)
    v[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440.0 * i / rate) +
                                     4000 * std::sin(2 * M_PI * 1250.0 * i / rate));
  return v;
}

// An AMR storage file: the magic, then frames whose mode cycles through all
// speech modes, so every frame size of the table occurs.
std::vector<std::uint8_t> AmrFile(bool wide) {
  const int rate = wide ? 16000 : 8000, spf = wide ? 320 : 160, frames = 150;
  const std::vector<std::int16_t> pcm = Tone(rate, spf * frames);
  std::string magic = wide ? "#!AMR-WB\n" : "#!AMR\n";
  std::vector<std::uint8_t> file(magic.begin(), magic.end());
  std::uint8_t out[128];
  void* st = wide ? E_IF_init() : Encoder_Interface_init(0);
  for (int f = 0; f < frames; ++f) {
    const int n = wide ? E_IF_encode(st, f % 9, &pcm[f * spf], out, 0)
                       : Encoder_Interface_Encode(st, static_cast<Mode>(f % 8), &pcm[f * spf], out, 0);
    file.insert(file.end(), out, out + n);
  }
  if (wide) E_IF_exit(st); else Encoder_Interface_exit(st);
  return file;
}

TEST(DecodersTest, AmrNarrowAndWideBandByTheRecordsRate) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide band" : "narrow band");
    TempDir dir;
    const std::string path = dir.File("speech.amr");
    const std::vector<std::uint8_t> file = AmrFile(wide);
    ASSERT_TRUE(WriteAll(path, file));
    const std::size_t header = wide ? 9 : 6;
    Stored s;  // as the AMR reader hands it out: the frames after the magic
    s.format = Record(0x0136, wide ? 16000 : 8000, 1, 16, 64, {7, 0});
    s.data.assign(file.begin() + static_cast<std::ptrdiff_t>(header), file.end());
    const std::vector<std::uint8_t> oracle = FfmpegPcm(path, DecodeStored(s).format);
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{333}}) {
      SCOPED_TRACE(block);
      Decoded d = DecodeStored(s, {block});
      EXPECT_EQ(d.format.samplesPerSec, wide ? 16000u : 8000u);
      ExpectMatches(d, oracle, 1, 0, 0);
    }
    // The magic in front, and bytes that cannot head a storage frame, are skipped.
    Stored whole = StoredOfFile(path, s.format);
    EXPECT_EQ(DecodeStored(whole).pcm, DecodeStored(s).pcm);
    Stored dirty = s;
    dirty.data.insert(dirty.data.begin(), 200, 0x81);
    EXPECT_EQ(DecodeStored(dirty).pcm, DecodeStored(s).pcm);
  }
}

TEST(DecodersTest, G729FramesDecodeAsFfmpegDecodesThem) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::vector<std::int16_t> pcm = Tone(8000, 80 * 200);
  std::vector<std::uint8_t> file;
  bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
  for (std::size_t f = 0; f < 200; ++f) {
    std::uint8_t out[10], n = 0;
    bcg729Encoder(enc, &pcm[f * 80], out, &n);
    file.insert(file.end(), out, out + n);
  }
  closeBcg729EncoderChannel(enc);
  TempDir dir;
  const std::string path = dir.File("speech.g729");
  ASSERT_TRUE(WriteAll(path, file));
  Stored s = StoredOfFile(path, Record(0x0777, 8000, 1, 16, 2));
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{333}}) {
    SCOPED_TRACE(block);
    Decoded d = DecodeStored(s, {block});
    EXPECT_EQ(d.pcm.size(), 200u * 80 * 2);
    ExpectMatches(d, FfmpegPcm(path, d.format, "-f g729"), 1, 0, 0);
  }
}

TEST(DecodersTest, DialogicAdpcmDecodesAsSoxDecodesIt) {
  VELMORA3_REQUIRE_PEER("sox");
  const std::string vox = PeerFile(
      "dec_tone.vox", "sh -c 'sox -n -r 8000 -c 1 -t vox \"$0\" synth 1.5 sine 440 sine 1300'");
  ASSERT_FALSE(vox.empty());
  TempDir dir;
  const std::string ref = dir.File("ref.raw");
  ASSERT_EQ(RunCommand("sox -t vox -r 8000 -c 1 '" + vox + "' -t raw -e signed -b 16 '" + ref + "'"), 0);
  Stored s = StoredOfFile(vox, Record(0x0017, 8000, 1, 4, 4));
  for (std::size_t block : {std::size_t{1}, std::size_t{333}}) {
    SCOPED_TRACE(block);
    Decoded d = DecodeStored(s, {block});
    EXPECT_EQ(d.pcm.size(), s.data.size() * 4);  // two 16-bit samples a byte
    ExpectMatches(d, ReadAll(ref), 1, 0, 2.0 / 32768);
  }
}

// A QCELP file in the "QLCM" RIFF form: no peer writes one, so packets of every
// rate with pseudo-random bits are wrapped here; ffmpeg reads the file with
// its own packet reader, we take the data chunk's bytes.
TEST(DecodersTest, QcelpPacketsDecodeAsFfmpegDecodesThem) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::vector<std::uint8_t> data;
  std::uint32_t seed = 12345;
  const int payload[5] = {0, 3, 7, 16, 34};  // by rate: blank, eighth, quarter, half, full
  for (int i = 0; i < 400; ++i) {
    const int rate = 1 + (i * 7 % 13) % 4;
    data.push_back(static_cast<std::uint8_t>(rate));
    for (int k = 0; k < payload[rate]; ++k) {
      seed = seed * 1103515245u + 12345u;
      data.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
  }
  std::vector<std::uint8_t> fmt = {1, 0, 0x41, 0x6d, 0x7f, 0x5e, 0x15, 0xb1, 0xd0, 0x11,
                                   0xba, 0x91, 0x00, 0x80, 0x5f, 0xb4, 0xb9, 0x7e, 2, 0};
  fmt.resize(fmt.size() + 80, 0);  // codec name
  auto u16 = [&](std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  };
  auto u32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
    u16(v, x & 0xFFFF);
    u16(v, x >> 16);
  };
  u16(fmt, 14000);  // bits per second
  u16(fmt, 0);      // packet size: variable
  u16(fmt, 160);    // samples a block
  u16(fmt, 8000);
  u16(fmt, 16);
  u32(fmt, 4);      // rates: (size, mode) pairs
  for (int rate = 4; rate >= 1; --rate) {
    fmt.push_back(static_cast<std::uint8_t>(payload[rate]));
    fmt.push_back(static_cast<std::uint8_t>(rate));
  }
  fmt.resize(150, 0);
  std::vector<std::uint8_t> body = {'Q', 'L', 'C', 'M', 'f', 'm', 't', ' '};
  u32(body, static_cast<std::uint32_t>(fmt.size()));
  body.insert(body.end(), fmt.begin(), fmt.end());
  const std::uint8_t vrat[] = {'v', 'r', 'a', 't', 8, 0, 0, 0, 1, 0, 0, 0, 0x90, 1, 0, 0};
  body.insert(body.end(), vrat, vrat + sizeof vrat);
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  u32(body, static_cast<std::uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
  u32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  TempDir dir;
  const std::string path = dir.File("speech.qcp");
  ASSERT_TRUE(WriteAll(path, file));
  Stored s;
  s.format = Record(0x0150, 8000, 1, 16, 160);
  s.data = data;
  for (std::size_t block : {std::size_t{1}, std::size_t{333}}) {
    SCOPED_TRACE(block);
    Decoded d = DecodeStored(s, {block});
    EXPECT_GT(d.pcm.size(), 0u);
    ExpectMatches(d, FfmpegPcm(path, d.format), 1, 0, 0);
  }
}

// Bytes that only look like streams (sync words, page and stream headers
// among noise) and the flushing, resetting and feeding again that the engine
// does: every decoder survives them (run under the sanitizers too).
TEST(DecodersTest, EveryDecoderSurvivesDamagedInput) {
  // The 18 configuration bytes of WMA Pro and Lossless: 16 bits, front left
  // and right, decoding flags 0xE0.
  const std::vector<std::uint8_t> kWmaProConfig = {16, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0, 0, 0};
  // Windows Media records at 128 kbit/s.
  auto Wma = [](std::uint16_t tag, std::uint32_t rate, std::uint16_t channels, std::uint16_t align,
                std::vector<std::uint8_t> extra) {
    WaveFormat f = Record(tag, rate, channels, 16, align, std::move(extra));
    f.avgBytesPerSec = 16000;
    return f;
  };
  const WaveFormat records[] = {
      Record(0x0050, 44100, 2, 0, 1), Record(0x0055, 44100, 2, 0, 1), Record(0xA106, 44100, 2),
      Record(0x0092, 48000, 2), Record(0x0008, 44100, 6), Record(0x674F, 44100, 2),
      Record(0x5555, 44100, 2), Record(0x0888, 44100, 2, 16, 4096), Record(0x0136, 8000, 1),
      Record(0x0136, 16000, 1), Record(0x0040, 8000, 1, 4, 4), Record(0x0014, 8000, 1, 3, 12),
      Record(0x0064, 8000, 1, 5, 20), Record(0x0042, 8000, 1), Record(0x0777, 8000, 1),
      Record(0x0017, 8000, 1, 4, 4), Record(0x0031, 8000, 1, 0, 65), Record(0x0002, 22050, 2, 4, 1024),
      Record(0x0011, 22050, 2, 4, 1024), Record(3017, 44100, 2, 4, 68), Record(0x0006, 8000, 2, 8, 2),
      Record(0x0007, 8000, 1, 8, 1), Record(0x0150, 8000, 1, 16, 160),
      Wma(0x0160, 44100, 2, 743, {0, 0, 1, 0}), Wma(0x0161, 22050, 1, 371, {0, 0, 0, 0, 1, 0}),
      Wma(0x0162, 44100, 2, 2230, kWmaProConfig), Wma(0x0163, 44100, 2, 2230, kWmaProConfig)};
  static const char* kLures[] = {"\xFF\xFB\x90\x00", "\xFF\xF1\x50\x80", "\x0B\x77", "\x7F\xFE\x80\x01",
                                 "OggS", "\x01vorbis", "fLaC", "\xFF\xF8", "MPCK", "MP+\x07", "#!AMR\n", "Xing"};
  std::vector<std::uint8_t> junk;
  std::uint32_t seed = 99;
  for (int i = 0; i < 150000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    if ((seed >> 24) < 3) {
      const char* lure = kLures[(seed >> 8) % 12];
      junk.insert(junk.end(), lure, lure + std::strlen(lure));
    } else {
      junk.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
  }
  for (const WaveFormat& f : records) {
    SCOPED_TRACE(f.tag);
    HRESULT hr;
    auto d = Create(f, &hr);
    ASSERT_TRUE(d) << std::hex << hr;
    std::vector<std::uint8_t> pcm;
    for (std::size_t pos = 0, k = 0; pos < junk.size(); ++k) {
      const std::size_t n = std::min<std::size_t>((k * 7919) % 5000 + 1, junk.size() - pos);
      d->Decode(junk.data() + pos, n, pcm);
      pos += n;
      if (k % 97 == 0) d->Reset();
      if (k % 131 == 0) d->Flush(pcm);
      if (pcm.size() > (1u << 24)) pcm.clear();
    }
    d->Flush(pcm);
    d->Reset();
    d->Flush(pcm);
  }
}

TEST(DecodersTest, PcmPassesThroughInWholeFrames) {
  std::vector<std::uint8_t> bytes(6 * 1001 + 4);  // 24-bit stereo and a partial frame
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  Stored s;
  s.format = WaveFormat::Pcm(48000, 2, 24);
  s.data = bytes;
  Decoded d = DecodeStored(s, {1, 7, 333});
  ASSERT_TRUE(SUCCEEDED(d.status));
  EXPECT_EQ(d.format.Serialize(), s.format.Serialize());
  bytes.resize(6 * 1001);
  EXPECT_EQ(d.pcm, bytes);
}

// What our own encoders write decodes to what they were given: the record of
// the encoder's output selects the decoder, and the decoded tone correlates
// with the input at some delay.
TEST(DecodersTest, OurEncodersOutputDecodesToItsInput) {
  struct Case {
    const char* name;
    LONG kind;
    int rate, channels;
    std::vector<std::pair<std::string, double>> settings;
    double minCorrelation;
  } cases[] = {
      {"vox", kKindVox, 8000, 1, {}, 0.95},
      {"g721", kKindG721, 8000, 1, {}, 0.95},
      {"g723 3-bit", kKindG723, 8000, 1, {{"SampleSize", 3}}, 0.9},
      {"g726 2-bit", kKindG726, 8000, 1, {{"SampleSize", 2}}, 0.8},
      {"g729", kKindG729, 8000, 1, {}, 0.8},
      {"gsm", kKindGsm, 8000, 1, {}, 0.8},
      {"ms adpcm", kKindMsAdpcm, 22050, 2, {}, 0.95},
      {"ima adpcm", kKindImaAdpcm, 22050, 2, {}, 0.95},
      {"a-law", kKindAlaw, 8000, 2, {}, 0.99},
      {"u-law", kKindUlaw, 8000, 1, {}, 0.99},
      {"amr nb", kKindAmr, 8000, 1, {{"Mode", 7}}, 0.8},
      {"amr wb", kKindAmr, 16000, 1, {{"Mode", 8}}, 0.8},
      {"mp3", kKindMp3, 44100, 2, {{"Bitrate", 128}}, 0.95},
      {"mp2", kKindMp2, 44100, 2, {{"Bitrate", 192}}, 0.95},
      {"ac3", kKindAc3, 48000, 2, {{"Bitrate", 192}}, 0.95},
      {"aac", kKindAac, 44100, 2, {{"Bitrate", 128}}, 0.95},
      {"vorbis", kKindOggVorbis, 44100, 2, {{"Bitrate", 128}}, 0.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRequest req;
    req.kind = c.kind;
    req.settings.numbers["SampleRate"] = c.rate;
    req.settings.numbers["Channels"] = c.channels;
    for (const auto& [name, value] : c.settings) req.settings.numbers[name] = value;
    HRESULT hr = S_OK;
    std::unique_ptr<Encoder> enc(CreateEncoderFor(req, &hr));
    ASSERT_TRUE(enc) << std::hex << hr;
    const WaveFormat in = enc->InputFormat();
    const int rate = static_cast<int>(in.samplesPerSec), chs = in.channels;
    const std::vector<std::int16_t> tone = Tone(rate, rate);  // one second
    std::vector<std::uint8_t> pcm;
    for (std::int16_t v : tone) {
      for (int ch = 0; ch < chs; ++ch) {
        if (in.IsFloat()) {
          float f = v / 32768.0f;
          const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
          pcm.insert(pcm.end(), p, p + 4);
        } else {
          pcm.push_back(static_cast<std::uint8_t>(v));
          pcm.push_back(static_cast<std::uint8_t>(v >> 8));
        }
      }
    }
    std::vector<std::uint8_t> coded;
    ASSERT_TRUE(SUCCEEDED(enc->Encode(pcm.data(), pcm.size(), coded)));
    ASSERT_TRUE(SUCCEEDED(enc->Flush(coded)));
    auto dec = Create(enc->OutputFormat(), &hr);
    ASSERT_TRUE(dec) << std::hex << hr;
    Decoded d = DecodeAll(*dec, coded.data(), coded.size(), {333});
    ASSERT_TRUE(SUCCEEDED(d.status));
    ASSERT_GT(d.format.channels, 0);
    EXPECT_EQ(static_cast<int>(d.format.samplesPerSec), rate);
    std::vector<double> out = Samples(d.format, d.pcm);
    const std::size_t frames = out.size() / d.format.channels;
    EXPECT_GE(frames + 2048, tone.size());
    // Best normalised correlation of the first channel with the tone.
    double best = 0;
    for (std::size_t lag = 0; lag < 3000 && lag < frames; ++lag) {
      double xy = 0, xx = 0, yy = 0;
      for (std::size_t i = 2000; i + lag < frames && i < tone.size() - 2000; ++i) {
        const double x = tone[i] / 32768.0, y = out[(i + lag) * d.format.channels];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    EXPECT_GE(best, c.minCorrelation);
  }
}

}  // namespace
}  // namespace velmora3::engine::test
