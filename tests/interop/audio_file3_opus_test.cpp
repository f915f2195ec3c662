// Ogg Opus through AudioFile3: files written with the Opus settings object
// decode to exactly the input's length in ffmpeg and opusdec (pre-skip and end
// trimming), and read back here with that length; files made by opusenc and
// ffmpeg (in .opus and in .ogg) open with ffprobe's figures and decode to
// their length.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// A tone of `frames` frames of 16-bit PCM.
std::vector<std::uint8_t> Tone(const Header& h, std::uint32_t frames) {
  std::vector<std::uint8_t> v;
  v.reserve(std::size_t{frames} * h.BlockAlign());
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < h.channels; ++c) {
      auto s = static_cast<std::int16_t>(8000 * std::sin(i * (0.05 + 0.01 * c)));
      v.push_back(static_cast<std::uint8_t>(s));
      v.push_back(static_cast<std::uint8_t>(s >> 8));
    }
  }
  return v;
}

// The 16-bit PCM ReadFileSample hands out from the position on, in reads of
// `block` frames, until it ends or `limit` samples (all channels) came.
std::vector<std::int16_t> ReadPcm(IAudioFile3* file, LONG block = 48000, std::size_t limit = SIZE_MAX) {
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < 1000 && pcm.size() < limit; ++i) {
    Array a;
    EXPECT_EQ(file->ReadFileSample(block, a.out()), S_OK);
    const std::vector<std::uint8_t> b = a.bytes();
    const std::size_t header = b.size() >= 18 ? 18u + (b[16] | (b[17] << 8)) : b.size();
    if (b.size() <= header) break;
    for (std::size_t k = header; k + 1 < b.size(); k += 2) pcm.push_back(static_cast<std::int16_t>(b[k] | (b[k + 1] << 8)));
  }
  if (pcm.size() > limit) pcm.resize(limit);
  return pcm;
}

// The 16-bit PCM ReadFileSample hands out from the start, and the figures.
std::vector<std::int16_t> ReadBack(const std::string& path, Figures* figures) {
  Ref<IAudioFile3> file;
  EXPECT_EQ(NewAudioFile(&file), S_OK);
  Bstr name(path);
  EXPECT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
  *figures = FiguresOf(file.get());
  std::vector<std::int16_t> pcm = ReadPcm(file.get());
  file->CloseFile();
  return pcm;
}

std::vector<std::int16_t> Samples16(const std::vector<std::uint8_t>& raw) {
  std::vector<std::int16_t> v(raw.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return v;
}

// The same decode within rounding: libopus here, FFmpeg's own decoder there.
void ExpectCloseTo(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& theirs) {
  ASSERT_EQ(ours.size(), theirs.size());
  double diff = 0, power = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    diff += (double(ours[i]) - theirs[i]) * (double(ours[i]) - theirs[i]);
    power += double(theirs[i]) * theirs[i];
  }
  EXPECT_GT(power, 0);
  EXPECT_LT(diff, power * 1e-3) << "more than -30 dB apart";
}

TEST(AudioFile3Opus, WrittenFilesDecodeToTheInputLength) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("opusdec");
  struct Case {
    const char* name;
    Header header;
    LONG bitrate, vbr, application, frame_size;
  } const cases[] = {
      {"48 kHz stereo, VBR music", {1, 2, 48000, 16, 0}, 96, 1, 2049, 200},
      {"44.1 kHz mono, CBR speech, 10 ms", {1, 1, 44100, 16, 0}, 32, 0, 2048, 100},
      {"5.1 constrained VBR", {1, 6, 48000, 16, 0x3F}, 256, 2, 2049, 200},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header& h = c.header;
    const std::uint32_t frames = h.rate * 3;  // 3 s
    const std::string path = dir.File("written.opus");
    {
      Ref<IAudioFile3> file;
      ASSERT_EQ(NewAudioFile(&file), S_OK);
      Ref<IAudioFormatOpus> format;
      ASSERT_EQ(CoCreateInstance(CLSID_AudioFormatOpus, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFormatOpus,
                                 format.void_out()),
                S_OK);
      format->put_SampleRate(static_cast<LONG>(h.rate));
      format->put_Channels(h.channels);
      format->put_Bitrate(c.bitrate);
      format->put_VBR(c.vbr);
      format->put_Application(c.application);
      format->put_FrameSize(c.frame_size);
      ASSERT_EQ(file->SetFormatAudio(format.get()), S_OK);
      Bstr name(path);
      ASSERT_EQ(file->CreateFile(name.get(), 1000), S_OK) << LastErrorText();
      const std::vector<std::uint8_t> data = Tone(h, frames);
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
    EXPECT_EQ(FfprobeStream(path, "codec_name"), "opus");
    EXPECT_EQ(FfprobeStream(path, "channels"), std::to_string(h.channels));
    // Decoded at 48 kHz: exactly 3 s, in ffmpeg and in opusdec.
    const std::string raw = dir.File("ff.raw");
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s16le -ar 48000 '" + raw + "'"), 0);
    const std::vector<std::int16_t> theirs = Samples16(ReadAll(raw));
    EXPECT_EQ(theirs.size(), std::size_t{144000} * h.channels);
    const std::string wav = dir.File("opusdec.wav");
    ASSERT_EQ(RunCommand("opusdec --quiet --rate 48000 '" + path + "' '" + wav + "'"), 0);
    EXPECT_EQ(FfprobeStream(wav, "duration_ts"), "144000");
    Figures f;
    ExpectCloseTo(ReadBack(path, &f), theirs);
    EXPECT_EQ(f.rate, 48000);
    EXPECT_EQ(f.channels, h.channels);
    EXPECT_EQ(f.samples, 144000);
    EXPECT_EQ(f.duration, 3000);
  }
}

TEST(AudioFile3Opus, PeerFilesOpenWithTheirFiguresAndDecodeToTheirLength) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("opusenc");
  const std::string src = PeerFile("opus-src.wav", std::string(kFfmpeg) +
                                                       "-f lavfi -i sine=f=440:d=2.5:r=44100 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  struct Case {
    const char* name;
    std::string command;
  } const cases[] = {
      {"opus-opusenc.opus", "opusenc --quiet '" + src + "'"},
      {"opus-ffmpeg.opus", std::string(kFfmpeg) + "-i '" + src + "' -c:a libopus -b:a 64k"},
      {"opus-ffmpeg.ogg", std::string(kFfmpeg) + "-i '" + src + "' -c:a libopus -b:a 64k"},
  };
  ComScope com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    // ffprobe's length of the stream at 48 kHz, pre-skip and end trimming applied.
    const std::string raw = path + ".raw";
    ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s16le -ar 48000 '" + raw + "'"), 0);
    const std::vector<std::int16_t> theirs = Samples16(ReadAll(raw));
    const auto expected = static_cast<LONGLONG>(theirs.size() / 2);
    EXPECT_EQ(expected, 120000);
    Figures f;
    ExpectCloseTo(ReadBack(path, &f), theirs);
    EXPECT_EQ(f.rate, 48000);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples, expected);
    EXPECT_NE(f.text.find("Opus"), std::string::npos) << f.text;

    // A seek before any read lands on the frame asked for, and decoding
    // picks up from there to the end.
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK);
    VARIANT at, reached;
    VariantInit(&at);
    VariantInit(&reached);
    at.vt = VT_I4;
    at.lVal = 1000;
    ASSERT_EQ(file->SeekFileToMs(at, 3, &reached), S_OK);
    EXPECT_EQ(reached.llVal, 1000);
    EXPECT_EQ(DecodedFrames(file.get()), 72000);
    file->CloseFile();
  }
}

// The pages of an Ogg file: where each begins and its granule position.
struct PageMark {
  std::size_t offset;
  std::int64_t granule;
};
std::vector<PageMark> Pages(const std::vector<std::uint8_t>& b) {
  std::vector<PageMark> pages;
  for (std::size_t at = 0; at + 27 <= b.size();) {
    std::int64_t granule = 0;
    for (int i = 0; i < 8; ++i) granule |= std::int64_t{b[at + 6 + i]} << (8 * i);
    const std::size_t segments = b[at + 26];
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) body += b[at + 27 + i];
    pages.push_back({at, granule});
    at += 27 + segments + body;
  }
  return pages;
}

// The PCM ffmpeg decodes from the whole of the file's first stream with
// libopus, the decoder used here.
std::vector<std::int16_t> FfmpegLibopusDecode(const std::string& path) {
  const std::string raw = path + ".libopus.raw";
  EXPECT_EQ(RunCommand(std::string(kFfmpeg) + "-c:a libopus -i '" + path + "' -map 0:a:0 -f s16le '" + raw + "'"), 0);
  return Samples16(ReadAll(raw));
}

// After SeekFileToSample(N), ReadFileSample hands out ffmpeg's decode of the
// whole file from frame N on: frames inside the pre-skip and the pre-roll,
// inside a page, on both sides of a page boundary, the last one, past the end
// (the end reached, nothing read); in files of long and short pages, and in
// one that multiplexes two streams.
TEST(AudioFile3Opus, SeeksBySampleGiveTheWholeDecodeFromThatFrame) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("opusenc");
  const std::string music = PeerFile(
      "opus-seek-src.wav",
      std::string(kFfmpeg) +
          "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*(300+200*t)*t)+0.1*sin(2*PI*3100*t)|0.3*sin(2*PI*660*t*(1+t/8)):"
          "s=44100:d=10' -c:a pcm_s16le");
  ASSERT_FALSE(music.empty());
  struct Case {
    const char* name;
    std::string command;
    int channels;
  } const cases[] = {
      {"opus-seek-opusenc.opus", "opusenc --quiet --bitrate 128 '" + music + "'", 2},
      {"opus-seek-short-pages.opus",
       std::string(kFfmpeg) + "-i '" + music + "' -ac 1 -c:a libopus -b:a 48k -page_duration 20000", 1},
      {"opus-seek-multiplexed.ogg",
       std::string(kFfmpeg) + "-i '" + music + "' -f lavfi -i 'sine=f=1000:d=4' -map 0 -map 1 -c:a libopus", 2},
  };
  ComScope com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    const std::vector<std::int16_t> theirs = FfmpegLibopusDecode(path);
    const auto total = static_cast<std::int64_t>(theirs.size() / c.channels);
    ASSERT_GT(total, 48000 * 9);
    // A page boundary in the middle: the first frame after the page that
    // ends nearest to 5 s, in frames after the pre-skip.
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    const std::int64_t pre_skip = bytes[28 + 10] | (bytes[28 + 11] << 8);
    std::int64_t boundary = 0;
    for (const PageMark& p : Pages(bytes))
      if (p.granule > 0 && std::abs(p.granule - pre_skip - 240000) < std::abs(boundary - 240000))
        boundary = p.granule - pre_skip;
    const std::int64_t frames[] = {0,        100,          3000,      3841,      total / 2 + 123,
                                   boundary, boundary - 1, total - 1, total + 1, total + 48000};
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    ASSERT_EQ(FiguresOf(file.get()).samples, total);
    for (const std::int64_t n : frames) {
      SCOPED_TRACE("frame " + std::to_string(n));
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFileToSample(I8(n), 3, &reached), S_OK);
      EXPECT_EQ(reached.llVal, std::min(n, total));
      const std::size_t from = static_cast<std::size_t>(std::min(n, total)) * c.channels;
      const std::size_t want = std::min<std::size_t>(theirs.size() - from, std::size_t{9600} * c.channels);
      const std::vector<std::int16_t> ours = ReadPcm(file.get(), 4000, want);
      ASSERT_EQ(ours.size(), want);
      double diff = 0;
      for (std::size_t i = 0; i < want; ++i) diff += std::abs(ours[i] - theirs[from + i]);
      if (want) EXPECT_LE(diff / static_cast<double>(want), 1.0) << "mean difference in LSB";
    }
    // In milliseconds too.
    VARIANT reached;
    VariantInit(&reached);
    ASSERT_EQ(file->SeekFileToMs(I4(2500), 3, &reached), S_OK);
    EXPECT_EQ(reached.llVal, 2500);
    const std::vector<std::int16_t> ours = ReadPcm(file.get(), 4000, std::size_t{4800} * c.channels);
    ASSERT_EQ(ours.size(), std::size_t{4800} * c.channels);
    double diff = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) diff += std::abs(ours[i] - theirs[120000 * c.channels + i]);
    EXPECT_LE(diff / static_cast<double>(ours.size()), 1.0);
  }
}

// Files no encoder makes, derived from a good one: seeks and the reads after
// them end, whatever the pages' positions say.
TEST(AudioFile3Opus, SeeksInHostileFilesEnd) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string path =
      PeerFile("opus-hostile-src.opus", std::string(kFfmpeg) + "-f lavfi -i 'sine=f=500:d=6' -c:a libopus -b:a 96k "
                                                             "-page_duration 100000");
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> good = ReadAll(path);
  const std::vector<PageMark> pages = Pages(good);
  ASSERT_GT(pages.size(), 20u);
  // Rewrites the granule positions of the pages after the headers with
  // `granule(i)` and sets their checksums again.
  const auto with_granules = [&](auto granule) {
    std::vector<std::uint8_t> b = good;
    for (std::size_t i = 2; i < pages.size(); ++i) {
      const std::size_t at = pages[i].offset;
      const std::int64_t g = granule(i);
      for (int k = 0; k < 8; ++k) b[at + 6 + k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(g) >> (8 * k));
      const std::size_t header = 27u + b[at + 26];
      std::size_t body = 0;
      for (std::size_t k = 27; k < header; ++k) body += b[at + k];
      ogg_page page{&b[at], static_cast<long>(header), &b[at + header], static_cast<long>(body)};
      ogg_page_checksum_set(&page);
    }
    return b;
  };
  std::vector<std::uint8_t> huge = with_granules([&](std::size_t i) { return std::int64_t{960} * (pages.size() - i); });
  // The last page's header claims a full page of lacing; the file ends first.
  huge[pages.back().offset + 26] = 255;
  std::fill(huge.begin() + static_cast<long>(pages.back().offset + 27), huge.end(), 255);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } const cases[] = {
      {"positions decreasing, the last page claimed past the end", huge},
      {"no page has a position", with_granules([](std::size_t) { return std::int64_t{-1}; })},
      {"positions all the same", with_granules([](std::size_t) { return std::int64_t{48000}; })},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file_name = dir.File("hostile.opus");
    ASSERT_TRUE(WriteAll(file_name, c.bytes));
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(file_name);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    for (const LONGLONG n : {0LL, 3000LL, 100000LL, 200000LL, 1LL << 40}) {
      VARIANT reached;
      VariantInit(&reached);
      EXPECT_EQ(file->SeekFileToSample(I8(n), 3, &reached), S_OK);
      EXPECT_LE(ReadPcm(file.get(), 48000).size(), std::size_t{48000} * 7);
    }
  }
}

}  // namespace
}  // namespace velmora3::test
