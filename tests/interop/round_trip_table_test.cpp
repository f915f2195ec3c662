// Every kind the file object writes, in one table: a generated signal written
// through the host API (CreateFile, WriteFile, CloseFile), read back here
// (figures and samples) and decoded by ffmpeg, and by sox where sox reads the
// kind. Lossless kinds give back the signal bit for bit, everywhere; lossy
// kinds give back its length within the codec's delay and its tones (the
// level of each channel's own tone, no crosstalk), and here the samples
// ffmpeg decodes from the same file. Format-specific checks (FLAC's stream
// header, Opus's exact length in opusdec, the MP3 information header, ...)
// stay in their own tests.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";
constexpr double kPi = 3.14159265358979323846;

// Channel c carries a tone of its own, so that a swap or a mix shows.
double ToneOf(int channel) { return channel % 2 ? 1000.0 : 440.0 + 110.0 * channel; }

// Samples as the stored PCM holds them: 8-bit unsigned, 16/24/32-bit signed
// (tag 1) or 32/64-bit float (tag 3), little-endian, interleaved.
struct Pcm {
  Header h;
  std::vector<std::uint8_t> bytes;

  std::size_t Frames() const { return bytes.size() / h.BlockAlign(); }
  double At(std::size_t frame, int channel) const {
    const std::size_t width = h.bits / 8;
    const std::uint8_t* p = &bytes[(frame * h.channels + channel) * width];
    if (h.tag == 3 && width == 8) {
      double d;
      std::memcpy(&d, p, 8);
      return d;
    }
    if (h.tag == 3) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    if (width == 1) return (p[0] - 128) / 128.0;
    std::int64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::int64_t{p[i]} << (8 * i);
    const int shift = 64 - 8 * static_cast<int>(width);
    v = (v << shift) >> shift;  // sign-extended
    return static_cast<double>(v) / std::ldexp(1.0, 8 * static_cast<int>(width) - 1);
  }
};

Pcm Signal(const Header& h, std::size_t frames) {
  Pcm s{h, {}};
  const std::size_t width = h.bits / 8;
  s.bytes.reserve(frames * h.BlockAlign());
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < h.channels; ++c) {
      const double x = 0.4 * std::sin(2 * kPi * ToneOf(c) * static_cast<double>(i) / h.rate);
      if (h.tag == 3 && width == 8) {
        std::uint8_t b[8];
        std::memcpy(b, &x, 8);
        s.bytes.insert(s.bytes.end(), b, b + 8);
      } else if (h.tag == 3) {
        const float f = static_cast<float>(x);
        std::uint8_t b[4];
        std::memcpy(b, &f, 4);
        s.bytes.insert(s.bytes.end(), b, b + 4);
      } else if (width == 1) {
        s.bytes.push_back(static_cast<std::uint8_t>(128 + std::lround(x * 127)));
      } else {
        const std::int64_t v = std::llround(x * (std::ldexp(1.0, 8 * static_cast<int>(width) - 1) - 1));
        for (std::size_t k = 0; k < width; ++k) s.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
      }
    }
  }
  return s;
}

// The amplitude of the tone at `hz` in channel `c`, over the middle of the
// signal (clear of a codec's delay and its first and last frames).
double ToneLevel(const Pcm& s, int c, double hz) {
  const std::size_t n = s.Frames();
  if (n < 4) return 0;
  const std::size_t from = n / 4, to = n - n / 4;
  double re = 0, im = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * kPi * hz * static_cast<double>(i) / s.h.rate;
    re += s.At(i, c) * std::cos(w);
    im += s.At(i, c) * std::sin(w);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// Each channel's own tone at the level written (within 3 dB: speech codecs
// take off a little even at 440 Hz), and the other
// channels' tones not in it.
void ExpectTonesOf(const Pcm& decoded, const Pcm& written, const char* who) {
  SCOPED_TRACE(who);
  ASSERT_EQ(decoded.h.channels, written.h.channels);
  for (int c = 0; c < written.h.channels; ++c) {
    const double level = ToneLevel(written, c, ToneOf(c));
    const double own = ToneLevel(decoded, c, ToneOf(c));
    EXPECT_TRUE(own > level * 0.7 && own < level * 1.4) << "channel " << c << ": " << own << " for " << level;
    for (int o = 0; o < written.h.channels; ++o) {
      if (ToneOf(o) != ToneOf(c)) {
        EXPECT_LT(ToneLevel(decoded, c, ToneOf(o)), level * 0.05) << c << " has " << o;
      }
    }
  }
}

// Signal-to-difference ratio of `a` against `b` in dB, over their common
// length (infinite when they are the same).
double SnrDb(const Pcm& a, const Pcm& b) {
  const std::size_t n = std::min(a.Frames(), b.Frames());
  double signal = 0, diff = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < a.h.channels; ++c) {
      signal += b.At(i, c) * b.At(i, c);
      diff += (a.At(i, c) - b.At(i, c)) * (a.At(i, c) - b.At(i, c));
    }
  return diff == 0 ? INFINITY : 10 * std::log10(signal / diff);
}

// Lossless: the same bytes in the same layout; through float on either side
// (sox's 32-bit integer pipeline), the same values within float's 24-bit
// precision.
void ExpectSameSamples(const Pcm& decoded, const Pcm& written, const char* who) {
  SCOPED_TRACE(who);
  ASSERT_EQ(decoded.Frames(), written.Frames());
  if (decoded.h.tag != 3 && written.h.tag != 3) {
    EXPECT_TRUE(decoded.h.bits == written.h.bits && decoded.bytes == written.bytes) << "not bit-exact";
    return;
  }
  EXPECT_GE(SnrDb(decoded, written), 140.0);
}

// What the peer decodes to raw PCM of the written signal's layout.
Pcm PeerDecode(const std::string& command, const Header& h, const std::string& raw) {
  Pcm p{h, {}};
  if (RunCommand(command) == 0) p.bytes = ReadAll(raw);
  p.bytes.resize(p.bytes.size() / h.BlockAlign() * h.BlockAlign());
  return p;
}

std::string FfmpegRawFormat(const Header& h) {
  if (h.tag == 3) return h.bits == 64 ? "f64le" : "f32le";
  return h.bits == 8 ? "u8" : "s" + std::to_string(h.bits) + "le";
}

std::string SoxRawOptions(const Header& h) {
  const std::string encoding = h.tag == 3 ? "floating-point" : h.bits == 8 ? "unsigned-integer" : "signed-integer";
  return "-t raw -e " + encoding + " -b " + std::to_string(h.bits) + " -L";
}

// Makes a format object of class `clsid`, lets `set` fill it and hands it
// to SetFormatAudio.
template <class I>
void SelectObject(IAudioFile3* file, const CLSID& clsid, const IID& iid, const std::function<void(I*)>& set) {
  Ref<I> format;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, format.void_out()), S_OK);
  set(format.get());
  ASSERT_EQ(file->SetFormatAudio(format.get()), S_OK);
}

enum class Sox { kNo, kExact, kLoose };

struct Row {
  const char* name;
  const char* leaf;
  Header input;              // what the host writes
  std::function<void(IAudioFile3*)> select;  // none: the blocks are stored as they are
  bool lossless;
  const char* codec;         // ffprobe's codec name
  std::int64_t delay;        // frames a lossy kind may add or lose, here and in ffmpeg
  std::int64_t figure_slack;  // frames the opened file's Samples figure may count beyond
  Sox sox;
  // The file states the length written (a movie's edit list): our Samples
  // figure, what we hand out and ffprobe's duration_ts are exactly it.
  // ffmpeg's decode ends the edit on a whole packet instead: its padding, or
  // without a last packet that starts past the edit's end (an MP3 encoder's
  // flush can make one).
  bool exact = false;
};

TEST(RoundTripTable, EveryWrittenKindReadsBackHereAndDecodesInThePeers) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  const auto pcm = [](LONG rate, LONG channels, LONG bits) {
    return [=](IAudioFile3* f) { ASSERT_EQ(f->SetFormatPCM(rate, channels, bits, 0), S_OK); };
  };
  const auto aac = [](IAudioFile3* f) {
    Ref<IAudioFormatAAC> format;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFormatAAC, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatAAC,
                               format.void_out()),
              S_OK);
    format->put_SampleRate(44100);
    format->put_Channels(2);
    format->put_Bitrate(128);
    ASSERT_EQ(f->SetFormatAAC(format.get()), S_OK);
  };
  const Header cd{1, 2, 44100, 16, 0};
  const Row rows[] = {
      {"WAVE PCM 16-bit", "pcm16.wav", cd, nullptr, true, "pcm_s16le", 0, 0, Sox::kExact},
      {"WAVE PCM 8-bit", "pcm8.wav", {1, 1, 8000, 8, 0}, nullptr, true, "pcm_u8", 0, 0, Sox::kExact},
      {"WAVE PCM 24-bit 5.1", "pcm24.wav", {1, 6, 48000, 24, 0x3F}, nullptr, true, "pcm_s24le", 0, 0, Sox::kExact},
      {"WAVE float", "float.wav", {3, 2, 48000, 32, 0}, nullptr, true, "pcm_f32le", 0, 0, Sox::kExact},
      {"WAVE double", "double.wav", {3, 1, 44100, 64, 0}, nullptr, true, "pcm_f64le", 0, 0, Sox::kExact},
      {"WAVE PCM converted to 24-bit", "to24.wav", cd, pcm(44100, 2, 24), false, "pcm_s24le", 0, 0, Sox::kLoose},
      {"WAVE A-law", "alaw.wav", {1, 1, 8000, 16, 0}, [](IAudioFile3* f) { f->SetFormatALAW(8000, 1); }, false,
       "pcm_alaw", 0, 0, Sox::kLoose},
      {"WAVE u-law", "ulaw.wav", {1, 1, 8000, 16, 0}, [](IAudioFile3* f) { f->SetFormatULAW(8000, 1); }, false,
       "pcm_mulaw", 0, 0, Sox::kLoose},
      {"WAVE IMA ADPCM", "ima.wav", cd, [](IAudioFile3* f) { f->SetFormatIMAADPCM(44100, 2, 2); }, false,
       "adpcm_ima_wav", 2048, 2048, Sox::kLoose},
      {"WAVE IMA ADPCM mono 8 kHz", "ima8k.wav", {1, 1, 8000, 16, 0},
       [](IAudioFile3* f) { f->SetFormatIMAADPCM(8000, 1, 2); }, false, "adpcm_ima_wav", 512, 512, Sox::kLoose},
      {"WAVE MS ADPCM", "msadpcm.wav", cd, [](IAudioFile3* f) { f->SetFormatMSADPCM(44100, 2); }, false,
       "adpcm_ms", 2048, 2048, Sox::kLoose},
      {"WAVE GSM 6.10", "gsm.wav", {1, 1, 8000, 16, 0}, [](IAudioFile3* f) { f->SetFormatGSM(8000); }, false,
       "gsm_ms", 640, 640, Sox::kLoose},
      {"AIFF-C PCM 16-bit", "pcm16.aifc", cd, nullptr, true, "pcm_s16be", 0, 0, Sox::kExact},
      {"AIFF-C PCM 24-bit", "pcm24.aif", {1, 2, 48000, 24, 0}, nullptr, true, "pcm_s24be", 0, 0, Sox::kExact},
      {"AIFF-C PCM 8-bit", "pcm8.aiff", {1, 1, 8000, 8, 0}, nullptr, true, "pcm_s8", 0, 0, Sox::kExact},
      {"AU PCM", "pcm.au", cd, nullptr, true, "pcm_s16be", 0, 0, Sox::kExact},
      {"FLAC", "lossless.flac", cd,
       [](IAudioFile3* f) {
         SelectObject<IAudioFormatFLAC>(f, CLSID_AudioFormatFLAC, IID_IAudioFormatFLAC, [](IAudioFormatFLAC* o) {
           o->put_SampleRate(44100);
           o->put_Channels(2);
           o->put_SampleSize(16);
         });
       },
       true, "flac", 0, 0, Sox::kExact},
      {"QuickTime PCM", "pcm.mov", cd, pcm(44100, 2, 16), true, "pcm_s16le", 0, 0, Sox::kNo},
      {"Ogg Opus", "lossy.opus", {1, 2, 48000, 16, 0},
       [](IAudioFile3* f) {
         SelectObject<IAudioFormatOpus>(f, CLSID_AudioFormatOpus, IID_IAudioFormatOpus, [](IAudioFormatOpus* o) {
           o->put_SampleRate(48000);
           o->put_Channels(2);
           o->put_Bitrate(128);
         });
       },
       false, "opus", 0, 0, Sox::kNo},
      {"Ogg Vorbis", "lossy.ogg", cd, [](IAudioFile3* f) { f->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1); }, false,
       "vorbis", 0, 0, Sox::kLoose},
      {"MP3", "lossy.mp3", cd, [](IAudioFile3* f) { f->SetFormatMP3(44100, 128, 2); }, false, "mp3", 0, 2304,
       Sox::kLoose},
      {"MP2", "lossy.mp2", cd, [](IAudioFile3* f) { f->SetFormatMP2(44100, 192, 2); }, false, "mp2", 1152, 1152,
       Sox::kLoose},
      {"AAC in ADTS", "lossy.aac", cd, aac, false, "aac", 2048, 2048, Sox::kNo},
      {"AAC in M4A", "lossy.m4a", cd, aac, false, "aac", 1024, 0, Sox::kNo, true},
      {"AAC in QuickTime movie", "lossy.mov", cd, aac, false, "aac", 1024, 0, Sox::kNo, true},
      {"MP3 in MP4", "lossy3.mp4", cd, [](IAudioFile3* f) { f->SetFormatMP3(44100, 128, 2); }, false, "mp3", 2304,
       2304, Sox::kNo, true},
      {"MP3 in QuickTime movie", "lossy3.mov", cd, [](IAudioFile3* f) { f->SetFormatMP3(44100, 128, 2); }, false,
       "mp3", 2304, 2304, Sox::kNo, true},
      {"MP3 MPEG-2 in MP4", "lossy3m2.mp4", {1, 1, 22050, 16, 0},
       [](IAudioFile3* f) { f->SetFormatMP3(22050, 64, 1); }, false, "mp3", 1152, 1152, Sox::kNo, true},
      // ffprobe names MPEG-1 audio in an MPEG-4 entry "mp3" whatever its layer.
      {"MP2 in MP4", "lossy2.mp4", cd, [](IAudioFile3* f) { f->SetFormatMP2(44100, 192, 2); }, false, "mp3", 1152,
       1152, Sox::kNo, true},
      {"MP2 in QuickTime movie", "lossy2.mov", cd, [](IAudioFile3* f) { f->SetFormatMP2(44100, 192, 2); }, false,
       "mp2", 1152, 1152, Sox::kNo, true},
      {"MS ADPCM in QuickTime movie", "msadpcm.mov", cd, [](IAudioFile3* f) { f->SetFormatMSADPCM(44100, 2); },
       false, "adpcm_ms", 2048, 2048, Sox::kNo},
      {"IMA ADPCM in QuickTime movie", "ima.mov", cd, [](IAudioFile3* f) { f->SetFormatIMAADPCM(44100, 2, 2); },
       false, "adpcm_ima_wav", 2048, 2048, Sox::kNo},
      {"IMA ADPCM in MP4", "ima.mp4", cd, [](IAudioFile3* f) { f->SetFormatIMAADPCM(44100, 2, 2); }, false,
       "adpcm_ima_wav", 2048, 2048, Sox::kNo},
      {"GSM 6.10 in QuickTime movie", "gsm.mov", {1, 1, 8000, 16, 0}, [](IAudioFile3* f) { f->SetFormatGSM(8000); },
       false, "gsm_ms", 640, 640, Sox::kNo},
      {"AMR in QuickTime movie", "speech.mov", {1, 1, 8000, 16, 0}, [](IAudioFile3* f) { f->SetFormatAMR(8000, 7); },
       false, "amr_nb", 320, 320, Sox::kNo},
      {"AC-3", "lossy.ac3", {1, 2, 48000, 16, 0}, [](IAudioFile3* f) { f->SetFormatAC3(48000, 192, 2, 0); }, false,
       "ac3", 1536, 1536, Sox::kNo},
      {"AMR narrow band", "speech.amr", {1, 1, 8000, 16, 0}, [](IAudioFile3* f) { f->SetFormatAMR(8000, 7); },
       false, "amr_nb", 320, 320, Sox::kLoose},
  };
  ComScope com;
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Header& in = row.input;
    const Pcm written = Signal(in, in.rate + in.rate / 3);  // 1.33 s
    const std::string path = dir.File(row.leaf);
    {
      Ref<IAudioFile3> file;
      ASSERT_EQ(NewAudioFile(&file), S_OK);
      if (row.select) row.select(file.get());
      Bstr name(path);
      ASSERT_EQ(file->CreateFile(name.get(), row.select ? 1000 : 0), S_OK) << LastErrorText();
      const std::size_t block = std::size_t{in.rate / 10} * in.BlockAlign();
      for (std::size_t at = 0; at < written.bytes.size(); at += block) {
        std::vector<std::uint8_t> b = in.Bytes();
        b.insert(b.end(), written.bytes.begin() + static_cast<long>(at),
                 written.bytes.begin() + static_cast<long>(std::min(written.bytes.size(), at + block)));
        Array a(b);
        ASSERT_EQ(file->WriteFile(a.ptr()), S_OK) << LastErrorText();
      }
      ASSERT_EQ(file->CloseFile(), S_OK) << LastErrorText();
    }
    EXPECT_EQ(FfprobeStream(path, "codec_name"), row.codec);

    // Read back here, as stored for lossless kinds, as 16-bit PCM otherwise.
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const Figures figures = FiguresOf(file.get());
    EXPECT_EQ(figures.rate, static_cast<LONG>(in.rate));
    EXPECT_EQ(figures.channels, in.channels);
    Pcm ours{in, {}};
    for (int i = 0; i < 1000; ++i) {
      Array a;
      ASSERT_EQ(file->ReadFileSample(in.rate / 4, a.out()), S_OK);
      const std::vector<std::uint8_t> b = a.bytes();
      ASSERT_GE(b.size(), 18u);
      // The layout handed out: integer PCM (plain or extensible) or float.
      const std::uint16_t tag = b[0] | (b[1] << 8);
      ours.h = Header{static_cast<std::uint16_t>(tag == 3 ? 3 : 1), static_cast<std::uint16_t>(b[2] | (b[3] << 8)),
                      in.rate, static_cast<std::uint16_t>(b[14] | (b[15] << 8)), 0};
      const std::size_t header = 18u + (b[16] | (b[17] << 8));
      if (b.size() <= header) break;
      ours.bytes.insert(ours.bytes.end(), b.begin() + static_cast<long>(header), b.end());
    }
    file->CloseFile();
    // Lossless kinds are read here and decode in the peers to the samples
    // written, in the stored layout (float as float); every lossy kind is held
    // against ffmpeg's decode in the layout read here.
    const std::string ff_raw = dir.File("ffmpeg.raw");
    const auto ffmpeg = [&](const Header& layout) {
      return PeerDecode(std::string(kFfmpeg) + "-i '" + path + "' -f " + FfmpegRawFormat(layout) + " '" + ff_raw + "'",
                        layout, ff_raw);
    };
    const bool same_layout = ours.h.tag == in.tag && ours.h.bits == in.bits && ours.h.channels == in.channels;
    if (row.lossless) {
      EXPECT_EQ(figures.samples, static_cast<LONGLONG>(written.Frames()));
      if (!row.select) {
        // PCM stored as given: its sizes, and ReadFile hands out the bytes
        // written (little-endian and 8-bit unsigned whatever the container).
        EXPECT_EQ(figures.sample_size, in.bits);
        EXPECT_EQ(figures.size, static_cast<LONGLONG>(written.bytes.size()));
        ASSERT_EQ(file->OpenFile(name.get()), S_OK);
        EXPECT_TRUE(ReadAllStored(file.get(), 30001) == written.bytes) << "stored bytes";
        file->CloseFile();
      }
      ExpectSameSamples(ffmpeg(in), written, "ffmpeg's decode");
      EXPECT_TRUE(same_layout) << "read back in another layout";
      if (same_layout) ExpectSameSamples(ours, written, "read back here");
    } else {
      EXPECT_NEAR(static_cast<double>(figures.samples), static_cast<double>(written.Frames()), row.figure_slack + 1);
      if (row.exact) {
        EXPECT_EQ(figures.samples, static_cast<LONGLONG>(written.Frames()));
        EXPECT_EQ(FfprobeStream(path, "duration_ts"), std::to_string(written.Frames()));
        if (HavePeer("mediainfo")) {
          std::string ms;
          ASSERT_EQ(RunCommand("mediainfo --Inform='Audio;%Duration%' '" + path + "'", &ms), 0);
          EXPECT_EQ(std::atoll(ms.c_str()), static_cast<long long>(written.Frames() * 1000 / in.rate)) << "mediainfo";
        }
      }
      EXPECT_NEAR(static_cast<double>(ours.Frames()), static_cast<double>(written.Frames()), row.delay + 1);
      if (row.exact) {
        EXPECT_EQ(ours.Frames(), written.Frames()) << "handed out";
      }
      ExpectTonesOf(ours, written, "read back here");
    }
    if (!row.lossless || !same_layout) {
      const Pcm theirs = ffmpeg(ours.h);
      if (!row.lossless) ExpectTonesOf(theirs, written, "ffmpeg's decode");
      // ffmpeg ends an edit on a whole packet.
      if (row.exact) {
        EXPECT_NEAR(static_cast<double>(ours.Frames()), static_cast<double>(theirs.Frames()), row.delay)
            << "ffmpeg's length and ours";
      } else {
        EXPECT_EQ(ours.Frames(), theirs.Frames()) << "ffmpeg's length and ours";
      }
      // libavcodec decodes most kinds here too; Opus is libopus here, FFmpeg's
      // own decoder there.
      EXPECT_GE(SnrDb(ours, theirs), 90.0) << "our decode against ffmpeg's";
    }
    if (row.sox != Sox::kNo) {
      const Header& layout = row.lossless ? in : ours.h;
      const std::string sox_raw = dir.File("sox.raw");
      const Pcm sox = PeerDecode(
          "SOX_OPTS=-R sox '" + path + "' " + SoxRawOptions(layout) + " '" + sox_raw + "' 2>/dev/null", layout, sox_raw);
      if (row.sox == Sox::kExact) {
        ExpectSameSamples(sox, written, "sox's decode");
      } else {
        // sox trims no codec delay.
        EXPECT_NEAR(static_cast<double>(sox.Frames()), static_cast<double>(written.Frames()), row.delay + 4096);
        ExpectTonesOf(sox, written, "sox's decode");
      }
    }
  }
}

}  // namespace
}  // namespace velmora3::test
