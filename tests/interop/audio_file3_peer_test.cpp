// AudioFile3 against peers: files made by sox and ffmpeg open with the figures
// ffprobe reports and ReadFile hands out exactly their data chunk; PCM read
// through the reading engine agrees with sox's conversion of the same file.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

// The tests drive one IAudioFile3 object and compare what it reports, reads or writes with sox,
// ffmpeg or ffprobe, or with the bytes of the file itself. Reading tests open a peer's file, take
// its figures, then pull stored bytes through ReadFile or decoded PCM through ReadFileSample.
// Writing tests create a file, push blocks through WriteFile and close it before a peer looks at
// it. Blocks carry a format header in front of the audio in both directions, so readers skip it
// and writers prepend it. Table-driven tests reuse the object, so each pass must close its file
// before the next one opens.
const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// Joins two bytes, low byte first: FE FF gives 0xFFFE. There is no bounds check, so at + 1 must
// lie inside the vector.
std::uint16_t U16At(const std::vector<std::uint8_t>& v, std::size_t at) {
  return static_cast<std::uint16_t>(v[at] | (v[at + 1] << 8));
}

class AudioFile3Peers : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use file_
  // without checking it.
  void SetUp() override { ASSERT_EQ(NewAudioFile(&file_), S_OK); }
  HRESULT Open(const std::string& path) {
    Bstr name(path);
    return file_->OpenFile(name.get());
  }
  // Every stored byte, through ReadFile in 64 KiB blocks.
  std::vector<std::uint8_t> ReadAllStored() { return test::ReadAllStored(file_.get()); }
  // Declared before file_ on purpose: members are destroyed in reverse order, so the file object
  // is released while the COM scope still exists.
  ComScope com_;
  Ref<IAudioFile3> file_;
};

TEST_F(AudioFile3Peers, WaveFilesOfThePeers) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  // Ends in "r=" so that each case supplies the rate as its first word: "8000 -c:a pcm_u8"
  // completes r=8000, which makes 4000 frames in half a second.
  const std::string sine = std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=0.5:r=";
  struct Case {
    const char* name;
    // The commands name no output file; the sox ones receive it as $0, the first argument after an
    // sh -c script.
    std::string command;
    // Selects the checks: PCM has a fixed sample width and a frame count to compare with ffprobe,
    // while the other codecs are held to the block size stored in their fmt chunk.
    bool pcm;
  } cases[] = {
      {"u8.wav", sine + "8000 -c:a pcm_u8", true},
      {"s16.wav", sine + "44100 -ac 2 -c:a pcm_s16le", true},
      {"s24.wav", sine + "48000 -ac 2 -c:a pcm_s24le", true},
      {"s32.wav", sine + "96000 -ac 2 -c:a pcm_s32le", true},
      {"f32.wav", sine + "44100 -ac 2 -c:a pcm_f32le", false},
      {"alaw.wav", sine + "8000 -c:a pcm_alaw", false},
      {"mulaw.wav", sine + "8000 -c:a pcm_mulaw", false},
      {"ima.wav", sine + "22050 -ac 2 -c:a adpcm_ima_wav", false},
      {"msadpcm.wav", sine + "22050 -ac 2 -c:a adpcm_ms", false},
      {"gsm.wav", sine + "8000 -c:a libgsm_ms", false},
      {"surround.wav", sine + "48000 -ac 6 -c:a pcm_s16le", true},
      {"tagged.wav", sine + "44100 -metadata title=Peer -metadata artist=Test -c:a pcm_s16le", true},
      {"sox-s16.wav", "sh -c 'sox -n -r 11025 -c 2 -b 16 \"$0\" synth 0.5 sine 440'", true},
      {"sox-u8.wav", "sh -c 'sox -n -r 8000 -c 1 -b 8 -e unsigned-integer \"$0\" synth 0.5 sine 440'",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(std::string("af3-") + c.name, c.command);
    // Not fatal, so an encoder this peer lacks fails its own case and the remaining ones still
    // run.
    if (path.empty()) {
      ADD_FAILURE() << "peer could not make " << c.name;
      continue;
    }
    ASSERT_EQ(Open(path), S_OK) << LastErrorText();
    Figures f = FiguresOf(file_.get());
    std::vector<std::uint8_t> bytes = ReadAll(path);
    std::vector<std::uint8_t> fmt = RiffChunk(bytes, "fmt ");
    std::vector<std::uint8_t> data = RiffChunk(bytes, "data");
    // Sixteen bytes cover the fields read below: the tag at offset 0 and the block size at offset
    // 12.
    ASSERT_GE(fmt.size(), 16u);
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    // ffprobe names the sub-format of an extensible record.
    EXPECT_EQ(f.tag, U16At(fmt, 0));
    if (f.tag != 0xFFFE) {
      // ffprobe prints the tag as hexadecimal text; base 16 lets stoi accept the 0x prefix, so
      // "0x0011" becomes 17.
      EXPECT_EQ(f.tag, std::stoi(FfprobeStream(path, "codec_tag"), nullptr, 16));
    }
    // Integer division drops the fraction, as the reported figure must too: 44100 Hz 16-bit stereo
    // is 1411200 bit/s and gives 1411.
    EXPECT_EQ(f.bitrate, std::stol(FfprobeStream(path, "bit_rate")) / 1000);
    EXPECT_EQ(f.size, static_cast<LONGLONG>(data.size()));
    if (c.pcm) {
      EXPECT_EQ(std::to_string(f.sample_size), FfprobeStream(path, "bits_per_sample"));
      // For example, 24-bit stereo gives 2 * 24 / 8 = 6 bytes a frame.
      EXPECT_EQ(f.block_align, f.channels * f.sample_size / 8);
      // For WAV the time base is one sample period, so duration_ts is a frame count: 22050 for
      // half a second at 44100 Hz.
      EXPECT_EQ(std::to_string(f.samples), FfprobeStream(path, "duration_ts"));
    } else {
      EXPECT_EQ(f.block_align, U16At(fmt, 12));
    }
    if (f.channels == 6) {
      // Six speaker bits, one for each channel of 5.1.
      EXPECT_EQ(f.mask, 0x3F);
    }
    EXPECT_EQ(ReadAllStored(), data);
    file_->CloseFile();
  }
}

TEST_F(AudioFile3Peers, StreamFilesOfThePeers) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string sine = std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=2:r=";
  struct Case {
    const char* name;
    std::string command;
    LONG tag;
    const char* prefix;  // of the format text
    bool duration;       // whether the duration is measured (not fixed or sampled)
  } cases[] = {
      {"mp3", sine + "44100 -ac 2 -c:a libmp3lame -b:a 128k", 0x55, "MPEG 2.5 layer-3: ", true},
      {"lsf.mp3", sine + "22050 -c:a libmp3lame -b:a 32k", 0x55, "MPEG 2.0 layer-3: ", true},
      {"mp2", sine + "48000 -ac 2 -c:a mp2 -b:a 192k", 0x50, "MPEG layer-1,2: ", true},
      {"aac", sine + "44100 -ac 2 -c:a aac -b:a 96k", 0xA106, "MPEG2/4 Audio: ", true},
      {"ac3", sine + "48000 -ac 6 -c:a ac3 -b:a 384k", 0x92, "AC3: ", false},
      {"mp3.wav", sine + "44100 -ac 2 -c:a libmp3lame -b:a 128k -f wav", 0x55, "MPEG 2.5 layer-3: ", true},
      {"ogg", sine + "44100 -ac 2 -c:a libvorbis -b:a 128k", 0x674F, "Ogg Vorbis: ", true},
      {"flac", sine + "48000 -ac 2 -c:a flac", 0x5555, "FLAC: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name supplies the extension, from which ffmpeg picks the container: "lsf.mp3"
    // becomes af3-stream.lsf.mp3.
    std::string path = PeerFile(std::string("af3-stream.") + c.name, c.command);
    if (path.empty()) {
      ADD_FAILURE() << "peer could not make " << c.name;
      continue;
    }
    ASSERT_EQ(Open(path), S_OK) << LastErrorText();
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    // rfind with position 0 can match only at the start, so this is a starts-with test: 0 on a
    // match, npos otherwise.
    EXPECT_EQ(f.text.rfind(c.prefix, 0), 0u) << f.text;
    if (c.duration) {
      // Both sides are in milliseconds. An MP3 frame at 44100 Hz lasts 1152 / 44100 s, about 26
      // ms, so 80 allows roughly three frames of padding or estimate.
      EXPECT_NEAR(f.duration, std::stod(FfprobeStream(path, "duration")) * 1000, 80);
    }
    std::vector<std::uint8_t> stored = ReadAllStored();
    EXPECT_EQ(static_cast<LONGLONG>(stored.size()), f.size);
    if (c.tag == 0x55 || c.tag == 0x50) {
      // The data starts at the first frame, past ffmpeg's leading ID3v2 tag
      // or the RIFF header.
      ASSERT_GE(stored.size(), 2u);
      EXPECT_EQ(stored[0], 0xFF);
      // With the 0xFF before it, the top three bits complete the 11-bit sync word that opens an
      // MPEG audio frame.
      EXPECT_EQ(stored[1] & 0xE0, 0xE0);
      VARIANT start;
      VariantInit(&start);
      // The stored data was just read to its end; rewinding must report 0 and make the same first
      // two bytes come out again.
      file_->SeekFile(I4(0), 3, &start);
      EXPECT_EQ(start.llVal, 0);
      Array first;
      ASSERT_EQ(file_->ReadFile(2, first.out()), S_OK);
      std::vector<std::uint8_t> b = first.bytes();
      ASSERT_GE(b.size(), 2u);
      // Taken from the end of the block because the format header comes first.
      EXPECT_EQ(std::vector<std::uint8_t>(b.end() - 2, b.end()), std::vector<std::uint8_t>(stored.begin(), stored.begin() + 2));
    }
    // Decoded through the reading engine: about two seconds of PCM.
    ASSERT_EQ(file_->SeekFile(I4(0), 3, nullptr), E_POINTER);
    VARIANT at;
    VariantInit(&at);
    // The call with a null result pointer is expected to fail, so the rewind is made here with a
    // real variant. Without it decoding would start after the two bytes read above, or at the end
    // of the data.
    file_->SeekFile(I4(0), 3, &at);
    std::size_t frames = 0;
    // A block with nothing after its header ends the loop; the count only stops a read that never
    // gets there.
    for (int i = 0; i < 200; ++i) {
      Array a;
      ASSERT_EQ(file_->ReadFileSample(8192, a.out()), S_OK);
      std::vector<std::uint8_t> b = a.bytes();
      ASSERT_GE(b.size(), 18u);
      // The fixed header is 18 bytes, and its last two hold the size of the extra format bytes
      // that follow.
      std::size_t header = 18u + U16At(b, 16);
      if (b.size() <= header) break;
      // Two bytes a sample times the channel count at offset 2: 4096 bytes of stereo PCM are 1024
      // frames.
      frames += (b.size() - header) / (2u * U16At(b, 2));
    }
    // Lossy encoders add delay and padding, so the length is only held to within 0.15 s.
    EXPECT_NEAR(static_cast<double>(frames) / f.rate, 2.0, 0.15);
    file_->CloseFile();
  }
}

TEST_F(AudioFile3Peers, BlockCodedFilesSeekByWholeBlocks) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::string path = PeerFile("af3-msadpcm.wav", std::string(kFfmpeg) +
                                                     "-f lavfi -i sine=f=440:d=0.5:r=22050 -ac 2 -c:a adpcm_ms");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(path), S_OK);
  Figures f = FiguresOf(file_.get());
  // With a block size of 1 the alignment check below would hold for any position.
  ASSERT_GT(f.block_align, 1);
  VARIANT at;
  VariantInit(&at);
  ASSERT_EQ(file_->SeekFileToSample(I4(1000), 3, &at), S_OK);
  // The first block boundary at or after frame 1000, and the frame it starts.
  EXPECT_GE(at.llVal, 1000);
  // The position is a byte offset into the stored data, whereas the seek result counts frames.
  LONGLONG position = FiguresOf(file_.get()).position;
  EXPECT_EQ(position % f.block_align, 0);
  EXPECT_GT(position, 0);
  std::vector<std::uint8_t> data = RiffChunk(ReadAll(path), "data");
  Array a;
  // One block read after the seek must equal the data chunk from that offset, which shows that the
  // read position really moved and was not just reported.
  ASSERT_EQ(file_->ReadFile(f.block_align, a.out()), S_OK);
  std::vector<std::uint8_t> b = a.bytes();
  std::size_t header = 18u + U16At(b, 16);
  EXPECT_TRUE(std::equal(b.begin() + static_cast<long>(header), b.end(),
                         data.begin() + static_cast<long>(position)));
}

TEST_F(AudioFile3Peers, AiffFamilyReadsAsLittleEndianPcm) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("ffprobe");
  struct Case {
    const char* name;
    // The last case writes AIFF under a .raw name, so it opens correctly only if the content, not
    // the extension, decides the type.
    const char* sox_args;
  } cases[] = {
      {"tone.aiff", "-r 22050 -c 2 -b 16"},
      {"tone.aifc", "-r 8000 -c 1 -b 16"},
      {"tone.au", "-r 11025 -c 1 -b 16"},
      {"aiff-named.raw", "-t aiff -r 8000 -c 2 -b 16"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(std::string("af3-") + c.name,
                                std::string("sh -c 'sox -n ") + c.sox_args + " \"$0\" synth 0.3 sine 440'");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(Open(path), S_OK) << LastErrorText();
    Figures f = FiguresOf(file_.get());
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    EXPECT_EQ(f.sample_size, 16);
    // All four cases, the .au file included, are expected to carry this same prefix.
    EXPECT_EQ(f.text.rfind("AIFC: PCM: ", 0), 0u) << f.text;
    EXPECT_EQ(std::to_string(f.samples), FfprobeStream(path, "duration_ts"));
    const std::string raw = dir.File("expected.raw");
    // The -L switch makes sox write little-endian samples, the order ReadFile must deliver even
    // though AIFF stores them big-endian.
    ASSERT_EQ(RunCommand("sox '" + path + "' -t raw -e signed-integer -b 16 -L '" + raw + "'"), 0);
    EXPECT_EQ(ReadAllStored(), ReadAll(raw));
    file_->CloseFile();
  }
}

TEST_F(AudioFile3Peers, WrittenAifcDecodesInSox) {
  VELMORA3_REQUIRE_PEER("sox");
  TempDir dir;
  std::string path = dir.File("ours.aifc");
  Bstr name(path);
  ASSERT_EQ(file_->CreateFile(name.get(), 0), S_OK);
  Header h{1, 2, 44100, 16, 0};
  // Four bytes a frame (16-bit stereo) times 4410 frames: a tenth of a second, 17640 bytes.
  std::vector<std::uint8_t> data = PcmBytes(4u * 4410, 5);
  std::vector<std::uint8_t> block = h.Bytes();
  block.insert(block.end(), data.begin(), data.end());
  Array a(block);
  ASSERT_EQ(file_->WriteFile(a.ptr()), S_OK);
  EXPECT_EQ(FiguresOf(file_.get()).text.rfind("AIFC: ", 0), 0u);
  // Closed before sox runs, so that the peer sees the finished file.
  file_->CloseFile();
  const std::string raw = dir.File("decoded.raw");
  ASSERT_EQ(RunCommand("sox '" + path + "' -t raw -e signed-integer -b 16 -L '" + raw + "' 2>/dev/null"), 0);
  // Equality to the byte shows that sample order and length both survive the trip through the
  // container.
  EXPECT_EQ(ReadAll(raw), data);
}

TEST_F(AudioFile3Peers, ReconvertedStreamsDecodeInFfprobe) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  struct Case {
    const char* leaf;
    std::function<void(IAudioFile3*)> select;
    const char* codec;
    std::uint32_t rate;
    std::uint16_t channels;
  } cases[] = {
      {"speech.amr", [](IAudioFile3* f) { f->SetFormatAMR(8000, 7); }, "amr_nb", 8000, 1},
      {"song.mp3", [](IAudioFile3* f) { f->SetFormatMP3(44100, 128, 2); }, "mp3", 44100, 2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    // The format is chosen before CreateFile, and each case replaces the choice left on the shared
    // object by the one before.
    c.select(file_.get());
    std::string path = dir.File(c.leaf);
    Bstr name(path);
    ASSERT_EQ(file_->CreateFile(name.get(), 1000), S_OK) << LastErrorText();
    Header h{1, c.channels, c.rate, 16, 0};
    for (int i = 0; i < 10; ++i) {  // one second of a quiet tone
      std::vector<std::uint8_t> block = h.Bytes();
      // Counts interleaved samples, not frames: 44100 / 10 * 2 = 8820 for the stereo case.
      for (std::uint32_t k = 0; k < c.rate / 10 * c.channels; ++k) {
        // The sine's argument is the frame number since the start of the file, so the tone runs on
        // across blocks and both channels match. In stereo, i = 1 and k = 3 give frame 4410 + 1 =
        // 4411.
        auto v = static_cast<std::int16_t>(4000 * std::sin((i * c.rate / 10 + k / c.channels) * 0.06));
        block.push_back(static_cast<std::uint8_t>(v));
        block.push_back(static_cast<std::uint8_t>(v >> 8));
      }
      Array a(block);
      ASSERT_EQ(file_->WriteFile(a.ptr()), S_OK);
    }
    // Taken while the file is still open for writing; ffprobe checks the closed file's duration
    // separately.
    EXPECT_NEAR(FiguresOf(file_.get()).duration, 1000, 50);
    file_->CloseFile();
    EXPECT_EQ(FfprobeStream(path, "codec_name"), c.codec);
    EXPECT_EQ(FfprobeStream(path, "sample_rate"), std::to_string(c.rate));
    EXPECT_NEAR(std::stod(FfprobeStream(path, "duration")), 1.0, 0.1);
    std::vector<std::uint8_t> bytes = ReadAll(path);
    std::string text(bytes.begin(), bytes.end());
    // Either marker will do: LAME labels this header Xing in variable bit rate files and Info in
    // constant ones.
    if (std::string(c.codec) == "mp3") {
      // The engine wrote its VBR information header into the closed file.
      EXPECT_TRUE(text.find("Xing") != std::string::npos || text.find("Info") != std::string::npos);
    } else {
      // The AMR magic line must be the very first bytes of the file.
      EXPECT_EQ(text.rfind("#!AMR\n", 0), 0u);
    }
  }
}

TEST_F(AudioFile3Peers, FlacSeeksBySampleItself) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::string path = PeerFile("af3-seek.flac", std::string(kFfmpeg) +
                                                   "-f lavfi -i sine=f=440:d=2:r=44100 -ac 2 -c:a flac");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(path), S_OK) << LastErrorText();
  VARIANT at;
  VariantInit(&at);
  // FLAC must land on the exact frame, unlike the ADPCM test, which accepts the next block
  // boundary.
  ASSERT_EQ(file_->SeekFileToSample(I8(1000), 3, &at), S_OK);
  EXPECT_EQ(at.vt, VT_I8);
  EXPECT_EQ(at.llVal, 1000);
  // The result comes back in the unit of the request, here milliseconds; 1500 lies inside the
  // two-second file.
  ASSERT_EQ(file_->SeekFileToMs(I4(1500), 3, &at), S_OK);
  EXPECT_EQ(at.llVal, 1500);
}

TEST_F(AudioFile3Peers, HeadlessALawDecodesAsSoxDoes) {
  VELMORA3_REQUIRE_PEER("sox");
  std::string path = PeerFile("af3-alaw.raw", "sh -c 'sox -n -r 8000 -c 1 -e a-law -t raw \"$0\" synth 0.5 sine 440'");
  ASSERT_FALSE(path.empty());
  TempDir dir;
  const std::string expected = dir.File("expected.raw");
  ASSERT_EQ(RunCommand("sox -t raw -r 8000 -c 1 -e a-law '" + path + "' -t raw -e signed-integer -b 16 '" +
                       expected + "'"),
            0);
  // Raw A-law has no header to describe it, so the format has to be set before the file is opened.
  file_->SetFormatCompressedRAW(1, 8000, 1);
  ASSERT_EQ(Open(path), S_OK);
  Figures f = FiguresOf(file_.get());
  EXPECT_EQ(f.tag, 6);
  // Half a second at 8000 Hz, one byte a sample.
  EXPECT_EQ(f.samples, 4000);
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 100; ++i) {
    Array a;
    ASSERT_EQ(file_->ReadFileSample(800, a.out()), S_OK);
    std::vector<std::uint8_t> b = a.bytes();
    ASSERT_GE(b.size(), 18u);
    std::size_t header = 18u + U16At(b, 16);
    if (b.size() <= header) break;
    pcm.insert(pcm.end(), b.begin() + static_cast<long>(header), b.end());
  }
  // Compared exactly, since A-law expands each byte to one fixed 16-bit value and no resampling is
  // involved.
  EXPECT_EQ(pcm, ReadAll(expected));
}

// 16-bit samples of a raw little-endian buffer.
std::vector<int> Samples16(const std::vector<std::uint8_t>& b, std::size_t from = 0) {
  std::vector<int> s;
  // The cast to int16_t restores the sign before widening, so FF FF becomes -1 and not 65535. An
  // odd byte at the end is ignored.
  for (std::size_t i = from; i + 1 < b.size(); i += 2) s.push_back(static_cast<std::int16_t>(U16At(b, i)));
  return s;
}

TEST_F(AudioFile3Peers, ConvertedReadAgreesWithSox) {
  VELMORA3_REQUIRE_PEER("sox");
  std::string path = PeerFile("af3-convert-src.wav",
                              "sh -c 'sox -n -r 44100 -c 2 -b 16 \"$0\" synth 1 sine 440 gain -6'");
  ASSERT_FALSE(path.empty());
  TempDir dir;
  std::string expected_path = dir.File("sox.raw");
  ASSERT_EQ(RunCommand("sox '" + path + "' -t raw -r 22050 -c 1 -b 16 -e signed-integer '" +
                       expected_path + "' 2>/dev/null"),
            0);
  std::vector<int> expected = Samples16(ReadAll(expected_path));

  ASSERT_EQ(Open(path), S_OK);
  const std::pair<const char*, LONG> params[] = {
      {"AudioArrayEnabled", 1}, {"AudioArraySampleRate", 22050}, {"AudioArrayChannels", 1},
      {"AudioArrayChannelsMask", 0x4}};
  // Set after opening and before the first read, so that every block arrives already converted to
  // 22050 Hz mono.
  for (const auto& [key, value] : params) {
    Bstr k(key);
    file_->SetAddParam(k.get(), I4(value));
  }
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 100; ++i) {
    Array a;
    ASSERT_EQ(file_->ReadFileSample(4410, a.out()), S_OK);
    std::vector<std::uint8_t> b = a.bytes();
    ASSERT_GE(b.size(), 18u);
    std::size_t header = 18u + U16At(b, 16);
    if (b.size() <= header) break;
    EXPECT_EQ(U16At(b, 2), 1);
    pcm.insert(pcm.end(), b.begin() + static_cast<long>(header), b.end());
  }
  std::vector<int> got = Samples16(pcm);
  // Two resamplers may treat the ends of the signal differently, so the lengths, about 22050
  // samples, may differ by up to 1024.
  EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(expected.size()), 1024);
  // Close samples: the difference carries far less energy than the signal.
  std::size_t n = std::min(got.size(), expected.size());
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < n; ++i) {
    signal += double(expected[i]) * expected[i];
    noise += double(got[i] - expected[i]) * (got[i] - expected[i]);
  }
  // Guards the division below and rejects a silent reference, against which the ratio would mean
  // nothing.
  ASSERT_GT(signal, 0);
  // A ratio of 0.01 is -20 dB. It also pins the alignment: a 440 Hz tone shifted by one sample at
  // 22050 Hz is off by 0.125 radians, giving a ratio near 0.016, which fails.
  EXPECT_LT(noise / signal, 0.01);
}

TEST_F(AudioFile3Peers, WrittenSurroundDecodesInFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  TempDir dir;
  std::string path = dir.File("ours.wav");
  Bstr name(path);
  ASSERT_EQ(file_->CreateFile(name.get(), 0), S_OK);
  Header h{1, 6, 48000, 24, 0x3F};
  // Six channels of three bytes make 18 bytes a frame; 4800 frames are a tenth of a second, 86400
  // bytes.
  std::vector<std::uint8_t> data = PcmBytes(h.BlockAlign() * 4800u, 3);
  std::vector<std::uint8_t> block = h.Bytes();
  block.insert(block.end(), data.begin(), data.end());
  Array a(block);
  ASSERT_EQ(file_->WriteFile(a.ptr()), S_OK);
  file_->CloseFile();
  EXPECT_EQ(FfprobeStream(path, "channels"), "6");
  EXPECT_EQ(FfprobeStream(path, "sample_rate"), "48000");
  // The layout name depends on the channel mask as well as the count, so this checks that 0x3F
  // reached the file.
  EXPECT_EQ(FfprobeStream(path, "channel_layout"), "5.1");
  std::string raw = dir.File("decoded.raw");
  // The output format matches the stored 24-bit samples, so ffmpeg has nothing to convert and the
  // bytes can be compared exactly.
  ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s24le '" + raw + "'"), 0);
  EXPECT_EQ(ReadAll(raw), data);
}

}  // namespace
}  // namespace velmora3::test
