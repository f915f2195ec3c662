// QuickTime-family files through AudioFile3 over (codec, layout) cases made by
// ffmpeg: the figures are ffprobe's, ReadFileSample hands out exactly the
// Samples figure, frame for frame as ffmpeg decodes them (lossy within 1 LSB
// on average, lossless exactly), and a seek to a frame of a PCM, AAC, AC-3,
// E-AC-3, MP3, DTS, Opus, ALAC, FLAC or ALS track decodes on from that very
// frame to the same end. ffmpeg's decode of a lossy track ends on a whole
// packet: only ffprobe's duration_ts says where its edit ends.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

std::string Tone(const char* rate, const char* channels, const char* seconds) {
  return std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=" + seconds + ":r=" + rate + " -ac " + channels + " ";
}

// The PCM bytes ReadFileSample hands out from the current position on.
std::vector<std::uint8_t> DecodedBytes(IAudioFile3* file) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 4000; ++i) {
    Array a;
    EXPECT_EQ(file->ReadFileSample(4096, a.out()), S_OK);
    const std::vector<std::uint8_t> b = a.bytes();
    if (b.size() <= 18) break;
    const std::size_t header = 18u + (b[16] | (b[17] << 8));
    if (b.size() <= header) break;
    all.insert(all.end(), b.begin() + static_cast<long>(header), b.end());
  }
  return all;
}

// Mean absolute difference of two runs of samples of `bytes` bytes (1:
// unsigned 8-bit, 2: signed 16-bit little-endian) over their common length.
double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, unsigned bytes) {
  const std::size_t n = std::min(a.size(), b.size()) / bytes;
  if (n == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int x = a[i], y = b[i];
    if (bytes == 2) {
      x = static_cast<std::int16_t>(a[2 * i] | (a[2 * i + 1] << 8));
      y = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    }
    sum += std::abs(x - y);
  }
  return sum / static_cast<double>(n);
}

// Whether `got` is ffmpeg's decode from byte `from` on: bit for bit for a
// lossless track, within 1 LSB on average for a lossy one.
bool Matches(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& expected, std::size_t from,
             unsigned bytes, bool lossless) {
  const std::vector<std::uint8_t> tail(expected.begin() + static_cast<long>(std::min(from, expected.size())), expected.end());
  if (lossless) return got == tail;
  const double difference = MeanDifference(got, tail, bytes);
  if (difference > 1.0) ADD_FAILURE() << "mean difference " << difference;
  return difference <= 1.0;
}

HRESULT OpenPath(IAudioFile3* file, const std::string& path) {
  Bstr name(path);
  return file->OpenFile(name.get());
}

// A second of a tone written as AMR (`rate` 8000: narrow band, 16000: wide
// band) by AudioFile3 itself, since no peer here encodes AMR-WB.
bool WriteAmr(const std::string& path, std::uint32_t rate) {
  Ref<IAudioFile3> file;
  if (NewAudioFile(&file) != S_OK) return false;
  file->SetFormatAMR(static_cast<LONG>(rate), 7);
  Bstr name(path);
  if (file->CreateFile(name.get(), 1000) != S_OK) return false;
  Header h{1, 1, rate, 16, 0};
  std::vector<std::uint8_t> block = h.Bytes();
  for (std::uint32_t k = 0; k < rate; ++k) {
    auto v = static_cast<std::int16_t>(6000 * std::sin(k * 2 * M_PI * 440 / rate));
    block.push_back(static_cast<std::uint8_t>(v));
    block.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  Array a(block);
  const bool written = file->WriteFile(a.ptr()) == S_OK;
  file->CloseFile();
  return written;
}

// HE-AAC (*he) and HE-AACv2 (*he2) ADTS streams of a tone from the fdk-aac
// encoder, which leaves the extension implicit: ADTS has no way to say it,
// and ffmpeg's copy into MP4 writes a config of the LC core alone.
bool HeAacStreams(std::string* he, std::string* he2) {
  const std::string fdk = FdkAacEncoder();
  if (fdk.empty()) return false;
  const std::string wav = PeerFile("af3-movd-tone-2s.wav", Tone("44100", "2", "2") + "-c:a pcm_s16le");
  if (wav.empty()) return false;
  *he = PeerFile("af3-movd-he-aac.aac", fdk + " -t 5 '" + wav + "'");
  *he2 = PeerFile("af3-movd-he-aac-v2.aac", fdk + " -t 29 '" + wav + "'");
  return !he->empty() && !he2->empty();
}

TEST(AudioFile3MovDecode, CodecsAndLayoutsDecodeAsFfmpegDoes) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  ComScope com;
  const std::string twos = PeerFile("af3-movd-twos-3s.mov", Tone("44100", "2", "3") + "-c:a pcm_s16be");
  const std::string aac = PeerFile("af3-movd-aac-3s.m4a", Tone("44100", "2", "3") + "-c:a aac -b:a 128k");
  const std::string opus = PeerFile("af3-movd-opus-2s.mp4", Tone("48000", "2", "2") + "-c:a libopus -b:a 96k");
  const std::string mp3 = PeerFile("af3-movd-mp3-2s.mp4", Tone("44100", "2", "2") + "-c:a libmp3lame -b:a 128k");
  const std::string ac3 = PeerFile("af3-movd-ac3-3s.mp4", Tone("48000", "2", "3") + "-c:a ac3");
  const std::string mp2 = PeerFile("af3-movd-mp2-3s.mov", Tone("44100", "2", "3") + "-c:a mp2");
  const std::string ima4 = PeerFile("af3-movd-ima4-3s.mov", Tone("44100", "2", "3") + "-c:a adpcm_ima_qt");
  ASSERT_FALSE(twos.empty() || aac.empty() || opus.empty() || mp3.empty() || ac3.empty() || mp2.empty() ||
               ima4.empty());
  TempDir sources;
  const std::string awb = sources.File("tone.awb"), amr = sources.File("tone.amr");
  ASSERT_TRUE(WriteAmr(awb, 16000));
  ASSERT_TRUE(WriteAmr(amr, 8000));
  const std::string frag = "-movflags frag_keyframe+empty_moov -frag_duration 400000";
  std::string he, he2;
  ASSERT_TRUE(HeAacStreams(&he, &he2)) << "scripts/setup unpacks aac-enc into build/tools";
  const std::string als = PeerFile("af3-movd-als-3ch.mp4", AlsStreamCommand("--channels 3 --samples 40960"));
  ASSERT_FALSE(als.empty());
  struct Case {
    const char* name;
    std::string make;
    unsigned bytes;  // per sample of the decoded PCM: 1 unsigned 8-bit, 2 or 3 signed little-endian
    bool lossless;
    bool seeks;  // a seek decodes on from the frame asked for
    // ffmpeg's AAC encoder codes the quiet end of the tone with noise
    // substitution, which a decoder restarted by a seek draws anew: seeks
    // near the end are held to their length only.
    bool noisy_end = false;
    // Frames ffprobe counts that are never handed out: the pre-skip of an
    // Opus track without an edit list; the edits after a jump in the media.
    unsigned uncounted = 0;
    // A stream file without a time table: Samples counts what decodes.
    bool stream = false;
  } const cases[] = {
      {"pcm-plain.mov", Tone("44100", "2", "1") + "-c:a pcm_s16be", 2, true, true},
      {"pcm-s8.mov", Tone("22050", "1", "1") + "-c:a pcm_s8", 1, true, true},
      {"pcm-u8.mov", Tone("22050", "2", "1") + "-c:a pcm_u8", 1, true, true},
      {"pcm-fragmented.mov", Tone("44100", "2", "2") + "-c:a pcm_s16le " + frag, 2, true, true},
      {"pcm-edited.mov", std::string(kFfmpeg) + "-ss 0.7 -t 1.5 -i '" + twos + "' -c copy", 2, true, true},
      {"pcm-between-video.mov",
       std::string(kFfmpeg) + "-f lavfi -i testsrc=d=2:s=32x24:r=5 -f lavfi -i sine=f=440:r=44100:d=2 -ac 2 "
                              "-c:v mpeg4 -c:a pcm_s16be -shortest",
       2, true, true},
      {"flac.mp4", Tone("44100", "2", "2") + "-c:a flac -strict -2", 2, true, true},
      {"flac-fragmented.mp4", Tone("44100", "2", "2") + "-c:a flac -strict -2 " + frag, 2, true, true},
      {"flac-96k-24.mp4", Tone("96000", "2", "1") + "-c:a flac -sample_fmt s32 -strict -2", 3, true, true},
      {"alac.m4a", Tone("44100", "2", "2") + "-c:a alac", 2, true, true},
      {"alac.mov", Tone("48000", "1", "1") + "-c:a alac", 2, true, true},
      {"alac-24.m4a", Tone("44100", "2", "1") + "-c:a alac -sample_fmt s32p", 3, true, true},
      // Opus decodes 320 ms ahead of a seek's frame to converge, an MP3 frame
      // from its bit reservoir in the frames before it.
      {"opus.mp4", Tone("48000", "2", "1") + "-c:a libopus -b:a 128k", 2, false, true},
      {"opus-2.5ms-mono.mp4", Tone("48000", "1", "1") + "-c:a libopus -b:a 48k -frame_duration 2.5", 2, false, true},
      {"opus-fragmented.mp4", Tone("48000", "2", "2") + "-c:a libopus " + frag, 2, false, true, false, 312},
      {"opus-edited.mp4", std::string(kFfmpeg) + "-ss 0.45 -i '" + opus + "' -c copy", 2, false, true},
      {"mp3.mp4", Tone("44100", "2", "1") + "-c:a libmp3lame -b:a 128k", 2, false, true},
      {"mp3-48k-one-size.mp4", Tone("48000", "2", "1") + "-c:a libmp3lame -b:a 128k", 2, false, true},
      {"mp3-32k-mono.mov", Tone("22050", "1", "1") + "-c:a libmp3lame -b:a 32k", 2, false, true},
      {"mp3-vbr-noise-fragmented.mp4",
       std::string(kFfmpeg) + "-f lavfi -i anoisesrc=d=2:c=pink:r=44100:a=0.3:seed=7 -ac 2 -c:a libmp3lame -q:a 6 " + frag,
       2, false, true},
      {"mp3-edited.mp4", std::string(kFfmpeg) + "-ss 0.5 -t 1.2 -i '" + mp3 + "' -c copy", 2, false, true},
      // Edit lists of coded tracks: the encoder's priming or delay is not
      // handed out.
      {"aac-plain.m4a", Tone("44100", "2", "2") + "-c:a aac -b:a 128k", 2, false, true, true},
      {"aac-edited.m4a", std::string(kFfmpeg) + "-ss 0.6 -t 1.1 -i '" + aac + "' -c copy", 2, false, true, true},
      {"ac3.mp4", Tone("48000", "2", "1") + "-c:a ac3", 2, false, true},
      // ffmpeg's copy from 0.5 s: the edit's end falls inside the last packet.
      {"ac3-edited.mp4", std::string(kFfmpeg) + "-ss 0.5 -i '" + ac3 + "' -c copy", 2, false, true},
      // The MP2 copy's time table states its last packet 36 frames longer
      // than it decodes: silence makes up the edit's length.
      {"mp2-edited.mov", std::string(kFfmpeg) + "-ss 0.5 -i '" + mp2 + "' -c copy", 2, false, true},
      // An empty edit in front is a delay (ffprobe's start time), not sound.
      {"aac-delayed.m4a", std::string(kFfmpeg) + "-itsoffset 0.5 -i '" + aac + "' -c copy", 2, false, true, true},
      // Edits that go on where the one before ends play as one; after a
      // jump in the media only the run before it plays.
      {"aac-split-edit.m4a", OddLayoutCommand("split-edit", aac), 2, false, true, true},
      {"aac-two-edits.m4a", OddLayoutCommand("two-edits", aac), 2, false, true, true, 44100},
      {"eac3-51.mp4", Tone("48000", "6", "1") + "-c:a eac3", 2, false, true},
      {"dts.mp4", Tone("48000", "2", "1") + "-c:a dca -strict -2", 2, false, true},
      {"dts.mov", Tone("48000", "2", "1") + "-c:a dca -strict -2", 2, false, true},
      {"dts-fragmented.mp4", Tone("48000", "2", "2") + "-c:a dca -strict -2 " + frag, 2, false, true},
      // QuickTime's IMA ADPCM in packets of 64 frames, cut by an edit.
      {"ima4-edited.mov", std::string(kFfmpeg) + "-ss 0.5 -t 1.7 -i '" + ima4 + "' -c copy", 2, false, false},
      // AMR in 3GP: our own AMR files, rewrapped by ffmpeg.
      {"amr-wb.3gp", std::string(kFfmpeg) + "-i '" + awb + "' -c copy", 2, false, false},
      {"amr-nb.3gp", std::string(kFfmpeg) + "-i '" + amr + "' -c copy", 2, false, false},
      {"aac-fragmented.mp4", Tone("44100", "2", "2") + "-c:a aac -b:a 128k " + frag, 2, false, true, true},
      {"aac-fragmented-moof-base.mp4",
       Tone("48000", "1", "2") + "-c:a aac -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 300000",
       2, false, true, true},
      // The decoder finds the extension in the first frame: twice the core's
      // rate, and (parametric stereo) a mono core in stereo.
      {"he-aac.m4a", std::string(kFfmpeg) + "-i '" + he + "' -c copy", 2, false, true},
      {"he-aac-v2.m4a", std::string(kFfmpeg) + "-i '" + he2 + "' -c copy", 2, false, true},
      // MPEG-4 ALS of our own builder (no encoder here writes it), and as
      // ffmpeg rewrites it; every frame decodes on its own. A short last
      // frame decodes whole after a seek, in ffmpeg's decoder as here (its
      // length follows from the frame's index, which a seek loses): what is
      // handed out stops at the track's length all the same.
      {"als.mp4", AlsStreamCommand("--channels 2"), 2, true, true},
      {"als-mono-48k.mp4", AlsStreamCommand("--rate 48000 --channels 1 --samples 49152"), 2, true, true},
      {"als-rewritten.mp4", std::string(kFfmpeg) + "-i '" + als + "' -c copy", 2, true, true},
      {"als-fragmented.mp4", std::string(kFfmpeg) + "-i '" + als + "' -c copy " + frag, 2, true, true},
      {"he-aac.aac", "cp '" + he + "'", 2, false, false, false, 0, true},
      {"he-aac-v2.aac", "cp '" + he2 + "'", 2, false, false, false, 0, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(std::string("af3-movd-") + c.name, c.make);
    ASSERT_FALSE(path.empty());
    const std::string out = dir.File("decoded.raw");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -f " + (c.bytes == 1 ? "u8" : c.bytes == 2 ? "s16le" : "s24le") +
                         " '" + out + "'"),
              0);
    const std::vector<std::uint8_t> expected = ReadAll(out);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(OpenPath(file.get(), path), S_OK) << LastErrorText();
    const Figures f = FiguresOf(file.get());
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    EXPECT_NE(f.text.find(std::to_string(f.rate) + " Hz"), std::string::npos) << f.text;
    EXPECT_EQ(f.duration, f.samples * 1000 / f.rate);
    const std::string kbps = FfprobeStream(path, "bit_rate");
    if (!kbps.empty() && std::isdigit(static_cast<unsigned char>(kbps[0]))) {
      EXPECT_NEAR(f.bitrate, std::stol(kbps) / 1000, 1 + std::stol(kbps) / 100000) << kbps;  // within 1%
    }
    const std::size_t frame = static_cast<std::size_t>(f.channels) * c.bytes;
    const std::size_t played = static_cast<std::size_t>(f.samples) * frame;
    if (c.seeks) {
      // A seek before the first read.
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFileToSample(I8(4097), 3, &reached), S_OK);
      const std::vector<std::uint8_t> rest = DecodedBytes(file.get());
      const std::size_t from = 4097 * frame;
      EXPECT_EQ(rest.size(), played - std::min(from, played));
      EXPECT_TRUE(Matches(rest, expected, from, c.bytes, c.lossless));
      ASSERT_EQ(file->SeekFileToSample(I8(0), 3, &reached), S_OK);
      // Halfway before the first read of another file object: the decoder
      // still learns what the stream's start tells it (HE-AACv2's
      // parametric-stereo headers).
      Ref<IAudioFile3> other;
      ASSERT_EQ(NewAudioFile(&other), S_OK);
      ASSERT_EQ(OpenPath(other.get(), path), S_OK);
      ASSERT_EQ(other->SeekFileToSample(I8(f.samples / 2), 3, &reached), S_OK);
      EXPECT_TRUE(Matches(DecodedBytes(other.get()), expected, static_cast<std::size_t>(f.samples / 2) * frame, c.bytes,
                          c.lossless));
      other->CloseFile();
    }
    const std::vector<std::uint8_t> got = DecodedBytes(file.get());
    EXPECT_EQ(got.size(), played);
    if (c.lossless) {
      EXPECT_TRUE(got == expected);
    } else {
      EXPECT_LE(MeanDifference(got, expected, c.bytes), 1.0);
    }
    {
      // Back to the start after reading part: the decoder starts afresh (an
      // HE-AAC decoder's filters carry nothing over), so the read is the
      // one before, sample for sample.
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFileToSample(I8(0), 3, &reached), S_OK);
      for (int i = 0; i < 3; ++i) {
        Array a;
        ASSERT_EQ(file->ReadFileSample(4096, a.out()), S_OK);
      }
      ASSERT_EQ(file->SeekFileToSample(I8(0), 3, &reached), S_OK);
      EXPECT_TRUE(DecodedBytes(file.get()) == got);
    }
    // Lossless tracks and stream files count what ffmpeg decodes; tracks of
    // a movie what their edit plays, as ffprobe does.
    if (c.lossless || c.stream) {
      EXPECT_EQ(f.samples, static_cast<LONGLONG>(expected.size() / frame));
    } else {
      EXPECT_EQ(std::to_string(f.samples + c.uncounted), FfprobeStream(path, "duration_ts"));
      EXPECT_NEAR(static_cast<double>(f.duration) + c.uncounted * 1000.0 / f.rate,
                  std::stod(FfprobeStream(path, "duration")) * 1000, 1.0);
    }
    // By stored bytes, and by frame from the current position (which moves
    // by bytes too), near halfway of what plays: decoding goes on from a
    // packet without the packets before it, and ends where the whole track's
    // read ends, so a stretch well inside what follows lies where it lies in
    // the whole read. One out of place by a frame differs by hundreds of
    // steps; a lossy decoder restarted without the packets before may differ
    // by a few for a while (Opus converges slowly).
    for (const bool by_bytes : {true, false}) {
      SCOPED_TRACE(by_bytes ? "bytes" : "frames from the current position");
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFile(I8(0), 3, &reached), S_OK);
      if (by_bytes) {
        ASSERT_EQ(file->SeekFile(I8(f.size / 2 * f.samples / (f.samples + c.uncounted)), 3, &reached), S_OK);
      } else {
        ASSERT_EQ(file->SeekFileToSample(I8(f.samples / 2), 1, &reached), S_OK);
      }
      const std::vector<std::uint8_t> rest = DecodedBytes(file.get());
      ASSERT_GT(rest.size(), played / 8);
      ASSERT_LT(rest.size(), played);
      // (IMA ADPCM and AMR decode on from a byte seek less closely.)
      if (!c.seeks) continue;
      const std::size_t at = rest.size() / 4 / frame * frame, length = rest.size() / 4 / frame * frame;
      const std::vector<std::uint8_t> stretch(rest.begin() + static_cast<long>(at),
                                              rest.begin() + static_cast<long>(at + length));
      const std::size_t in_whole = got.size() - rest.size() + at;
      const std::vector<std::uint8_t> whole(got.begin() + static_cast<long>(in_whole),
                                            got.begin() + static_cast<long>(in_whole + length));
      if (c.lossless) {
        EXPECT_TRUE(stretch == whole);
      } else {
        EXPECT_LE(MeanDifference(stretch, whole, c.bytes), 8.0);
      }
    }
    if (!c.seeks) continue;
    // Near the start, inside packets, halfway, near the end, the last frame
    // and past the end (which lands at the end: no seek fails), then back
    // to the start. A lossy track decodes on from the packets before the
    // frame, within 1 LSB of ffmpeg's decode of the whole stream.
    for (LONGLONG at : {LONGLONG{10}, LONGLONG{1500}, LONGLONG{4097}, f.samples / 2, f.samples - 300, f.samples - 1,
                        f.samples + 5000, LONGLONG{0}}) {
      SCOPED_TRACE(at);
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFileToSample(I8(at), 3, &reached), S_OK);
      // A PCM track reports the frame asked for, as the file object's own
      // kinds do; a coded one the frame it reached.
      const LONGLONG landed = std::min(at, f.samples);
      EXPECT_EQ(reached.llVal, f.tag == 1 ? at : landed);
      const std::vector<std::uint8_t> rest = DecodedBytes(file.get());
      const std::size_t from = static_cast<std::size_t>(landed) * frame;
      EXPECT_EQ(rest.size(), played - std::min(from, played));
      if (!c.noisy_end || at < f.samples - 1000) {
        EXPECT_TRUE(Matches(rest, expected, from, c.bytes, c.lossless));
      }
    }
    {
      // By time: 500 ms is the frame at half the rate.
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFileToMs(I8(500), 3, &reached), S_OK);
      EXPECT_EQ(reached.llVal, 500);
      const std::vector<std::uint8_t> rest = DecodedBytes(file.get());
      const std::size_t from = static_cast<std::size_t>(f.rate / 2) * frame;
      EXPECT_EQ(rest.size(), played - std::min(from, played));
      EXPECT_TRUE(Matches(rest, expected, from, c.bytes, c.lossless));
    }
    file->CloseFile();
  }
}

// The information object measures movies with the file object's figures:
// HE-AAC whose extension only its decoder finds (in MP4 and in ADTS) at the
// rate and channels that play, and tracks trimmed by an edit list (one
// edit, or the run before a jump) or by Opus' pre-skip by the frames they
// play.
TEST(AudioFile3MovDecode, InformationFiguresOfMoviesAreTheFileObjects) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  std::string he, he2;
  ASSERT_TRUE(HeAacStreams(&he, &he2)) << "scripts/setup unpacks aac-enc into build/tools";
  const std::string files[] = {
      PeerFile("af3-movd-he-aac.m4a", std::string(kFfmpeg) + "-i '" + he + "' -c copy"),
      PeerFile("af3-movd-he-aac-v2.m4a", std::string(kFfmpeg) + "-i '" + he2 + "' -c copy"),
      he,
      PeerFile("af3-movd-info-aac-edited.m4a",
               std::string(kFfmpeg) + "-ss 0.6 -t 1.1 -i '" +
                   PeerFile("af3-movd-aac-3s.m4a", Tone("44100", "2", "3") + "-c:a aac -b:a 128k") + "' -c copy"),
      PeerFile("af3-movd-info-pcm-edited.mov",
               std::string(kFfmpeg) + "-ss 0.7 -t 1.5 -i '" +
                   PeerFile("af3-movd-twos-3s.mov", Tone("44100", "2", "3") + "-c:a pcm_s16be") + "' -c copy"),
      PeerFile("af3-movd-info-opus.mp4", Tone("48000", "2", "1") + "-c:a libopus -b:a 64k"),
      PeerFile("af3-movd-info-aac-two-edits.m4a",
               OddLayoutCommand("two-edits", PeerFile("af3-movd-aac-3s.m4a", Tone("44100", "2", "3") + "-c:a aac -b:a 128k"))),
      PeerFile("af3-movd-info-pcm-two-edits.mov",
               OddLayoutCommand("two-edits", PeerFile("af3-movd-twos-3s.mov", Tone("44100", "2", "3") + "-c:a pcm_s16be"))),
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(OpenPath(file.get(), path), S_OK) << LastErrorText();
    const Figures f = FiguresOf(file.get());
    file->CloseFile();
    Ref<IAudioFileInformation3> info;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, info.void_out()),
              S_OK);
    Bstr name(path);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(info->GetAudioInformation(name.get(), &result), S_OK);
    Ref<IAudioInfo> view;
    ASSERT_EQ(info->get_AudioInfo(view.out()), S_OK);
    const Figures g = FiguresOf(view.get());
    const bool he_aac = path.find("he-aac") != std::string::npos;
    if (he_aac) {
      EXPECT_EQ(f.rate, 44100);
    }
    EXPECT_EQ(g.rate, f.rate);
    EXPECT_EQ(g.channels, f.channels);
    EXPECT_EQ(g.samples, f.samples);
    EXPECT_EQ(g.duration, f.duration);
    EXPECT_EQ(g.bitrate, f.bitrate);
    EXPECT_EQ(g.sample_size, f.sample_size);
    EXPECT_EQ(g.block_align, f.block_align);
    // The mask, compression and text prefix of a movie follow each object's
    // own rules, for every movie alike.
    if (he_aac) {
      EXPECT_NE(g.text.find("44100 Hz"), std::string::npos) << g.text;
    }
  }
}

// An AAC file without an edit list whose iTunes gapless figures (mutagen's
// freeform "iTunSMPB") say what plays: the priming is dropped, as ffmpeg
// drops it, and what is handed out is the stream's length the figures give
// (ffmpeg's decode goes on to the end of the last packet).
TEST(AudioFile3MovDecode, ITunesGaplessFiguresWithoutAnEditList) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  std::string python;
  for (const char* p : {"python3", "/usr/bin/python3"})
    if (python.empty() && RunCommand(std::string(p) + " -c 'import mutagen.mp4' >/dev/null 2>&1") == 0) python = p;
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  ComScope com;
  const std::string made = PeerFile("af3-movd-aac-gapless.m4a", Tone("44100", "2", "1") + "-c:a aac -b:a 128k");
  ASSERT_FALSE(made.empty());
  TempDir dir;
  std::vector<std::uint8_t> bytes = ReadAll(made);
  // The edit list becomes free space.
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t edts = text.find("edts");
  ASSERT_NE(edts, std::string::npos);
  std::copy_n("free", 4, bytes.begin() + static_cast<long>(edts));
  const std::string path = dir.File("gapless.m4a");
  WriteAll(path, bytes);
  const std::string script = dir.File("smpb.py");
  WriteAll(script, std::vector<std::uint8_t>(
                       [] {
                         const std::string s =
                             "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                             "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000800 00000100 "
                             "000000000000A000 00000000 00000000')]\nf.save()\n";
                         return std::vector<std::uint8_t>(s.begin(), s.end());
                       }()));
  ASSERT_EQ(RunCommand(python + " '" + script + "' '" + path + "'"), 0);
  const std::string out = dir.File("decoded.raw");
  ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -f s16le '" + out + "'"), 0);
  const std::vector<std::uint8_t> ffmpeg = ReadAll(out);
  Ref<IAudioFile3> file;
  ASSERT_EQ(NewAudioFile(&file), S_OK);
  ASSERT_EQ(OpenPath(file.get(), path), S_OK) << LastErrorText();
  EXPECT_EQ(FiguresOf(file.get()).samples, 0xA000);
  const std::vector<std::uint8_t> got = DecodedBytes(file.get());
  EXPECT_EQ(got.size(), std::size_t{0xA000} * 4);
  EXPECT_LE(MeanDifference(got, ffmpeg, 2), 1.0);
}

// HE-AAC signalled in the AudioSpecificConfig: ffmpeg's AAC encoder writes
// the 0x2b7 sync extension with sbrPresentFlag clear; set, with a 44,100 Hz
// extension index, the track reports the rate that plays, as ffprobe reads
// the same config, and its frames at that rate.
TEST(AudioFile3MovDecode, SbrSignalledInTheConfigGivesThePlayingRate) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  ComScope com;
  const std::string made = PeerFile("af3-movd-aac-22k.m4a", Tone("22050", "2", "1") + "-c:a aac -b:a 64k");
  ASSERT_FALSE(made.empty());
  std::vector<std::uint8_t> bytes = ReadAll(made);
  const std::uint8_t lc[] = {0x13, 0x90, 0x56, 0xE5, 0x00};
  auto at = std::search(bytes.begin(), bytes.end(), lc, lc + sizeof lc);
  ASSERT_NE(at, bytes.end());
  at[4] = 0xA0;  // sbrPresentFlag 1, extension frequency index 4
  TempDir dir;
  const std::string path = dir.File("sbr.m4a");
  WriteAll(path, bytes);
  Ref<IAudioFile3> file;
  ASSERT_EQ(NewAudioFile(&file), S_OK);
  ASSERT_EQ(OpenPath(file.get(), path), S_OK) << LastErrorText();
  const Figures f = FiguresOf(file.get());
  EXPECT_EQ(FfprobeStream(path, "sample_rate"), "44100");
  EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
  EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
  // ffprobe counts in the media's 1/22050 s.
  EXPECT_EQ(std::to_string(f.samples / 2), FfprobeStream(path, "duration_ts"));
  file->CloseFile();
}

}  // namespace
}  // namespace velmora3::test
