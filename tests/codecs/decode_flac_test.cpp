// FLAC from the raw file against ffmpeg's decode of the same flac-made files:
// bit-exact.
#include "decode_harness.h"

namespace velmora3::engine::test {
namespace {

using ::velmora3::test::PeerFile;

struct FlacCase {
  const char* name;
  const char* source;  // aevalsrc expression and rate
  const char* wavOptions;
  int channels;
};

const FlacCase kCases[] = {
    {"dec_flac16.flac", "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t+1):d=2.1:s=44100", "-c:a pcm_s16le", 2},
    {"dec_flac24.flac", "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t+1):d=1.1:s=96000", "-c:a pcm_s24le", 2},
    {"dec_flac8.flac", "0.5*sin(2*PI*300*t):d=1.3:s=8000", "-c:a pcm_u8", 1},
    {"dec_flac51.flac",
     "0.1*sin(2*PI*200*t)|0.2*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0.4*sin(2*PI*50*t)|0.5*sin(2*PI*600*t)|0.6*sin(2*PI*700*t):d=1:s=48000",
     "-c:a pcm_s16le", 6},
};

std::string Make(const FlacCase& c) {
  const std::string wav = PeerFile(std::string(c.name) + ".wav",
                                   std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=") +
                                       c.source + "' " + c.wavOptions + " -f wav");
  if (wav.empty()) return {};
  return PeerFile(c.name, "flac --silent -f '" + wav + "' -o");
}

Stored Load(const std::string& path) { return StoredOfFile(path, Record(0x5555, 44100, 2, 16, 1)); }

TEST(FlacDecoderTest, FlacFilesDecodeBitExact) {
  VELMORA3_REQUIRE_PEER("flac");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  for (const FlacCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    Stored s = Load(path);
    const std::vector<std::uint8_t> oracle = FfmpegPcm(path, DecodeStored(s).format);
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{333}, std::size_t{70000}}) {
      SCOPED_TRACE(block);
      ExpectMatches(DecodeStored(s, {block}), oracle, c.channels, 0, 0);
    }
  }
}

TEST(FlacDecoderTest, GarbageAndResetResynchronise) {
  VELMORA3_REQUIRE_PEER("flac");
  const std::string path = Make(kCases[0]);
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  ExpectGarbageSkipped(s);
  ExpectResetResumes(s, 0);
}

// A file cut inside a frame gives the frames before the cut on Flush, and
// damaged bytes cost the frames around them only (libFLAC may take a false
// sync inside the damage for a frame that swallows the next ones).
TEST(FlacDecoderTest, TruncatedAndDamagedFilesLoseOnlyTheirBadFrames) {
  VELMORA3_REQUIRE_PEER("flac");
  const std::string path = Make(kCases[0]);
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  Decoded whole = DecodeStored(s);
  Stored cut = s;
  cut.data.resize(s.data.size() - 3000);
  Decoded part = DecodeStored(cut);
  ASSERT_TRUE(SUCCEEDED(part.status));
  EXPECT_LT(part.pcm.size(), whole.pcm.size());
  EXPECT_GT(part.pcm.size(), whole.pcm.size() * 3 / 4);
  EXPECT_TRUE(std::equal(part.pcm.begin(), part.pcm.end(), whole.pcm.begin()));
  Stored bad = s;
  for (std::size_t i = 0; i < 64; ++i) bad.data[s.data.size() / 2 + i] ^= 0x5A;
  Decoded damaged = DecodeStored(bad);
  ASSERT_TRUE(SUCCEEDED(damaged.status));
  EXPECT_GE(damaged.pcm.size(), whole.pcm.size() - 4 * 4096 * 4);
}

}  // namespace
}  // namespace velmora3::engine::test
