// FLAC written through AudioFile3 with the FLAC settings object, one case per
// sample size: the stream header is complete on close (total samples, an MD5
// that flac verifies, a seek table), the audio decodes bit-exact in ffmpeg and
// here, and the information object's tags land in it for metaflac to read.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

std::string Output(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Audio whose samples use the whole range of their size: noise (hard to
// compress, so every coding path runs) with a tone under it.
std::vector<std::uint8_t> Signal(const Header& h, std::uint32_t frames) {
  std::vector<std::uint8_t> v = PcmBytes(std::size_t{frames} * h.BlockAlign(), h.bits);
  const std::size_t bytes = h.bits / 8;
  // Quieter in the first half, so the encoder meets both kinds of block.
  for (std::size_t i = 0; i < v.size() / 2; i += bytes) v[i + bytes - 1] = static_cast<std::uint8_t>(v[i + bytes - 1] / 16);
  return v;
}

TEST(AudioFile3FlacWrite, RoundTripsBitExactWithACompleteHeader) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("flac");
  VELMORA3_REQUIRE_PEER("metaflac");
  struct Case {
    const char* name;
    Header header;
    LONG level;
    const char* ffmpeg_raw;  // ffmpeg's raw format of the same samples
  } const cases[] = {
      {"s16 stereo", {1, 2, 44100, 16, 0}, 5, "s16le"},
      {"s24 5.1", {1, 6, 48000, 24, 0x3F}, 8, "s24le"},
      {"u8 mono", {1, 1, 8000, 8, 0}, 0, "u8"},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header& h = c.header;
    // 25 s and an odd remainder: past two seek-point steps, a short last frame.
    const std::uint32_t frames = h.rate * 25 + 777;
    const std::vector<std::uint8_t> data = Signal(h, frames);
    const std::string path = dir.File("written.flac");
    {
      Ref<IAudioFile3> file;
      ASSERT_EQ(NewAudioFile(&file), S_OK);
      Ref<IAudioFormatFLAC> format;
      ASSERT_EQ(CoCreateInstance(CLSID_AudioFormatFLAC, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatFLAC,
                                 format.void_out()),
                S_OK);
      format->put_SampleRate(static_cast<LONG>(h.rate));
      format->put_Channels(h.channels);
      format->put_SampleSize(h.bits);
      format->put_CompressionLevel(c.level);
      ASSERT_EQ(file->SetFormatAudio(format.get()), S_OK);
      Bstr name(path);
      ASSERT_EQ(file->CreateFile(name.get(), 1000), S_OK) << LastErrorText();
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
    // flac checks every frame and the MD5 of the whole.
    EXPECT_EQ(RunCommand("flac -s -t '" + path + "'"), 0);
    EXPECT_EQ(Output("metaflac --show-total-samples '" + path + "'"), std::to_string(frames));
    EXPECT_EQ(Output("metaflac --show-bps '" + path + "'"), std::to_string(h.bits));
    EXPECT_NE(Output("metaflac --show-md5sum '" + path + "'"), std::string(32, '0'));
    const std::string table = Output("metaflac --list --block-type=SEEKTABLE '" + path + "'");
    EXPECT_NE(table.find("point 0: sample_number=0"), std::string::npos) << table;
    EXPECT_NE(table.find("point 2: sample_number="), std::string::npos) << table;

    const std::string raw = dir.File("decoded.raw");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f " + c.ffmpeg_raw + " '" + raw + "'"), 0);
    EXPECT_TRUE(ReadAll(raw) == data) << "ffmpeg's decode differs";

    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    EXPECT_EQ(FiguresOf(file.get()).samples, frames);
    std::vector<std::uint8_t> back;
    for (int i = 0; i < 1000; ++i) {
      Array a;
      ASSERT_EQ(file->ReadFileSample(static_cast<LONG>(h.rate), a.out()), S_OK);
      const std::vector<std::uint8_t> b = a.bytes();
      if (b.size() <= 18 + std::size_t{b.size() >= 18 ? static_cast<std::size_t>(b[16] | (b[17] << 8)) : 0}) break;
      back.insert(back.end(), b.begin() + 18 + (b[16] | (b[17] << 8)), b.end());
    }
    file->CloseFile();
    EXPECT_TRUE(back == data) << "read back " << back.size() << " of " << data.size() << " bytes, or other bytes";

    // Tags from the information object, in the room the header left.
    Ref<IAudioFileInformation3> info;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, info.void_out()),
              S_OK);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(info->GetAudioInformation(name.get(), &result), S_OK);
    Bstr title("Night Train");
    info->put_Title(title.get());
    ASSERT_EQ(info->SetAudioInformation(name.get(), &result), S_OK);
    EXPECT_EQ(result, 1);
    // Vorbis comment keys compare without letter case; the writer keeps its own spelling.
    std::string tag = Output("metaflac --show-tag=TITLE '" + path + "'");
    for (std::size_t i = 0; i < tag.size() && tag[i] != '='; ++i)
      tag[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag[i])));
    EXPECT_EQ(tag, "TITLE=Night Train");
    EXPECT_EQ(RunCommand("flac -s -t '" + path + "'"), 0);
  }
}

}  // namespace
}  // namespace velmora3::test
