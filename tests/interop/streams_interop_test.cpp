// Compressed streams made by the peers open through AudioFile3 with the
// figures the analysers measure: rate and channels agree with ffprobe, the
// duration follows from the frames, and ReadFile hands out the stored bytes
// from the first frame on.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"
#include "support/stream_fixtures.h"

namespace velmora3::test {
namespace {

// Every ffmpeg command below is glued on behind this prefix, so it has to end in a space. With
// -nostdin the program can't wait on a terminal, and -y overwrites a file left by an earlier run
// without asking.
const std::string kFfmpeg = "ffmpeg -nostdin -loglevel error -y ";

// The fixed seed (s=1) gives the same noise on every run. -ac stands after -i, so it acts on the
// output and spreads the one-channel source over the wanted channels. The closing space lets
// callers append codec options directly.
std::string Noise(int rate, int channels, int seconds = 4) {
  return kFfmpeg + "-f lavfi -i anoisesrc=d=" + std::to_string(seconds) + ":c=pink:a=0.3:s=1:r=" +
         std::to_string(rate) + " -ac " + std::to_string(channels) + " ";
}

class StreamsInterop : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use file_ without checking
  // it again.
  void SetUp() override { ASSERT_EQ(NewAudioFile(&file_), S_OK); }
  // Sets the parameter on every call, because the tests reuse one object and the value of the
  // previous pass would otherwise still apply. The result of OpenFile is returned unchecked, so
  // that a test can also expect a failure.
  HRESULT Open(const std::string& path, bool exact) {
    Bstr key("MpegAnalyzingExact");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = exact ? VARIANT_TRUE : 0;
    EXPECT_EQ(file_->SetAddParam(key.get(), v), S_OK);
    Bstr name(path);
    return file_->OpenFile(name.get());
  }
  // The stored bytes of the first ReadFile, without the audio array's header.
  std::vector<std::uint8_t> FirstBlock(LONG size) {
    Array a;
    EXPECT_EQ(file_->ReadFile(size, a.out()), S_OK);
    std::vector<std::uint8_t> b = a.bytes();
    // The audio header is taken as a WAVEFORMATEX: 18 bytes, the last two being the little-endian
    // count of extra bytes that follow. With b[16] = 12 and b[17] = 0 the audio begins at byte 30.
    // A shorter array has no full header and gives an empty result, which callers must check for.
    if (b.size() < 18) return {};
    std::size_t header = 18u + (b[16] | (b[17] << 8));
    // The header length comes from the data, so it is capped at the array's size; a count that is
    // too large yields an empty block instead of an iterator past the end.
    return std::vector<std::uint8_t>(b.begin() + static_cast<long>(std::min(header, b.size())), b.end());
  }
  // Must stay declared before file_: members are destroyed in reverse order, so the interface is
  // released while the COM scope still exists.
  ComScope com_;
  Ref<IAudioFile3> file_;
};

// Each peer-made file is opened twice on the same object, fast and then exact, and both passes
// must agree with what ffprobe says about that file.
TEST_F(StreamsInterop, PeerStreamsOpenWithTheirFigures) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("twolame");
  std::string wav = PeerFile("streams-source.wav", Noise(44100, 2));
  ASSERT_FALSE(wav.empty());
  const std::string lame = "lame --quiet ";
  struct Case {
    const char* name;
    std::string command;
    LONG tag;
    // A 0 also skips the bit rate check. The AAC and --abr rows hold 0 although their commands
    // name a rate, since the encoder treats that as a target and not as the rate of each frame.
    LONG bitrate;  // 0: variable
    bool id3v2;
  };
  const Case kCases[] = {
      {"cbr128.mp3", lame + "-b 128 '" + wav + "'", 0x55, 128, false},
      {"cbr320-id3.mp3", lame + "-b 320 --add-id3v2 --tt Title --ta Artist '" + wav + "'", 0x55, 320, true},
      {"vbr.mp3", lame + "-V 2 '" + wav + "'", 0x55, 0, false},
      {"abr.mp3", lame + "--abr 160 --id3v1-only --tt T '" + wav + "'", 0x55, 0, false},
      {"mpeg2.mp3", lame + "-b 64 --resample 22.05 '" + wav + "'", 0x55, 64, false},
      {"mpeg25.mp3", lame + "-b 16 --resample 8 '" + wav + "'", 0x55, 16, false},
      {"twolame.mp2", "twolame --quiet -b 192 '" + wav + "'", 0x50, 192, false},
      {"ffmpeg.mp2", kFfmpeg + "-i '" + wav + "' -c:a mp2 -b:a 160k", 0x50, 160, false},
      {"ffmpeg-24k.mp2", kFfmpeg + "-i '" + wav + "' -ar 24000 -c:a mp2 -b:a 64k", 0x50, 64, false},
      {"mono.aac", Noise(22050, 1) + "-c:a aac -b:a 64k", 0xA106, 0, false},
      {"stereo.aac", Noise(44100, 2) + "-c:a aac -b:a 128k", 0xA106, 0, false},
      {"surround.aac", Noise(48000, 6) + "-c:a aac -b:a 256k", 0xA106, 0, false},
      {"stereo.ac3", Noise(48000, 2) + "-c:a ac3 -b:a 192k", 0x92, 192, false},
      {"surround.ac3", Noise(48000, 6) + "-c:a ac3 -b:a 448k", 0x92, 448, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(std::string("streams-") + c.name, c.command);
    ASSERT_FALSE(path.empty());
    std::vector<std::uint8_t> bytes = ReadAll(path);
    std::size_t start = 0;
    if (c.id3v2) {
      ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
      // The ID3v2 size is four bytes of 7 bits each, high byte first, and leaves out the tag's own
      // 10-byte header. Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio starts at byte
      // 267.
      start = 10 + (bytes[6] << 21) + (bytes[7] << 14) + (bytes[8] << 7) + bytes[9];
    }
    for (bool exact : {false, true}) {
      SCOPED_TRACE(exact ? "exact" : "fast");
      ASSERT_EQ(Open(path, exact), S_OK) << LastErrorText();
      Figures f = FiguresOf(file_.get());
      EXPECT_EQ(f.tag, c.tag);
      EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
      std::string channels = FfprobeStream(path, "channels");
      // Only the MPEG layer tags have the expected count held to 2; the six-channel AAC and AC-3
      // rows must match ffprobe's count in full.
      if (c.tag == 0x55 || c.tag == 0x50) channels = std::to_string(std::min(std::atoi(channels.c_str()), 2));
      EXPECT_EQ(std::to_string(f.channels), channels);
      if (c.bitrate) {
        EXPECT_EQ(f.bitrate, c.bitrate);
      }
      // The duration follows from the frame count (within the two frames the
      // exact walk leaves out: 144 ms at 8000 Hz); AC-3 files from their size
      // and constant bit rate.
      if (exact || c.bitrate || c.tag == 0x92) {
        double seconds = std::atof(FfprobeStream(path, "duration").c_str());
        // Two frames of 576 samples at 8000 Hz last 144 ms, more than the usual 120 ms allowance,
        // hence the wider limit for low rates. The longest frames among the other rows, 1152
        // samples at 24000 Hz, make 96 ms for two.
        EXPECT_NEAR(static_cast<double>(f.duration), seconds * 1000, f.rate < 16000 ? 250 : 120);
      }
      std::vector<std::uint8_t> block = FirstBlock(4096);
      ASSERT_FALSE(block.empty());
      // Has to be fatal and come before the comparison, as std::equal would otherwise read past
      // the end of bytes.
      ASSERT_LE(start + block.size(), bytes.size());
      EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + static_cast<long>(start)));
      // The next pass opens through the same object, so the file is closed first.
      EXPECT_EQ(file_->CloseFile(), S_OK);
    }
  }
}

TEST_F(StreamsInterop, DtsOpensAtItsFirstFrame) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  // ffmpeg marks its dca encoder as experimental and refuses to use it without -strict -2.
  std::string path = PeerFile("streams-stereo.dts", Noise(48000, 2, 1) + "-strict -2 -c:a dca -b:a 768k");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(path, false), S_OK) << LastErrorText();
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.tag, 8);
  // The stream's own rate, channels and length, not fixed figures.
  EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
  EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
  EXPECT_NEAR(static_cast<double>(f.duration), std::atof(FfprobeStream(path, "duration").c_str()) * 1000, 60);
  std::vector<std::uint8_t> bytes = ReadAll(path);
  std::vector<std::uint8_t> block = FirstBlock(4096);
  // Four bytes is the length of a DTS sync word; an empty block would make the comparison below
  // pass without comparing anything.
  ASSERT_GE(block.size(), 4u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin()));
}

// Kinds no peer here writes, built in the test, with the figures of their
// worked examples.
TEST_F(StreamsInterop, BuiltStreamsOpenWithTheirFigures) {
  TempDir dir;
  // 1000 MPEG-2 layer III frames of 208 bytes (64 kbit/s at 22050 Hz).
  std::vector<std::uint8_t> mpeg2;
  for (int i = 0; i < 1000; ++i) {
    // The frame length is 72 * 64000 / 22050 = 208.98, cut to 208: these 4 header bytes and 204
    // zero bytes. At 576 samples a frame, 1000 frames give the 576000 samples expected below.
    const std::uint8_t header[4] = {0xFF, 0xF3, 0x80, 0x40};
    mpeg2.insert(mpeg2.end(), header, header + 4);
    mpeg2.resize(mpeg2.size() + 204, 0);
  }
  // These 100 bytes are the row's data_start, so the expected size is 1000000 - 100 = 999900. Over
  // 1152000 samples at 44100 Hz (26.12 s) that is 306 kbit/s, the bit rate in the table.
  std::vector<std::uint8_t> mpc(100, 0x20);  // bytes before the header are not audio
  for (std::uint8_t b : MusepackSv7Header(1000, 0)) mpc.push_back(b);
  mpc.resize(1000000, 0);
  std::vector<std::uint8_t> packets(700);
  // The step 11 is odd, so the bytes repeat only after 256 positions, and a block read from a
  // slightly wrong offset can't match.
  for (std::size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<std::uint8_t>(i * 11 + 3);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    LONG tag, rate, channels, bitrate;
    LONGLONG samples;
    // Offset of the first audio byte within the bytes compared below. For the AMR rows it is the
    // length of the magic line, 6 or 9; for voice.qcp it is 0, as that row is compared with the
    // packets alone. Its 700 bytes are 20 packets of 35 bytes with 160 samples each, so 3200
    // samples.
    std::size_t data_start;
  };
  const Case kCases[] = {
      {"mpeg2.mp3", mpeg2, 0x55, 22050, 2, 64, 576000, 0},
      {"sv7.mpc", mpc, 0x888, 44100, 2, 306, 1152000, 100},
      {"narrow.amr", AmrStorageFile("#!AMR\n", 0x3C, 32, 1000), 0x136, 8000, 1, 12, 160000, 6},
      {"wide.amr", AmrStorageFile("#!AMR-WB\n", 0x44, 61, 100), 0x136, 16000, 1, 23, 32000, 9},  // 100 frames of 20 ms
      {"voice.qcp", RiffForm({{"fmt ", QcelpCodecBlock()}, {"vrat", std::vector<std::uint8_t>(8, 0)}, {"data", packets}}),
       0x150, 8000, 1, 14, 700 * 160 / 35, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(c.name);
    ASSERT_TRUE(WriteAll(path, c.bytes));
    ASSERT_EQ(Open(path, false), S_OK) << LastErrorText();
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.bitrate, c.bitrate);
    EXPECT_EQ(f.samples, c.samples);
    // Integer division drops the fraction: 576000 samples at 22050 Hz must be reported as 26122
    // ms, not rounded up.
    EXPECT_EQ(f.duration, c.samples * 1000 / c.rate);
    // The QCP packets sit inside a RIFF form, so size and content are checked against the data
    // chunk's payload and not against the whole file.
    const std::vector<std::uint8_t>& stored = c.tag == 0x150 ? packets : c.bytes;
    EXPECT_EQ(f.size, static_cast<LONGLONG>(stored.size() - c.data_start));
    // ReadFile of a Musepack file hands out decoded PCM instead.
    if (c.tag == 0x888) {
      EXPECT_EQ(file_->CloseFile(), S_OK);
      continue;
    }
    std::vector<std::uint8_t> block = FirstBlock(4096);
    ASSERT_FALSE(block.empty());
    ASSERT_LE(c.data_start + block.size(), stored.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), stored.begin() + static_cast<long>(c.data_start)));
    EXPECT_EQ(file_->CloseFile(), S_OK);
  }
}

TEST_F(StreamsInterop, EdgeCasesThroughOpenFile) {
  TempDir dir;
  // An ID3v2 tag whose size field says 4096: the data starts at byte 4106.
  std::vector<std::uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0};
  // The 4106 includes the 10 header bytes already there: the size bytes give 0x20 * 128 = 4096,
  // plus 10.
  tagged.resize(4106, 0);
  for (std::uint8_t b : MpegCbrStream(50)) tagged.push_back(b);
  std::string mp3 = dir.File("tagged.mp3");
  ASSERT_TRUE(WriteAll(mp3, tagged));
  ASSERT_EQ(Open(mp3, true), S_OK) << LastErrorText();
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.size, static_cast<LONGLONG>(tagged.size()) - 4106);
  EXPECT_EQ(f.bitrate, 128);
  EXPECT_EQ(f.samples, 50 * 1152);  // the walk's 50 frames
  std::vector<std::uint8_t> block = FirstBlock(417);
  // The size passed to ReadFile counts audio bytes only: 417 asked for must leave 417 once the
  // header is stripped.
  ASSERT_EQ(block.size(), 417u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), tagged.begin() + 4106));
  EXPECT_EQ(file_->CloseFile(), S_OK);

  // 7.1 AAC and a header of length 0 amid the frames.
  std::vector<std::uint8_t> aac = AdtsStream({.rate_index = 3, .configuration = 7}, 20);
  // The zero length can't lead to a next frame, so the analyser has to find the second run of
  // frames by itself. The sample count below proves it: 20 + 20 frames of 1024, with nothing added
  // for this header.
  AppendAdtsFrame(aac, {.rate_index = 3, .configuration = 7, .length = 0});
  for (std::uint8_t b : AdtsStream({.rate_index = 3, .configuration = 7}, 20)) aac.push_back(b);
  std::string aac_path = dir.File("surround.aac");
  ASSERT_TRUE(WriteAll(aac_path, aac));
  ASSERT_EQ(Open(aac_path, false), S_OK) << LastErrorText();
  f = FiguresOf(file_.get());
  EXPECT_EQ(f.rate, 48000);
  EXPECT_EQ(f.channels, 8);
  // The mask has eight bits set, one for each of the 8 channels.
  EXPECT_EQ(f.mask, 0x63F);
  EXPECT_EQ(f.samples, 40 * 1024);
  EXPECT_EQ(file_->CloseFile(), S_OK);
}

// Files whose extension promises a stream that the content doesn't deliver must fail to open with
// one common error text. The same object goes on to the next file after each failure.
TEST_F(StreamsInterop, NotAStreamOfItsKind) {
  TempDir dir;
  std::vector<std::uint8_t> adif = AdtsStream({}, 30);
  // Overwrites four bytes in the middle of otherwise regular ADTS frames, so the file is refused
  // although it starts like a valid one.
  std::memcpy(&adif[1000], "ADIF", 4);
  // MPCK opens a Musepack SV8 stream, while the Musepack file that opens in the test above has an
  // SV7 header.
  std::vector<std::uint8_t> sv8 = {'M', 'P', 'C', 'K'};
  sv8.resize(3000, 0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case kCases[] = {
      {"noise.mp3", std::vector<std::uint8_t>(5000, 0x20)},
      {"noise.aac", std::vector<std::uint8_t>(5000, 0x20)},
      {"adif.aac", adif},
      {"noise.ac3", std::vector<std::uint8_t>(5000, 0x20)},
      {"noise.dts", std::vector<std::uint8_t>(5000, 0x20)},
      {"noise.mpc", std::vector<std::uint8_t>(5000, 0x20)},
      {"sv8.mpc", sv8},
      {"noise.amr", std::vector<std::uint8_t>(5000, 0x20)},
      {"comfort-noise.amr", AmrStorageFile("#!AMR\n", 0x44, 6, 100)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(c.name);
    ASSERT_TRUE(WriteAll(path, c.bytes));
    EXPECT_NE(Open(path, true), S_OK);
    EXPECT_EQ(LastErrorText(), "File format error.");
  }
}

}  // namespace
}  // namespace velmora3::test
