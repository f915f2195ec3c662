// Ogg Vorbis from raw pages against ffmpeg's decode of the same oggenc files.
#include "decode_harness.h"
#include "engine/codecs/decode.h"

namespace velmora3::engine::test {
namespace {

using ::velmora3::test::PeerFile;

struct VorbisCase {
  const char* name;
  const char* source;  // aevalsrc expression and rate
  const char* options;
  int channels;
  std::size_t frames;  // of the source
};

const VorbisCase kCases[] = {
    {"dec_vorbis_noisy.ogg", "0.5*sin(2*PI*440*t)+0.1*random(0)|0.4*sin(2*PI*660*t+1)+0.1*random(1):d=4:s=44100",
     "-q 4", 2, 176400},
    {"dec_vorbis_mono.ogg", "0.5*sin(2*PI*300*t):d=1.7:s=22050", "-q 1", 1, 37485},
    // Six channels: Vorbis order (L C R RL RR LFE) comes out in WAVE order.
    {"dec_vorbis_51.ogg",
     "0.1*sin(2*PI*200*t)|0.2*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0.4*sin(2*PI*50*t)|0.5*sin(2*PI*600*t)|0.6*sin(2*PI*700*t):d=1.2:s=48000",
     "-q 3", 6, 57600},
};

std::string Make(const VorbisCase& c) {
  const std::string wav = PeerFile(std::string(c.name) + ".wav",
                                   std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=") +
                                       c.source + "' -f wav");
  if (wav.empty()) return {};
  return PeerFile(c.name, std::string("oggenc --quiet ") + c.options + " '" + wav + "' -o");
}

Stored Load(const std::string& path) {
  return StoredOfFile(path, Record(0x674F, 44100, 2, 16, 1, {0, 0, 1, 2, 2, 0x20, 0x17, 7}));
}

TEST(VorbisDecoderTest, OggencFilesDecodeAsFfmpegDecodesThem) {
  VELMORA3_REQUIRE_PEER("oggenc");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  for (const VorbisCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    Stored s = Load(path);
    const std::vector<std::uint8_t> oracle = FfmpegPcm(path, DecodeStored(s).format);
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{333}}) {
      SCOPED_TRACE(block);
      Decoded d = DecodeStored(s, {block});
      EXPECT_TRUE(d.format.IsFloat());
      // The last page's granule position gives the source's length exactly;
      // ffmpeg's Ogg reader may trim up to a short block more at the end.
      EXPECT_EQ(d.pcm.size() / d.format.blockAlign, c.frames);
      ExpectMatches(d, oracle, c.channels, 256, 0);
    }
  }
}

TEST(VorbisDecoderTest, GarbageAndResetResynchronise) {
  VELMORA3_REQUIRE_PEER("oggenc");
  const std::string path = Make(kCases[0]);
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  ExpectGarbageSkipped(s);
  ExpectResetResumes(s, 0);
}

// The file's start again (a seek to 0 without a new decoder) reads the
// headers anew and decodes the whole stream once more.
TEST(VorbisDecoderTest, AStreamFromItsFirstPageStartsAfresh) {
  VELMORA3_REQUIRE_PEER("oggenc");
  const std::string path = Make(kCases[1]);
  ASSERT_FALSE(path.empty());
  Stored s = Load(path);
  EXPECT_EQ(DecodeAfterReset(s, s.data.size() / 3, 0).pcm, DecodeStored(s).pcm);
}

// Chained streams (one file after another): each reads its own headers and
// decodes whole.
TEST(VorbisDecoderTest, ChainedStreamsDecodeOneAfterAnother) {
  VELMORA3_REQUIRE_PEER("oggenc");
  const std::string path = Make(kCases[1]);
  ASSERT_FALSE(path.empty());
  Stored one = Load(path);
  Stored two = one;
  two.data.insert(two.data.end(), one.data.begin(), one.data.end());
  std::vector<std::uint8_t> once = DecodeStored(one).pcm;
  std::vector<std::uint8_t> twice = DecodeStored(two, {1000}).pcm;
  ASSERT_EQ(twice.size(), 2 * once.size());
  EXPECT_TRUE(std::equal(once.begin(), once.end(), twice.begin()));
  EXPECT_TRUE(std::equal(once.begin(), once.end(), twice.begin() + static_cast<std::ptrdiff_t>(once.size())));
}

// libvorbis's own synthesis (the fallback) gives the same stream: the same
// length, channels in WAVE order, samples equal but for rounding.
TEST(VorbisDecoderTest, LibvorbisSynthesisAgrees) {
  VELMORA3_REQUIRE_PEER("oggenc");
  for (const VorbisCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    Stored s = Load(path);
    HRESULT hr;
    auto d = MakeVorbisDecoder(s.format, &hr, true);
    ASSERT_TRUE(d);
    Decoded own = DecodeAll(*d, s.data.data(), s.data.size(), {333});
    Decoded av = DecodeStored(s);
    ASSERT_EQ(own.pcm.size(), av.pcm.size());
    ExpectMatches(own, av.pcm, c.channels, 0, 1e-4);
  }
}

TEST(VorbisDecoderTest, BytesThatAreNoOggGiveNothing) {
  HRESULT hr;
  auto d = Create(Record(0x674F, 44100, 2), &hr);
  ASSERT_TRUE(d);
  std::vector<std::uint8_t> junk(5000, 0x4F), pcm;
  EXPECT_TRUE(SUCCEEDED(d->Decode(junk.data(), junk.size(), pcm)));
  EXPECT_TRUE(SUCCEEDED(d->Flush(pcm)));
  EXPECT_TRUE(pcm.empty());
}

}  // namespace
}  // namespace velmora3::engine::test
