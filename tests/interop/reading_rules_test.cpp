// The reading rules on real files and on the odd layouts real files have:
// each case is a file that peers make (or one that tests/support/odd_layouts.py
// derives from one), opened by both objects. Rate and channels are ffprobe's,
// the duration is ffprobe's (or, where ffprobe estimates it, the length ffmpeg
// decodes), and ReadFileSample gives the PCM that ffmpeg decodes.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "interop/read_fixtures.h"

namespace velmora3::test {
namespace {

std::string Src(const char* name, const char* args) {
  return PeerFile(name, std::string(kFfmpeg) +
                            "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.05*random(1)|"
                            "0.3*sin(2*PI*660*t)+0.05*random(2):d=4.08:s=44100' " + args);
}
std::string SrcWave() { return Src("rr-src.wav", "-c:a pcm_s16le"); }
// `cut`: ffmpeg options that shorten the source first ("-t 0.131").
std::string Lame(const char* name, const std::string& args, const std::string& cut = "") {
  const std::string wav =
      cut.empty() ? SrcWave() : Src((std::string("rr-src-") + name + ".wav").c_str(), (cut + " -c:a pcm_s16le").c_str());
  return wav.empty() ? std::string() : PeerFile(name, "lame --quiet " + args + " '" + wav + "'");
}
std::string Odd(const char* name, const char* layout, const std::string& source) {
  const std::string command = OddLayoutCommand(layout, source);
  return command.empty() ? std::string() : PeerFile(name, command);
}

double FfprobeSeconds(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'", &out);
  return out.empty() ? -1 : std::atof(out.c_str());
}

LONGLONG DurationOf(IAudioInfo* info) {
  VARIANT v;
  VariantInit(&v);
  info->get_Duration(&v);
  return v.vt == VT_I4 ? v.lVal : v.llVal;
}

enum class Oracle { kProbe, kDecoded };

TEST(ReadingRules, FiguresAndSamplesMatchThePeers) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("lame");
  ComScope com;
  TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the file, or "" when it cannot be made
    Oracle duration;
    int duration_tolerance_ms;
    int frame_tolerance;  // ReadFileSample's length against ffmpeg's decode
    double max_mean;      // mean absolute difference of the samples; 0: equal
    LONG multimedia = 1;  // the information object's TypeMultimedia: 2 with video
  } const cases[] = {
      // Valid bits below the container size: PCM of the container size.
      {"12 valid bits in 16", [] { return Odd("rr-valid12.wav", "valid-12-in-16", SrcWave()); },
       Oracle::kProbe, 1, 0, 0},
      {"20 valid bits in 24",
       [] { return Odd("rr-valid20.wav", "valid-20-in-24", Src("rr-src24.wav", "-c:a pcm_s24le")); },
       Oracle::kProbe, 1, 0, 0},
      // Block-coded WAVE and AVI: the "fact" chunk's count, else whole blocks.
      {"IMA ADPCM WAVE (ffmpeg)", [] { return Src("rr-ima.wav", "-c:a adpcm_ima_wav"); }, Oracle::kProbe, 1,
       0, 1},
      {"IMA ADPCM WAVE (sox, fact chunk)",
       [] {
         const std::string wav = SrcWave();
         return PeerFile("rr-ima-sox.wav", "SOX_OPTS=-R sox '" + wav + "' -e ima-adpcm");
       },
       Oracle::kProbe, 1, 400, 1},
      {"MS ADPCM AVI", [] { return Src("rr-msadpcm.avi", "-ar 22050 -t 0.092 -c:a adpcm_ms"); },
       Oracle::kDecoded, 1, 0, 1},
      {"MS ADPCM AVI with video",
       [] { return Src("rr-msadpcm-video.avi", "-f lavfi -i testsrc=d=4.08:s=160x120:r=10 -c:v mjpeg -ar 22050 -c:a adpcm_ms -shortest"); },
       Oracle::kDecoded, 1, 0, 1, 2},
      {"VBR MP3 AVI with video",
       [] { return Src("rr-mp3-video.avi", "-f lavfi -i testsrc=d=4.08:s=160x120:r=10 -c:v mjpeg -c:a libmp3lame -q:a 2 -shortest"); },
       Oracle::kDecoded, 1, 0, 2, 2},
      // AIFC "ima4": 34-byte packets of 64 frames per channel, as ffmpeg reads them.
      {"AIFC ima4", [] { return Src("rr-ima4.aifc", "-ar 22050 -c:a adpcm_ima_qt"); }, Oracle::kProbe, 1, 0, 1},
      // An encoder's frame count (Xing, Info, VBRI) is the duration.
      {"MPEG-1 VBR with Xing", [] { return Lame("rr-m1-vbr.mp3", "-V 4"); }, Oracle::kProbe, 1, 2400, 2},
      {"MPEG-2 VBR with Xing", [] { return Lame("rr-m2-vbr.mp3", "-V 4 --resample 22.05"); },
       Oracle::kProbe, 1, 2400, 2},
      {"MPEG-2.5 VBR with Xing", [] { return Lame("rr-m25-vbr.mp3", "-V 4 --resample 11.025"); },
       Oracle::kProbe, 1, 2400, 2},
      {"MPEG-2.5 at 12 kHz", [] { return Lame("rr-m25-12k.mp3", "-b 32 --resample 12"); }, Oracle::kProbe,
       1, 2400, 2},
      {"CBR with an Info header", [] { return Lame("rr-cbr-info.mp3", "-b 128"); }, Oracle::kProbe, 1,
       2400, 2},
      // Short files: a few frames, with and without an Info frame; the walk
      // counts every frame.
      {"a short LAME file with an Info frame",
       [] { return Lame("rr-short-info.mp3", "", "-t 0.131"); }, Oracle::kProbe, 1, 2400, 2},
      {"a short LAME file without an Info frame",
       [] { return Lame("rr-short-bare.mp3", "-t", "-t 0.131"); }, Oracle::kProbe, 1, 2400, 2},
      {"a short MPEG-2.5 12 kHz file too small for an Info frame",
       [] { return Lame("rr-short-12k.mp3", "-b 8 --resample 12", "-t 0.5 -ac 1"); }, Oracle::kProbe, 1, 2400,
       2},
      // Where the first frame is: not a stray sync word, not a cut frame.
      {"a false sync word at byte 0",
       [] { return Odd("rr-false-sync.mp3", "false-sync", Lame("rr-cbr-bare.mp3", "-b 128 -t")); },
       Oracle::kProbe, 1, 2400, 2},
      {"a file cut inside a frame",
       [] { return Odd("rr-cut.mp3", "cut-mid-frame", Lame("rr-cbr-bare.mp3", "-b 128 -t")); },
       Oracle::kDecoded, 1, 2400, 2},
      {"junk between ID3v2 and MP3",
       [] { return Odd("rr-id3-junk.mp3", "mp3-junk", Lame("rr-cbr-bare.mp3", "-b 128 -t")); },
       Oracle::kProbe, 1, 2400, 2},
      // Every scan starts after the ID3v2 tags, however many and however large.
      {"two stacked ID3v2 tags",
       [] { return Odd("rr-stacked-id3.mp3", "stacked-id3v2", Lame("rr-m1-vbr.mp3", "-V 4")); },
       Oracle::kProbe, 1, 2400, 2},
      {"an ID3v2 tag of 1.2 MB",
       [] { return Odd("rr-large-id3.mp3", "large-id3v2", Lame("rr-m1-vbr.mp3", "-V 4")); },
       Oracle::kProbe, 1, 2400, 2},
      // A variable-rate QCELP file counts its packets; a fixed-rate one divides
      // its data by the packet size. Both objects measure them.
      {"variable-rate QCELP", [] { return Odd("rr-variable.qcp", "qcelp-variable", "-"); }, Oracle::kDecoded, 1, 0,
       0},
      {"fixed-rate QCELP", [] { return Odd("rr-fixed.qcp", "qcelp-fixed", "-"); }, Oracle::kDecoded, 1, 0, 0},
      {"ADTS behind an ID3v2 tag of 1.2 MB",
       [] { return Odd("rr-large-id3.aac", "large-id3v2", Src("rr-adts.aac", "-c:a aac -b:a 128k -f adts")); },
       Oracle::kDecoded, 1, 0, 2},
      {"ADTS behind two stacked ID3v2 tags",
       [] { return Odd("rr-stacked-id3.aac", "stacked-id3v2", Src("rr-adts.aac", "-c:a aac -b:a 128k -f adts")); },
       Oracle::kDecoded, 1, 0, 2},
      {"junk between ID3v2 and ADTS",
       [] { return Odd("rr-id3-junk.aac", "id3v2-junk", Src("rr-adts.aac", "-c:a aac -b:a 128k -f adts")); },
       Oracle::kDecoded, 1, 0, 2},
  };
  // One case; its ASSERTs end only that case.
  auto check = [&](const Case& c) {
    const std::string path = c.make();
    ASSERT_FALSE(path.empty()) << "the peers could not make the file";
    const long rate = std::atol(FfprobeStream(path, "sample_rate").c_str());
    const long channels = std::atol(FfprobeStream(path, "channels").c_str());
    const std::vector<std::int16_t> peer = FfmpegS16(path, dir);
    ASSERT_GT(rate, 0);
    ASSERT_GT(channels, 0);
    const double decoded_ms = static_cast<double>(peer.size()) / channels * 1000.0 / rate;
    const double expected_ms = c.duration == Oracle::kProbe ? FfprobeSeconds(path) * 1000.0 : decoded_ms;

    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    Figures f = FiguresOf(file.get());
    EXPECT_EQ(f.rate, rate);
    EXPECT_EQ(f.channels, channels);
    EXPECT_NEAR(static_cast<double>(f.duration), expected_ms, c.duration_tolerance_ms) << "AudioFile3";
    file->CloseFile();

    const Read ours = ReadAs(path, 16);
    ASSERT_EQ(ours.hr, S_OK) << LastErrorText();
    ASSERT_EQ(ours.channels, channels);
    const long ours_frames = static_cast<long>(ours.samples.size()) / channels;
    const long peer_frames = static_cast<long>(peer.size()) / channels;
    EXPECT_LE(std::labs(ours_frames - peer_frames), c.frame_tolerance) << ours_frames << " vs " << peer_frames;
    const std::size_t n = std::min(ours.samples.size(), peer.size());
    ASSERT_GT(n, 0u);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::abs(ours.samples[i] - peer[i]);
    if (c.max_mean == 0)
      EXPECT_TRUE(ours.samples == peer) << "mean difference " << sum / n;
    else
      EXPECT_LE(sum / n, c.max_mean);

    Ref<IAudioFileInformation3> information;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, information.void_out()),
              S_OK);
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(information->GetAudioInformation(name.get(), &found), S_OK);
    ASSERT_NE(found, 0);
    Ref<IAudioInfo> info;
    ASSERT_EQ(information->get_AudioInfo(info.out()), S_OK);
    EXPECT_NEAR(static_cast<double>(DurationOf(info.get())), expected_ms, c.duration_tolerance_ms)
        << "AudioFileInformation3";
    Bstr multimedia("TypeMultimedia");
    VARIANT kind;
    VariantInit(&kind);
    ASSERT_EQ(information->GetAddParam(multimedia.get(), &kind), S_OK);
    EXPECT_EQ(kind.lVal, c.multimedia);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
}  // namespace velmora3::test
