// Ogg Opus through AudioFile3: files written with the Opus settings object
// decode to exactly the input's length in ffmpeg and opusdec (pre-skip and end
// trimming), and read back here with that length; files made by opusenc and
// ffmpeg (in .opus and in .ogg) open with ffprobe's figures and decode to
// their length. (Seeks: ogg_seek_test.cpp.)
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// A tone of `frames` frames of 16-bit PCM.
std::vector<std::uint8_t> Tone(const Header& h, std::uint32_t frames) {
  std::vector<std::uint8_t> v;
  v.reserve(std::size_t{frames} * h.BlockAlign());
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < h.channels; ++c) {
      auto s = static_cast<std::int16_t>(8000 * std::sin(i * (0.05 + 0.01 * c)));
      v.push_back(static_cast<std::uint8_t>(s));
      v.push_back(static_cast<std::uint8_t>(s >> 8));
    }
  }
  return v;
}

// The 16-bit PCM ReadFileSample hands out from the start, and the figures.
std::vector<std::int16_t> ReadBack(const std::string& path, Figures* figures) {
  Ref<IAudioFile3> file;
  EXPECT_EQ(NewAudioFile(&file), S_OK);
  Bstr name(path);
  EXPECT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
  *figures = FiguresOf(file.get());
  std::vector<std::int16_t> pcm = ReadPcm16(file.get());
  file->CloseFile();
  return pcm;
}

std::vector<std::int16_t> Samples16(const std::vector<std::uint8_t>& raw) {
  std::vector<std::int16_t> v(raw.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return v;
}

// The same decode within rounding: libopus here, FFmpeg's own decoder there.
void ExpectCloseTo(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& theirs) {
  ASSERT_EQ(ours.size(), theirs.size());
  double diff = 0, power = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    diff += (double(ours[i]) - theirs[i]) * (double(ours[i]) - theirs[i]);
    power += double(theirs[i]) * theirs[i];
  }
  EXPECT_GT(power, 0);
  EXPECT_LT(diff, power * 1e-3) << "more than -30 dB apart";
}

TEST(AudioFile3Opus, WrittenFilesDecodeToTheInputLength) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("opusdec");
  struct Case {
    const char* name;
    Header header;
    LONG bitrate, vbr, application, frame_size;
  } const cases[] = {
      {"48 kHz stereo, VBR music", {1, 2, 48000, 16, 0}, 96, 1, 2049, 200},
      {"44.1 kHz mono, CBR speech, 10 ms", {1, 1, 44100, 16, 0}, 32, 0, 2048, 100},
      {"5.1 constrained VBR", {1, 6, 48000, 16, 0x3F}, 256, 2, 2049, 200},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header& h = c.header;
    const std::uint32_t frames = h.rate * 3;  // 3 s
    const std::string path = dir.File("written.opus");
    {
      Ref<IAudioFile3> file;
      ASSERT_EQ(NewAudioFile(&file), S_OK);
      Ref<IAudioFormatOpus> format;
      ASSERT_EQ(CoCreateInstance(CLSID_AudioFormatOpus, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatOpus,
                                 format.void_out()),
                S_OK);
      format->put_SampleRate(static_cast<LONG>(h.rate));
      format->put_Channels(h.channels);
      format->put_Bitrate(c.bitrate);
      format->put_VBR(c.vbr);
      format->put_Application(c.application);
      format->put_FrameSize(c.frame_size);
      ASSERT_EQ(file->SetFormatAudio(format.get()), S_OK);
      Bstr name(path);
      ASSERT_EQ(file->CreateFile(name.get(), 1000), S_OK) << LastErrorText();
      const std::vector<std::uint8_t> data = Tone(h, frames);
      const std::size_t block = std::size_t{h.rate / 10} * h.BlockAlign();
      for (std::size_t at = 0; at < data.size(); at += block) {
        std::vector<std::uint8_t> b = h.Bytes();
        b.insert(b.end(), data.begin() + static_cast<long>(at),
                 data.begin() + static_cast<long>(std::min(data.size(), at + block)));
        Array a(b);
        ASSERT_EQ(file->WriteFile(a.ptr()), S_OK) << LastErrorText();
      }
      ASSERT_EQ(file->CloseFile(), S_OK);
    }
    EXPECT_EQ(FfprobeStream(path, "codec_name"), "opus");
    EXPECT_EQ(FfprobeStream(path, "channels"), std::to_string(h.channels));
    // Decoded at 48 kHz: exactly 3 s, in ffmpeg and in opusdec.
    const std::string raw = dir.File("ff.raw");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s16le -ar 48000 '" + raw + "'"), 0);
    const std::vector<std::int16_t> theirs = Samples16(ReadAll(raw));
    EXPECT_EQ(theirs.size(), std::size_t{144000} * h.channels);
    const std::string wav = dir.File("opusdec.wav");
    ASSERT_EQ(RunCommand("opusdec --quiet --rate 48000 '" + path + "' '" + wav + "'"), 0);
    EXPECT_EQ(FfprobeStream(wav, "duration_ts"), "144000");
    Figures f;
    ExpectCloseTo(ReadBack(path, &f), theirs);
    EXPECT_EQ(f.rate, 48000);
    EXPECT_EQ(f.channels, h.channels);
    EXPECT_EQ(f.samples, 144000);
    EXPECT_EQ(f.duration, 3000);
  }
}

TEST(AudioFile3Opus, PeerFilesOpenWithTheirFiguresAndDecodeToTheirLength) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("opusenc");
  const std::string src = PeerFile("opus-src.wav", std::string(kFfmpeg) +
                                                       "-f lavfi -i sine=f=440:d=2.5:r=44100 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  struct Case {
    const char* name;
    std::string command;
  } const cases[] = {
      {"opus-opusenc.opus", "opusenc --quiet '" + src + "'"},
      {"opus-ffmpeg.opus", std::string(kFfmpeg) + "-i '" + src + "' -c:a libopus -b:a 64k"},
      {"opus-ffmpeg.ogg", std::string(kFfmpeg) + "-i '" + src + "' -c:a libopus -b:a 64k"},
  };
  ComScope com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    // ffprobe's length of the stream at 48 kHz, pre-skip and end trimming applied.
    const std::string raw = path + ".raw";
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s16le -ar 48000 '" + raw + "'"), 0);
    const std::vector<std::int16_t> theirs = Samples16(ReadAll(raw));
    const auto expected = static_cast<LONGLONG>(theirs.size() / 2);
    EXPECT_EQ(expected, 120000);
    Figures f;
    ExpectCloseTo(ReadBack(path, &f), theirs);
    EXPECT_EQ(f.rate, 48000);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples, expected);
    EXPECT_NE(f.text.find("Opus"), std::string::npos) << f.text;

    // A seek before any read lands on the frame asked for, and decoding
    // picks up from there to the end.
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK);
    VARIANT at, reached;
    VariantInit(&at);
    VariantInit(&reached);
    at.vt = VT_I4;
    at.lVal = 1000;
    ASSERT_EQ(file->SeekFileToMs(at, 3, &reached), S_OK);
    EXPECT_EQ(reached.llVal, 1000);
    EXPECT_EQ(DecodedFrames(file.get()), 72000);
    file->CloseFile();
  }
}

}  // namespace
}  // namespace velmora3::test
