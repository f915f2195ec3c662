// QuickTime, MP4, M4A and 3GP files through AudioFile3, against ffmpeg: the
// first sound track opens with ffprobe's figures, ReadFile hands out the
// track's stored bytes (AAC tracks come out decoded), ReadFileSample decodes
// to the track's length and SeekFileToMs lands where asked; files created
// with the QuickTime brands decode in ffmpeg to the length written.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

// The trailing space lets options be appended directly, and -y lets a run overwrite an output that
// is already there.
const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// Returns a command that still lacks codec options and an output. The tone lasts one second, which
// the seek to 500 ms below relies on to land halfway.
std::string Tone(const char* rate, const char* channels) {
  return std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=1:r=" + rate + " -ac " + channels + " ";
}

// The only input is a picture source, so the movie gets no sound track at all.
std::string VideoOnly() { return std::string(kFfmpeg) + "-f lavfi -i testsrc=d=1:s=64x48:r=5 -c:v mpeg4"; }

HRESULT OpenPath(IAudioFile3* file, const std::string& path) {
  Bstr name(path);
  return file->OpenFile(name.get());
}

TEST(AudioFile3Mov, PeerFilesOpenReadDecodeAndSeek) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  ComScope com;
  struct Case {
    const char* name;
    std::string make;
    LONG tag;
    const char* compare;  // ffmpeg options giving the bytes ReadFile hands out; "" for AAC
  } const cases[] = {
      {"aac-stereo.m4a", Tone("44100", "2") + "-c:a aac -b:a 128k", 0xA106, ""},
      {"aac-51.mp4", Tone("48000", "6") + "-c:a aac -b:a 256k", 0xA106, ""},
      {"sowt.mov", Tone("44100", "2") + "-c:a pcm_s16le", 1, "-f s16le -c:a pcm_s16le"},
      {"ima4.mov", Tone("44100", "2") + "-c:a adpcm_ima_qt", 3017, "-c copy -f data"},
      {"amr.3gp",
       "sox -n -r 8000 -c 1 -t amr-nb - synth 1 sine 440 | " + std::string(kFfmpeg) + "-f amr -i - -c copy",
       0x136, "-c copy -f data"},
      {"mp3.mp4", Tone("44100", "2") + "-c:a libmp3lame -b:a 128k", 0x55, "-c copy -f data"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(std::string("af3-mov-") + c.name, c.make);
    ASSERT_FALSE(path.empty());
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(OpenPath(file.get(), path), S_OK) << LastErrorText();
    const Figures f = FiguresOf(file.get());
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    // ffprobe prints seconds, so a duration of 1.0 becomes 1000 here.
    const double ms = std::stod(FfprobeStream(path, "duration")) * 1000;
    // Within a frame or two of the coded stream.
    EXPECT_NEAR(static_cast<double>(f.duration), ms, 60);
    // Every QuickTime-family file is found by its content as a movie.
    EXPECT_EQ(f.text.rfind("MOV: ", 0), 0u) << f.text;
    // An empty option string selects the AAC branch, where there are no stored bytes to compare
    // because ReadFile decodes.
    if (*c.compare) {
      const std::string out = dir.File("stream.data");
      ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a " + c.compare + " '" + out + "'"), 0);
      const std::vector<std::uint8_t> expected = ReadAll(out);
      EXPECT_EQ(f.size, static_cast<LONGLONG>(expected.size()));
      // 30001 is not a multiple of the 4-byte frame of 16-bit stereo, so the count asked for does
      // not line up with the sample frames.
      EXPECT_EQ(ReadAllStored(file.get(), 30001), expected);
      // Has to run before the seek below, while the position still stands at the end of the track.
      EXPECT_EQ(FiguresOf(file.get()).position, f.size);
      if (c.tag == 0x55) {
        // A track with a size per sample hands out whole frames, even for a
        // smaller count.
        VARIANT start;
        VariantInit(&start);
        // The comparison above read to the end, so go back first. Origin 3 counts from the start
        // of the track.
        ASSERT_EQ(file->SeekFile(I4(0), 3, &start), S_OK);
        Array a;
        ASSERT_EQ(file->ReadFile(10, a.out()), S_OK);
        const std::vector<std::uint8_t> b = a.bytes();
        // The block starts with an 18-byte wave format whose last two bytes, low byte first, give
        // the size of the extra data. With 12 extra bytes the sound begins at byte 30.
        const std::size_t header = 18u + (b[16] | (b[17] << 8));
        // Ten bytes were asked for, and more than ten must follow the header.
        ASSERT_GT(b.size(), header + 10);
        EXPECT_TRUE(std::equal(b.begin() + static_cast<long>(header), b.end(), expected.begin()));
        // An MPEG audio frame begins with its sync bits, so a first byte of 0xFF shows that the
        // block starts on a frame.
        EXPECT_EQ(b[header], 0xFF);
      }
    } else {
      // AAC tracks are handed out as PCM even through ReadFile.
      Array a;
      ASSERT_EQ(file->ReadFile(4096, a.out()), S_OK);
      std::vector<std::uint8_t> b = a.bytes();
      ASSERT_GT(b.size(), 18u);
      // The format tag is the first field of the header, low byte first: 1 is plain PCM, 0xFFFE
      // the extensible form.
      const int tag = b[0] | (b[1] << 8);
      EXPECT_TRUE(tag == 1 || tag == 0xFFFE) << tag;
    }
    VARIANT reached;
    VariantInit(&reached);
    // Both branches above have moved the position, so without this seek the count of decoded
    // frames would miss what was already read.
    ASSERT_EQ(file->SeekFileToMs(I4(0), 3, &reached), S_OK);
    EXPECT_EQ(reached.llVal, 0);
    const LONGLONG whole = DecodedFrames(file.get());
    // The tolerance is 60 ms in frames: at 44100 Hz, 1000 ms should give 44100 frames, give or
    // take 2646.
    EXPECT_NEAR(static_cast<double>(whole), ms * f.rate / 1000, f.rate * 0.06);
    // Half-way in, the rest decodes to about half the stream.
    ASSERT_EQ(file->SeekFileToMs(I4(500), 3, &reached), S_OK);
    // 30 ms leaves room for one AAC packet, whose 1024 frames last about 23 ms at 44100 Hz.
    EXPECT_NEAR(static_cast<double>(reached.llVal), 500, 30);
    // Checked before the decode below moves the position on, so it shows what the seek alone did.
    EXPECT_GT(FiguresOf(file.get()).position, 0);
    const LONGLONG rest = DecodedFrames(file.get());
    EXPECT_NEAR(static_cast<double>(rest), (ms - 500) * f.rate / 1000, f.rate * 0.06);
    file->CloseFile();
    EXPECT_EQ(FiguresOf(file.get()).rate, 0);
  }
}

// The file's bytes with the first `from` after the sample table's "stsd"
// replaced by `to` (both four characters).
std::vector<std::uint8_t> WithSampleEntry(std::vector<std::uint8_t> bytes, const char* from, const char* to) {
  // The string serves only for searching. Its offsets equal those of the vector, which is what
  // gets patched and returned.
  std::string text(bytes.begin(), bytes.end());
  std::size_t at = text.find("stsd");
  // Searching on from "stsd" skips the same four characters if they occur earlier in the file. If
  // either search fails, the bytes come back unchanged.
  if (at != std::string::npos) at = text.find(from, at);
  if (at != std::string::npos)
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(to[i]);
  return bytes;
}

TEST(AudioFile3Mov, ProtectedSilentAndUnlistedMovies) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  const std::string aac = PeerFile("af3-mov-aac-stereo.m4a", Tone("44100", "2") + "-c:a aac -b:a 128k");
  const std::string video = PeerFile("af3-mov-video-only.mp4", VideoOnly());
  ASSERT_FALSE(aac.empty());
  ASSERT_FALSE(video.empty());
  TempDir dir;
  const std::string drms = dir.File("protected.m4a");
  // Both codes are four characters long, so the box sizes and offsets in the file stay valid and
  // only the sample entry's type differs.
  WriteAll(drms, WithSampleEntry(ReadAll(aac), "mp4a", "drms"));
  const std::string unlisted = dir.File("movie.dat");
  WriteAll(unlisted, ReadAll(aac));
  Ref<IAudioFile3> file;
  // One object serves all three opens, so the last one also shows that a failed open does not keep
  // the object from opening the next file.
  ASSERT_EQ(NewAudioFile(&file), S_OK);

  EXPECT_EQ(OpenPath(file.get(), drms), static_cast<HRESULT>(0x80040901));
  EXPECT_EQ(LastErrorText(), "File content protected.");
  // Starts at a value other than the expected 0, so a call that writes nothing fails the check.
  LONG status = -1;
  file->get_Status(&status);
  EXPECT_EQ(status, 0);

  // A movie without sound has no stream to read.
  EXPECT_EQ(OpenPath(file.get(), video), static_cast<HRESULT>(0x80040304));

  // Found by its content whatever its extension.
  ASSERT_EQ(OpenPath(file.get(), unlisted), S_OK) << LastErrorText();
  EXPECT_EQ(FiguresOf(file.get()).tag, 0xA106);
  EXPECT_EQ(FiguresOf(file.get()).rate, 44100);
  file->CloseFile();
}

TEST(AudioFile3Mov, CreatedMoviesDecodeInFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  ComScope com;
  // A failed ASSERT inside this lambda leaves only the lambda, and the test itself goes on to
  // CreateFile. The raw format pointer has to be released by hand.
  auto aac = [](IAudioFile3* f) {
    IAudioFormatAAC* format = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFormatAAC, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatAAC,
                               reinterpret_cast<void**>(&format)),
              S_OK);
    format->put_SampleRate(44100);
    format->put_Channels(2);
    format->put_Bitrate(128);
    EXPECT_EQ(f->SetFormatAAC(format), S_OK);
    format->Release();
  };
  auto pcm = [](IAudioFile3* f) { EXPECT_EQ(f->SetFormatPCM(44100, 2, 16, 0), S_OK); };
  struct Case {
    const char* leaf;
    std::function<void(IAudioFile3*)> select;
    const char* codec;
    const char* brand;  // the "ftyp" major brand, "" for none
  } const cases[] = {
      {"written.m4a", aac, "aac", "M4A "},
      {"written.mp4", aac, "aac", "mp42"},
      {"written.mov", pcm, "pcm_s16le", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    // The format is chosen before CreateFile, and the samples written below match it: 44100 Hz,
    // two channels, 16 bits.
    c.select(file.get());
    const std::string path = dir.File(c.leaf);
    Bstr name(path);
    ASSERT_EQ(file->CreateFile(name.get(), 1000), S_OK) << LastErrorText();
    Header h;
    for (int i = 0; i < 20; ++i) {  // two seconds of a quiet tone, in blocks of 0.1 s
      std::vector<std::uint8_t> block = h.Bytes();
      for (std::uint32_t k = 0; k < 4410; ++k) {
        // The phase runs on across blocks: block 1 starts at frame 4410, right after frame 4409 of
        // block 0, so there is no jump between them. A step of 0.06 per frame is about 421 Hz.
        auto v = static_cast<std::int16_t>(4000 * std::sin((i * 4410 + k) * 0.06));
        for (int ch = 0; ch < 2; ++ch) {
          // Samples are little-endian: the cast keeps the low byte, and the shift then gives the
          // high one. Each block carries 4410 * 4 = 17640 bytes of sound.
          block.push_back(static_cast<std::uint8_t>(v));
          block.push_back(static_cast<std::uint8_t>(v >> 8));
        }
      }
      Array a(block);
      ASSERT_EQ(file->WriteFile(a.ptr()), S_OK) << LastErrorText();
    }
    EXPECT_GT(FiguresOf(file.get()).size, 0);
    // Closing comes before the file is read back and handed to ffprobe and ffmpeg, which need it
    // complete.
    file->CloseFile();
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    const std::string text(bytes.begin(), bytes.end());
    // A box starts with a four-byte size, so its type sits at offset 4 and the major brand at
    // offset 8, "ftypmp42" for instance.
    if (*c.brand) EXPECT_EQ(text.substr(4, 8), std::string("ftyp") + c.brand);
    else EXPECT_EQ(text.find("ftyp"), std::string::npos);
    EXPECT_EQ(FfprobeStream(path, "codec_name"), c.codec);
    EXPECT_EQ(FfprobeStream(path, "sample_rate"), "44100");
    EXPECT_EQ(FfprobeStream(path, "channels"), "2");
    const std::string raw = dir.File("decoded.raw");
    // Rate, channels and sample format are forced, so every decoded frame takes 4 bytes whatever
    // the codec.
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s16le -ac 2 -ar 44100 '" + raw + "'"), 0);
    // 20 blocks of 4410 frames make 88200. The slack of 2205 frames covers the extra that AAC adds
    // by coding whole packets of 1024.
    EXPECT_NEAR(static_cast<double>(ReadAll(raw).size()) / 4, 88200, 44100 * 0.05);
    // And the file object reads it back.
    ASSERT_EQ(OpenPath(file.get(), path), S_OK) << LastErrorText();
    EXPECT_NEAR(static_cast<double>(FiguresOf(file.get()).duration), 2000, 60);
    file->CloseFile();
  }
}

// Reads a numeric parameter whether it arrives as a 64-bit or a 32-bit integer. The status of the
// call is not checked, so a wrong key shows up only as an unexpected value.
LONGLONG InfoParam(IAudioFileInformation3* info, const char16_t* key) {
  Bstr name{std::u16string(key)};
  VARIANT v;
  VariantInit(&v);
  info->GetAddParam(name.get(), &v);
  return v.vt == VT_I8 ? v.llVal : v.lVal;
}

TEST(AudioFile3Mov, InformationMeasuresMoviesAndReadsTheirTitle) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  ComScope com;
  const std::string video = std::string(kFfmpeg) + "-f lavfi -i testsrc=d=1:s=64x48:r=5 ";
  struct Case {
    const char* name;
    std::string make;
    LONGLONG type;        // 250 + the brand
    LONGLONG multimedia;  // 2 with a video track
    const char* title;
    // Rows that leave this out expect success. A row with another status ends after the error
    // checks, so its remaining figures are not used.
    HRESULT status = S_OK;
  } const cases[] = {
      {"aac-stereo.m4a", Tone("44100", "2") + "-c:a aac -b:a 128k", 251, 1, ""},
      {"titled.mov", video + "-f lavfi -i sine=f=440:d=1:r=44100 -c:v mpeg4 -c:a pcm_s16le -metadata title=Velmora",
       252, 2, "Velmora"},
      // A movie without sound has nothing to measure.
      {"video-only.mp4", VideoOnly(), 0, 0, "", static_cast<HRESULT>(0x80040304)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(std::string("af3-mov-") + c.name, c.make);
    ASSERT_FALSE(path.empty());
    // Each case gets its own object, so no title or figure carries over from the file before.
    Ref<IAudioFileInformation3> info;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, info.void_out()),
              S_OK);
    Bstr name(path);
    // Neither 0 nor 1, the two results expected below, so either one proves that the call wrote
    // it.
    VARIANT_BOOL result = -1;
    ASSERT_EQ(info->GetAudioInformation(name.get(), &result), c.status);
    if (c.status != S_OK) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(LastErrorText(), "File format error.");
      continue;
    }
    EXPECT_EQ(result, 1);
    Ref<IAudioInfo> view;
    ASSERT_EQ(info->get_AudioInfo(view.out()), S_OK);
    LONG rate = 0, channels = 0;
    view->get_SampleRate(&rate);
    view->get_Channels(&channels);
    EXPECT_EQ(std::to_string(rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(channels), FfprobeStream(path, "channels"));
    VARIANT duration;
    VariantInit(&duration);
    view->get_Duration(&duration);
    EXPECT_NEAR(static_cast<double>(duration.llVal), std::stod(FfprobeStream(path, "duration")) * 1000, 60);
    EXPECT_EQ(InfoParam(info.get(), u"TypeExtension"), c.type);
    EXPECT_EQ(InfoParam(info.get(), u"TypeMultimedia"), c.multimedia);
    Bstr title;
    ASSERT_EQ(info->get_Title(title.out()), S_OK);
    EXPECT_EQ(title.utf8(), c.title);
    // Tags are written as an item list, on a copy: ffprobe and a new read
    // see the new title.
    TempDir dir;
    // The peer file stays as ffmpeg made it. Its name and command are shared with other tests
    // here, which would otherwise meet a changed title.
    const std::string copy = dir.File(c.name);
    WriteAll(copy, ReadAll(path));
    Bstr copy_name(copy);
    Bstr changed(std::string("Neu ") + c.title);
    // This sets the title on the object only; SetAudioInformation then writes it into the file it
    // is given. "Velmora" becomes "Neu Velmora".
    ASSERT_EQ(info->put_Title(changed.get()), S_OK);
    EXPECT_EQ(info->SetAudioInformation(copy_name.get(), &result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(FfprobeTag(copy, "title"), std::string("Neu ") + c.title);
    // Reading the copy again makes the title checked below come from the file and not from the
    // value just put.
    ASSERT_EQ(info->GetAudioInformation(copy_name.get(), &result), S_OK);
    Bstr again;
    ASSERT_EQ(info->get_Title(again.out()), S_OK);
    EXPECT_EQ(again.utf8(), std::string("Neu ") + c.title);
  }
}

}  // namespace
}  // namespace velmora3::test
