// AudioFile3 creating, writing and closing through the host API: WAVE of each
// PCM size and the extensible form, raw, format-header and AMR files, with and
// without reconversion, and the refusal of malformed blocks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

// Reads four bytes as a little-endian number, the byte order of RIFF sizes. The top byte is
// widened to unsigned before the shift, since a byte of 0x80 or more moved up by 24 would reach
// the sign bit of an int. There is no bounds check, so the caller must know that at + 4 bytes
// exist.
std::uint32_t U32At(const std::vector<std::uint8_t>& v, std::size_t at) {
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<std::uint32_t>(v[at + 3]) << 24);
}

// Joins a format header and audio data into the single array that WriteFile takes; the header's
// own cbSize tells where the data starts.
std::vector<std::uint8_t> Block(const Header& h, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b = h.Bytes();
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Holds one AudioFile3 object per test. Members are destroyed in reverse order, so file_ goes
// first, while dir_ and com_ still exist; keep it declared last.
class AudioFile3Write : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NewAudioFile(&file_), S_OK); }
  // Keeps the full path in path_ so that a test can read the result back after closing. A
  // reconvert of 0 stores the blocks as they are given.
  HRESULT Create(const std::string& leaf, LONG reconvert) {
    path_ = dir_.File(leaf);
    Bstr name(path_);
    return file_->CreateFile(name.get(), reconvert);
  }
  // Hands back the HRESULT unchecked, because some tests expect a refusal.
  HRESULT Write(const std::vector<std::uint8_t>& bytes) {
    Array a(bytes);
    return file_->WriteFile(a.ptr());
  }
  ComScope com_;
  TempDir dir_;
  std::string path_;
  Ref<IAudioFile3> file_;
};

TEST_F(AudioFile3Write, WaveOfEachPcmSize) {
  // The fields are format tag, channels, rate, bits and channel mask. The last case needs the
  // extensible form: 0x3F has six bits set, one for each channel.
  const Header cases[] = {
      {1, 1, 8000, 8, 0}, {1, 2, 44100, 16, 0}, {1, 2, 48000, 24, 0},
      {1, 2, 96000, 32, 0}, {1, 6, 48000, 16, 0x3F},
  };
  for (const Header& h : cases) {
    SCOPED_TRACE(std::to_string(h.bits) + " bits, " + std::to_string(h.channels) + " channels");
    // With an odd count, the 8-bit mono case has 1001 data bytes, so its data chunk has an odd
    // length and RIFF calls for a pad byte after it.
    const std::uint32_t frames = 1001;
    std::vector<std::uint8_t> data = PcmBytes(std::size_t{frames} * h.BlockAlign(), h.bits);
    ASSERT_EQ(Create("out.wav", 0), S_OK);
    LONG status = 0;
    file_->get_Status(&status);
    // A file being created reports 3, whereas one opened for reading and writing reports 2.
    EXPECT_EQ(status, 3);
    // Cuts on a whole frame. For 16-bit stereo, 4004 bytes halve to 2002, which rounds down to
    // 2000, giving writes of 500 and 501 frames.
    std::size_t half = data.size() / 2 / h.BlockAlign() * h.BlockAlign();
    ASSERT_EQ(Write(Block(h, {data.begin(), data.begin() + static_cast<long>(half)})), S_OK);
    ASSERT_EQ(Write(Block(h, {data.begin() + static_cast<long>(half), data.end()})), S_OK);
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(f.samples, frames);
    EXPECT_EQ(f.size, static_cast<LONGLONG>(data.size()));
    EXPECT_EQ(f.position, static_cast<LONGLONG>(data.size()));
    EXPECT_EQ(file_->CloseFile(), S_OK);

    std::vector<std::uint8_t> file = ReadAll(path_);
    ASSERT_GE(file.size(), 12u);
    // The RIFF size leaves out the four-byte tag and the size field itself, hence the 8.
    EXPECT_EQ(U32At(file, 4), file.size() - 8);
    EXPECT_EQ(RiffChunk(file, "fmt "), h.Bytes());
    EXPECT_EQ(RiffChunk(file, "data"), data);
    // The data arrived in two writes, so a count of writes would read 2 here instead of 1001.
    std::vector<std::uint8_t> fact = RiffChunk(file, "fact");
    ASSERT_EQ(fact.size(), 4u);
    EXPECT_EQ(U32At(fact, 0), frames);  // frames written, not a count of writes

    // The peers are optional: without them these checks drop out and the byte comparisons above
    // still stand.
    if (HavePeer("ffprobe")) {
      EXPECT_EQ(FfprobeStream(path_, "sample_rate"), std::to_string(h.rate));
      EXPECT_EQ(FfprobeStream(path_, "channels"), std::to_string(h.channels));
    }
    if (HavePeer("sox")) {
      // sox decodes exactly the bytes written.
      const std::string raw = dir_.File("decoded.raw");
      ASSERT_EQ(RunCommand("sox '" + path_ + "' -t raw '" + raw + "' 2>/dev/null"), 0);
      EXPECT_EQ(ReadAll(raw), data);
    }
  }
}

TEST_F(AudioFile3Write, BroadcastMpegParameterAddsTheExtensionChunk) {
  // An MPEG layer-3 header: 22050 Hz, 8000 bytes per second, MPEG extra data.
  std::vector<std::uint8_t> header;
  PutU16(header, 0x55);
  PutU16(header, 1);
  PutU32(header, 22050);
  PutU32(header, 8000);
  PutU16(header, 1);
  PutU16(header, 0);
  // cbSize is 12, the length of the six 16-bit values that follow it.
  PutU16(header, 12);
  for (std::uint16_t v : {1, 2, 0, 104, 1, 1393}) PutU16(header, v);
  std::vector<std::uint8_t> block = header;
  std::vector<std::uint8_t> data = PcmBytes(417);
  block.insert(block.end(), data.begin(), data.end());
  // The parameter is set before each Create. Turning it off second, on the same object, shows that
  // 0 really clears the earlier 1.
  for (LONG flag : {1, 0}) {
    SCOPED_TRACE(flag);
    Bstr key("RiffWriteBroadcastMpeg");
    file_->SetAddParam(key.get(), I4(flag));
    ASSERT_EQ(Create("broadcast.wav", 0), S_OK);
    ASSERT_EQ(Write(block), S_OK);
    file_->CloseFile();
    std::vector<std::uint8_t> file = ReadAll(path_);
    std::vector<std::uint8_t> mext = RiffChunk(file, "mext");
    EXPECT_EQ(RiffChunk(file, "data"), data);
    if (flag) {
      ASSERT_EQ(mext.size(), 14u);
      // A frame of 576 samples at 22050 Hz and 8000 bytes per second takes 576 * 8000 / 22050 =
      // 208.98 bytes, cut to 208.
      EXPECT_EQ(mext[2] | (mext[3] << 8), 208);  // frame size
    } else {
      EXPECT_TRUE(mext.empty());
    }
  }
}

TEST_F(AudioFile3Write, HeaderOnlyBlockChangesOnlyTheFormat) {
  Header h;
  ASSERT_EQ(Create("h.wav", 0), S_OK);
  // A block with no data after its header is accepted and leaves size and position at zero. The
  // next block counts only its 8 data bytes, not its header.
  ASSERT_EQ(Write(h.Bytes()), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.size, 0);
  EXPECT_EQ(f.position, 0);
  ASSERT_EQ(Write(Block(h, PcmBytes(8))), S_OK);
  EXPECT_EQ(FiguresOf(file_.get()).size, 8);
}

TEST_F(AudioFile3Write, MalformedBlocksAreRefused) {
  std::vector<std::uint8_t> big_extra = Header{}.Bytes();
  // Byte 16 is the low byte of cbSize. The array is then grown to hold all 200 extra bytes, so it
  // is not refused for being too short.
  big_extra[16] = 200;  // cbSize past the format area
  big_extra.resize(18 + 200 + 4);
  std::vector<std::uint8_t> short_extra = Header{}.Bytes();
  // The array stays at 18 bytes although cbSize now asks for 28.
  short_extra[16] = 10;  // cbSize past the array
  // The first case, at 10 bytes, cannot even hold the 18-byte header.
  const std::vector<std::uint8_t> cases[] = {PcmBytes(10), big_extra, short_extra};
  ASSERT_EQ(Create("bad.wav", 0), S_OK);
  for (const auto& bytes : cases) {
    EXPECT_EQ(Write(bytes), static_cast<HRESULT>(0x80040308));
    EXPECT_EQ(LastErrorText(), "Invalid argument.");
  }
  // Refused blocks must leave nothing behind, not even part of their data.
  EXPECT_EQ(FiguresOf(file_.get()).size, 0);
}

TEST_F(AudioFile3Write, RawAndFormatHeaderFiles) {
  Header h;
  std::vector<std::uint8_t> data = PcmBytes(4000);
  // The name decides the layout: ".pcm" stores the data alone, while ".tmp" below stores the
  // header and then the data.
  ASSERT_EQ(Create("plain.pcm", 0), S_OK);
  ASSERT_EQ(Write(Block(h, data)), S_OK);
  file_->CloseFile();
  EXPECT_EQ(ReadAll(path_), data);

  // The 4000 bytes are 1000 stereo frames but not a whole number of 12-byte six-channel frames;
  // all of them are expected in the file either way.
  for (Header fh : {Header{}, Header{1, 6, 48000, 16, 0x3F}}) {
    SCOPED_TRACE(fh.mask);
    ASSERT_EQ(Create("bare.tmp", 0), S_OK);
    ASSERT_EQ(Write(Block(fh, data)), S_OK);
    file_->CloseFile();
    EXPECT_EQ(ReadAll(path_), Block(fh, data));
  }
}

TEST_F(AudioFile3Write, AmrFilesBeginWithTheMagicOfTheBand) {
  struct Case {
    LONG rate;
    const char* magic;
  } cases[] = {{8000, "#!AMR\n"}, {12000, "#!AMR\n"}, {16000, "#!AMR-WB\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // The format is selected before Create, and no block is written, so the magic has to come from
    // creating and closing alone.
    file_->SetFormatAMR(c.rate, 7);
    ASSERT_EQ(Create("speech.amr", 0), S_OK);
    file_->CloseFile();
    std::vector<std::uint8_t> bytes = ReadAll(path_);
    // Compares the whole file, so a single byte after the magic would fail. 12000 Hz shares the
    // narrow-band magic with 8000 Hz.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.magic);
  }
}

TEST_F(AudioFile3Write, ReconvertedToTheSelectedPcm) {
  // 44100 Hz stereo in, 22050 Hz mono out; 2000 also forces WAVE for ".dat".
  file_->SetFormatPCM(22050, 1, 16, 0);
  ASSERT_EQ(Create("half.dat", 2000), S_OK);
  Header in;
  // Each block is 17640 / 4 = 4410 frames, a tenth of a second.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Write(Block(in, PcmBytes(17640, i))), S_OK);  // 1 s
  EXPECT_EQ(file_->CloseFile(), S_OK);
  std::vector<std::uint8_t> file = ReadAll(path_);
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  std::vector<std::uint8_t> fmt = RiffChunk(file, "fmt ");
  ASSERT_GE(fmt.size(), 16u);
  EXPECT_EQ(fmt[2], 1);
  EXPECT_EQ(U32At(fmt, 4), 22050u);
  // One second of 16-bit mono is 22050 frames of two bytes. The 64 frames of slack allow for what
  // the rate conversion gains or loses at the ends.
  EXPECT_NEAR(static_cast<double>(RiffChunk(file, "data").size()) / 2, 22050, 64);
  if (HavePeer("ffprobe")) {
    EXPECT_EQ(FfprobeStream(path_, "sample_rate"), "22050");
    EXPECT_EQ(FfprobeStream(path_, "channels"), "1");
  }
  if (HavePeer("sox")) {
    std::string rate;
    EXPECT_EQ(RunCommand("sox --i -r '" + path_ + "'", &rate), 0);
    EXPECT_EQ(rate, "22050\n");
  }
}

TEST_F(AudioFile3Write, FilesOpenedForReadAndWriteTakeDataInPlace) {
  std::string path = dir_.File("edit.raw");
  std::vector<std::uint8_t> original = PcmBytes(4000);
  WriteAll(path, original);
  // The mode is set before OpenFile, and the status of 2 below confirms that it took effect.
  file_->put_FileReadMode(2);
  Bstr name(path);
  ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  LONG status = 0;
  file_->get_Status(&status);
  EXPECT_EQ(status, 2);
  VARIANT cur;
  VariantInit(&cur);
  // Origin 3 counts from the start of the data. Byte 100 is a multiple of the 4-byte frame, so the
  // seek is not rounded.
  file_->SeekFile(I4(100), 3, &cur);
  std::vector<std::uint8_t> patch = PcmBytes(8, 9);
  ASSERT_EQ(Write(Block(Header{}, patch)), S_OK);
  // The 8 bytes land inside the existing 4000, so the length remains 4000 / 4 = 1000 frames.
  EXPECT_EQ(FiguresOf(file_.get()).samples, 1000);  // length figures stay
  file_->CloseFile();
  std::vector<std::uint8_t> expected = original;
  std::copy(patch.begin(), patch.end(), expected.begin() + 100);
  EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(AudioFile3Write, WaveNeverPassesItsThirtyTwoBitSizes) {
  // A file whose data chunk already holds almost 4 GiB (sparse), opened for
  // reading and writing: a block that would pass the RIFF sizes is refused.
  std::string path = dir_.File("huge.wav");
  WaveFile w;
  std::vector<std::uint8_t> head = w.Bytes();  // header with an empty data chunk
  // This is 256 bytes short of 4 GiB and a multiple of the 4-byte frame. The gap leaves room for
  // the header bytes that the RIFF size also counts, but a 4096-byte block overshoots by 3840.
  const std::uint32_t data_size = 0xFFFFFF00u;
  // With an empty data chunk, the last four bytes of the header are that chunk's size, written low
  // byte first.
  for (int i = 0; i < 4; ++i) head[head.size() - 4 + i] = static_cast<std::uint8_t>(data_size >> (8 * i));
  const std::uint32_t riff_size = static_cast<std::uint32_t>(head.size() - 8) + data_size;
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
  WriteAll(path, head);
  if (RunCommand("truncate -s " + std::to_string(head.size() + std::uint64_t{data_size}) + " '" + path + "'") != 0)
    GTEST_SKIP() << "no sparse files here";
  file_->put_FileReadMode(2);
  Bstr name(path);
  ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  EXPECT_EQ(FiguresOf(file_.get()).size, data_size);
  VARIANT cur;
  VariantInit(&cur);
  // The offset does not fit a signed 32-bit value, so it is passed as a 64-bit one.
  file_->SeekFile(I8(data_size), 3, &cur);
  ASSERT_EQ(cur.llVal, data_size);
  EXPECT_EQ(Write(Block(Header{}, PcmBytes(4096))), static_cast<HRESULT>(0x80040303));
  EXPECT_EQ(LastErrorText(), "File access error.");
  file_->CloseFile();
  // Only the header is read back, and the length is taken by seeking to the end, so the 4 GiB
  // never enter memory. Both must be as they were before the refused write.
  std::vector<std::uint8_t> after(head.size());
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fread(after.data(), 1, after.size(), f), after.size());
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(static_cast<std::uint64_t>(std::ftell(f)), head.size() + std::uint64_t{data_size});
    std::fclose(f);
  }
  EXPECT_EQ(after, head);
}

// Slow (it writes 5 GiB): run with
//   VELMORA3_SLOW_TESTS=1 build/release/bin/host_tests --gtest_filter='*PastFourGib*'
// A WAVE written past 4 GiB closes as RF64 and reads back with its whole
// length here (64-bit figures) and in ffprobe, its last second bit-exact.
TEST_F(AudioFile3Write, WavePastFourGibIsRf64AndReadsBack) {
  if (!std::getenv("VELMORA3_SLOW_TESTS")) GTEST_SKIP() << "slow: set VELMORA3_SLOW_TESTS=1";
  const Header h{1, 2, 48000, 16, 0};
  const std::int64_t frames = (5LL << 30) / 4 + 12345;  // 5 GiB of 16-bit stereo and some
  // Frame i holds i in its left sample and i >> 16 in its right one.
  auto signal = [](std::int64_t first, std::int64_t count) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(count) * 4);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint64_t f = static_cast<std::uint64_t>(first + i);
      v[i * 4] = static_cast<std::uint8_t>(f);
      v[i * 4 + 1] = static_cast<std::uint8_t>(f >> 8);
      v[i * 4 + 2] = static_cast<std::uint8_t>(f >> 16);
      v[i * 4 + 3] = static_cast<std::uint8_t>(f >> 24);
    }
    return v;
  };
  ASSERT_EQ(Create("big.wav", 0), S_OK);
  // Counted in frames, so a write carries 4 MiB: 1280 full blocks and a last one of 12345 frames.
  // Each is generated just before it is written, which keeps memory use small.
  const std::int64_t block = 1 << 20;
  for (std::int64_t at = 0; at < frames; at += block)
    ASSERT_EQ(Write(Block(h, signal(at, std::min(block, frames - at)))), S_OK);
  ASSERT_EQ(file_->CloseFile(), S_OK);

  std::vector<std::uint8_t> head(4);
  {
    FILE* f = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(head.data(), 1, 4, f), 4u);
    std::fclose(f);
  }
  EXPECT_EQ(std::string(head.begin(), head.end()), "RF64");
  if (HavePeer("ffprobe")) {
    EXPECT_EQ(FfprobeStream(path_, "duration_ts"), std::to_string(frames));
  }

  Bstr name(path_);
  ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.samples, frames);
  EXPECT_EQ(f.size, frames * 4);
  VARIANT at, reached;
  VariantInit(&at);
  VariantInit(&reached);
  at.vt = VT_I8;
  // The frame number would fit 32 bits, but its byte offset, 5368566500, does not, so the seek has
  // to work in 64 bits.
  at.llVal = frames - 48000;
  ASSERT_EQ(file_->SeekFileToSample(at, 3, &reached), S_OK);
  EXPECT_EQ(reached.llVal, frames - 48000);
  Array a;
  ASSERT_EQ(file_->ReadFileSample(48000, a.out()), S_OK);
  std::vector<std::uint8_t> got = a.bytes();
  ASSERT_GE(got.size(), 18u);
  // Plain 16-bit PCM carries no extra format bytes, so the data starts right after the 18-byte
  // header.
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 18, got.end()), signal(frames - 48000, 48000));
  file_->CloseFile();
  // Deletes the 5 GiB as soon as they are no longer needed; the file is closed first.
  std::remove(path_.c_str());
}

}  // namespace
}  // namespace velmora3::test
