// The C++ and C example hosts (examples/), run as a user runs them: what they
// write must decode in ffmpeg to what went in, and what they tag must read back.
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <velmora3/helpers.h>

#include "support/test_support.h"

namespace {

using velmora3::test::BuildDir;
using velmora3::test::RunCommand;
using velmora3::test::TempDir;

std::string Q(const std::string& s) { return "'" + s + "'"; }

// The command that runs an example, leak checking included in the sanitizer
// build. The thread-local variables of the dlopen'd modules live in blocks that
// glibc allocates with malloc on first use. This compiler's sanitizer runtime,
// watching __tls_get_addr, takes a block that starts 16 bytes into a page for
// one with a glibc header and reads its bounds from the 16 bytes before it,
// which are the allocator's own chunk header; the leak checker then faults
// walking that range at exit ("Tracer caught signal 11"). A small host whose
// first small allocation is that block hits it every time; a larger one by
// chance.
// Without the interception the checker still finds those blocks, as heap
// reached from the thread's static TLS, so nothing is lost by turning it off.
std::string Example(const std::string& name, const std::string& language) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0\" " +
         Q(BuildDir() + "/bin/example_" + name + "_" + language);
}

// A half-second 44.1 kHz stereo 16-bit WAV made by sox.
std::string Tone(const TempDir& dir) {
  const std::string path = dir.File("tone.wav");
  EXPECT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + Q(path) +
                       " synth 0.5 sine 440 sine 660 2>&1"), 0);
  return path;
}

std::string Pcm(const std::string& path) {
  std::string out;
  RunCommand("ffmpeg -v error -i " + Q(path) + " -f s16le - 2>/dev/null", &out);
  return out;
}

class Examples : public ::testing::TestWithParam<const char*> {};

TEST_P(Examples, DecodeToWavGivesThePcmOfTheSource) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  TempDir dir;
  const std::string tone = Tone(dir), out = dir.File("Ünïcødé — ソング.wav");
  std::string log;
  ASSERT_EQ(RunCommand((Example("decode_to_wav", GetParam())) + " " + Q(tone) + " " + Q(out) +
                           " 2>&1", &log), 0) << log;
  const std::string want = Pcm(tone);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Pcm(out), want);
}

TEST_P(Examples, DecodeToWavReportsTheLibraryMessage) {
  TempDir dir;
  std::string log;
  EXPECT_NE(RunCommand((Example("decode_to_wav", GetParam())) + " " + Q(dir.File("none.wav")) +
                           " " + Q(dir.File("out.wav")) + " 2>&1", &log), 0);
  EXPECT_NE(log.find("error."), std::string::npos) << log;
}

TEST_P(Examples, ConvertWithProgressWritesMp3) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("ffprobe");
  TempDir dir;
  const std::string tone = Tone(dir), out = dir.File("out.mp3");
  std::string log;
  const std::string kind = std::string(GetParam()) == "cpp" ? " mp3" : "";
  ASSERT_EQ(RunCommand((Example("convert_progress", GetParam())) + " " + Q(tone) + " " + Q(out) +
                           kind + " 2>&1", &log), 0) << log;
  EXPECT_NE(log.find("100%"), std::string::npos) << log;
  std::string codec;
  RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + Q(out), &codec);
  EXPECT_EQ(codec, "mp3\n");
}

TEST_P(Examples, TagEditorWritesWhatFfprobeReads) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("ffprobe");
  TempDir dir;
  const std::string tone = Tone(dir);
  const bool cpp = std::string(GetParam()) == "cpp";
  std::string log;
  ASSERT_EQ(RunCommand((Example("tag_editor", GetParam())) + " " + Q(tone) +
                           (cpp ? " Title=Night Artist='Dora Lee'" : " Night 'Dora Lee'") + " 2>&1",
                       &log), 0) << log;
  EXPECT_NE(log.find("title=Night\n"), std::string::npos) << log;
  std::string artist;
  RunCommand("ffprobe -v error -show_entries format_tags=artist -of csv=p=0 " + Q(tone), &artist);
  EXPECT_EQ(artist, "Dora Lee\n");
}

// Markers are numbered from 1: a host that counts from 0 shows the first twice
// and never the last.
TEST_P(Examples, TagEditorListsEveryMarker) {
  struct Marker {
    LONG at;
    const char* label;
  };
  constexpr Marker kMarkers[] = {{4410, "one"}, {8820, "two"}, {13230, "three"}};
  VELMORA3_REQUIRE_PEER("sox");
  TempDir dir;
  const std::string tone = Tone(dir);
  {
    velmora3::Apartment apartment;
    auto info = velmora3::Create<IAudioFileInformation3>(CLSID_AudioFileInformation3,
                                                         IID_IAudioFileInformation3);
    ASSERT_TRUE(info);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(info->GetAudioInformation(velmora3::Bstr(tone), &ok), S_OK);
    for (const Marker& m : kMarkers)
      ASSERT_EQ(info->InsertMarker(m.at, 0, velmora3::Bstr(m.label), nullptr), S_OK);
    ASSERT_EQ(info->SetAudioInformation(velmora3::Bstr(tone), &ok), S_OK);
    ASSERT_TRUE(ok);
  }
  std::string log;
  ASSERT_EQ(RunCommand(Example("tag_editor", GetParam()) + " " + Q(tone) + " 2>&1", &log), 0)
      << log;
  const std::string label = std::string(GetParam()) == "c" ? "label=" : "";
  for (std::size_t n = 0; n < std::size(kMarkers); ++n) {
    const std::string want = "marker " + std::to_string(n + 1) + " at " +
                             std::to_string(kMarkers[n].at) + ": " + label +
                             kMarkers[n].label + "\n";
    EXPECT_NE(log.find(want), std::string::npos) << want << "in\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, Examples, ::testing::Values("cpp", "c"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
