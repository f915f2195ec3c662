// CMovFile against ffmpeg: QuickTime, MPEG-4 and 3GPP files made by ffmpeg
// open with ffprobe's rate, channels and sample counts, and reading hands out
// the bytes ffmpeg takes from the track (AAC as ADTS frames, PCM as
// little-endian samples); movies we write are accepted by ffprobe and decode
// in ffmpeg.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "containers/mov_file.h"
#include "containers/mov_fixtures.h"
#include "containers/mov_sound_format.h"
#include "containers/mov_writer.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

std::string Tone(const std::string& rate, const std::string& channels, const std::string& seconds = "1") {
  return std::string(kFfmpeg) + "-f lavfi -i sine=f=440:r=" + rate + ":d=" + seconds + " -ac " + channels + " ";
}

// What `ffmpeg -i path -map 0:a <options> out` writes.
Bytes FfmpegBytes(const test::TempDir& dir, const std::string& path, const std::string& options) {
  const std::string out = dir.File("ffmpeg.out");
  if (test::RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a " + options + " '" + out + "'") != 0)
    return {};
  return test::ReadAll(out);
}

// Every unit of a track, read as the file object reads: NextReadSize, then
// ReadData of that size, until -1 or the data size is reached.
Bytes ReadTrack(CMovFile& mov, int index) { return test::ReadAllUnits(mov, index, true); }

// The sum of the packet durations ffprobe reports for the first audio stream.
std::string PacketSamples(const std::string& path) {
  std::string out;
  test::RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=duration -of csv=p=0 '" + path + "'", &out);
  std::uint64_t sum = 0;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    sum += std::strtoull(out.substr(at, end - at).c_str(), nullptr, 10);
    at = end + 1;
  }
  return std::to_string(sum);
}

struct PeerCase {
  const char* name;      // corpus file name (its extension picks ffmpeg's muxer)
  std::string make;      // ffmpeg command before the output path
  std::uint16_t tag;
  std::string compare;   // ffmpeg options giving the bytes reading must hand out
  // The track's samples are ffprobe's stream length (fragments, which carry
  // no edit list, PCM cut by one, Opus after its pre-skip), not the sum of
  // the stored units.
  bool stream_length = false;
  // An edit list cuts the track: ffmpeg decodes PCM on to the end of the
  // media, while what plays is the edit's length (ffprobe's duration_ts)
  // where the media holds that much.
  bool edit = false;
};

// The ffmpeg command that cuts `source` with an edit list: -ss and -t with
// the stream copied.
std::string EditOf(const std::string& source, const char* start, const char* length) {
  return std::string(kFfmpeg) + "-ss " + start + " -t " + length + " -i '" + source + "' -c copy";
}

TEST(MovPeerTest, PeerFilesOpenWithFfprobesFiguresAndReadTheirBytes) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  const std::string twos3 = test::PeerFile("mov_twos_3s.mov", Tone("44100", "2", "3") + "-c:a pcm_s16be");
  const std::string u83 = test::PeerFile("mov_u8_3s.mov", Tone("22050", "1", "3") + "-c:a pcm_u8");
  ASSERT_FALSE(twos3.empty() || u83.empty());
  const PeerCase cases[] = {
      {"mov_aac_stereo.m4a", Tone("44100", "2") + "-c:a aac -b:a 128k", kWaveTagAac, "-c copy -f adts"},
      {"mov_aac_mono.mp4", Tone("22050", "1") + "-c:a aac -b:a 48k", kWaveTagAac, "-c copy -f adts"},
      {"mov_aac_51.m4a", Tone("48000", "6") + "-c:a aac -b:a 256k", kWaveTagAac, "-c copy -f adts"},
      {"mov_aac.mov", Tone("44100", "2") + "-c:a aac", kWaveTagAac, "-c copy -f adts"},
      {"mov_sowt.mov", Tone("44100", "2") + "-c:a pcm_s16le", 1, "-f s16le -c:a pcm_s16le"},
      {"mov_twos.mov", Tone("22050", "1") + "-c:a pcm_s16be", 1, "-f s16le -c:a pcm_s16le"},
      {"mov_in24.mov", Tone("48000", "2") + "-c:a pcm_s24be", 1, "-f s24le -c:a pcm_s24le"},
      {"mov_fl32.mov", Tone("44100", "2") + "-c:a pcm_f32be", kWaveTagFloat, "-f f32le -c:a pcm_f32le"},
      {"mov_ima4.mov", Tone("44100", "2") + "-c:a adpcm_ima_qt", kWaveTagQtIma, "-c copy -f data"},
      {"mov_alac.mov", Tone("44100", "2") + "-c:a alac", kWaveTagQtCodec, "-c copy -f data"},
      {"mov_alaw.mov", Tone("8000", "1") + "-c:a pcm_alaw", kWaveTagAlaw, "-c copy -f data"},
      {"mov_amr.3gp",
       "sox -n -r 8000 -c 1 -t amr-nb - synth 1 sine 440 | " + std::string(kFfmpeg) + "-f amr -i - -c copy",
       kWaveTagAmr, "-c copy -f data"},
      {"mov_mp3.mp4", Tone("44100", "2") + "-c:a libmp3lame -b:a 128k", kWaveTagMpegLayer3, "-c copy -f data"},
      // 8-bit samples: "raw " is unsigned, "sowt" signed; both leave unsigned.
      {"mov_u8.mov", Tone("22050", "2") + "-c:a pcm_u8", 1, "-f u8 -c:a pcm_u8"},
      {"mov_s8.mov", Tone("22050", "2") + "-c:a pcm_s8", 1, "-f u8 -c:a pcm_u8"},
      // Sound chunks between video chunks: the media data go on past the last
      // sound chunk.
      {"mov_twos_video.mov",
       std::string(kFfmpeg) + "-f lavfi -i testsrc=d=3:s=32x24:r=5 -f lavfi -i sine=f=440:r=44100:d=3 -ac 2 "
                              "-c:v mpeg4 -c:a pcm_s16be -shortest",
       1, "-f s16le -c:a pcm_s16le"},
      // Fragmented: an empty movie header, then fragments of runs.
      {"mov_frag_aac.mp4",
       Tone("44100", "2", "3") + "-c:a aac -movflags frag_keyframe+empty_moov -frag_duration 500000", kWaveTagAac,
       "-c copy -f adts", true},
      {"mov_frag_pcm.mov",
       Tone("44100", "2", "3") + "-c:a pcm_s16le -movflags frag_keyframe+empty_moov -frag_duration 300000", 1,
       "-f s16le -c:a pcm_s16le", true},
      {"mov_frag_dash.mp4",
       Tone("48000", "1", "2") + "-c:a aac -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 400000",
       kWaveTagAac, "-c copy -f adts", true},
      // Codecs whose figures only their configuration atom holds.
      {"mov_ac3_51.mp4", Tone("48000", "6") + "-c:a ac3 -b:a 384k", kWaveTagAc3, "-c copy -f data"},
      {"mov_eac3_51.mp4", Tone("48000", "6") + "-c:a eac3 -b:a 384k", kWaveTagAc3, "-c copy -f data"},
      {"mov_flac_96k.mp4", Tone("96000", "2") + "-c:a flac -strict -2", kWaveTagFlac, "-c copy -f data"},
      {"mov_alac_24.m4a", Tone("44100", "2") + "-c:a alac -sample_fmt s32p", kWaveTagQtCodec, "-c copy -f data"},
      // Opus counts its frames after the pre-skip its decoder drops.
      {"mov_opus.mp4", Tone("48000", "2") + "-c:a libopus -b:a 96k", kWaveTagQtCodec, "-c copy -f data", true},
      {"mov_dts.mp4", Tone("48000", "2") + "-c:a dca -strict -2", kWaveTagDts, "-c copy -f data"},
      {"mov_dts.mov", Tone("48000", "2") + "-c:a dca -strict -2", kWaveTagDts, "-c copy -f data"},
      // Edit lists: PCM plays what the edit keeps, and hands out just that
      // (the second's edit states more than the media holds after its start).
      {"mov_edit_twos.mov", EditOf(twos3, "0.5", "1.2"), 1, "-f s16le -c:a pcm_s16le", true, true},
      {"mov_edit_u8.mov", EditOf(u83, "1.25", "1"), 1, "-f u8 -c:a pcm_u8", true, true},
  };
  test::TempDir dir;
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = test::PeerFile(c.name, c.make);
    if (path.empty()) {
      ADD_FAILURE() << "ffmpeg could not make " << c.name;
      continue;
    }
    CMovFile mov;
    ASSERT_EQ(mov.Open(path, 0), kAudioOk);
    int index = mov.FirstSoundTrack();
    ASSERT_GE(index, 0);
    const MovTrack& t = mov.track(index);
    EXPECT_EQ(t.format.tag, c.tag);
    EXPECT_EQ(std::to_string(t.format.samplesPerSec), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(t.format.channels), test::FfprobeStream(path, "channels"));
    // (ffprobe takes a DTS stream's bit rate from its frame headers.)
    if (t.format.tag == kWaveTagQtCodec || t.format.tag == kWaveTagAc3 || t.format.tag == kWaveTagFlac) {
      // The configuration's figures: the average bit rate ("btrt") and, for
      // the lossless codecs, the sample size.
      EXPECT_EQ(std::to_string(t.format.avgBytesPerSec * 8), test::FfprobeStream(path, "bit_rate"));
      const std::string bits = test::FfprobeStream(path, "bits_per_raw_sample");
      if (bits != "0" && bits != "N/A") {
        EXPECT_EQ(std::to_string(t.format.bitsPerSample), bits);
      }
    }
    // The track's samples are those of every stored unit (an edit list's
    // priming included): the sum of ffprobe's packet durations.
    if (test::FfprobeStream(path, "time_base") == "1/" + std::to_string(t.format.samplesPerSec)) {
      if (c.stream_length) {
        // ffprobe's length is the edit's, rounded to the movie's milliseconds;
        // the samples are those ffmpeg decodes (compared below).
        EXPECT_NEAR(static_cast<double>(t.totalSamples), std::stod(test::FfprobeStream(path, "duration_ts")),
                    t.format.samplesPerSec / 1000.0);
      } else {
        EXPECT_EQ(std::to_string(t.totalSamples), PacketSamples(path));
      }
    }
    Bytes expected = FfmpegBytes(dir, path, c.compare);
    ASSERT_FALSE(expected.empty());
    if (c.edit) {
      const std::size_t played = std::stoull(test::FfprobeStream(path, "duration_ts")) * t.format.blockAlign;
      expected.resize(std::min(expected.size(), played));
    }
    Bytes got = ReadTrack(mov, index);
    // A FLAC track starts as a FLAC stream: "fLaC" and its metadata blocks.
    const std::size_t header = t.streamHeader.size();
    ASSERT_LE(header, got.size());
    if (header) {
      EXPECT_TRUE(Bytes(got.begin(), got.begin() + 4) == Bytes({'f', 'L', 'a', 'C'}));
    }
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(header));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    if (t.format.tag == 1) {
      EXPECT_EQ(t.totalSamples * t.format.blockAlign, expected.size());
    }
  }
}


// Splits ADTS frames by their length fields.
std::vector<Bytes> AdtsFrames(const Bytes& adts) {
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + 7 <= adts.size();) {
    std::size_t length = (static_cast<std::size_t>(adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
    if (length < 7 || at + length > adts.size()) break;
    frames.emplace_back(adts.begin() + static_cast<std::ptrdiff_t>(at), adts.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return frames;
}

TEST(MovPeerTest, SeekingLandsOnTheUnitThatHoldsTheSample) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  test::TempDir dir;
  const std::string aac = test::PeerFile("mov_aac_stereo.m4a", Tone("44100", "2") + "-c:a aac -b:a 128k");
  ASSERT_FALSE(aac.empty());
  const std::vector<Bytes> frames = AdtsFrames(FfmpegBytes(dir, aac, "-c copy -f adts"));
  ASSERT_GT(frames.size(), 40u);
  CMovFile mov;
  ASSERT_EQ(mov.Open(aac, 0), kAudioOk);
  for (std::size_t k : {0u, 1u, 17u, 40u}) {
    SCOPED_TRACE(k);
    ASSERT_EQ(mov.SeekToSample(static_cast<std::int64_t>(k * 1024 + 5), 0), kAudioOk);
    std::int32_t n = mov.NextReadSize(0);
    ASSERT_EQ(n, static_cast<std::int32_t>(frames[k].size()));
    Bytes unit(static_cast<std::size_t>(n));
    ASSERT_EQ(mov.ReadData(0, unit.data(), static_cast<std::uint32_t>(n)), static_cast<std::uint32_t>(n));
    EXPECT_TRUE(unit == frames[k]);
  }

  const std::string pcm = test::PeerFile("mov_sowt.mov", Tone("44100", "2") + "-c:a pcm_s16le");
  ASSERT_FALSE(pcm.empty());
  const Bytes decoded = FfmpegBytes(dir, pcm, "-f s16le -c:a pcm_s16le");
  ASSERT_EQ(mov.Open(pcm, 0), kAudioOk);
  for (std::uint64_t sample : {0u, 1023u, 30001u, 44000u}) {
    SCOPED_TRACE(sample);
    ASSERT_EQ(mov.SeekToSample(static_cast<std::int64_t>(sample), 0), kAudioOk);
    Bytes got(400);
    ASSERT_EQ(mov.ReadData(0, got.data(), 400), 400u);
    // PCM seeks land on the very frame asked for.
    const std::size_t at = static_cast<std::size_t>(sample) * 4;
    EXPECT_TRUE(Bytes(decoded.begin() + static_cast<std::ptrdiff_t>(at), decoded.begin() + static_cast<std::ptrdiff_t>(at + 400)) == got);
  }
}

TEST(MovPeerTest, UserDataTextsOfFfmpegMovies) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string path =
      test::PeerFile("mov_tags.mov", Tone("8000", "1", "0.2") +
                                         "-c:a pcm_s16le -metadata title=Song -metadata artist=Band -metadata album=Disc "
                                         "-metadata comment=Note -metadata date=2004-05-01 -metadata genre=Jazz");
  ASSERT_FALSE(path.empty());
  CMovFile mov;
  AudioTags tags;
  ASSERT_EQ(mov.ReadMovieTags(path, &tags), kAudioOk);
  EXPECT_EQ(tags.Title, u"Song");
  EXPECT_EQ(tags.Artist, u"Band");
  EXPECT_EQ(tags.Album, u"Disc");
  EXPECT_EQ(tags.Comments, u"Note");
  EXPECT_EQ(tags.Genre, u"Jazz");
  EXPECT_EQ(tags.Year, 2004);
}

// 16-bit samples of a slow ramp, as little-endian bytes.
Bytes PcmRamp(std::size_t frames, unsigned channels) {
  Bytes b;
  for (std::size_t i = 0; i < frames * channels; ++i) {
    std::int16_t v = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return b;
}

// Writes `data` in blocks of `block` bytes (the last one shorter).
void WriteBlocks(CMovWriter& mov, const Bytes& data, std::size_t block, std::uint32_t samples_per_block) {
  for (std::size_t at = 0; at < data.size(); at += block) {
    std::size_t n = std::min(block, data.size() - at);
    ASSERT_EQ(mov.WriteData(0, data.data() + at, static_cast<std::uint32_t>(n), samples_per_block, false), n);
  }
}

TEST(MovPeerTest, WrittenPcmOfEverySampleSizeDecodesInFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const struct {
    std::uint16_t bits;
    const char* decode;
    const char* extension;
    std::uint32_t rate;
  } cases[] = {{8, "-f u8 -c:a pcm_u8", ".mov", 22050}, {24, "-f s24le -c:a pcm_s24le", ".mov", 22050},
               {32, "-f s32le -c:a pcm_s32le", ".mp4", 22050},
               // A rate past the 16.16 field of the usual layout.
               {16, "-f s16le -c:a pcm_s16le", ".mov", 96000}, {24, "-f s24le -c:a pcm_s24le", ".mov", 192000}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string path = dir.File(std::string("pcm") + c.extension);
    const Bytes pcm = test::Pattern(static_cast<std::size_t>(c.bits / 8) * 2 * 3000);
    {
      CMovWriter mov;
      ASSERT_EQ(mov.Create(path, c.extension[2] == 'o' ? 1 : 5), kAudioOk);
      mov.SetTrackFormat(0, 2, WaveFormat::Pcm(c.rate, 2, c.bits));
      WriteBlocks(mov, pcm, 6000, 0);
      mov.Close();
    }
    EXPECT_TRUE(FfmpegBytes(dir, path, c.decode) == pcm);
    CMovFile back;
    ASSERT_EQ(back.Open(path, 0), kAudioOk);
    EXPECT_EQ(back.track(0).format.bitsPerSample, c.bits);
    EXPECT_EQ(back.track(0).format.samplesPerSec, c.rate);
    EXPECT_EQ(test::FfprobeStream(path, "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(back.track(0).totalSamples, 3000u);
    EXPECT_TRUE(ReadTrack(back, 0) == pcm);
  }
}

TEST(MovPeerTest, WrittenPcmMovieDecodesInFfmpegAndReadsBack) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  test::TempDir dir;
  const std::string path = dir.File("pcm.mov");
  const Bytes pcm = PcmRamp(22050, 2);
  {
    CMovWriter mov;
    ASSERT_EQ(mov.Create(path, 1), kAudioOk);
    mov.SetTrackFormat(0, 2, WaveFormat::Pcm(44100, 2, 16));
    // The sample figure the caller passes is not needed for PCM: the bytes say it.
    WriteBlocks(mov, pcm, 10000, 1000);
    mov.Close();
  }
  EXPECT_EQ(test::FfprobeStream(path, "codec_name"), "pcm_s16le");
  EXPECT_EQ(test::FfprobeStream(path, "sample_rate"), "44100");
  EXPECT_EQ(test::FfprobeStream(path, "channels"), "2");
  EXPECT_TRUE(FfmpegBytes(dir, path, "-f s16le -c:a pcm_s16le") == pcm);

  CMovFile back;
  ASSERT_EQ(back.Open(path, 0), kAudioOk);
  const MovTrack& t = back.track(0);
  EXPECT_EQ(t.format.tag, kWaveTagPcm);
  EXPECT_EQ(t.format.channels, 2);
  EXPECT_EQ(t.format.samplesPerSec, 44100u);
  EXPECT_EQ(t.format.bitsPerSample, 16);
  EXPECT_EQ(t.totalSamples, 22050u);
  EXPECT_TRUE(ReadTrack(back, 0) == pcm);
}

// The AAC record the engine hands over: mask, 0, 0, profile, ADTS template.
WaveFormat AacRecord(std::uint32_t rate, std::uint16_t channels) {
  WaveFormat f;
  f.tag = kWaveTagAac;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.avgBytesPerSec = 16000;
  f.blockAlign = 1;
  f.bitsPerSample = 16;
  f.extra = {0x03, 0, 0, 0, 0, 0, 2, 0};
  std::uint8_t adts[7];
  WriteAdtsHeader(f, adts, 0);
  f.extra.insert(f.extra.end(), adts, adts + 7);
  return f;
}

TEST(MovPeerTest, WrittenAacMoviesDecodeInFfmpeg) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  test::TempDir dir;
  const std::string source = test::PeerFile("mov_source.aac", Tone("44100", "2") + "-c:a aac -b:a 96k");
  ASSERT_FALSE(source.empty());
  const Bytes adts = test::ReadAll(source);
  const Bytes decoded = FfmpegBytes(dir, source, "-f s16le");
  ASSERT_FALSE(decoded.empty());
  for (const auto& [name, brand] : {std::pair{"aac.m4a", 9}, {"aac.mp4", 5}, {"aac.mov", 1}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    {
      CMovWriter mov;
      ASSERT_EQ(mov.Create(path, brand), kAudioOk);
      mov.SetTrackFormat(0, 2, AacRecord(44100, 2));
      // Blocks that cut frames anywhere: a frame waits for the rest of it.
      WriteBlocks(mov, adts, 1001, 2048);
      mov.Close();
    }
    EXPECT_EQ(test::FfprobeStream(path, "codec_name"), "aac");
    EXPECT_EQ(test::FfprobeStream(path, "sample_rate"), "44100");
    EXPECT_EQ(test::FfprobeStream(path, "channels"), "2");
    EXPECT_TRUE(FfmpegBytes(dir, path, "-f s16le") == decoded);
    EXPECT_TRUE(FfmpegBytes(dir, path, "-c copy -f adts") == adts);

    CMovFile back;
    ASSERT_EQ(back.Open(path, 0), kAudioOk);
    EXPECT_EQ(back.track(0).format.tag, kWaveTagAac);
    EXPECT_TRUE(ReadTrack(back, 0) == adts);
  }
}

}  // namespace
}  // namespace velmora3
