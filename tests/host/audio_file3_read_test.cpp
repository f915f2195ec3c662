// AudioFile3 reading and seeking through the host API: stored bytes, sample
// frames and milliseconds, the audio array header, the reading engine, and
// seeks in three units and origins.
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

class AudioFile3Read : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NewAudioFile(&file_), S_OK);
    wave_.data = PcmBytes(176400);  // one second of 16-bit stereo at 44100 Hz
    path_ = dir_.File("tone.wav");
    WriteAll(path_, wave_.Bytes());
    Bstr name(path_);
    ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  }
  std::vector<std::uint8_t> Data(std::size_t from, std::size_t n) const {
    return std::vector<std::uint8_t>(wave_.data.begin() + static_cast<long>(from),
                                     wave_.data.begin() + static_cast<long>(from + n));
  }
  // The audio data after the array's header (18 bytes and cbSize more).
  static std::vector<std::uint8_t> Payload(const Array& a) {
    std::vector<std::uint8_t> b = a.bytes();
    if (b.size() < 18) return b;
    std::size_t header = std::min<std::size_t>(b.size(), 18u + (b[16] | (b[17] << 8)));
    return std::vector<std::uint8_t>(b.begin() + static_cast<long>(header), b.end());
  }
  void SetParam(const char* key, LONG value) {
    Bstr k(key);
    file_->SetAddParam(k.get(), I4(value));
  }
  LONGLONG Seek(VARIANT to, LONG origin, VARTYPE* vt = nullptr) {
    VARIANT cur;
    VariantInit(&cur);
    EXPECT_EQ(file_->SeekFile(to, origin, &cur), S_OK);
    if (vt) *vt = cur.vt;
    return cur.vt == VT_I4 ? cur.lVal : cur.llVal;
  }
  ComScope com_;
  TempDir dir_;
  std::string path_;
  WaveFile wave_;
  Ref<IAudioFile3> file_;
};

TEST_F(AudioFile3Read, ReadFileHandsOutTheDataChunk) {
  Array a;
  ASSERT_EQ(file_->ReadFile(1000, a.out()), S_OK);
  std::vector<std::uint8_t> got = a.bytes();
  ASSERT_EQ(got.size(), 1018u);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 18), wave_.header.Bytes());
  EXPECT_EQ(Payload(a), Data(0, 1000));
  std::vector<std::uint8_t> all = Payload(a);
  for (;;) {
    ASSERT_EQ(file_->ReadFile(65536, a.out()), S_OK);
    std::vector<std::uint8_t> p = Payload(a);
    if (p.empty()) break;
    all.insert(all.end(), p.begin(), p.end());
  }
  EXPECT_EQ(all, wave_.data);
  EXPECT_EQ(a.bytes().size(), 18u);
  EXPECT_EQ(FiguresOf(file_.get()).position, 176400);
}

TEST_F(AudioFile3Read, CountsOfZeroOrBelowGiveNoData) {
  Array a;
  for (LONG n : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(file_->ReadFile(n, a.out()), S_OK);
    EXPECT_EQ(a.bytes().size(), 18u);
    ASSERT_EQ(file_->ReadFileSample(n, a.out()), S_OK);
    EXPECT_EQ(a.get(), nullptr);
  }
  EXPECT_EQ(FiguresOf(file_.get()).position, 0);
}

TEST_F(AudioFile3Read, SamplesAndMillisecondsOfStoredPcm) {
  Array a;
  ASSERT_EQ(file_->ReadFileSample(100, a.out()), S_OK);
  EXPECT_EQ(a.bytes().size(), 418u);
  EXPECT_EQ(Payload(a), Data(0, 400));
  ASSERT_EQ(file_->ReadFileMs(10, a.out()), S_OK);  // 441 frames
  EXPECT_EQ(Payload(a), Data(400, 1764));
  // The rest of the file, then the header alone.
  ASSERT_EQ(file_->ReadFileSample(100000, a.out()), S_OK);
  EXPECT_EQ(Payload(a), Data(2164, 176400 - 2164));
  ASSERT_EQ(file_->ReadFileSample(100, a.out()), S_OK);
  EXPECT_EQ(a.bytes().size(), 18u);
}

TEST_F(AudioFile3Read, NothingFromBeforeASeekComesOutOfTheReadingEngine) {
  // Half a second at +12000, then half a second at -12000; read converted to
  // 22050 Hz mono, seek into the second half: the engine must not hand out
  // samples it still held from the first half.
  WaveFile w;
  for (int i = 0; i < 44100; ++i)
    for (int ch = 0; ch < 2; ++ch) PutU16(w.data, static_cast<std::uint16_t>(i < 22050 ? 12000 : -12000));
  std::string path = dir_.File("step.wav");
  WriteAll(path, w.Bytes());
  Bstr name(path);
  ASSERT_EQ(file_->CloseFile(), S_OK);
  ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  SetParam("AudioArrayEnabled", 1);
  SetParam("AudioArraySampleRate", 22050);
  SetParam("AudioArrayChannels", 1);
  SetParam("AudioArrayChannelsMask", 0x1);
  Array first;
  ASSERT_EQ(file_->ReadFileSample(5000, first.out()), S_OK);
  Seek(I4(33075 * 4), 3);
  Array after;
  ASSERT_EQ(file_->ReadFileSample(2000, after.out()), S_OK);
  std::vector<std::uint8_t> pcm = Payload(after);
  ASSERT_GE(pcm.size(), 2000u);
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    auto v = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
    ASSERT_LE(v, 2000) << "sample " << i / 2;
  }
}

TEST_F(AudioFile3Read, AudioArrayParametersConvertThroughTheReadingEngine) {
  SetParam("AudioArrayEnabled", 1);
  SetParam("AudioArraySampleRate", 22050);
  SetParam("AudioArrayChannels", 1);
  SetParam("AudioArrayChannelsMask", 0x1);
  Array a;
  std::size_t total = 0;
  std::vector<std::uint8_t> header;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(file_->ReadFileSample(4410, a.out()), S_OK);
    std::vector<std::uint8_t> b = a.bytes();
    ASSERT_GE(b.size(), 18u);
    if (header.empty()) header.assign(b.begin(), b.begin() + 18);
    std::size_t data = Payload(a).size();
    if (data == 0) break;
    EXPECT_LE(data, 4410u * 2);
    total += data;
  }
  ASSERT_EQ(header.size(), 18u);
  EXPECT_EQ(header[2], 1);  // channels
  EXPECT_EQ(header[4] | (header[5] << 8), 22050);
  // Half a second's worth of mono frames, within one block.
  EXPECT_NEAR(static_cast<double>(total) / 2, 22050, 1024);
}

TEST_F(AudioFile3Read, SeekRoundsToBlocksAndReportsThePosition) {
  VARTYPE vt = 0;
  EXPECT_EQ(Seek(I4(1003), 3, &vt), 1000);
  EXPECT_EQ(vt, VT_I4);
  Array a;
  ASSERT_EQ(file_->ReadFile(8, a.out()), S_OK);
  EXPECT_EQ(Payload(a), Data(1000, 8));
  EXPECT_EQ(Seek(I4(-3), 1), 1008);  // rounds toward zero: no move
  EXPECT_EQ(Seek(I8(2000), 3, &vt), 2000);
  EXPECT_EQ(vt, VT_I8);
  EXPECT_EQ(Seek(I8(0), 3), 0);
  VARIANT small;
  VariantInit(&small);
  small.vt = VT_I2;
  small.iVal = 400;
  EXPECT_EQ(Seek(small, 3, &vt), 400);
  EXPECT_EQ(vt, VT_I4);
  EXPECT_EQ(FiguresOf(file_.get()).position, 400);
}

TEST_F(AudioFile3Read, SampleAndMillisecondSeeks) {
  VARIANT cur;
  VariantInit(&cur);
  ASSERT_EQ(file_->SeekFileToMs(I4(500), 3, &cur), S_OK);
  EXPECT_EQ(cur.vt, VT_I8);
  EXPECT_EQ(cur.llVal, 500);
  EXPECT_EQ(FiguresOf(file_.get()).position, 88200);
  ASSERT_EQ(file_->SeekFileToSample(I4(441), 3, &cur), S_OK);
  EXPECT_EQ(cur.vt, VT_I4);
  EXPECT_EQ(cur.llVal, 441);
  // Relative seeks report where they landed.
  ASSERT_EQ(file_->SeekFileToSample(I8(100), 1, &cur), S_OK);
  EXPECT_EQ(cur.llVal, 541);
  file_->put_VariantTypeRangeMode(1);
  ASSERT_EQ(file_->SeekFileToMs(I8(1000), 3, &cur), S_OK);
  EXPECT_EQ(cur.vt, VT_I4);
  Array a;
  ASSERT_EQ(file_->ReadFileSample(10, a.out()), S_OK);
  EXPECT_EQ(a.bytes().size(), 18u);  // at the end
}

TEST_F(AudioFile3Read, SeekDropsTheConvertedBlock) {
  SetParam("AudioArrayEnabled", 1);
  SetParam("AudioArraySampleRate", 22050);
  Array first, again;
  ASSERT_EQ(file_->ReadFileSample(100, first.out()), S_OK);
  EXPECT_EQ(Payload(first).size(), 400u);  // 100 stereo frames at 22050 Hz
  EXPECT_EQ(Seek(I4(0), 3), 0);
  ASSERT_EQ(file_->ReadFileSample(100, again.out()), S_OK);
  EXPECT_EQ(again.bytes(), first.bytes());
}

// Reads the rest of the stream with counts taken from `counts` in turn and
// returns the data of every array, joined.
std::vector<std::uint8_t> ReadRest(IAudioFile3* file, const std::vector<LONG>& counts) {
  std::vector<std::uint8_t> all;
  for (std::size_t i = 0; i < 100000; ++i) {
    Array a;
    EXPECT_EQ(file->ReadFileSample(counts[i % counts.size()], a.out()), S_OK);
    std::vector<std::uint8_t> b = a.bytes();
    if (b.size() < 18) break;
    const std::size_t header = std::min<std::size_t>(b.size(), 18u + (b[16] | (b[17] << 8)));
    if (b.size() == header) break;
    all.insert(all.end(), b.begin() + static_cast<long>(header), b.end());
  }
  return all;
}

TEST_F(AudioFile3Read, BlockSizesAndSeeksCutTheSameStream) {
  // 15 seconds, so that one count asks for more than a result's first
  // reservation (a mebibyte) and the array grows while it is filled; read as
  // stored and converted, in one large count, in odd counts that split the
  // engine's blocks anywhere, and again after a seek back from mid-stream.
  WaveFile w;
  w.data = PcmBytes(15 * 176400, 7);
  std::string path = dir_.File("long.wav");
  WriteAll(path, w.Bytes());
  Bstr name(path);
  for (bool convert : {false, true}) {
    SCOPED_TRACE(convert ? "converted to 22050 Hz mono" : "as stored");
    ASSERT_EQ(file_->CloseFile(), S_OK);
    ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
    SetParam("AudioArrayEnabled", convert ? 1 : 0);
    SetParam("AudioArraySampleRate", 22050);
    SetParam("AudioArrayChannels", 1);
    SetParam("AudioArraySampleSize", 16);
    SetParam("AudioArrayChannelsMask", 0x4);
    const std::vector<std::uint8_t> whole = ReadRest(file_.get(), {600000});
    if (convert)
      EXPECT_NEAR(static_cast<double>(whole.size()) / 2, 15 * 22050, 1024);
    else
      EXPECT_EQ(whole, w.data);
    EXPECT_EQ(Seek(I4(0), 3), 0);
    EXPECT_EQ(ReadRest(file_.get(), {1, 7, 4410, 30001}), whole);
    Array part;
    ASSERT_EQ(file_->ReadFileSample(50000, part.out()), S_OK);
    EXPECT_EQ(Seek(I4(0), 3), 0);
    EXPECT_EQ(ReadRest(file_.get(), {600000, 3}), whole);
  }
}

TEST(AudioFile3ZeroFormat, FiguresOfZeroNeverDivide) {
  // ".aob" opens with a zero format: no rate, no bytes per second.
  ComScope com;
  TempDir dir;
  Ref<IAudioFile3> file;
  ASSERT_EQ(NewAudioFile(&file), S_OK);
  std::string path = dir.File("zero.aob");
  WriteAll(path, PcmBytes(5000));
  Bstr name(path);
  ASSERT_EQ(file->OpenFile(name.get()), S_OK);
  VARIANT cur;
  VariantInit(&cur);
  EXPECT_EQ(file->SeekFileToSample(I8(1000), 3, &cur), S_OK);
  EXPECT_EQ(cur.llVal, 1000);
  EXPECT_EQ(file->SeekFileToMs(I8(1000), 3, &cur), S_OK);
  EXPECT_EQ(cur.llVal, 0);
  EXPECT_EQ(file->SeekFileToSample(I8(1000), 1, &cur), S_OK);
  EXPECT_EQ(cur.llVal, 0);
  Array a;
  EXPECT_EQ(file->ReadFileMs(1000, a.out()), S_OK);
  EXPECT_EQ(file->ReadFileSample(1000, a.out()), S_OK);
  EXPECT_EQ(a.bytes().size(), 18u);
}

}  // namespace
}  // namespace velmora3::test
