// DVD-Audio AOB files through the host API: written by AudioFile3 from PCM
// blocks, opened and read back byte for byte, measured by
// AudioFileInformation3; and the time stamps of a program stream that ffmpeg
// writes, against ffprobe's. (ffmpeg reads the pack structure of our files
// but takes a DVD-Audio LPCM sub-stream for MLP, so it cannot decode them.)
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Block(const Header& h, const Bytes& data, std::size_t at, std::size_t n) {
  Bytes b = h.Bytes();
  b.insert(b.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  return b;
}

// Creates `path` with `reconvert`, writes `data` in blocks of `block` bytes
// under header `h` and closes; returns the last WriteFile status.
HRESULT WriteAob(IAudioFile3* file, const std::string& path, LONG reconvert, const Header& h,
                 const Bytes& data, std::size_t block) {
  Bstr name(path);
  HRESULT hr = file->CreateFile(name.get(), reconvert);
  EXPECT_EQ(hr, S_OK);
  for (std::size_t at = 0; at < data.size() && SUCCEEDED(hr); at += block) {
    Array a(Block(h, data, at, std::min(block, data.size() - at)));
    hr = file->WriteFile(a.ptr());
  }
  file->CloseFile();
  return hr;
}

LONGLONG Param(IAudioFileInformation3* info, const char16_t* key) {
  Bstr name{std::u16string(key)};
  VARIANT v;
  VariantInit(&v);
  info->GetAddParam(name.get(), &v);
  return v.llVal;
}

class AobFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NewAudioFile(&file_), S_OK); }
  ComScope com_;
  TempDir dir_;
  Ref<IAudioFile3> file_;
};

TEST_F(AobFiles, WrittenThenOpenedGiveTheSameBytes) {
  struct Case {
    LONG rate, channels, bits, mask;
    LONG reconvert;
  } const cases[] = {
      {48000, 2, 16, 0, 1000},
      {48000, 2, 24, 0, 1000},
      {96000, 6, 24, 0x3F, 0},
      {44100, 1, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.bits));
    Header h;
    h.rate = static_cast<std::uint32_t>(c.rate);
    h.channels = static_cast<std::uint16_t>(c.channels);
    h.bits = static_cast<std::uint16_t>(c.bits);
    h.mask = static_cast<std::uint32_t>(c.mask);
    const std::size_t frame = h.BlockAlign();
    const Bytes data = PcmBytes(frame * 20011);
    const std::string path = dir_.File("x.aob");
    ASSERT_EQ(file_->SetFormatPCM(c.rate, c.channels, c.bits, c.mask), S_OK);
    ASSERT_EQ(WriteAob(file_.get(), path, c.reconvert, h, data, frame * 1777), S_OK);
    const Bytes stored = ReadAll(path);
    EXPECT_EQ(stored.size() % 2048, 0u);

    Bstr name(path);
    ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.sample_size, c.bits);
    EXPECT_EQ(f.size, static_cast<LONGLONG>(data.size()));
    EXPECT_EQ(f.samples, 20011);
    EXPECT_EQ(ReadAllStored(file_.get(), 30001), data);
    // A seek by sample lands on that frame's bytes.
    VARIANT reached;
    VariantInit(&reached);
    ASSERT_EQ(file_->SeekFileToSample(I8(12345), 3, &reached), S_OK);
    EXPECT_EQ(reached.llVal, 12345);
    Array a;
    ASSERT_EQ(file_->ReadFile(static_cast<LONG>(frame), a.out()), S_OK);
    Bytes got = a.bytes();
    ASSERT_GE(got.size(), frame);
    EXPECT_TRUE(std::equal(got.end() - static_cast<long>(frame), got.end(),
                           data.begin() + static_cast<long>(12345 * frame)));
    file_->CloseFile();
  }
}

TEST_F(AobFiles, WriteFigures) {
  Header h;
  h.rate = 48000;
  const Bytes data = PcmBytes(5000);
  Bstr name(dir_.File("x.aob"));
  ASSERT_EQ(file_->CreateFile(name.get(), 0), S_OK);
  Array a(Block(h, data, 0, 5000));
  ASSERT_EQ(file_->WriteFile(a.ptr()), S_OK);
  // Position counts the audio bytes taken (some wait for the next pack), Size
  // the bytes in the file: two whole packs so far.
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.position, 5000);
  EXPECT_EQ(f.size, 2 * 2048);
  file_->CloseFile();
  EXPECT_EQ(ReadAll(dir_.File("x.aob")).size(), 3u * 2048);
}

TEST_F(AobFiles, PcmDvdAudioCannotCarryIsRefused) {
  Header h;
  h.rate = 22050;
  const std::string path = dir_.File("x.aob");
  EXPECT_EQ(WriteAob(file_.get(), path, 0, h, PcmBytes(8000), 8000), static_cast<HRESULT>(0x80040306));
  EXPECT_EQ(LastErrorText(), "Audio format unsupported.");
  EXPECT_TRUE(ReadAll(path).empty());
}

TEST_F(AobFiles, ResetPtsAndInformation) {
  Header h;
  h.rate = 48000;
  const Bytes data = PcmBytes(1984 + 2000 + 1984);
  const std::string path = dir_.File("x.aob");
  Bstr name(path);
  Bstr reset(std::string("ResetPTS"));
  ASSERT_EQ(file_->CreateFile(name.get(), 0), S_OK);
  Array first(Block(h, data, 0, 1984 + 2000));
  ASSERT_EQ(file_->WriteFile(first.ptr()), S_OK);
  ASSERT_EQ(file_->SetAddParam(reset.get(), I4(0)), S_OK);
  Array second(Block(h, data, 1984 + 2000, 1984));
  ASSERT_EQ(file_->WriteFile(second.ptr()), S_OK);
  file_->CloseFile();
  const Bytes stored = ReadAll(path);
  ASSERT_EQ(stored.size(), 3u * 2048);
  // The third pack is a first pack again: its system header follows the
  // 14-byte pack header.
  EXPECT_EQ(stored[2 * 2048 + 17], 0xBB);

  Ref<IAudioFileInformation3> info;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IAudioFileInformation3, info.void_out()),
            S_OK);
  VARIANT_BOOL result = 0;
  ASSERT_EQ(info->GetAudioInformation(name.get(), &result), S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Param(info.get(), u"PTS_start"), 585);
  EXPECT_EQ(Param(info.get(), u"PTS_end"), 585);  // the restarted last pack
  Ref<IAudioInfo> view;
  ASSERT_EQ(info->get_AudioInfo(view.out()), S_OK);
  LONG rate = 0, channels = 0, bits = 0, tag = 0;
  view->get_SampleRate(&rate);
  view->get_Channels(&channels);
  view->get_SampleSize(&bits);
  view->get_FormatTag(&tag);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(tag, 0xFFFE);
}

TEST_F(AobFiles, TypeResetPtsDecidesWhetherTheNextFileStartsOver) {
  Header h;
  h.rate = 48000;
  const Bytes data = PcmBytes(6000);
  Bstr type(std::string("TypeResetPTS"));
  struct Case {
    LONG type;
    bool starts_over;
  } const cases[] = {{1, false}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(file->SetAddParam(type.get(), I4(c.type)), S_OK);
    ASSERT_EQ(WriteAob(file.get(), dir_.File("1.aob"), 0, h, data, 6000), S_OK);
    ASSERT_EQ(WriteAob(file.get(), dir_.File("2.aob"), 0, h, data, 6000), S_OK);
    // A first pack has its system header right after the pack header.
    EXPECT_EQ(ReadAll(dir_.File("2.aob")).at(17) == 0xBB, c.starts_over);
  }
}

TEST_F(AobFiles, FfprobeSeesAProgramStream) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  Header h;
  h.rate = 48000;
  const std::string path = dir_.File("x.aob");
  ASSERT_EQ(WriteAob(file_.get(), path, 0, h, PcmBytes(40000), 40000), S_OK);
  std::string out;
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries format=format_name:stream=id -of default=nw=1 '" +
                           path + "'",
                       &out),
            0);
  EXPECT_NE(out.find("format_name=mpeg"), std::string::npos) << out;
  EXPECT_NE(out.find("id=0xa0"), std::string::npos) << out;
}

TEST_F(AobFiles, TimeStampsOfAPeerProgramStream) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string vob = PeerFile(
      "pcm-dvd.vob", "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=1:r=48000 -ac 2 -c:a pcm_dvd -f vob");
  ASSERT_FALSE(vob.empty());
  std::string pts;
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries packet=pts -of csv=p=0 '" + vob + "'", &pts), 0);
  const LONGLONG first = std::stoll(pts);
  // ffmpeg's closing pack carries no time stamp (ffprobe interpolates one):
  // the last stamp is the one of the packet before.
  std::vector<LONGLONG> stamps;
  for (std::size_t at = 0; at < pts.size();) {
    std::size_t end = pts.find('\n', at);
    if (end == std::string::npos) end = pts.size();
    if (end > at) stamps.push_back(std::stoll(pts.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_GE(stamps.size(), 2u);
  const LONGLONG last = stamps[stamps.size() - 2];
  Ref<IAudioFileInformation3> info;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IAudioFileInformation3, info.void_out()),
            S_OK);
  Bstr name(vob);
  VARIANT_BOOL result = 0;
  ASSERT_EQ(info->GetAudioInformation(name.get(), &result), S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Param(info.get(), u"PTS_start"), first);
  EXPECT_EQ(Param(info.get(), u"PTS_end"), last);

  // Named ".aob", this DVD-Video LPCM stream is not read as DVD-Audio: it
  // opens as the kinds without a reader do, with a zero format.
  const std::string aob = dir_.File("video-lpcm.aob");
  ASSERT_TRUE(WriteAll(aob, ReadAll(vob)));
  Bstr aob_name(aob);
  ASSERT_EQ(file_->OpenFile(aob_name.get()), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.tag, 0);
  EXPECT_EQ(f.size, 0);
}

}  // namespace
}  // namespace velmora3::test
