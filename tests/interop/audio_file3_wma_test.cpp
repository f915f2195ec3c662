// Windows Media through AudioFile3: the WMA component found beside the
// library, enabled by wmaFormatEnabled, reading ffmpeg's files. (Here and not
// among the host tests: loading the component maps FFmpeg's libraries, which
// those tests check stay unmapped.)
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "host/audio_file3_fixtures.h"
#include "support/test_support.h"

namespace velmora3::test {
namespace {

// Holds AudioFile3's reading and writing of Windows Media against ffmpeg and ffprobe as
// references. MakeWma and Ffmpeg16 give an encoded file and its reference PCM, while ReadToEnd
// collects what the object hands out, one block after another, with Payload cutting off the block
// headers. For writing, SelectProfile picks an encoder setting, Tone supplies the PCM, and the
// finished file is decoded by both sides. Each file object starts without the WMA component, so a
// test that wants it must set wmaFormatEnabled before OpenFile or CreateFile; two tests leave it
// off and expect a refusal.
std::string MakeWma(const std::string& name, const std::string& codec, int rate, int channels) {
  return PeerFile(name, "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"sine=f=440:r=" + std::to_string(rate) +
                            ":d=1.2\" -ac " + std::to_string(channels) + " -c:a " + codec + " -b:a 64k");
}

// Decodes to headerless 16-bit little-endian PCM. No rate or channel option is given, so both stay
// the file's own and the bytes compare directly with ReadToEnd's. A failed decode gives an empty
// vector, which the first test asserts against before comparing.
std::vector<std::uint8_t> Ffmpeg16(const std::string& path) {
  TempDir dir;
  const std::string out = dir.File("d.raw");
  if (RunCommand("ffmpeg -hide_banner -loglevel error -y -i '" + path + "' -f s16le '" + out + "'") != 0) return {};
  return ReadAll(out);
}

// A block is a format header followed by samples. The header has 18 fixed bytes plus an extension
// whose length is the little-endian 16-bit number at offsets 16 and 17: with 0 there, samples
// start at byte 18; with 10, at byte 28. A block too short for the header, or with nothing after
// it, gives an empty vector.
std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t>& b) {
  if (b.size() < 18) return {};
  const std::size_t header = 18u + (b[16] | (b[17] << 8));
  return b.size() > header ? std::vector<std::uint8_t>(b.begin() + static_cast<long>(header), b.end())
                           : std::vector<std::uint8_t>();
}

// The PCM ReadFileSample hands out from the position to the end, `frames` at a time.
std::vector<std::uint8_t> ReadToEnd(IAudioFile3* file, LONG frames) {
  std::vector<std::uint8_t> got;
  // The bound keeps a reader that never reaches its end from hanging the test. A 1.2 s file at
  // 44100 Hz has about 52920 frames, some 18 reads of 3000.
  for (int i = 0; i < 1000; ++i) {
    Array a;
    if (FAILED(file->ReadFileSample(frames, a.out()))) {
      ADD_FAILURE() << LastErrorText();
      break;
    }
    const std::vector<std::uint8_t> p = Payload(a.bytes());
    // The end of the file shows as a successful read whose block carries no samples, not as an
    // error.
    if (p.empty()) break;
    got.insert(got.end(), p.begin(), p.end());
  }
  return got;
}

TEST(AudioFile3Wma, PeerFilesOpenDecodeAndSeekLikeFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  struct Case {
    const char* name;
    const char* codec;
    int rate, channels;
  } cases[] = {{"host_wma1.wma", "wmav1", 44100, 2}, {"host_wma2.wma", "wmav2", 32000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeWma(c.name, c.codec, c.rate, c.channels);
    ASSERT_FALSE(path.empty());
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(file->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    VARIANT_BOOL enabled = 0;
    file->get_wmaFormatEnabled(&enabled);
    ASSERT_EQ(enabled, VARIANT_TRUE);
    // Put false lets the component go; put true takes a new one.
    file->put_wmaFormatEnabled(VARIANT_FALSE);
    file->get_wmaFormatEnabled(&enabled);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    ASSERT_EQ(file->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const Figures f = FiguresOf(file.get());
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    // ffprobe gives seconds and the object milliseconds; the tolerance of 1 ms takes up the
    // rounding.
    EXPECT_NEAR(f.duration, std::stod(FfprobeStream(path, "duration")) * 1000, 1.0);
    EXPECT_EQ(f.tag, std::string(c.codec) == "wmav1" ? 0x160 : 0x161);
    // Searching backwards from position 0 can match only at the start, so this asks for a prefix.
    EXPECT_EQ(f.text.rfind("WMA: ", 0), 0u) << f.text;

    const std::vector<std::uint8_t> expected = Ffmpeg16(path);
    ASSERT_FALSE(expected.empty());
    // 3000 frames is no multiple of the codec's 2048-sample frame, so reads end inside decoded
    // frames and the remainder has to carry over to the next call.
    EXPECT_EQ(ReadToEnd(file.get(), 3000), expected);

    // A seek by milliseconds lands on ffmpeg's sample at that time.
    VARIANT reached;
    VariantInit(&reached);
    // The read above left the position at the end; the seek goes back to 500 ms counted from the
    // start of the file.
    ASSERT_EQ(file->SeekFileToMs(I4(500), 3, &reached), S_OK);
    Array a;
    ASSERT_EQ(file->ReadFileSample(100, a.out()), S_OK);
    const std::size_t frame = 2u * c.channels;
    // Half a second in bytes: 22050 frames of 4 bytes is 88200 for the stereo case, 16000 frames
    // of 2 bytes is 32000 for the mono one.
    const std::size_t at = static_cast<std::size_t>(c.rate / 2) * frame;
    const std::vector<std::uint8_t> p = Payload(a.bytes());
    ASSERT_EQ(p.size(), 100 * frame);
    // On a mismatch the message tells where in ffmpeg's output the block does occur, which shows
    // how far the seek was off. If it occurs nowhere, the search gives the size of the whole
    // output.
    EXPECT_TRUE(std::equal(p.begin(), p.end(), expected.begin() + static_cast<long>(at)))
        << "reached " << reached.lVal << " found at "
        << (std::search(expected.begin(), expected.end(), p.begin(), p.end()) - expected.begin()) << " want " << at;
    file->CloseFile();
  }
}

TEST(AudioFile3Wma, WithoutTheComponentWindowsMediaIsRefusedNotReadAsRaw) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  // Name and arguments equal those of the second case above, so both tests agree on what this
  // shared file holds.
  const std::string path = MakeWma("host_wma2.wma", "wmav2", 32000, 1);
  ASSERT_FALSE(path.empty());
  Ref<IAudioFile3> file;
  ASSERT_EQ(NewAudioFile(&file), S_OK);
  Bstr name(path);
  EXPECT_TRUE(FAILED(file->OpenFile(name.get())));
  EXPECT_EQ(LastErrorText(), "Audio format unsupported.");
}

// Makes *profile the profile object with its profile for `rate`, `channels`
// and `kbps` ("wmav2 RATE CHANNELS KBPS") selected; false when it has none.
bool SelectProfile(Ref<IAudioFormatWMA>* profile, int rate, int channels, int kbps) {
  if (FAILED(CoCreateInstance(CLSID_AudioFormatWMA, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatWMA,
                              profile->void_out())))
    return false;
  // For the first case below this is "wmav2 44100 2 128". The comparison is on the whole string,
  // so a profile that differs in any of the three numbers does not match.
  const std::string want = "wmav2 " + std::to_string(rate) + " " + std::to_string(channels) + " " + std::to_string(kbps);
  LONG count = 0;
  (*profile)->get_ProfileCount(&count);
  for (LONG n = 0; n < count; ++n) {
    (*profile)->put_ProfileNum(n);
    // Declared inside the loop so that each profile's text goes into a fresh string.
    Bstr data;
    (*profile)->get_ProfileData(data.out());
    // Returning here leaves ProfileNum on the match, and that selection is what SetFormatWMA takes
    // from the object.
    if (data.utf8() == want) return true;
  }
  // The last profile tried is still selected at this point, so the caller has to check the result
  // before using the object.
  return false;
}

// `frames` of a 16-bit two-tone sine.
std::vector<std::uint8_t> Tone(int rate, int channels, int frames) {
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // Channel 0 carries 440 Hz and channel 1 660 Hz, interleaved frame by frame. The peak of
      // 9000 stays well inside the 16-bit range.
      const auto v = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * (440.0 + 220 * c) * i / rate));
      // The cast keeps the two's complement bits: -1 is stored as 0xFFFF.
      PutU16(pcm, static_cast<std::uint16_t>(v));
    }
  return pcm;
}

TEST(AudioFile3Wma, WrittenFilesAreWma2ThatFfmpegDecodesAndThatReadBack) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  struct Case {
    int rate, channels, kbps;
    LONG reconvert;
  } const cases[] = {{44100, 2, 128, 1000}, {22050, 1, 32, 0}, {48000, 2, 192, 1000}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // The rate is what keeps the three output names apart in the shared directory.
    const std::string path = dir.File("out" + std::to_string(c.rate) + ".wma");
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    // Without this CreateFile refuses a .wma name, as the last test shows.
    ASSERT_EQ(file->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    Ref<IAudioFormatWMA> profile;
    ASSERT_TRUE(SelectProfile(&profile, c.rate, c.channels, c.kbps));
    ASSERT_EQ(file->SetFormatWMA(profile.get()), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->CreateFile(name.get(), c.reconvert), S_OK) << LastErrorText();
    // Taken before any PCM is written, so these figures come from the chosen profile. The bit rate
    // is in kbit/s, like the profile's.
    Figures f = FiguresOf(file.get());
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.bitrate, c.kbps);
    EXPECT_EQ(f.tag, 0x161);
    // One second of PCM in blocks of odd sizes.
    Header pcm;
    pcm.rate = static_cast<std::uint32_t>(c.rate);
    pcm.channels = static_cast<std::uint16_t>(c.channels);
    const std::vector<std::uint8_t> tone = Tone(c.rate, c.channels, c.rate);
    for (std::size_t at = 0, k = 0; at < tone.size(); ++k) {
      // Sizes run from 1 to 9000 bytes: 1, 7920, 6839, 5758 and so on. Many blocks end inside a
      // sample or a frame, so the writer must carry the split bytes over to the next call. The
      // minimum cuts the last block to what is left, and since a size is at least 1 the loop ends.
      const std::size_t n = std::min<std::size_t>(tone.size() - at, (k * 7919) % 9000 + 1);
      // Each block needs the format header in front of its samples, in the same layout that
      // Payload takes apart.
      std::vector<std::uint8_t> block = pcm.Bytes();
      block.insert(block.end(), tone.begin() + static_cast<long>(at), tone.begin() + static_cast<long>(at + n));
      Array a(block);
      ASSERT_EQ(file->WriteFile(a.ptr()), S_OK);
      at += n;
    }
    f = FiguresOf(file.get());
    // Asked while the file is still open: at 44100 Hz more than 22050 samples must be counted by
    // now.
    EXPECT_GT(f.samples, c.rate / 2);
    EXPECT_GT(f.size, 0);
    // The file has to be finished before ffprobe and ffmpeg look at it below.
    EXPECT_EQ(file->CloseFile(), S_OK);

    EXPECT_EQ(FfprobeStream(path, "codec_name"), "wmav2");
    EXPECT_EQ(FfprobeStream(path, "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(FfprobeStream(path, "channels"), std::to_string(c.channels));
    const std::vector<std::uint8_t> expected = Ffmpeg16(path);
    // The encoder's delay and last frame: within one 2048-sample frame of a second.
    EXPECT_NEAR(static_cast<double>(expected.size()) / (2 * c.channels), c.rate, 2048);

    // The same object now reads its own output. wmaFormatEnabled is not put again, so the
    // component has to stay in place across CloseFile.
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    f = FiguresOf(file.get());
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    // Compared with ffmpeg's decode and not with the tone, because WMA is lossy and does not give
    // the written samples back.
    EXPECT_EQ(ReadToEnd(file.get(), 4000), expected);
    file->CloseFile();
  }
}

TEST(AudioFile3Wma, WithoutTheComponentAWindowsMediaNameIsNotCreated) {
  ComScope com;
  TempDir dir;
  const std::string path = dir.File("x.wma");
  Ref<IAudioFile3> file;
  ASSERT_EQ(NewAudioFile(&file), S_OK);
  Bstr name(path);
  EXPECT_TRUE(FAILED(file->CreateFile(name.get(), 0)));
  EXPECT_EQ(LastErrorText(), "Audio format unsupported.");
  // The refusal must come before any data goes out under that name.
  EXPECT_TRUE(ReadAll(path).empty());
}

}  // namespace
}  // namespace velmora3::test
