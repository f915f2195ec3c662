// Musepack from the stream header against ffmpeg's decode of mpcenc files.
#include "decode_harness.h"

namespace velmora3::engine::test {
namespace {

using ::velmora3::test::PeerFile;

std::string Make() {
  const std::string wav = PeerFile(
      "dec_mpc.wav",
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
      "'aevalsrc=0.5*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*660*t+1)+0.05*random(1):d=3:s=44100' -f wav");
  if (wav.empty()) return {};
  return PeerFile("dec_mpc.mpc", "mpcenc --silent --overwrite '" + wav + "'");
}

Stored Load(const std::string& path) { return StoredOfFile(path, Record(0x0888, 44100, 2, 16, 4096)); }

TEST(MpcDecoderTest, MpcencFilesDecodeAsFfmpegDecodesThem) {
  VELMORA3_REQUIRE_PEER("mpcenc");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  for (std::size_t block : {std::size_t{7}, std::size_t{333}, std::size_t{100000}}) {
    SCOPED_TRACE(block);
    Decoded d = DecodeStored(s, {block});
    EXPECT_TRUE(d.format.IsFloat());
    // libmpcdec trims the stream to the source's length; ffmpeg keeps the
    // encoder's delay in front and the last frame's padding.
    EXPECT_EQ(d.pcm.size() / d.format.blockAlign, 132300u);
    ExpectMatchesDelayed(d, FfmpegPcm(path, d.format), 2, 2304, 1e-3);
  }
}

TEST(MpcDecoderTest, GarbageBeforeTheHeaderIsSkipped) {
  VELMORA3_REQUIRE_PEER("mpcenc");
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  ExpectGarbageSkipped(Load(path));
}

// Bytes from the middle of a stream give nothing (never data from before the
// seek); the stream's start again decodes it whole.
TEST(MpcDecoderTest, ResetResumesOnlyAtAStreamHeader) {
  VELMORA3_REQUIRE_PEER("mpcenc");
  const std::string path = Make();
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  Decoded middle = DecodeAfterReset(s, s.data.size() / 2, s.data.size() * 3 / 4);
  EXPECT_TRUE(SUCCEEDED(middle.status));
  EXPECT_TRUE(middle.pcm.empty());
  EXPECT_EQ(DecodeAfterReset(s, s.data.size() / 2, 0).pcm, DecodeStored(s).pcm);
}

}  // namespace
}  // namespace velmora3::engine::test
