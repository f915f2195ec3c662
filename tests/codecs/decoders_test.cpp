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

}  // namespace
}  // namespace velmora3::engine::test
