// AudioFile3::OpenFile through the host API: file kinds by extension and
// content, the figures of the description, and failures.
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"
#include "support/stream_fixtures.h"

namespace velmora3::test {
namespace {

// Each test builds a file's bytes in memory, writes them to a temporary directory through Open and
// opens them with the fixture's AudioFile3. The results are then read back through FiguresOf,
// Status and the read calls, and compared with numbers worked out from the bytes written. Open
// keeps the last path in path_, so a test can compare the file on disk or open it from a second
// object. Several tests call Open repeatedly on the same object, so they also cover replacing one
// file by another.
class AudioFile3Open : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NewAudioFile(&file_), S_OK); }
  HRESULT Open(const std::string& leaf, const std::vector<std::uint8_t>& bytes) {
    path_ = dir_.File(leaf);
    WriteAll(path_, bytes);
    Bstr name(path_);
    return file_->OpenFile(name.get());
  }
  LONG Status() {
    // Starting at -1 keeps a getter that writes nothing from passing as closed (0) or open (1).
    LONG s = -1;
    file_->get_Status(&s);
    return s;
  }
  ComScope com_;
  TempDir dir_;
  std::string path_;
  Ref<IAudioFile3> file_;
};

TEST_F(AudioFile3Open, OneSecondOfStereoPcm) {
  WaveFile w;
  // At 4 bytes a frame, 176400 bytes are 44100 frames, or 1000 ms. The bit rate is 44100 * 4 * 8 =
  // 1411200 bit/s, shown as 1411 in whole kbit/s.
  w.data = PcmBytes(176400);
  ASSERT_EQ(Open("tone.wav", w.Bytes()), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.rate, 44100);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.sample_size, 16);
  EXPECT_EQ(f.tag, 1);
  EXPECT_EQ(f.block_align, 4);
  EXPECT_EQ(f.samples, 44100);
  EXPECT_EQ(f.duration, 1000);
  EXPECT_EQ(f.size, 176400);
  EXPECT_EQ(f.position, 0);
  // The plain header carries no mask, so two channels get the default, front left and front right.
  EXPECT_EQ(f.mask, 0x3);
  EXPECT_DOUBLE_EQ(f.compress, 1.0);
  EXPECT_EQ(f.bitrate, 1411);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text is left open.
  EXPECT_EQ(f.text.rfind("PCM: 44100 Hz", 0), 0u) << f.text;
  EXPECT_EQ(Status(), 1);
}

TEST_F(AudioFile3Open, WaveLayoutsAndSampleSizes) {
  // The mask column is the expected result, not the input. Mask 0x5 has two bits for two channels
  // and is kept; 0x7 has three bits for two channels and gives way to 0x3. The last two rows show
  // that the extension's case does not matter and that RIFF content is recognised under an
  // unrelated extension.
  struct Case {
    const char* leaf;
    Header header;
    bool list_and_cue, fmt_after_data;
    LONG mask;
  } cases[] = {
      {"u8.wav", {1, 1, 8000, 8, 0}, false, false, 0x1},
      {"s24.wav", {1, 2, 48000, 24, 0}, true, false, 0x3},
      {"s32.wav", {1, 2, 22050, 32, 0}, false, true, 0x3},
      {"surround.wav", {1, 6, 48000, 16, 0x3F}, false, false, 0x3F},
      {"odd-mask.wav", {1, 2, 44100, 16, 0x5}, false, false, 0x5},
      {"bad-mask.wav", {1, 2, 44100, 16, 0x7}, false, false, 0x3},
      {"UPPER.WAV", {1, 2, 44100, 16, 0}, false, false, 0x3},
      {"riff-named.dat", {1, 2, 44100, 16, 0}, false, false, 0x3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    WaveFile w;
    w.header = c.header;
    w.list_and_cue = c.list_and_cue;
    w.fmt_after_data = c.fmt_after_data;
    // A thousand frames in every layout keeps the expected sample count the same while the byte
    // size follows the block size.
    w.data = PcmBytes(c.header.BlockAlign() * 1000u);
    ASSERT_EQ(Open(c.leaf, w.Bytes()), S_OK);
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(f.rate, static_cast<LONG>(c.header.rate));
    EXPECT_EQ(f.channels, c.header.channels);
    EXPECT_EQ(f.sample_size, c.header.bits);
    EXPECT_EQ(f.tag, c.header.mask ? 0xFFFE : 1);
    EXPECT_EQ(f.samples, 1000);
    EXPECT_EQ(f.size, c.header.BlockAlign() * 1000);
    EXPECT_EQ(f.mask, c.mask);
    EXPECT_EQ(f.text.rfind("PCM: ", 0), 0u) << f.text;
    Array a;
    // ReadFile counts bytes, not frames: 8 bytes are less than one 12-byte frame of the surround
    // case. The array starts with the format header, 18 bytes for the plain form and 40 (18 + 22)
    // for the extensible one.
    ASSERT_EQ(file_->ReadFile(8, a.out()), S_OK);
    std::vector<std::uint8_t> got = a.bytes();
    std::vector<std::uint8_t> header = c.header.Bytes();
    ASSERT_EQ(got.size(), header.size() + 8);
    EXPECT_TRUE(std::equal(w.data.begin(), w.data.begin() + 8, got.begin() + static_cast<long>(header.size())));
  }
}

// IEEE float WAVE (the plain record, no fact chunk): the sizes of the stored
// samples, and ReadFileSample hands them out as they are.
TEST_F(AudioFile3Open, FloatWaveIsAsWideAsStored) {
  // Both formats have 8-byte frames (2 * 32 bits and 1 * 64 bits), so each file holds 8000 bytes
  // of data.
  for (const Header h : {Header{3, 2, 48000, 32, 0}, Header{3, 1, 44100, 64, 0}}) {
    SCOPED_TRACE(h.bits);
    WaveFile w;
    w.header = h;
    w.data = PcmBytes(h.BlockAlign() * 1000u);
    ASSERT_EQ(Open("float.wav", w.Bytes()), S_OK);
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(f.tag, 3);
    EXPECT_EQ(f.sample_size, h.bits);
    EXPECT_EQ(f.samples, 1000);
    EXPECT_EQ(f.size, h.BlockAlign() * 1000);
    EXPECT_EQ(f.compress, 1.0);
    Array a;
    // Here the count is in frames, so 1000 takes in the whole file; the array must equal the
    // header followed by the stored bytes, with no conversion to 16-bit PCM.
    ASSERT_EQ(file_->ReadFileSample(1000, a.out()), S_OK);
    std::vector<std::uint8_t> header = h.Bytes();
    std::vector<std::uint8_t> expected = header;
    expected.insert(expected.end(), w.data.begin(), w.data.end());
    EXPECT_TRUE(a.bytes() == expected);
    file_->CloseFile();
  }
}

TEST_F(AudioFile3Open, NamesOutsideAnyCodePageOpen) {
  WaveFile w;
  w.data = PcmBytes(400);
  // The name is given as UTF-8 bytes and mixes characters that no single legacy code page is
  // expected to hold together.
  std::string leaf = "t\xc3\xb6n \xe2\x82\xac \xe6\x97\xa5.WAV";  // "tön € 日.WAV"
  ASSERT_EQ(Open(leaf, w.Bytes()), S_OK);
  EXPECT_EQ(FiguresOf(file_.get()).samples, 100);
}

TEST_F(AudioFile3Open, HeaderlessKindsTakeTheRememberedParameters) {
  // 4000 bytes of 4-bit G.721 at 16000 Hz are 8000 samples, half a second.
  file_->SetFormatG721(16000);
  // The PCM call comes second on purpose: it must not displace the rate remembered for G.721,
  // which the open below still reports as 16000.
  file_->SetFormatPCM(44100, 2, 16, 0);
  ASSERT_EQ(Open("voice.g721", PcmBytes(4000)), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.rate, 16000);
  EXPECT_EQ(f.tag, 0x40);
  EXPECT_EQ(f.samples, 8000);
  EXPECT_EQ(f.duration, 500);
  EXPECT_EQ(f.size, 4000);

  // Raw files: 16-bit stereo 44100 Hz by default, counted in frames.
  ASSERT_EQ(Open("noise.raw", PcmBytes(17640)), S_OK);
  f = FiguresOf(file_.get());
  EXPECT_EQ(f.text.rfind("RAW: PCM: 44100 Hz", 0), 0u) << f.text;
  EXPECT_EQ(f.samples, 4410);
  EXPECT_EQ(f.duration, 100);
}

TEST_F(AudioFile3Open, AmrStorageFormat) {
  // "#!AMR\n" and 1000 frames of type 7 (12.2 kbit/s), 32 bytes each.
  std::vector<std::uint8_t> bytes;
  PutText(bytes, "#!AMR\n");
  for (int i = 0; i < 1000; ++i) {
    // The frame type sits in bits 3 to 6 of this byte: (0x3C >> 3) & 15 is 7. With the 31 bytes
    // after it the frame is 32 bytes long.
    bytes.push_back(0x3C);
    std::vector<std::uint8_t> frame = PcmBytes(31, i);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(Open("speech.amr", bytes), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.rate, 8000);
  EXPECT_EQ(f.tag, 0x136);
  EXPECT_EQ(f.bitrate, 12);
  EXPECT_EQ(f.samples, 160000);  // 1000 frames of 20 ms
  EXPECT_EQ(f.size, 32000);  // the magic is not audio data
  EXPECT_EQ(f.text.rfind("AMR ACELP: 8000 Hz", 0), 0u) << f.text;
  Array a;
  ASSERT_EQ(file_->ReadFile(4, a.out()), S_OK);
  std::vector<std::uint8_t> got = a.bytes();
  // The header is 20 bytes, 18 and two extra ones, so got[20] is the first byte of the first frame
  // and shows that reading starts after the magic.
  ASSERT_EQ(got.size(), 20u + 4);
  EXPECT_EQ(got[20], 0x3C);
}

TEST_F(AudioFile3Open, QcelpIsFoundByItsContent) {
  // 100 packets of 35 bytes, 160 samples each; the extension says raw.
  std::vector<std::uint8_t> bytes = RiffForm({{"fmt ", QcelpCodecBlock(35)}, {"data", PcmBytes(3500)}});
  ASSERT_EQ(Open("voice.dat", bytes), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.tag, 0x150);
  EXPECT_EQ(f.rate, 8000);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.samples, 16000);
  // 3500 / 35 = 100 packets, times 160 is 16000 samples, which last 2000 ms at 8000 Hz.
  EXPECT_EQ(f.duration, 2000);
  EXPECT_EQ(f.size, 3500);
  EXPECT_EQ(f.text.rfind("QCELP PureVoice: 8000 Hz", 0), 0u) << f.text;
  Array a;
  // The request is larger than the data, so the read returns the 3500 bytes there are.
  ASSERT_EQ(file_->ReadFile(10000, a.out()), S_OK);
  EXPECT_EQ(a.bytes().size(), 18u + 132 + 3500);  // the codec block is the extra data
}

TEST_F(AudioFile3Open, KindsWithoutAReaderOpenEmpty) {
  // The open succeeds and the status is 1, yet the description stays at zero, so a caller cannot
  // take S_OK to mean that there is audio.
  ASSERT_EQ(Open("disc.aob", PcmBytes(2048)), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.size, 0);
  EXPECT_EQ(f.tag, 0);
  EXPECT_EQ(Status(), 1);
}

TEST_F(AudioFile3Open, ReadModeOtherThanOneAndTwoNeverTruncates) {
  WaveFile w;
  w.data = PcmBytes(4000);
  std::vector<std::uint8_t> bytes = w.Bytes();
  for (LONG mode : {3, 0, -1, 99}) {
    SCOPED_TRACE(mode);
    file_->put_FileReadMode(mode);
    ASSERT_EQ(Open("keep.wav", bytes), S_OK);
    EXPECT_EQ(Status(), 1);
    // The file is closed before the comparison, so anything written on closing would show as well.
    file_->CloseFile();
    EXPECT_EQ(ReadAll(path_), bytes);
  }
}

TEST_F(AudioFile3Open, ShareModeReachesTheOpen) {
  WaveFile w;
  w.data = PcmBytes(400);
  // The share mode is set before Open, since it is the open that applies it.
  file_->put_FileShareMode(0x10);  // exclusive
  ASSERT_EQ(Open("locked.wav", w.Bytes()), S_OK);
  Ref<IAudioFile3> other;
  ASSERT_EQ(NewAudioFile(&other), S_OK);
  Bstr name(path_);
  // The refused open gives 0x80040304, the code also used for a bad format, and not the 0x80040303
  // of a missing file.
  EXPECT_EQ(other->OpenFile(name.get()), static_cast<HRESULT>(0x80040304));
  file_->CloseFile();
  EXPECT_EQ(other->OpenFile(name.get()), S_OK);
}

TEST_F(AudioFile3Open, BadFilesFailWithTheTablesError) {
  struct Case {
    const char* leaf;
    std::vector<std::uint8_t> bytes;
    HRESULT status;
    const char* message;
  } cases[] = {
      {"garbage.wav", PcmBytes(300), static_cast<HRESULT>(0x80040304), "File format error."},
      {"empty.wav", {}, static_cast<HRESULT>(0x80040304), "File format error."},
      {"garbage.mp3", std::vector<std::uint8_t>(500, 0), static_cast<HRESULT>(0x80040304),
       "File format error."},
      {"tune.ogg", PcmBytes(300), static_cast<HRESULT>(0x80040304), "File format error."},
      {"clip.avi", PcmBytes(300), static_cast<HRESULT>(0x80040304), "File format error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    EXPECT_EQ(Open(c.leaf, c.bytes), c.status);
    // LastErrorText takes the error object off the thread, so it is called once for each failure,
    // right after it.
    EXPECT_EQ(LastErrorText(), c.message);
    EXPECT_EQ(Status(), 0);
  }
}

TEST_F(AudioFile3Open, CloseClearsTheDescription) {
  WaveFile w;
  w.data = PcmBytes(4000);
  ASSERT_EQ(Open("a.wav", w.Bytes()), S_OK);
  Ref<IAudioInfo> info;
  file_->get_AudioInfo(info.out());
  EXPECT_EQ(file_->CloseFile(), S_OK);
  // Figures are fetched anew after the close, and both the numbers and the format text must be
  // back to empty.
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.rate, 0);
  EXPECT_EQ(f.size, 0);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(Status(), 0);
}

}  // namespace
}  // namespace velmora3::test
