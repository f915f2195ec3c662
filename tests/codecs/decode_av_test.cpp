// The libavcodec decoders against ffmpeg's decode of the same peer-made files.
#include "engine/codecs/decode_av.h"

#include <algorithm>

#include "decode_harness.h"
#include "engine/codecs/decode.h"

namespace velmora3::engine::test {
namespace {

using ::velmora3::test::PeerFile;

const char kTone[] = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                     "'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t+1):d=2.5:s=";
const char kMonoTone[] = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                         "'aevalsrc=0.5*sin(2*PI*440*t)+0.2*sin(2*PI*1230*t):d=2.5:s=";

// The SSND payload of an AIFF/AIFC file.
Stored StoredOfAiff(const std::string& path, WaveFormat format) {
  Stored s;
  s.format = std::move(format);
  std::vector<std::uint8_t> b = ReadAll(path);
  ByteReader r(b);
  if (r.FourCc() != "FORM") return s;
  r.Skip(8);
  while (r.remaining() >= 8) {
    std::string id = r.FourCc();
    std::uint32_t len = r.U32be();
    if (len > r.remaining()) len = static_cast<std::uint32_t>(r.remaining());
    const std::uint8_t* p = r.Take(len);
    if (id == "SSND" && p && len >= 8) s.data.assign(p + 8, p + len);
    if (len & 1) r.Skip(1);
  }
  s.ok = !s.data.empty();
  return s;
}

enum class Carrier { kWave, kRaw, kAiff };

struct PeerCase {
  const char* name;      // corpus file name
  std::string command;   // makes the file (its path is appended)
  Carrier carrier;
  WaveFormat record;     // for headerless carriers
  const char* oracleInput;  // ffmpeg options in front of -i for headerless files
  int channels;
  std::size_t slack;     // frames of length difference allowed
  double tolerance;      // sample difference allowed (0: bit-exact)
  // After a reset: adaptive codes converge on the stream's own decode, the
  // coarser ones slowly.
  double resetTolerance = 0.06;
};

std::vector<PeerCase> PeerCases() {
  const std::string tone = kTone, mono = kMonoTone;
  const std::vector<std::uint8_t> mp2Extra = {2, 0, 0, 0xEE, 2, 0, 1, 0, 1, 0, 1, 0, 0, 0,
                                              0, 0, 0, 0,    0, 0, 0, 0};
  return {
      {"dec_ms_adpcm.wav", tone + "22050' -c:a adpcm_ms -f wav", Carrier::kWave, {}, "", 2, 0, 0},
      {"dec_ima_adpcm.wav", tone + "22050' -c:a adpcm_ima_wav -f wav", Carrier::kWave, {}, "", 2, 0, 0},
      {"dec_gsm.wav", mono + "8000' -c:a libgsm_ms -f wav", Carrier::kWave, {}, "", 1, 0, 0},
      {"dec_alaw.wav", tone + "8000' -c:a pcm_alaw -f wav", Carrier::kWave, {}, "", 2, 0, 0},
      {"dec_ulaw.wav", tone + "8000' -c:a pcm_mulaw -f wav", Carrier::kWave, {}, "", 2, 0, 0},
      {"dec_g726.wav", mono + "8000' -c:a g726 -b:a 32k -f wav", Carrier::kWave, {}, "", 1, 0, 0},
      {"dec_g726_3.g726", mono + "8000' -c:a g726 -b:a 24k -f g726", Carrier::kRaw,
       Record(0x0064, 8000, 1, 3, 12, {0, 0, 3, 0}), "-f g726 -code_size 3 -sample_rate 8000", 1, 0, 0},
      {"dec_g721be.g726", mono + "8000' -c:a g726 -b:a 32k -f g726", Carrier::kRaw,
       Record(0x0040, 8000, 1, 4, 4, {4, 0}), "-f g726 -code_size 4 -sample_rate 8000", 1, 0, 0},
      {"dec_g723_5be.g726", mono + "8000' -c:a g726 -b:a 40k -f g726", Carrier::kRaw,
       Record(0x0014, 8000, 1, 5, 20, {0, 0, 5, 0}), "-f g726 -code_size 5 -sample_rate 8000", 1, 0, 0},
      {"dec_g726_2.g726", mono + "8000' -c:a g726 -b:a 16k -f g726", Carrier::kRaw,
       Record(0x0064, 8000, 1, 2, 8, {0, 0, 2, 0}), "-f g726 -code_size 2 -sample_rate 8000", 1, 0, 0, 0.35},
      {"dec_g723_1.g723", mono + "8000' -c:a g723_1 -b:a 6300 -f g723_1", Carrier::kRaw,
       Record(0x0042, 8000, 1, 16, 2), "-f g723_1", 1, 0, 0},
      {"dec_ima_qt.aiff", tone + "22050' -c:a adpcm_ima_qt -f aiff", Carrier::kAiff,
       Record(3017, 22050, 2, 4, 68), "", 2, 0, 0},
      {"dec_mp2.mp2", tone + "44100' -c:a mp2 -b:a 192k -f mp2", Carrier::kRaw,
       Record(0x0050, 44100, 2, 0, 1, mp2Extra), "", 2, 0, 0},
      {"dec_aac.aac", tone + "44100' -c:a aac -b:a 128k -f adts", Carrier::kRaw,
       Record(0xA106, 44100, 2, 16, 1), "", 2, 0, 0},
      {"dec_ac3.ac3", tone + "48000' -c:a ac3 -b:a 192k -f ac3", Carrier::kRaw,
       Record(0x0092, 48000, 2, 16, 1), "", 2, 0, 0},
      {"dec_ac3.wav", tone + "48000' -c:a ac3 -b:a 192k -f wav", Carrier::kWave, {}, "", 2, 0, 0},
      {"dec_wma1.wav", tone + "44100' -c:a wmav1 -b:a 128k -f wav", Carrier::kWave, {}, "", 2, 0, 0},
      {"dec_wma2.wav", mono + "22050' -c:a wmav2 -b:a 32k -f wav", Carrier::kWave, {}, "", 1, 0, 0},
      {"dec_dts.dts", tone + "48000' -strict -2 -c:a dca -f dts", Carrier::kRaw,
       Record(0x0008, 44100, 6, 16, 1, {0x3F, 0}), "", 2, 0, 0},
  };
}

Stored Load(const PeerCase& c, const std::string& path) {
  switch (c.carrier) {
    case Carrier::kWave: return StoredOfWave(path);
    case Carrier::kAiff: return StoredOfAiff(path, c.record);
    case Carrier::kRaw: break;
  }
  return StoredOfFile(path, c.record);
}

TEST(AvDecoderTest, PeerFilesDecodeAsFfmpegDecodesThem) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  for (const PeerCase& c : PeerCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    Stored s = Load(c, path);
    ASSERT_TRUE(s.ok);
    const std::vector<std::uint8_t> oracle = FfmpegPcm(path, DecodeStored(s).format, c.oracleInput);
    for (const std::vector<std::size_t>& blocks :
         {std::vector<std::size_t>{1}, {7}, {333}, {4096, 1, 17}}) {
      SCOPED_TRACE(blocks[0]);
      ExpectMatches(DecodeStored(s, blocks), oracle, c.channels, c.slack, c.tolerance);
    }
  }
}

// Garbage in front of a framed stream is skipped: what follows decodes as
// the clean stream does.
TEST(AvDecoderTest, FramedStreamsResynchroniseAfterGarbage) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  for (const PeerCase& c : PeerCases()) {
    if (c.carrier != Carrier::kRaw || c.record.tag == 0x0064 || c.record.tag == 0x0040 ||
        c.record.tag == 0x0014 || c.record.tag == 0x0042)
      continue;  // codes without a sync word have nothing to find
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    ExpectGarbageSkipped(Load(c, path));
  }
}

// After Reset the decoder hands out nothing from before it, and decodes the
// new bytes (from an arbitrary offset) as the tail of the stream.
TEST(AvDecoderTest, ResetDropsTheOldStreamAndResynchronises) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  for (const PeerCase& c : PeerCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    Stored s = Load(c, path);
    ASSERT_TRUE(s.ok);
    ExpectResetResumes(s, c.resetTolerance);
  }
}

// A lame-made file of N frames of PCM decodes to N frames: the information
// frame is not audio and the encoder delay and padding it records are trimmed.
TEST(AvDecoderTest, LameFilesDecodeGapless) {
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string wav = PeerFile(
      "dec_gapless.wav",
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):d=1.3:s=44100' -f wav");
  ASSERT_FALSE(wav.empty());
  const std::size_t frames = 57330;  // 1.3 s at 44100 Hz
  struct Case {
    const char* name;
    const char* options;
  } cases[] = {{"dec_gapless_cbr.mp3", "--quiet -b 128"}, {"dec_gapless_vbr.mp3", "--quiet -V 4"},
               {"dec_gapless_lsf.mp3", "--quiet -b 64 --resample 22.05"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mp3 = PeerFile(c.name, std::string("lame ") + c.options + " '" + wav + "'");
    ASSERT_FALSE(mp3.empty());
    Stored s = StoredOfFile(mp3, Record(0x0055, 44100, 2, 0, 1));
    for (std::size_t block : {std::size_t{1}, std::size_t{333}}) {
      Decoded d = DecodeStored(s, {block});
      ASSERT_TRUE(SUCCEEDED(d.status));
      const std::size_t fb = d.format.blockAlign;
      const std::size_t rate = d.format.samplesPerSec;
      EXPECT_EQ(d.pcm.size() / fb, frames * rate / 44100);
      ExpectMatches(d, FfmpegPcm(mp3, d.format), 2, 0, 1e-6);
    }
  }
}

// A file cut short keeps the audio it still holds: the padding the header
// records lies beyond the cut, so nothing at the cut is trimmed (as ffmpeg
// decodes such a file).
TEST(AvDecoderTest, TruncatedLameFilesKeepTheirLastFrames) {
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string wav = PeerFile(
      "dec_gapless.wav",
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):d=1.3:s=44100' -f wav");
  const std::string mp3 = PeerFile("dec_gapless_cbr.mp3", "lame --quiet -b 128 '" + wav + "'");
  ASSERT_FALSE(mp3.empty());
  Stored s = StoredOfFile(mp3, Record(0x0055, 44100, 2, 0, 1));
  s.data.resize(s.data.size() * 2 / 3);
  TempDir dir;
  const std::string cut = dir.File("cut.mp3");
  ASSERT_TRUE(::velmora3::test::WriteAll(cut, s.data));
  Decoded d = DecodeStored(s, {333});
  ExpectMatches(d, FfmpegPcm(cut, d.format), 2, 0, 1e-6);
}

// Layer I (no peer writes it): frames built here, with no bits allocated,
// decode to 384 silent samples each, whatever the record's head layer says.
TEST(AvDecoderTest, LayerOneFramesDecode) {
  // MPEG-1 layer I, no CRC, 192 kbit/s, 44100 Hz, stereo, no padding:
  // (12 * 192000 / 44100) * 4 = 208 bytes a frame.
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 10; ++i) {
    const std::uint8_t head[] = {0xFF, 0xFF, 0x60, 0x00};
    stream.insert(stream.end(), head, head + 4);
    stream.resize(stream.size() + 204, 0);
  }
  const std::vector<std::uint8_t> layer1 = {1, 0};
  for (const std::vector<std::uint8_t>& extra : {layer1, std::vector<std::uint8_t>{2, 0}}) {
    Stored s;
    s.format = Record(0x0050, 44100, 2, 0, 1, extra);
    s.data = stream;
    Decoded d = DecodeStored(s, {7});
    ASSERT_TRUE(SUCCEEDED(d.status));
    ASSERT_GT(d.format.blockAlign, 0);
    EXPECT_EQ(d.pcm.size() / d.format.blockAlign, 10u * 384);
    EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(AvDecoderTest, InfoFrameFigures) {
  // A layer III MPEG-1 stereo frame header, 32 bytes of side information,
  // "Info" with no optional fields, then a LAME extension with delay 576 and
  // padding 1000.
  std::vector<std::uint8_t> f(417, 0);
  f[0] = 0xFF; f[1] = 0xFB; f[2] = 0x90; f[3] = 0x00;
  std::memcpy(&f[36], "Info", 4);
  std::memcpy(&f[44], "LAME3.100", 9);
  const std::size_t pads = 44 + 9 + 12;
  f[pads] = 576 >> 4;
  f[pads + 1] = static_cast<std::uint8_t>(((576 & 15) << 4) | (1000 >> 8));
  f[pads + 2] = 1000 & 0xFF;
  MpegGapless g = ParseMpegInfoFrame(f.data(), f.size());
  EXPECT_TRUE(g.infoFrame);
  EXPECT_EQ(g.skip, 576 + 529);
  EXPECT_EQ(g.hold, 1000 - 529);
  EXPECT_EQ(g.limit, -1);  // no frame count
  // With a frame count of 10 the stream's audio ends 1000 - 529 frames
  // before the end of its 10 decoded frames.
  std::vector<std::uint8_t> counted(f.begin(), f.begin() + 40);
  const std::uint8_t count[] = {0, 0, 0, 1, 0, 0, 0, 10};
  counted.insert(counted.end(), count, count + 8);
  counted.insert(counted.end(), f.begin() + 44, f.end());
  counted.resize(f.size());
  g = ParseMpegInfoFrame(counted.data(), counted.size());
  EXPECT_EQ(g.skip, 576 + 529);
  EXPECT_EQ(g.limit, 10 * 1152 - (1000 - 529));
  // Without the LAME extension the frame is still skipped, nothing trimmed.
  std::memcpy(&f[44], "XXXX", 4);
  g = ParseMpegInfoFrame(f.data(), f.size());
  EXPECT_TRUE(g.infoFrame);
  EXPECT_EQ(g.skip, 0);
  // An audio frame, a truncated frame and a layer II frame are audio.
  std::memcpy(&f[36], "abcd", 4);
  EXPECT_FALSE(ParseMpegInfoFrame(f.data(), f.size()).infoFrame);
  EXPECT_FALSE(ParseMpegInfoFrame(f.data(), 3).infoFrame);
  f[1] = 0xFD;
  std::memcpy(&f[36], "Info", 4);
  EXPECT_FALSE(ParseMpegInfoFrame(f.data(), f.size()).infoFrame);
}

TEST(AvDecoderTest, UnknownAndUnusableRecordsFailClearly) {
  struct Case {
    WaveFormat record;
    HRESULT status;
  } cases[] = {
      {Record(0x0161, 44100, 2, 16, 743), kDecoderBadFormat},  // WMA without its bit rate
      {Record(0x0162, 44100, 2, 16, 0), kDecoderBadFormat},    // nor its packet size
      {Record(0x1234, 8000, 1), kDecoderMissing},
      {Record(0x0002, 22050, 2, 4, 0), kDecoderBadFormat},  // no block alignment
      {Record(0x0011, 22050, 0, 4, 512), kDecoderBadFormat},  // no channels
      {Record(0x0006, 8000, 0, 8, 1), kDecoderBadFormat},
      {Record(0x0064, 8000, 1, 7, 28), kDecoderBadFormat},  // no 7-bit G.726
      {Record(0x0001, 44100, 2, 12, 4), kDecoderBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.tag);
    HRESULT hr = S_OK;
    auto d = Create(c.record, &hr);
    EXPECT_FALSE(d);
    EXPECT_EQ(hr, c.status);
  }
}

}  // namespace
}  // namespace velmora3::engine::test
