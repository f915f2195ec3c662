// Musepack from the stream header against ffmpeg's decode of mpcenc files.
#include "decode_harness.h"

namespace velmora3::engine::test {
namespace {

using ::velmora3::test::PeerFile;

std::string Make() {
  const std::string wav = PeerFile(
      "dec_mpc20.wav",
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
      "'aevalsrc=0.5*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*660*t+1)+0.05*random(1):d=20:s=44100' -f wav");
  if (wav.empty()) return {};
  return PeerFile("dec_mpc20.mpc", "mpcenc --silent --overwrite '" + wav + "'");
}

Stored Load(const std::string& path) { return StoredOfFile(path, Record(0x0888, 44100, 2, 16, 4096)); }

TEST(MpcDecoderTest, MpcencFilesDecodeAsFfmpegDecodesThem) {
  VELMORA3_REQUIRE_PEER("mpcenc");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  const std::vector<std::uint8_t> oracle = FfmpegPcm(path, DecodeStored(s).format);
  for (std::size_t block : {std::size_t{7}, std::size_t{333}, std::size_t{100000}}) {
    SCOPED_TRACE(block);
    Decoded d = DecodeStored(s, {block});
    EXPECT_TRUE(d.format.IsFloat());
    // libmpcdec trims the stream to the source's length; ffmpeg keeps the
    // encoder's delay in front and the last frame's padding.
    EXPECT_EQ(d.pcm.size() / d.format.blockAlign, 882000u);
    ExpectMatchesDelayed(d, oracle, 2, 0, 2304, 1e-3);
  }
}

TEST(MpcDecoderTest, GarbageBeforeTheHeaderIsSkipped) {
  VELMORA3_REQUIRE_PEER("mpcenc");
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  ExpectGarbageSkipped(Load(path));
}

// After a seek an SV8 stream resumes at its next audio packet (mpcenc puts
// 64 frames of 1152 samples in one) and decodes on as the whole stream does
// there, but for the last frame's padding: the resumed stream does not know
// its position, so the tail is not trimmed. The stream's start again decodes
// it whole.
TEST(MpcDecoderTest, ResetResumesAtTheNextAudioPacket) {
  VELMORA3_REQUIRE_PEER("mpcenc");
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  Decoded whole = DecodeStored(s);
  const std::size_t at = s.data.size() * 3 / 4;
  Decoded tail = DecodeAfterReset(s, s.data.size() / 2, at);
  ASSERT_TRUE(SUCCEEDED(tail.status));
  const std::size_t fb = 8, packet = 64 * 1152;
  const std::size_t total = whole.pcm.size() / fb, frames = tail.pcm.size() / fb;
  const std::size_t rest = total / 4;
  EXPECT_LE(frames, rest + 1152);
  EXPECT_GE(frames + packet, rest);
  ASSERT_LT(frames, total);
  ExpectMatchesDelayed(tail, whole.pcm, 2, total - frames, total - frames + 2304, 1e-3, 1152);
  EXPECT_EQ(DecodeAfterReset(s, s.data.size() / 2, 0).pcm, whole.pcm);
}

}  // namespace
}  // namespace velmora3::engine::test
