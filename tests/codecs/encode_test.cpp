// Every encoder of the back-end writes a stream that ffprobe identifies with
// the chosen codec, rate and channel count, and that ffmpeg (or sox) decodes
// to the input's length and signal.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codecs/codecs.h"
#include "engine/codecs/encode.h"
#include "outside/conversion_engine.h"
#include "support/byte_writer.h"
#include "support/test_support.h"

namespace velmora3::engine {
namespace {

using test::RunCommand;
using test::TempDir;

// Interleaved PCM in the encoder's input format: a 440 Hz tone plus a quieter
// 1250 Hz one, the same on every channel.
std::vector<std::uint8_t> Tone(const WaveFormat& f, double seconds, std::vector<double>* mono) {
  // The product is cut, not rounded: half a second at 11025 Hz is 5512.5 and gives 5512 frames.
  std::size_t frames = static_cast<std::size_t>(seconds * f.samplesPerSec);
  std::vector<std::uint8_t> out;
  ByteWriter w(&out);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / f.samplesPerSec;
    // The two amplitudes add up to at most 0.65, so the 16-bit branch below stays near 21299 at
    // its peak and cannot overflow.
    double v = 0.45 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t);
    // `mono` takes one unquantised value per frame, whatever the channel count, so its size is the
    // frame count the tests check against. Callers that need no reference signal pass null.
    if (mono) mono->push_back(v);
    for (int ch = 0; ch < f.channels; ++ch) {
      // The format picks the sample width: four bytes for float, two for everything else. The
      // float's bits are copied into an integer so that ByteWriter can put them out low byte
      // first.
      if (f.IsFloat()) {
        float x = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        w.U32le(bits);
      } else {
        // Going through int16_t first keeps the two's complement pattern of negative values: -1 is
        // written as 0xFFFF.
        w.U16le(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
      }
    }
  }
  return out;
}

// Wraps coded bytes in a RIFF/WAVE file for ffprobe, ffmpeg and sox. The fmt chunk is the
// encoder's own serialized record, so codec-specific extra bytes reach the decoder, and `samples`
// goes into the fact chunk as the length in frames.
std::vector<std::uint8_t> WaveFile(const WaveFormat& f, const std::vector<std::uint8_t>& data, std::int64_t samples) {
  std::vector<std::uint8_t> out;
  ByteWriter w(&out);
  w.Text("RIFF");
  // Placeholder at offset 4; the total is known only once all chunks are written.
  w.U32le(0);
  w.Text("WAVEfmt ");
  std::vector<std::uint8_t> fmt = f.Serialize();
  w.U32le(static_cast<std::uint32_t>(fmt.size()));
  w.Bytes(fmt.data(), fmt.size());
  w.Text("fact");
  w.U32le(4);
  w.U32le(static_cast<std::uint32_t>(samples));
  w.Text("data");
  w.U32le(static_cast<std::uint32_t>(data.size()));
  w.Bytes(data.data(), data.size());
  // RIFF chunks start on even offsets. The pad byte is left out of the data chunk's own size but
  // counts in the RIFF size patched next.
  if (data.size() & 1) w.U8(0);
  // The RIFF size leaves out the eight bytes of the tag and the size field itself.
  w.PatchU32le(4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

// Reads the peers' raw 16-bit output, low byte first, scaled to -1..1. An odd last byte is dropped
// by the division.
std::vector<double> ReadS16(const std::string& path) {
  std::vector<std::uint8_t> b = test::ReadAll(path);
  std::vector<double> v(b.size() / 2);
  // The cast to int16_t restores the sign: bytes 00 80 form 0x8000, which becomes -32768 and then
  // -1.0.
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8)) / 32768.0;
  return v;
}

// The best normalised correlation of `b` against `a` over lags 0..maxLag.
double BestCorrelation(const std::vector<double>& a, const std::vector<double>& b, std::size_t maxLag) {
  // Starting at zero means that silence, or a signal that only ever correlates negatively, scores
  // 0 and fails the callers' thresholds.
  double best = 0;
  std::size_t n = std::min(a.size(), b.size());
  // Every lag tried leaves more than 1000 samples of `b`, so a short tail cannot score well by
  // chance. If `b` has 1000 samples or fewer, no lag is tried and the result is 0.
  for (std::size_t lag = 0; lag <= maxLag && lag + 1000 < b.size(); lag += 1) {
    double ab = 0, aa = 0, bb = 0;
    std::size_t len = std::min(n, b.size() - lag);
    // Every third sample is enough for these low tones and cuts the work: 88200 samples at 4001
    // lags would otherwise be some 350 million products.
    for (std::size_t i = 0; i < len; i += 3) {
      ab += a[i] * b[i + lag];
      aa += a[i] * a[i];
      bb += b[i + lag] * b[i + lag];
    }
    // Dividing by both energies makes the score independent of gain, so a codec that changes the
    // level is not marked down. The guard avoids a division by zero on silence.
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

using Settings = std::vector<std::pair<const char*, double>>;

// The back-end's encoder for `kind` with these settings; null (and the
// status in `*hr`) when it refuses them.
std::unique_ptr<Encoder> Open(LONG kind, const Settings& settings, HRESULT* hr) {
  EncoderRequest req;
  req.kind = kind;
  for (auto& [k, v] : settings) req.settings.numbers[k] = v;
  *hr = E_FAIL;
  // The factory hands back a raw pointer that the caller owns; the unique_ptr takes it over, null
  // included.
  return std::unique_ptr<Encoder>(CreateEncoderFor(req, hr));
}

// One encoder setup with what the peers should say of it. `rate` and `channels` are expectations,
// not inputs: the encoder sees only `settings`, so AmrNarrow passes no channel count yet must come
// out as mono.
struct Case {
  const char* name;
  LONG kind;
  Settings settings;
  const char* container;  // "wav", or the stream file's extension
  const char* codec;      // ffprobe codec_name
  int rate;
  int channels;
  double minCorrelation;
};

class EncodeTest : public ::testing::TestWithParam<Case> {};

// Encodes two seconds of tone in uneven pieces, wraps the result as its container needs, has
// ffprobe name the stream, then has ffmpeg decode it to mono and compares length and waveform with
// the original tone.
TEST_P(EncodeTest, PeersIdentifyAndDecodeWhatWasEncoded) {
  const Case& c = GetParam();
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  HRESULT hr;
  std::unique_ptr<Encoder> e = Open(c.kind, c.settings, &hr);
  ASSERT_TRUE(e) << std::hex << hr;
  WaveFormat in = e->InputFormat();
  // Asserted before any PCM is made, because Tone follows the encoder's format while the peers'
  // commands below use the table's rate.
  ASSERT_EQ(in.samplesPerSec, static_cast<std::uint32_t>(c.rate));
  ASSERT_EQ(in.channels, c.channels);

  std::vector<double> mono;
  std::vector<std::uint8_t> pcm = Tone(in, 2.0, &mono);
  std::vector<std::uint8_t> coded;
  // Odd block sizes: frames split anywhere.
  std::size_t pos = 0, step = 1;
  // The steps run 1, 10, 73, 514, 3601, 25210; the next, 176473, is over the limit and restarts at
  // 333, followed by 2334 and 16341. Odd sizes make the encoder carry partial samples and frames
  // from one call to the next.
  while (pos < pcm.size()) {
    std::size_t n = std::min(pcm.size() - pos, step);
    ASSERT_EQ(e->Encode(pcm.data() + pos, n, coded), S_OK);
    pos += n;
    step = step * 7 + 3;
    if (step > 40000) step = 333;
  }
  // Flush appends to the same buffer, so `coded` is complete only from here on. Samples() counts
  // frames, not single channel values: 88200 for two seconds of 44100 Hz stereo.
  ASSERT_EQ(e->Flush(coded), S_OK);
  EXPECT_EQ(e->Samples(), static_cast<std::int64_t>(mono.size()));
  WaveFormat out = e->OutputFormat();
  EXPECT_EQ(out.samplesPerSec, static_cast<std::uint32_t>(c.rate));
  EXPECT_EQ(out.channels, c.channels);

  TempDir dir;
  std::string file = dir.File(std::string("out.") + c.container);
  std::string inputFlags;
  // WAVE cases need a header built from the output record. The other containers are streams that
  // can be written as they come, apart from the AMR magic.
  if (std::string(c.container) == "wav") {
    ASSERT_TRUE(test::WriteAll(file, WaveFile(out, coded, e->Samples())));
  } else {
    std::vector<std::uint8_t> bytes;
    // The encoder puts out bare AMR frames. The magic must come first for the file to be
    // recognised, and it also tells wide band from narrow band.
    if (std::string(c.container) == "amr") {
      const char* magic = c.rate == 16000 ? "#!AMR-WB\n" : "#!AMR\n";
      bytes.assign(magic, magic + std::strlen(magic));
    }
    bytes.insert(bytes.end(), coded.begin(), coded.end());
    ASSERT_TRUE(test::WriteAll(file, bytes));
    // Raw G.729 has no header to recognise it by, so both ffprobe and ffmpeg are told the format.
    // The trailing space keeps the flag apart from the next argument.
    if (std::string(c.container) == "g729") inputFlags = "-f g729 ";
    if (std::string(c.container) == "mp3") {
      // FinishFile works on the file by its path, so it comes after WriteAll and before any peer
      // reads the file.
      EXPECT_EQ(e->FinishFile(file), S_OK);
    }
  }

  std::string probe;
  ASSERT_EQ(RunCommand("ffprobe -v error " + inputFlags +
                           "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                           "-of default=nw=1 '" + file + "'",
                       &probe),
            0);
  EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
  // A raw G.729 stream carries no channel count, so only its codec name and rate are held to the
  // table.
  if (std::string(c.container) != "g729") {
    EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
  }
  // Constant-rate codecs: the bit rate asked for.
  const std::string kinds = c.name;
  // The choice goes by case name because Mp3Cbr and Mp3Vbr share a kind. A new or renamed
  // constant-rate case is checked only if its name is listed here.
  if (kinds == "Mp3Cbr" || kinds == "Mp2" || kinds == "Ac3Surround") {
    double asked = 0;
    // Settings give kbit/s and ffprobe reports bit/s: 128 becomes 128000, with 2560 either way
    // allowed below.
    for (auto& [k, v] : c.settings)
      if (std::string(k) == "Bitrate") asked = v * 1000;
    std::string rate;
    ASSERT_EQ(RunCommand("ffprobe -v error " + inputFlags +
                             "-select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 '" + file + "'",
                         &rate),
              0);
    // atof turns a missing or non-numeric answer into 0, which falls outside the tolerance and
    // fails.
    EXPECT_NEAR(std::atof(rate.c_str()), asked, asked * 0.02) << rate;
  }

  std::string raw = dir.File("decoded.raw");
  // Mixing down to one channel loses nothing here, as each channel carries the same tone, and it
  // lets one reference serve mono, stereo and surround.
  ASSERT_EQ(RunCommand("ffmpeg -v error " + inputFlags + "-i '" + file + "' -f s16le -ac 1 -ar " +
                       std::to_string(c.rate) + " '" + raw + "'"),
            0);
  std::vector<double> decoded = ReadS16(raw);
  // Length within a couple of codec frames plus the codec's delay.
  double slack = 0.06 * c.rate + 2304;
  // The slack is in samples: 2784 at 8000 Hz, 4950 at 44100 Hz.
  EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(mono.size()), slack);
  // The decoded signal may start up to 4000 samples late, which leaves room for codec delay that
  // the decoder does not trim.
  EXPECT_GT(BestCorrelation(mono, decoded, 4000), c.minCorrelation);
}

// The names become part of the gtest names, so they must be unique and use letters and digits
// only. G721, G723 and G726 all expect adpcm_g726, the one name ffprobe has for these ADPCM rates.
// The speech codecs get lower thresholds because they model a voice rather than keep the waveform.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EncodeTest,
    ::testing::Values(
        Case{"Mp3Cbr", kKindMp3, {{"SampleRate", 44100}, {"Channels", 2}, {"Bitrate", 128}}, "mp3", "mp3", 44100, 2, 0.9},
        Case{"Mp3Vbr", kKindMp3, {{"SampleRate", 22050}, {"Channels", 1}, {"VbrCodingMethod", 4}, {"VbrQuality", 2}}, "mp3", "mp3", 22050, 1, 0.9},
        Case{"Mp2", kKindMp2, {{"SampleRate", 48000}, {"Channels", 2}, {"Bitrate", 192}}, "mp2", "mp2", 48000, 2, 0.9},
        Case{"Vorbis", kKindOggVorbis, {{"SampleRate", 44100}, {"Channels", 2}, {"NominalBitrate", 128}, {"Quality", -1}}, "ogg", "vorbis", 44100, 2, 0.9},
        Case{"VorbisQuality", kKindOggVorbis, {{"SampleRate", 32000}, {"Channels", 1}, {"Quality", 4}}, "ogg", "vorbis", 32000, 1, 0.9},
        Case{"Aac", kKindAac, {{"SampleRate", 44100}, {"Channels", 2}, {"Bitrate", 128}}, "aac", "aac", 44100, 2, 0.9},
        Case{"Ac3Surround", kKindAc3, {{"SampleRate", 48000}, {"Channels", 6}, {"Bitrate", 384}}, "ac3", "ac3", 48000, 6, 0.9},
        Case{"AmrNarrow", kKindAmr, {{"SampleRate", 8000}, {"Mode", 7}}, "amr", "amr_nb", 8000, 1, 0.6},
        Case{"AmrWide", kKindAmr, {{"SampleRate", 16000}, {"Mode", 8}}, "amr", "amr_wb", 16000, 1, 0.6},
        Case{"G729", kKindG729, {{"SampleRate", 8000}}, "g729", "g729", 8000, 1, 0.5},
        Case{"Gsm", kKindGsm, {{"SampleRate", 8000}}, "wav", "gsm_ms", 8000, 1, 0.7},
        Case{"MsAdpcm", kKindMsAdpcm, {{"SampleRate", 44100}, {"Channels", 2}}, "wav", "adpcm_ms", 44100, 2, 0.9},
        Case{"ImaAdpcmWave", kKindImaAdpcm, {{"SampleRate", 22050}, {"Channels", 1}, {"Platform", 2}}, "wav", "adpcm_ima_wav", 22050, 1, 0.9},
        Case{"Alaw", kKindAlaw, {{"SampleRate", 8000}, {"Channels", 1}}, "wav", "pcm_alaw", 8000, 1, 0.95},
        Case{"Ulaw", kKindUlaw, {{"SampleRate", 8000}, {"Channels", 2}}, "wav", "pcm_mulaw", 8000, 2, 0.95},
        Case{"G721", kKindG721, {{"SampleRate", 8000}}, "wav", "adpcm_g726", 8000, 1, 0.8},
        Case{"G723", kKindG723, {{"SampleRate", 8000}, {"SampleSize", 3}}, "wav", "adpcm_g726", 8000, 1, 0.7},
        Case{"G726", kKindG726, {{"SampleRate", 8000}, {"SampleSize", 5}}, "wav", "adpcm_g726", 8000, 1, 0.8}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The priming a decoder hands out ahead of the first input frame, as
// libavcodec states it (and ffmpeg's own MP4 muxer writes in its edit list);
// sample-by-sample codecs have none.
TEST(EncodeTable, DelayIsTheEncodersPriming) {
  // Delays are in samples at the encoder's rate.
  const struct {
    const char* name;
    LONG kind;
    Settings settings;
    std::int64_t delay;
  } cases[] = {
      {"AAC", kKindAac, {{"SampleRate", 44100}, {"Channels", 2}, {"Bitrate", 128}}, 1024},
      {"AC-3", kKindAc3, {{"SampleRate", 48000}, {"Channels", 2}, {"Bitrate", 192}}, 256},
      {"A-law", kKindAlaw, {{"SampleRate", 8000}, {"Channels", 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr;
    std::unique_ptr<Encoder> e = Open(c.kind, c.settings, &hr);
    ASSERT_TRUE(e) << std::hex << hr;
    // Nothing has been encoded yet, so the delay must be known as soon as the encoder exists.
    EXPECT_EQ(e->Delay(), c.delay);
  }
}

TEST(EncodeVox, SoxDecodesDialogicAdpcm) {
  VELMORA3_REQUIRE_PEER("sox");
  EncoderRequest req;
  req.kind = kKindVox;
  req.settings.numbers["SampleRate"] = 8000;
  HRESULT hr = E_FAIL;
  std::unique_ptr<Encoder> e(CreateEncoderFor(req, &hr));
  ASSERT_TRUE(e);
  std::vector<double> mono;
  std::vector<std::uint8_t> pcm = Tone(e->InputFormat(), 1.0, &mono);
  std::vector<std::uint8_t> coded;
  // The held-back byte is the high half of the last sample. The encoder has to keep the low half
  // until the next call, or the counts below come out short.
  ASSERT_EQ(e->Encode(pcm.data(), pcm.size() - 1, coded), S_OK);  // a sample split
  ASSERT_EQ(e->Encode(pcm.data() + pcm.size() - 1, 1, coded), S_OK);
  ASSERT_EQ(e->Flush(coded), S_OK);
  // Each sample becomes a 4-bit code, two to a byte: 8000 samples give 4000 bytes.
  EXPECT_EQ(coded.size(), mono.size() / 2);
  EXPECT_EQ(e->OutputFormat().tag, 0x17);
  TempDir dir;
  ASSERT_TRUE(test::WriteAll(dir.File("a.vox"), coded));
  // A vox file has no header, so sox must be given the rate.
  ASSERT_EQ(RunCommand("sox -t vox -r 8000 '" + dir.File("a.vox") + "' -t s16 '" + dir.File("a.raw") + "'"), 0);
  std::vector<double> decoded = ReadS16(dir.File("a.raw"));
  EXPECT_EQ(decoded.size(), mono.size());
  EXPECT_GT(BestCorrelation(mono, decoded, 10), 0.9);
}

// An AIFF-C file around QuickTime IMA blocks (ffmpeg reads "ima4" there).
std::vector<std::uint8_t> AifcIma4(int rate, int channels, const std::vector<std::uint8_t>& blocks) {
  // Unlike WaveFile, everything here is big-endian. `blocks` must hold whole packets, each of 34
  // bytes per channel.
  std::vector<std::uint8_t> out;
  ByteWriter w(&out);
  w.Text("FORM");
  w.U32be(0);
  w.Text("AIFCFVER");
  w.U32be(4);
  w.U32be(0xA2805140);
  w.Text("COMM");
  // The 24 bytes are channels 2, packet count 4, sample size 2, rate 10, compression type 4, and 2
  // zero bytes for an empty compression name with its padding.
  w.U32be(24);
  w.U16be(static_cast<std::uint16_t>(channels));
  // For ima4 the frame count field holds packets, not samples: 23460 bytes of stereo make 345.
  w.U32be(static_cast<std::uint32_t>(blocks.size() / (34 * channels)));  // packets
  w.U16be(16);
  // The rate as an 80-bit extended float.
  int exponent = 0;
  double m = rate;
  // Scales the rate into 1..2 while counting the halvings: 22050 takes 14 and leaves about 1.346,
  // so the biased exponent written is 16397. The rate must be at least 1.
  while (m >= 2) { m /= 2; ++exponent; }
  w.U16be(static_cast<std::uint16_t>(16383 + exponent));
  // The 80-bit format stores its leading 1 explicitly. With m at least 1 and below 2, the scaled
  // value has its top bit set and still fits 64 bits.
  w.U64be(static_cast<std::uint64_t>(std::ldexp(m, 63)));
  w.Text("ima4");
  w.U8(0);
  w.U8(0);
  w.Text("SSND");
  // The chunk size includes the two zero 32-bit fields, offset and block size, that come before
  // the sound data. Blocks of 34 bytes keep the chunk even, so no pad byte is needed.
  w.U32be(static_cast<std::uint32_t>(blocks.size() + 8));
  w.U32be(0);
  w.U32be(0);
  w.Bytes(blocks.data(), blocks.size());
  w.PatchU32be(4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

// The WAVE ADPCM encoders code blocks of the size the engine's record asks
// for, and state the samples per block those blocks hold: sox checks the
// figure against the block size and decodes every block in full.
TEST(EncodeAdpcmWave, BlocksOfTheRecordsSizeStateTheirSamplesPerBlock) {
  VELMORA3_REQUIRE_PEER("sox");
  // An IMA block spends 4 bytes per channel on a header that holds one sample, then 4 bits a
  // sample: 256 bytes mono give 252 * 2 + 1 = 505. An MS block spends 7 bytes per channel and
  // holds two samples there: 512 bytes stereo give 498 + 2 = 500.
  const struct {
    LONG kind;
    std::uint16_t tag;
    int rate, channels;
    std::uint16_t align, samplesPerBlock;
  } cases[] = {
      {kKindImaAdpcm, 0x11, 8000, 1, 256, 505},    {kKindImaAdpcm, 0x11, 11025, 2, 512, 505},
      {kKindImaAdpcm, 0x11, 22050, 1, 512, 1017},  {kKindImaAdpcm, 0x11, 44100, 1, 1024, 2041},
      {kKindImaAdpcm, 0x11, 44100, 2, 2048, 2041}, {kKindMsAdpcm, 2, 8000, 2, 512, 500},
      {kKindMsAdpcm, 2, 44100, 2, 2048, 2036},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + " " + std::to_string(c.rate) + " Hz, " + std::to_string(c.channels));
    EncoderRequest req;
    req.kind = c.kind;
    // Rate, channels and block size travel in the output record here rather than as settings,
    // which is the path this test is about.
    req.settings.numbers = {{"Platform", 2}};
    req.output.tag = c.tag;
    req.output.channels = static_cast<std::uint16_t>(c.channels);
    req.output.samplesPerSec = static_cast<std::uint32_t>(c.rate);
    req.output.blockAlign = c.align;
    HRESULT hr = E_FAIL;
    std::unique_ptr<Encoder> e(CreateEncoderFor(req, &hr));
    ASSERT_TRUE(e) << std::hex << hr;
    std::vector<double> mono;
    std::vector<std::uint8_t> pcm = Tone(e->InputFormat(), 0.5, &mono);
    std::vector<std::uint8_t> coded;
    ASSERT_EQ(e->Encode(pcm.data(), pcm.size(), coded), S_OK);
    ASSERT_EQ(e->Flush(coded), S_OK);
    const WaveFormat out = e->OutputFormat();
    EXPECT_EQ(out.blockAlign, c.align);
    // Must be an assertion that stops the test, since the next line indexes both bytes. They hold
    // the samples per block, low byte first: 505 is F9 01.
    ASSERT_GE(out.extra.size(), 2u);
    EXPECT_EQ(out.extra[0] | (out.extra[1] << 8), c.samplesPerBlock);
    // Rounds up, as a last partial block is still written in full: 4000 samples at 505 a block
    // need 8 blocks, or 2048 bytes at 256 each.
    const std::size_t blocks = (mono.size() + c.samplesPerBlock - 1) / c.samplesPerBlock;
    EXPECT_EQ(coded.size(), blocks * c.align);
    const std::string wav = dir.File("adpcm.wav"), raw = dir.File("adpcm.raw");
    ASSERT_TRUE(test::WriteAll(wav, WaveFile(out, coded, e->Samples())));
    // The -R option makes sox's dither repeatable from run to run, and "remix -" mixes all
    // channels into one.
    ASSERT_EQ(RunCommand("SOX_OPTS=-R sox '" + wav + "' -t s16 -c 1 '" + raw + "' remix -"), 0);
    std::vector<double> decoded = ReadS16(raw);
    // The count includes the fill of the last block: 4040 samples for the 4000 put in by the first
    // case.
    EXPECT_EQ(decoded.size(), blocks * c.samplesPerBlock);
    EXPECT_GT(BestCorrelation(mono, decoded, 10), 0.9);
  }
}

TEST(EncodeImaQuickTime, BlocksOf64SamplesDecodeInFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  EncoderRequest req;
  req.kind = kKindImaAdpcm;
  req.settings.numbers = {{"SampleRate", 22050}, {"Channels", 2}, {"Platform", 1}};
  HRESULT hr;
  std::unique_ptr<Encoder> e(CreateEncoderFor(req, &hr));
  ASSERT_TRUE(e) << std::hex << hr;
  // Platform 1 selects the QuickTime layout, where the WAVE cases above pass 2. A block is 34
  // bytes per channel, a 2-byte header and 64 samples of 4 bits, hence 68 for stereo.
  EXPECT_EQ(e->OutputFormat().tag, 3017);
  EXPECT_EQ(e->OutputFormat().blockAlign, 68);
  std::vector<double> mono;
  std::vector<std::uint8_t> pcm = Tone(e->InputFormat(), 1.0, &mono);
  std::vector<std::uint8_t> coded;
  ASSERT_EQ(e->Encode(pcm.data(), pcm.size(), coded), S_OK);
  ASSERT_EQ(e->Flush(coded), S_OK);
  // 22050 frames fill 344 blocks and part of another, so 345 blocks or 23460 bytes are expected.
  EXPECT_EQ(coded.size(), (mono.size() + 63) / 64 * 68);
  TempDir dir;
  ASSERT_TRUE(test::WriteAll(dir.File("a.aifc"), AifcIma4(22050, 2, coded)));
  ASSERT_EQ(RunCommand("ffmpeg -v error -i '" + dir.File("a.aifc") + "' -f s16le -ac 1 '" + dir.File("a.raw") + "'"), 0);
  std::vector<double> decoded = ReadS16(dir.File("a.raw"));
  // The fill of the last block may be decoded too, here 30 samples, so one block of difference is
  // allowed.
  EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(mono.size()), 64);
  EXPECT_GT(BestCorrelation(mono, decoded, 10), 0.9);
}

TEST(EncodeTable, KindsWithoutAnEncoderFailClearly) {
  for (LONG kind : {LONG(kKindMpc), LONG(kKindDsp), LONG(kKindWma), LONG(999)}) {
    EncoderRequest req;
    req.kind = kind;
    // Starts as success so that the check below proves the factory wrote its own status.
    HRESULT hr = S_OK;
    EXPECT_EQ(CreateEncoderFor(req, &hr), nullptr) << kind;
    EXPECT_EQ(hr, kEncoderMissing) << kind;
  }
}

// A conversion that ends before its first sample still ends: the encoder's
// flush writes a stream of no audio (Opus at 48 kHz, where libopusenc has no
// resampler to pad the stream, once aborted the process in its drain). An
// empty Ogg Opus stream is its two header pages, as ffmpeg writes one; ffmpeg
// and opusdec refuse to decode those, so that case is held to its headers.
TEST(EncodeTable, EmptyInputFlushesToAStreamOfNoAudio) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  struct Empty {
    const char* name;
    LONG kind;
    Settings settings;
    const char* extension;  // nullptr: an Ogg Opus stream, held to its headers
  } const cases[] = {
      {"opus-48k-stereo", kKindOpus, {{"SampleRate", 48000}, {"Channels", 2}}, nullptr},
      {"opus-48k-mono", kKindOpus, {{"SampleRate", 48000}, {"Channels", 1}}, nullptr},
      {"vorbis", kKindOggVorbis, {{"SampleRate", 44100}, {"Channels", 2}, {"Quality", 4}}, "ogg"},
      {"flac", kKindFlac, {{"SampleRate", 48000}, {"Channels", 2}}, "flac"},
  };
  TempDir dir;
  for (const Empty& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr;
    std::unique_ptr<Encoder> e = Open(c.kind, c.settings, &hr);
    ASSERT_TRUE(e) << std::hex << hr;
    std::vector<std::uint8_t> coded;
    // Flush is the first call on this encoder; no Encode comes before it.
    ASSERT_EQ(e->Flush(coded), S_OK);
    EXPECT_EQ(e->Samples(), 0);
    if (!c.extension) {
      const std::string text(coded.begin(), coded.end());
      // A search from the end limited to position 0 can only match at the very start, so this
      // tests the prefix. The string is built from iterators and so keeps zero bytes, which lets
      // the next two searches look past them.
      EXPECT_EQ(text.rfind("OggS", 0), 0u);
      EXPECT_NE(text.find("OpusHead"), std::string::npos);
      EXPECT_NE(text.find("OpusTags"), std::string::npos);
      continue;
    }
    const std::string file = dir.File(std::string("empty.") + c.extension);
    test::WriteAll(file, coded);
    // All cases share one output name, so -y is needed for ffmpeg to overwrite the previous case's
    // file.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i '" + file + "' -f s16le '" + dir.File("empty.raw") + "'"), 0);
    // The exit status was asserted first, so an empty result means a decode without audio and not
    // a failed one.
    EXPECT_TRUE(test::ReadAll(dir.File("empty.raw")).empty());
  }
}

TEST(EncodeMp3, VbrFileReportsItsExactDuration) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  EncoderRequest req;
  req.kind = kKindMp3;
  req.settings.numbers = {{"SampleRate", 44100}, {"Channels", 2}, {"VbrCodingMethod", 4}, {"VbrQuality", 2}};
  HRESULT hr;
  std::unique_ptr<Encoder> e(CreateEncoderFor(req, &hr));
  ASSERT_TRUE(e);
  std::vector<std::uint8_t> pcm = Tone(e->InputFormat(), 3.0, nullptr);
  std::vector<std::uint8_t> coded;
  ASSERT_EQ(e->Encode(pcm.data(), pcm.size(), coded), S_OK);
  ASSERT_EQ(e->Flush(coded), S_OK);
  TempDir dir;
  std::string file = dir.File("vbr.mp3");
  ASSERT_TRUE(test::WriteAll(file, coded));
  // The file must already hold the whole stream. The duration and sample count checked below rest
  // on the information frame being in place.
  ASSERT_EQ(e->FinishFile(file), S_OK);
  std::string out;
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", &out), 0);
  // Frames × 1152 from the information frame: within the encoder's delay and
  // padding of the true length (a bit-rate estimate of a VBR file is not).
  EXPECT_NEAR(std::stod(out), 3.0, 0.035);
  // A second opinion where mediainfo is installed, with the same 35 ms tolerance. The quotes keep
  // the shell from ending the command at the semicolon.
  if (test::HavePeer("mediainfo")) {
    std::string ms;
    ASSERT_EQ(RunCommand("mediainfo --Inform='Audio;%Duration%' '" + file + "'", &ms), 0);
    EXPECT_NEAR(std::stod(ms), 3000, 35) << ms;
  }
  std::string frames;
  // The gapless figures of the information frame give the exact sample count.
  ASSERT_EQ(RunCommand("ffmpeg -v error -i '" + file + "' -f s16le -ac 1 - | wc -c", &frames), 0);
  // Three seconds of mono at two bytes a sample make 264600 bytes. The pipeline's status is that
  // of wc, so a failed decode shows up here as a wrong count.
  EXPECT_EQ(std::stol(frames), 3 * 44100 * 2);
}

}  // namespace
}  // namespace velmora3::engine
