// The velmora command, run as a user runs it: the built binary, files made by
// peers, figures held against ffprobe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/audio_file3_fixtures.h"
#include "platform/file_rewrite.h"
#include "support/test_support.h"

namespace velmora3::test {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs velmora with `args` (already quoted) and collects both streams.
Result Velmora(const std::string& args, const std::string& env = "") {
  TempDir streams;
  Result r;
  std::string command = env + " " + Quote(BuildDir() + "/bin/velmora") + " " + args + " >" +
                        Quote(streams.File("out")) + " 2>" + Quote(streams.File("err"));
  r.status = RunCommand(command);
  auto out = ReadAll(streams.File("out"));
  auto err = ReadAll(streams.File("err"));
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

// A tone made by sox; `format` holds sox's output options.
std::string SoxFile(const std::string& name, const std::string& format, const std::string& synth) {
  // PeerFile appends the output path, which sox wants before the effects.
  return PeerFile(name, "sh -c 'sox -n " + format + " \"$0\" " + synth + "'");
}

std::string SoxWave() {
  return SoxFile("velmora-tone-44100-2.wav", "-r 44100 -c 2 -b 16", "synth 1.5 sine 440");
}

// Entries of `dir` other than `keep`: what a command left behind.
int OtherEntries(const TempDir& dir, std::initializer_list<std::string> keep) {
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    entries += std::find(keep.begin(), keep.end(), e.path().string()) == keep.end();
  return entries;
}

// Tests that need the file object to open a sox-made WAVE file.
class VelmoraOnWave : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA3_REQUIRE_PEER("sox");
    wav_ = SoxWave();
    ASSERT_FALSE(wav_.empty());
  }
  std::string wav_;
};

TEST(Velmora, HelpOnEverySubcommand) {
  const char* commands[] = {"", "info", "convert", "formats", "demo", "tags", "markers",
                            "register", "unregister"};
  for (const char* c : commands) {
    SCOPED_TRACE(c);
    Result r = Velmora(std::string(c) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Velmora, UsageErrorsGoToStderr) {
  const char* cases[] = {"", "frobnicate", "info", "convert onlyone", "convert a b --rate 0",
                         "tags x --id3 3"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Result r = Velmora(c);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

TEST_F(VelmoraOnWave, UnreadableFileGivesTheLibraryMessage) {
  TempDir dir;
  std::string missing = dir.File("missing.wav");
  std::string garbage = dir.File("garbage.wav");
  WriteAll(garbage, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  for (const std::string& path : {missing, garbage}) {
    SCOPED_TRACE(path);
    Result r = Velmora("info " + Quote(path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // "velmora: info: cannot open <path>: <the library's message>"
    EXPECT_EQ(r.err.rfind("velmora: info: cannot open " + path + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("error."), std::string::npos) << r.err;
  }
  // One bad file among good ones: the good one is still described, the bad
  // one is reported with its error, and the status is 1.
  Result r = Velmora("info --json " + Quote(wav_) + " " + Quote(missing));
  EXPECT_EQ(r.status, 1);
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["file"], wav_);
  EXPECT_EQ(j[1]["file"], missing);
  EXPECT_EQ(j[1]["error"].get<std::string>().rfind("cannot open " + missing + ": ", 0), 0u) << j[1];
}

TEST(Velmora, InfoJsonAgainstFfprobe) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("ffprobe");
  std::string files[] = {
      SoxWave(),
      SoxFile("velmora-mono-8000.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 300"),
      SoxFile("velmora-24bit-48000.wav", "-r 48000 -c 2 -b 24", "synth 0.25 sine 1000"),
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    Result r = Velmora("info --json " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    auto all = nlohmann::json::parse(r.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 1u);
    const auto& j = all[0];
    for (const char* key : {"file", "sample_rate", "channels", "sample_size", "format_tag",
                            "bitrate", "duration_ms", "samples", "size", "block_align",
                            "compress_rate", "channels_mask", "format_string", "tags",
                            "markers"})
      EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(std::to_string(j["sample_rate"].get<long>()), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(j["channels"].get<long>()), FfprobeStream(path, "channels"));
    EXPECT_EQ(std::to_string(j["samples"].get<long>()), FfprobeStream(path, "duration_ts"));
    EXPECT_EQ(std::to_string(j["sample_size"].get<long>()),
              FfprobeStream(path, "bits_per_sample"));
    double duration = std::stod(FfprobeStream(path, "duration")) * 1000;
    EXPECT_NEAR(j["duration_ms"].get<double>(), duration, 1.0);
    EXPECT_EQ(j["format_string"].get<std::string>().rfind("PCM: ", 0), 0u) << j["format_string"];
  }
}

// How the file object answers OpenFile for `path` (readers land one by one).
HRESULT OpenStatus(const std::string& path) {
  ComScope com;
  IAudioFile3* file = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile3,
                                reinterpret_cast<void**>(&file));
  if (FAILED(hr)) return hr;
  Bstr name(path);
  hr = file->OpenFile(name.get());
  file->CloseFile();
  file->Release();
  return hr;
}

// Files made by the peers: rate and channels as ffprobe reports them, the
// duration within 2% (encoders pad differently) or 60 ms.
TEST(Velmora, InfoOfPeerFiles) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("lame");
  const std::string wav = SoxWave();
  ASSERT_FALSE(wav.empty());
  const std::string ff = "ffmpeg -v error -y -i " + Quote(wav);
  struct Case {
    const char* name;
    std::string command;
  } const cases[] = {
      {"velmora-lame.mp3", "lame --quiet -b 128 " + Quote(wav)},
      {"velmora-ffmpeg.mp2", ff + " -c:a mp2"},
      {"velmora-ffmpeg.ac3", ff + " -c:a ac3"},
      {"velmora-ffmpeg.aac", ff + " -c:a aac"},
      {"velmora-ffmpeg.m4a", ff + " -c:a aac"},
      {"velmora-ffmpeg.ogg", ff + " -c:a libvorbis"},
      {"velmora-ffmpeg.flac", ff + " -c:a flac"},
      {"velmora-sox.aiff", "sox " + Quote(wav)},
      {"velmora-ffmpeg-alaw.wav", ff + " -c:a pcm_alaw -ar 8000 -ac 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(OpenStatus(path), S_OK);
    Result r = Velmora("info --json " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out).at(0);
    EXPECT_EQ(std::to_string(j["sample_rate"].get<long>()), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(j["channels"].get<long>()), FfprobeStream(path, "channels"));
    double expected = std::stod(FfprobeStream(path, "duration")) * 1000;
    // The MPEG fast pass derives the frame count from the average bit rate of
    // the headers it samples, so one false sync word in the data moves it by
    // a frame: 26 ms, more than 2% of this short file.
    EXPECT_NEAR(j["duration_ms"].get<double>(), expected, std::max(expected * 0.02, 60.0));
    EXPECT_FALSE(j["format_string"].get<std::string>().empty());
  }
}

TEST_F(VelmoraOnWave, InfoTextIsOnStdoutOnly) {
  Result r = Velmora("info " + Quote(wav_));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(wav_ + "\n", 0), 0u);
  EXPECT_NE(r.out.find("sample rate:     44100 Hz"), std::string::npos) << r.out;
}

// Names reach the library as UTF-16 and come back unchanged.
TEST_F(VelmoraOnWave, NonAsciiNames) {
  TempDir dir;
  std::string named = dir.File("t\xC3\xB6n \xE2\x99\xAA 'x'.wav");
  fs::copy_file(wav_, named);
  std::string out = dir.File("\xE6\x97\xA5\xE6\x9C\xAC.wav");
  Result c = Velmora("convert " + Quote(named) + " " + Quote(out) + " --rate 8000");
  ASSERT_EQ(c.status, 0) << c.err;
  Result r = Velmora("info --json " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out).at(0);
  EXPECT_EQ(j["file"], out);
  EXPECT_EQ(j["sample_rate"], 8000);
}

// A name that is not UTF-8 cannot reach the library as UTF-16 unchanged; it is
// refused rather than some other file being opened or created.
TEST(Velmora, NamesThatAreNotUtf8AreRefused) {
  std::string wav = SoxWave();
  ASSERT_FALSE(wav.empty());
  TempDir dir;
  std::string latin1 = dir.File("caf\xE9.wav");
  fs::copy_file(wav, latin1);
  const std::string cases[] = {
      "info " + Quote(latin1),
      "convert " + Quote(latin1) + " " + Quote(dir.File("out.wav")),
      "convert " + Quote(wav) + " " + Quote(dir.File("s\xE9.wav")),
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Result r = Velmora(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the name is not UTF-8"), std::string::npos) << r.err;
  }
  EXPECT_EQ(OtherEntries(dir, {latin1}), 0);
}

// An output that is not a regular file (a pipe here, /dev/null in use) is
// written in place: a finished file renamed over it would replace the node.
TEST_F(VelmoraOnWave, ConvertIntoAPipeKeepsThePipe) {
  TempDir dir;
  std::string fifo = dir.File("out.pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string captured = dir.File("captured");
  // Both ends are timed: a reader of a pipe that nobody opens waits forever,
  // and so does a writer whose reader has gone.
  Result r = Velmora("convert " + Quote(wav_) + " " + Quote(fifo) + " --format pcm & timeout 60 cat " +
                         Quote(fifo) + " >" + Quote(captured) + "; wait $!",
                     "timeout 60");
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(fs::file_size(captured), 66150u * 4);  // 1.5 s of 16-bit stereo at 44100 Hz
  EXPECT_EQ(OtherEntries(dir, {fifo, captured}), 0);
}

// While one reader holds an AIFF as the commands hold their inputs, info and
// convert of the same file still open it (the default mode shares nothing
// under the AIFF rules).
TEST(Velmora, InputsAreSharedWithOtherReaders) {
  VELMORA3_REQUIRE_PEER("sox");
  const std::string aiff = SoxFile("velmora-tone-44100-2.aiff", "-r 44100 -c 2 -b 16", "synth 0.5 sine 440");
  ASSERT_FALSE(aiff.empty());
  ComScope com;
  Ref<IAudioFile3> held;
  ASSERT_EQ(NewAudioFile(&held), S_OK);
  ASSERT_EQ(held->put_FileShareMode(V3_SHARE_DENY_WRITE), S_OK);
  Bstr name(aiff);
  ASSERT_EQ(held->OpenFile(name.get()), S_OK);
  TempDir dir;
  for (const std::string& args : {"info " + Quote(aiff), "convert " + Quote(aiff) + " " + Quote(dir.File("out.wav"))}) {
    SCOPED_TRACE(args);
    Result r = Velmora(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  held->CloseFile();
  // A reader that shares nothing keeps them out, and they say so.
  ASSERT_EQ(held->put_FileShareMode(V3_SHARE_EXCLUSIVE), S_OK);
  ASSERT_EQ(held->OpenFile(name.get()), S_OK);
  Result r = Velmora("info " + Quote(aiff));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(in use by another program)"), std::string::npos) << r.err;
  held->CloseFile();
}

TEST_F(VelmoraOnWave, ConvertWaveToWaveAtAnotherRate) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  TempDir dir;
  std::string out = dir.File("half.wav");
  Result r = Velmora("convert " + Quote(wav_) + " " + Quote(out) + " --rate 22050 --channels 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // stderr is no terminal here: no progress bar
  EXPECT_EQ(FfprobeStream(out, "sample_rate"), "22050");
  EXPECT_EQ(FfprobeStream(out, "channels"), "1");
  EXPECT_NEAR(std::stod(FfprobeStream(out, "duration")), 1.5, 0.01);
  // Nothing but the output is left in its folder.
  EXPECT_EQ(OtherEntries(dir, {out}), 0);
}

// On a terminal convert draws its progress on stderr; stdout stays empty.
TEST_F(VelmoraOnWave, ProgressOnlyOnATerminal) {
  VELMORA3_REQUIRE_PEER("script");
  TempDir dir;
  std::string inner = Quote(BuildDir() + "/bin/velmora") + " convert " + Quote(wav_) + " " +
                      Quote(dir.File("p.wav")) + " >" + Quote(dir.File("stdout"));
  std::string terminal;
  ASSERT_EQ(RunCommand("script -qec " + Quote(inner) + " /dev/null", &terminal), 0) << terminal;
  EXPECT_NE(terminal.find("] 100%"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" elapsed 0:"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" speed "), std::string::npos) << terminal;
  EXPECT_TRUE(ReadAll(dir.File("stdout")).empty());
}

// Options reach the encoder: what ffprobe finds in each output.
TEST_F(VelmoraOnWave, ConvertOptionsReachTheOutput) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  struct Case {
    const char* out;
    const char* options;
    const char* codec;
    const char* rate;
    const char* channels;
  } const cases[] = {
      {"vbr.mp3", "--quality 2", "mp3", "44100", "2"},
      {"mono.mp3", "--bitrate 64 --channels 1", "mp3", "44100", "1"},
      {"q4.ogg", "--quality 4", "vorbis", "44100", "2"},
      {"low.ac3", "--bitrate 128", "ac3", "44100", "2"},
      {"plain.aac", "", "aac", "44100", "2"},
      {"speech.amr", "--mode 7", "amr_nb", "8000", "1"},
      {"a.wav", "--format alaw", "pcm_alaw", "44100", "2"},
      {"ima.wav", "--format ima-adpcm --rate 22050", "adpcm_ima_wav", "22050", "2"},
      {"hi.mp2", "--rate 48000", "mp2", "48000", "2"},
      {"wide.wav", "--bits 24 --rate 96000", "pcm_s24le", "96000", "2"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out = dir.File(c.out);
    Result r = Velmora("convert " + Quote(wav_) + " " + Quote(out) + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FfprobeStream(out, "codec_name"), c.codec);
    EXPECT_EQ(FfprobeStream(out, "sample_rate"), c.rate);
    EXPECT_EQ(FfprobeStream(out, "channels"), c.channels);
    EXPECT_NEAR(std::stod(FfprobeStream(out, "duration")), 1.5, 0.06);
    EXPECT_EQ(RunCommand("ffmpeg -v error -i " + Quote(out) + " -f null - >/dev/null 2>&1"), 0);
  }
}

// Compressed input is read as PCM through the library's decoder.
TEST(Velmora, ConvertMp3ToWave) {
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("sox");
  std::string wav = SoxWave();
  ASSERT_FALSE(wav.empty());
  std::string mp3 = PeerFile("velmora-lame.mp3", "lame --quiet -b 128 " + Quote(wav));
  ASSERT_FALSE(mp3.empty());
  TempDir dir;
  std::string out = dir.File("back.wav");
  Result r = Velmora("convert " + Quote(mp3) + " " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FfprobeStream(out, "codec_name"), "pcm_s16le");
  EXPECT_NEAR(std::stod(FfprobeStream(out, "duration")), 1.5, 0.06);
  // sox reads it too.
  std::string seconds;
  ASSERT_EQ(RunCommand("soxi -D " + Quote(out), &seconds), 0);
  EXPECT_NEAR(std::stod(seconds), 1.5, 0.06);
}

// Windows Media both ways: ffmpeg's file described as ffprobe describes it,
// decoded to WAVE, written by extension or --format with a bit rate the
// encoder takes, its tags carried and edited; a bit rate it does not take is
// refused.
TEST(Velmora, WindowsMediaInfoConvertAndTags) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string wma = PeerFile("velmora-ffmpeg.wma", "ffmpeg -v error -y -f lavfi -i sine=f=440:d=1.5 -ac 2 "
                                                         "-c:a wmav2 -b:a 128k -metadata title=Night -metadata track=7");
  ASSERT_FALSE(wma.empty());
  TempDir dir;
  const std::string unnamed = dir.File("clip.bin");  // told by its content
  fs::copy_file(wma, unnamed);
  for (const std::string& path : {wma, unnamed}) {
    SCOPED_TRACE(path);
    Result r = Velmora("info --json " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out).at(0);
    EXPECT_EQ(std::to_string(j["sample_rate"].get<long>()), FfprobeStream(wma, "sample_rate"));
    EXPECT_EQ(std::to_string(j["channels"].get<long>()), FfprobeStream(wma, "channels"));
    EXPECT_NEAR(j["duration_ms"].get<double>(), std::stod(FfprobeStream(wma, "duration")) * 1000, 1.0);
    EXPECT_EQ(j["codec"], "wma");
    EXPECT_EQ(j["container"], "wma");
    EXPECT_EQ(j["bitrate"], 128);
    EXPECT_EQ(j["tags"]["title"], "Night");
    EXPECT_EQ(j["tags"]["track"], 7);
  }

  const std::string wav = dir.File("back.wav");
  Result r = Velmora("convert " + Quote(wma) + " " + Quote(wav));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FfprobeStream(wav, "codec_name"), "pcm_s16le");
  EXPECT_NEAR(std::stod(FfprobeStream(wav, "duration")), 1.5, 0.05);

  struct Case {
    std::string output, options;
    const char* rate;
    const char* bit_rate;
  } const cases[] = {
      {dir.File("copy.wma"), "--bitrate 64", "44100", "64000"},
      {dir.File("mono.asf"), "--format wma --rate 22050 --channels 1 --bitrate 32", "22050", "32000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    r = Velmora("convert " + Quote(wma) + " " + Quote(c.output) + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FfprobeStream(c.output, "codec_name"), "wmav2");
    EXPECT_EQ(FfprobeStream(c.output, "sample_rate"), c.rate);
    EXPECT_EQ(FfprobeStream(c.output, "bit_rate"), c.bit_rate);
    EXPECT_NEAR(std::stod(FfprobeStream(c.output, "duration")), 1.5, 0.1);
    std::string title;
    RunCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + Quote(c.output), &title);
    EXPECT_EQ(title, "Night\n");
  }

  const std::string tagged = dir.File("copy.wma");
  r = Velmora("tags " + Quote(tagged) + " --set title=Day --set track=9");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Velmora("tags --json " + Quote(tagged));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto tags = nlohmann::json::parse(r.out);
  EXPECT_EQ(tags["title"], "Day");
  EXPECT_EQ(tags["track"], 9);

  r = Velmora("convert " + Quote(wav) + " " + Quote(dir.File("bad.wma")) + " --bitrate 100");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("takes the bit rates 24, 32,"), std::string::npos) << r.err;
}

// PCM keeps its channels and, up to 32 bits, its sample size.
TEST(Velmora, ConvertWaveKeepsChannelsAndSampleSize) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  struct Case {
    const char* name;
    const char* make;
    const char* codec;
    const char* channels;
  } const cases[] = {
      {"velmora-mono-f64.wav", "-ac 1 -c:a pcm_f64le", "pcm_s32le", "1"},
      {"velmora-3ch-s24.wav", "-ac 3 -c:a pcm_s24le", "pcm_s24le", "3"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = PeerFile(c.name, std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.5 ") + c.make);
    ASSERT_FALSE(in.empty());
    std::string out = dir.File("out.wav");
    Result r = Velmora("convert " + Quote(in) + " " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FfprobeStream(out, "codec_name"), c.codec);
    EXPECT_EQ(FfprobeStream(out, "channels"), c.channels);
  }
}

// A source with nothing to decode is a failure, not an empty output.
TEST(Velmora, ConvertOfASourceWithoutSamplesFails) {
  TempDir dir;
  WaveFile empty;  // a valid header and a data chunk of no bytes
  const std::string in = dir.File("empty.wav"), out = dir.File("out.wav");
  ASSERT_TRUE(WriteAll(in, empty.Bytes()));
  Result r = Velmora("convert " + Quote(in) + " " + Quote(out));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no audio to decode"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Velmora, FailedConvertLeavesTheOutputAsItWas) {
  std::string wav = SoxWave();
  ASSERT_FALSE(wav.empty());
  TempDir dir;
  std::string out = dir.File("keep.aif");
  const std::vector<std::uint8_t> before = {'k', 'e', 'e', 'p'};
  WriteAll(out, before);
  struct Case {
    std::string args;
    int status;
    const char* message;
  } const cases[] = {
      {"convert " + Quote(dir.File("missing.wav")) + " " + Quote(out), 1, "cannot open"},
      {"convert " + Quote(wav) + " " + Quote(out) + " --format nonsense", 2, "unknown format"},
      {"convert " + Quote(wav) + " " + Quote(dir.File("noext")), 2, "give --format"},
      {"convert " + Quote(wav) + " " + Quote(out) + " --format ms-adpcm", 2, "cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Velmora(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(out), before);
  }
  EXPECT_EQ(OtherEntries(dir, {out}), 0);
}

// A disk that fills up at any point of a conversion (in the middle of the
// data, at the last byte of the final flush) fails it: status 1, the output
// that was there keeps its bytes, and nothing else is left in its folder.
TEST_F(VelmoraOnWave, FullDiskFailsEveryWriterAndKeepsTheOutput) {
  TempDir dir;
  const std::vector<std::uint8_t> before = {'o', 'l', 'd'};
  for (const char* kind : {"wav", "aiff", "raw", "aob", "m4a", "mov", "mp4", "mp3", "mp2", "ogg",
                           "ac3", "aac", "amr"}) {
    SCOPED_TRACE(kind);
    const std::string out = dir.File(std::string("out.") + kind);
    const std::string convert = "convert " + Quote(wav_) + " " + Quote(out);
    Result full = Velmora(convert);
    ASSERT_EQ(full.status, 0) << full.err;
    const auto size = static_cast<std::int64_t>(fs::file_size(out));
    WriteAll(out, before);
    for (std::int64_t budget : {size / 2, size - 1}) {
      SCOPED_TRACE(budget);
      Result r = Velmora(convert, "VELMORA3_TEST_WRITE_BUDGET=" + std::to_string(budget));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
      EXPECT_EQ(ReadAll(out), before);
    }
    EXPECT_EQ(OtherEntries(dir, {out}), 0);
    fs::remove(out);
  }
}

// True once `dir` holds an entry whose name starts with `prefix`; false when
// none appears while the child `pid` runs.
bool AwaitEntry(const TempDir& dir, const std::string& prefix, pid_t pid) {
  for (;;) {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
    usleep(10000);
  }
}

// A conversion stopped by SIGINT, SIGTERM or SIGHUP removes the files it was
// writing (the output's temporary beside it, standard input spooled into
// $TMPDIR) and exits with 128 + the signal.
TEST(Velmora, StoppedConvertLeavesNothingBehind) {
  TempDir dir;
  // A long input that costs no disk: a WAVE header, then a gibibyte of
  // silence as a hole.
  const std::string in = dir.File("long.wav");
  constexpr std::uint32_t kDataBytes = 1u << 30;
  {
    std::vector<std::uint8_t> h;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF"), u32(36 + kDataBytes), tag("WAVE"), tag("fmt "), u32(16);
    u32(0x00020001), u32(44100), u32(44100 * 4), u32(0x00100004);  // PCM, 2 channels, 16 bits
    tag("data"), u32(kDataBytes);
    ASSERT_TRUE(WriteAll(in, h));
    fs::resize_file(in, h.size() + kDataBytes);
  }
  const std::string velmora = BuildDir() + "/bin/velmora";
  const std::string out = dir.File("out.mp3");
  struct Case {
    bool from_stdin;
    const char* temporary;  // the prefix of the file it writes first
  } const cases[] = {{false, ".velmora-"}, {true, "velmora-"}};
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.from_stdin ? "stdin " : "file ") + strsignal(sig));
      int feed[2];
      ASSERT_EQ(pipe(feed), 0);
      pid_t pid = fork();
      if (pid == 0) {
        // Standard input: a pipe that never ends (its writer stays open).
        dup2(feed[0], STDIN_FILENO);
        close(feed[0]);
        close(feed[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("TMPDIR", dir.path().c_str(), 1);
        execl(velmora.c_str(), "velmora", "convert", c.from_stdin ? "-" : in.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      close(feed[0]);
      EXPECT_TRUE(AwaitEntry(dir, c.temporary, pid));
      kill(pid, sig);
      int status = 0;
      waitpid(pid, &status, 0);
      close(feed[1]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status;
      EXPECT_EQ(OtherEntries(dir, {in}), 0);
    }
  }
}

// Every file the demo manages to write decodes in ffmpeg; formats it skips are
// named on stderr.
TEST_F(VelmoraOnWave, DemoFilesDecode) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  TempDir dir;
  std::string folder = dir.File("demo");
  Result r = Velmora("demo --folder " + Quote(folder));
  ASSERT_TRUE(fs::is_directory(folder));
  int written = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string path = e.path().string();
    SCOPED_TRACE(path);
    ASSERT_EQ(e.path().filename().string().rfind("tone-", 0), 0u);  // no temporary left
    ++written;
    // Described on stdout, or named on stderr with the reason it cannot be read back.
    if (r.out.find(path + "\n") == std::string::npos) {
      EXPECT_NE(r.err.find("velmora: info: cannot open " + path + ": "), std::string::npos);
    }
    std::string ext = e.path().extension().string();
    if (ext == ".raw" || ext == ".g721" || ext == ".g723" || ext == ".g726" || ext == ".g729" ||
        ext == ".vox" || ext == ".aob")
      continue;  // headerless or disc kinds that ffmpeg cannot identify alone
    EXPECT_EQ(RunCommand("ffmpeg -v error -i " + Quote(path) + " -f null - >/dev/null 2>&1"), 0);
  }
  EXPECT_GT(written, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  // Each skipped format is reported with its reason.
  std::size_t at = 0;
  while ((at = r.err.find("velmora: demo: skipping ", at)) != std::string::npos) {
    std::size_t end = r.err.find('\n', at);
    EXPECT_NE(r.err.substr(at, end - at).find(": "), std::string::npos);
    at = end;
  }
}

// A copy of the sox-made WAVE file to change.
class VelmoraOnCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string wav = SoxWave();
    ASSERT_FALSE(wav.empty());
    fs::copy_file(wav, copy_);
  }
  TempDir dir_;
  std::string copy_ = dir_.File("copy.wav");
};

// Tags written by the command are what ffprobe reads back.
TEST_F(VelmoraOnCopy, TagsRoundTrip) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string& copy = copy_;
  Result set = Velmora("tags " + Quote(copy) +
                       " --set title=Velmora --set artist='Some One' --set year=2024 --json");
  ASSERT_EQ(set.status, 0) << set.err;
  auto j = nlohmann::json::parse(set.out);
  EXPECT_EQ(j["title"], "Velmora");
  EXPECT_EQ(j["artist"], "Some One");
  EXPECT_EQ(j["year"], 2024);
  // WAVE files carry the title in their DISP chunk, which ffprobe does not
  // show; the artist travels in the INFO list it reads.
  std::string artist;
  RunCommand("ffprobe -v error -show_entries format_tags=artist -of default=nw=1:nk=1 " +
                 Quote(copy),
             &artist);
  EXPECT_EQ(artist, "Some One\n");
  {
    // Another writer holds the file: the command says so and leaves it.
    const auto before = ReadAll(copy);
    platform::FileRewrite holder(copy);
    ASSERT_TRUE(holder.ok());
    Result held = Velmora("tags " + Quote(copy) + " --set title=Held");
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("cannot write " + copy + ": File access error. (in use by another program)"),
              std::string::npos)
        << held.err;
    EXPECT_EQ(ReadAll(copy), before);
  }
  Result bad = Velmora("tags " + Quote(copy) + " --set colour=blue");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown tag field 'colour'"), std::string::npos) << bad.err;
}

TEST_F(VelmoraOnCopy, MarkersRoundTrip) {
  const std::string& copy = copy_;
  Result add = Velmora("markers " + Quote(copy) +
                       " --add 100:0:start --add 22050:441:middle:a:note --json");
  ASSERT_EQ(add.status, 0) << add.err;
  auto j = nlohmann::json::parse(add.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["position"], 22050);
  EXPECT_EQ(j[1]["length"], 441);
  EXPECT_EQ(j[1]["label"], "middle");
  EXPECT_EQ(j[1]["note"], "a:note");
  Result del = Velmora("markers " + Quote(copy) + " --delete 0 --json");
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(nlohmann::json::parse(del.out).size(), 1u);
  struct Bad {
    const char* args;
    int status;  // 2: the command line is wrong; 1: the file has no such marker
  } const bads[] = {{" --delete 5", 1}, {" --add 1:2", 2}, {" --add x:1:label", 2}};
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.args);
    Result bad = Velmora("markers " + Quote(copy) + b.args);
    EXPECT_EQ(bad.status, b.status);
    EXPECT_EQ(bad.out, "");
  }
}

// The everyday jobs, one command line each, as a user types them: $V is the
// command, $WAV a 1.5 s stereo tone, $SIX 48 kHz 5.1, $MP3 a LAME VBR file of
// $WAV, $FLAC the tone with tags, $D a folder of our own. Rows run in order
// (a few use what an earlier row wrote) under a timeout, so a hang fails.
TEST(Velmora, CommandTable) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string wav = SoxWave();
  const std::string six = SoxFile("velmora-six-48000.wav", "-r 48000 -c 6 -b 16", "synth 0.5 sine 440");
  const std::string mp3 = PeerFile("velmora-lame-vbr.mp3", "lame --quiet -V 2 " + Quote(wav));
  const std::string flac =
      PeerFile("velmora-tagged.flac", "ffmpeg -v error -y -i " + Quote(wav) +
                                          " -metadata title='Night Train' -metadata artist=Someone"
                                          " -c:a flac");
  ASSERT_FALSE(wav.empty() || six.empty() || mp3.empty() || flac.empty());
  TempDir dir;
  const std::string probe = "ffprobe -v error -of csv=p=0 -show_entries stream=";
  const long mp3_samples = std::lround(std::stod(FfprobeStream(mp3, "duration")) * 44100);
  struct Row {
    const char* job;
    std::string line;
    int status;
    std::vector<std::string> out;  // each must appear on stdout
    std::string err;               // must appear on stderr ("" : stderr empty)
  } const rows[] = {
      // The library's figures, ffprobe's: the header's frames, delay and padding included.
      {"exact duration from the VBR header", "$V info --json $MP3", 0,
       {"\"duration_ms\": " + std::to_string(mp3_samples * 1000 / 44100) + ",",
        "\"samples\": " + std::to_string(mp3_samples) + ",", "\"codec\": \"mp3\"",
        "\"container\": \"mp3\"", "\"version\": \"MPEG-1\"", "\"layer\": 3", "\"average_bitrate\": "},
       ""},
      {"the fast pass on request", "$V info --fast --json $MP3", 0, {"\"duration_ms\": "}, ""},
      {"MPEG-2 named in JSON, the format text as it is",
       "$V convert $WAV $D/low.mp3 --rate 22050 && $V info --json $D/low.mp3", 0,
       {"\"version\": \"MPEG-2\"", "\"format_string\": \"MPEG 2.0 layer-3"}, ""},
      {"a pipe read by head ends", "$V convert $WAV /dev/stdout --format pcm | head -c 16 | wc -c",
       0, {"16\n"}, ""},
      {"standard output, format from --format", "$V convert $WAV - --format WAV | " + probe +
       "codec_name,duration_ts -", 0, {"pcm_s16le,66150"}, ""},
      {"standard input for info", "cat $MP3 | $V info --json -", 0,
       {"\"file\": \"-\"", "\"codec\": \"mp3\""}, ""},
      {"standard input for convert", "cat $WAV | $V convert - $D/in.ogg && " + probe +
       "codec_name $D/in.ogg", 0, {"vorbis"}, ""},
      {"tags carried from FLAC to MP3", "$V convert $FLAC $D/t.mp3 && $V tags --json $D/t.mp3", 0,
       {"\"title\": \"Night Train\"", "\"artist\": \"Someone\""}, ""},
      {"tags kept when a file is rewritten", "cp $D/t.mp3 $D/r.mp3 && $V convert $D/r.mp3 $D/r.mp3 "
       "--bitrate 64 && $V tags --json $D/r.mp3", 0, {"\"title\": \"Night Train\""}, ""},
      {"a title the code page cannot hold is named as shortened",
       "cp $WAV $D/k.wav && $V tags $D/k.wav --set title=東京 --set artist=Kyo >/dev/null && "
       "$V tags --json $D/k.wav", 0, {"\"title\": \"??\"", "\"artist\": \"Kyo\""},
       "k.wav: shortened to fit the file's 8-bit tag: title ("},
      {"and so by convert, which carries the tags",
       "$V convert $FLAC $D/k.mp3 && $V tags $D/k.mp3 --set title=東京 >/dev/null && "
       "$V convert $D/k.mp3 $D/k2.wav", 0, {}, "k2.wav: shortened to fit the file's 8-bit tag: title ("},
      {"tags dropped on request", "$V convert $FLAC $D/n.mp3 --no-tags && $V tags --json $D/n.mp3",
       0, {"\"title\": \"\""}, ""},
      {"formats as text", "$V formats", 0, {" wav ", "writes pcm", " flac "}, ""},
      {"formats as JSON", "$V formats --json", 0,
       {"\"containers\"", "\"codecs\"", "\"write\": false", "\"extensions\""}, ""},
      {"names in any case, container names",
       "$V convert $WAV $D/a.ogg --format OGG && $V convert $WAV $D/b.wav --format Wav && " + probe +
       "codec_name $D/a.ogg && " + probe + "codec_name $D/b.wav", 0, {"vorbis\npcm_s16le"}, ""},
      {"FLAC written by its extension", "$V convert $WAV $D/x.flac && " + probe + "codec_name $D/x.flac", 0,
       {"flac"}, ""},
      {"FLAC named as a format", "$V convert $WAV $D/y.flac --format flac --quality 8 && " + probe +
       "codec_name $D/y.flac", 0, {"flac"}, ""},
      {"FLAC goes into no WAVE", "$V convert $WAV $D/x.wav --format flac", 2, {}, "format flac cannot be written to"},
      {"Opus written by its extension", "$V convert $WAV $D/x.opus --bitrate 64 && " + probe + "codec_name $D/x.opus",
       0, {"opus"}, ""},
      {"an unknown format is a bad command line", "$V convert $WAV $D/x.wav --format nonsense", 2, {},
       "give one of pcm, alaw"},
      {"Ogg in quality mode by default, as oggenc", probe + "bit_rate $D/in.ogg", 0, {"112000"}, ""},
      {"an MP3 bit rate LAME cannot take", "$V convert $WAV $D/x.mp3 --bitrate 5000", 2, {},
       "takes the bit rates 32, 40"},
      {"a Vorbis quality the encoder cannot take", "$V convert $WAV $D/x.ogg --quality -5", 2, {},
       "takes the qualities 0 to 10"},
      {"an MP3 stereo mode LAME does not have", "$V convert $WAV $D/x.mp3 --mode 7", 2, {},
       "takes the stereo modes (--mode) 0"},
      {"48 kHz 5.1 to MP3 stays at 48 kHz", "$V convert $SIX $D/six.mp3 --rate 48000 && " + probe +
       "sample_rate,channels $D/six.mp3", 0, {"48000,2"}, ""},
      {"too many channels asked of MP3", "$V convert $SIX $D/x.mp3 --channels 6", 2, {},
       "at most 2 channels"},
      {"markers into a kind that holds none (the file untouched)",
       "cp $MP3 $D/m.mp3 && { $V markers $D/m.mp3 --add 10:0:x; s=$?; cmp -s $MP3 $D/m.mp3 && echo same; exit $s; }",
       1, {"same"}, "holds none"},
      {"Vorbis into WAVE", "$V convert $WAV $D/x.wav --format vorbis", 2, {}, "cannot be written"},
      {"AC-3 into WAVE", "$V convert $WAV $D/x.wav --format ac3", 2, {}, "cannot be written"},
      {"3GP output", "$V convert $WAV $D/x.3gp", 2, {}, "can be read but not written"},
      {"a cut by time", "$V convert $WAV $D/c.wav --start 0.5 --duration 0.25 && " + probe +
       "duration_ts $D/c.wav", 0, {"11025"}, ""},
      {"a cut by samples", "$V convert $WAV $D/s.wav --start 100s --end 1100s && " + probe +
       "duration_ts $D/s.wav", 0, {"1000"}, ""},
      {"a cut past the end", "$V convert $WAV $D/x.wav --start 1:00", 1, {}, "past the end"},
      {"a cut that is no time", "$V convert $WAV $D/x.wav --start soon", 2, {}, "is not seconds"},
      {"many files at once", "mkdir $D/o && cp $WAV $D/b1.wav && cp $WAV $D/b2.wav && "
       "$V convert $D/b1.wav $D/b2.wav $D/c.wav --to-dir $D/o --format mp3 -j 2 && ls $D/o", 0,
       {"b1.mp3\nb2.mp3\nc.mp3\n"}, ""},
      {"many files need a kind", "$V convert $WAV $WAV --to-dir $D", 2, {}, "needs --format"},
      {"a failed file in the JSON", "$V info --json $D/none.wav", 1,
       {"\"file\": \"" + dir.File("none.wav") + "\"", "\"error\": \"cannot open "}, "cannot open"},
  };
  const std::string env = "V=" + Quote(BuildDir() + "/bin/velmora") + " WAV=" + Quote(wav) +
                          " SIX=" + Quote(six) + " MP3=" + Quote(mp3) + " FLAC=" + Quote(flac) +
                          " D=" + Quote(dir.path()) + " ";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.job) + ": " + row.line);
    TempDir streams;
    std::string command = env + "timeout 120 sh -c " + Quote(row.line) + " >" +
                          Quote(streams.File("out")) + " 2>" + Quote(streams.File("err"));
    int status = RunCommand(command);
    auto out = ReadAll(streams.File("out"));
    auto err = ReadAll(streams.File("err"));
    const std::string o(out.begin(), out.end()), e(err.begin(), err.end());
    EXPECT_EQ(status, row.status) << e;
    for (const std::string& want : row.out) EXPECT_NE(o.find(want), std::string::npos) << o;
    if (row.err.empty()) EXPECT_EQ(e, "");
    else EXPECT_NE(e.find(row.err), std::string::npos) << e;
  }
  // Nothing of ours is left in the folder but the outputs.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().rfind(".velmora-", 0), 0u) << e.path();
}

TEST(Velmora, RegisterAndUnregister) {
  TempDir dir;
  std::string registry = dir.File("registry");
  std::string env = "VELMORA3_REGISTRY=" + Quote(registry);
  Result reg = Velmora("register", env);
  ASSERT_EQ(reg.status, 0) << reg.err;
  EXPECT_EQ(reg.out, "");
  auto bytes = ReadAll(registry);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Velmora3.AudioFile3"), std::string::npos);
  Result unreg = Velmora("unregister", env);
  ASSERT_EQ(unreg.status, 0) << unreg.err;
  bytes = ReadAll(registry);
  text.assign(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("Velmora3.AudioFile3"), std::string::npos);
}

}  // namespace
}  // namespace velmora3::test
