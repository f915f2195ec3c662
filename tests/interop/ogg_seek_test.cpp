// Seeks by sample in Ogg Opus and Ogg Vorbis files through AudioFile3: what
// ReadFileSample hands out after a seek is ffmpeg's decode of the whole file
// from that frame on (Opus: pre-skip and end trimming included), and files no
// encoder makes end their seeks and the reads after them.
#include <ogg/ogg.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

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

// 16-bit samples of the raw file that `command` (given the output path)
// writes.
std::vector<std::int16_t> Decoded(const std::string& raw, const std::string& command) {
  EXPECT_EQ(RunCommand(command), 0);
  return Int16Samples(ReadAll(raw));
}

// After SeekFileToSample(N), ReadFileSample hands out ffmpeg's decode of the
// whole file from frame N on: frames at the start (for Opus inside the
// pre-skip and the pre-roll), inside a page, on both sides of a page
// boundary, the last one, past the end (the end reached, nothing read); in
// files of long and short pages and in one that multiplexes two streams.
TEST(OggSeek, SeeksBySampleGiveTheWholeDecodeFromThatFrame) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("opusenc");
  VELMORA3_REQUIRE_PEER("oggenc");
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
    bool opus;  // else Vorbis
  } const cases[] = {
      {"opus-seek-opusenc.opus", "opusenc --quiet --bitrate 128 '" + music + "'", 2, true},
      {"opus-seek-short-pages.opus",
       std::string(kFfmpeg) + "-i '" + music + "' -ac 1 -c:a libopus -b:a 48k -page_duration 20000", 1, true},
      {"opus-seek-multiplexed.ogg",
       std::string(kFfmpeg) + "-i '" + music + "' -f lavfi -i 'sine=f=1000:d=4' -map 0 -map 1 -c:a libopus", 2,
       true},
      {"vorbis-seek-oggenc.ogg", "oggenc -Q '" + music + "' -o", 2, false},
      {"vorbis-seek-short-pages.ogg",
       std::string(kFfmpeg) + "-i '" + music + "' -ac 1 -c:a libvorbis -q:a 2 -page_duration 20000", 1, false},
  };
  ComScope com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    // Opus: libopus in ffmpeg, the decoder used here.
    const std::vector<std::int16_t> theirs =
        Decoded(path + ".raw", std::string(kFfmpeg) + (c.opus ? "-c:a libopus " : "") + "-i '" + path +
                                   "' -map 0:a:0 -f s16le '" + path + ".raw'");
    const auto total = static_cast<std::int64_t>(theirs.size() / c.channels);
    const std::int64_t rate = c.opus ? 48000 : 44100;
    ASSERT_GT(total, rate * 9);
    // A page boundary in the middle: the first frame after the page that
    // ends nearest to 5 s, in frames after the pre-skip.
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    const std::int64_t pre_skip = c.opus ? bytes[28 + 10] | (bytes[28 + 11] << 8) : 0;
    std::int64_t boundary = 0;
    for (const PageMark& p : Pages(bytes))
      if (p.granule > 0 && std::abs(p.granule - pre_skip - 5 * rate) < std::abs(boundary - 5 * rate))
        boundary = p.granule - pre_skip;
    const std::int64_t frames[] = {0,        100,          3000,      3841,      total / 2 + 123,
                                   boundary, boundary - 1, total - 1, total + 1, total + 48000};
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    ASSERT_EQ(FiguresOf(file.get()).samples, total);
    const auto expect_from = [&](std::int64_t n, std::size_t frames_wanted) {
      const std::size_t from = static_cast<std::size_t>(std::min(n, total)) * c.channels;
      const std::size_t want = std::min<std::size_t>(theirs.size() - from, frames_wanted * c.channels);
      const std::vector<std::int16_t> ours = ReadPcm16(file.get(), 4000, want);
      ASSERT_EQ(ours.size(), want);
      double diff = 0;
      for (std::size_t i = 0; i < want; ++i) diff += std::abs(ours[i] - theirs[from + i]);
      if (want) {
        EXPECT_LE(diff / static_cast<double>(want), 1.0) << "mean difference in LSB";
      }
    };
    for (const std::int64_t n : frames) {
      SCOPED_TRACE("frame " + std::to_string(n));
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFileToSample(I8(n), 3, &reached), S_OK);
      EXPECT_EQ(reached.llVal, std::min(n, total));
      expect_from(n, 9600);
    }
    // In milliseconds too.
    VARIANT reached;
    VariantInit(&reached);
    ASSERT_EQ(file->SeekFileToMs(I4(2500), 3, &reached), S_OK);
    EXPECT_EQ(reached.llVal, 2500);
    expect_from(rate * 5 / 2, 4800);
  }
}

// Chained files (one stream after another, as `cat` makes them): a seek
// gives what reading from the start gives at that frame, in every link.
TEST(OggSeek, SeeksInChainedFilesGiveWhatReadingFromTheStartGives) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  struct Case {
    const char* name;
    const char* codec;
    std::int64_t rate;
  } const cases[] = {{"vorbis-chain", "libvorbis -ar 44100", 44100}, {"opus-chain", "libopus", 48000}};
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> chain;
    for (const char* tone : {"sine=f=440:d=2", "sine=f=880:d=3"}) {
      const std::string link = PeerFile(std::string(c.name) + "-" + tone + ".ogg",
                                        std::string(kFfmpeg) + "-f lavfi -i '" + tone + "' -c:a " + c.codec);
      ASSERT_FALSE(link.empty());
      const std::vector<std::uint8_t> bytes = ReadAll(link);
      chain.insert(chain.end(), bytes.begin(), bytes.end());
    }
    const std::string path = dir.File(std::string(c.name) + ".ogg");
    ASSERT_TRUE(WriteAll(path, chain));
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const std::vector<std::int16_t> whole = ReadPcm16(file.get());
    const LONGLONG total = FiguresOf(file.get()).samples;
    ASSERT_GE(total, c.rate * 2);
    ASSERT_LE(total, static_cast<LONGLONG>(whole.size()));
    for (const LONGLONG n : {c.rate / 2, c.rate * 2 - 100, c.rate * 3, c.rate * 4}) {
      if (n + 4800 > total) continue;
      SCOPED_TRACE(n);
      VARIANT reached;
      VariantInit(&reached);
      ASSERT_EQ(file->SeekFileToSample(I8(n), 3, &reached), S_OK);
      EXPECT_EQ(reached.llVal, n);
      const std::vector<std::int16_t> ours = ReadPcm16(file.get(), 4800, 4800);
      ASSERT_EQ(ours.size(), 4800u);
      double diff = 0;
      for (std::size_t i = 0; i < ours.size(); ++i) diff += std::abs(ours[i] - whole[static_cast<std::size_t>(n) + i]);
      EXPECT_LE(diff / 4800, 1.0);
    }
  }
}

// Files no encoder makes, derived from good ones: seeks and the reads after
// them end, whatever the pages' positions and the chain's links say.
TEST(OggSeek, SeeksInHostileFilesEnd) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string sources[] = {
      PeerFile("opus-hostile-src.opus", std::string(kFfmpeg) + "-f lavfi -i 'sine=f=500:d=6' -c:a libopus -b:a 96k "
                                                               "-page_duration 100000"),
      PeerFile("vorbis-hostile-src.ogg", std::string(kFfmpeg) + "-f lavfi -i 'sine=f=500:d=6' -c:a libvorbis "
                                                                "-page_duration 100000"),
  };
  ComScope com;
  TempDir dir;
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    ASSERT_FALSE(source.empty());
    const std::vector<std::uint8_t> good = ReadAll(source);
    const std::vector<PageMark> pages = Pages(good);
    ASSERT_GT(pages.size(), 20u);
    const auto fix_checksum = [](std::vector<std::uint8_t>& b, std::size_t at) {
      const std::size_t header = 27u + b[at + 26];
      std::size_t body = 0;
      for (std::size_t k = 27; k < header; ++k) body += b[at + k];
      ogg_page page{&b[at], static_cast<long>(header), &b[at + header], static_cast<long>(body)};
      ogg_page_checksum_set(&page);
    };
    // Rewrites the granule positions of the pages after the headers' with
    // `granule(i)` and sets their checksums again.
    const auto with_granules = [&](auto granule) {
      std::vector<std::uint8_t> b = good;
      for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t at = pages[i].offset;
        if (pages[i].granule == 0) continue;  // a header page
        const std::int64_t g = granule(i);
        for (int k = 0; k < 8; ++k) b[at + 6 + k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(g) >> (8 * k));
        fix_checksum(b, at);
      }
      return b;
    };
    // Chains gone wrong: a link without its last page before the next, the
    // next link's first pages in the middle of a link, a page of another
    // serial among a link's.
    const auto middle = static_cast<long>(pages[pages.size() / 2].offset);
    std::vector<std::uint8_t> no_end = good;
    no_end[pages.back().offset + 5] &= ~0x04;
    fix_checksum(no_end, pages.back().offset);
    no_end.insert(no_end.end(), good.begin(), good.end());
    std::vector<std::uint8_t> first_inside(good.begin(), good.begin() + middle);
    first_inside.insert(first_inside.end(), good.begin(), good.end());
    first_inside.insert(first_inside.end(), good.begin() + middle, good.end());
    std::vector<std::uint8_t> stray = good;
    const std::size_t stray_at = pages[pages.size() / 3].offset;
    std::vector<std::uint8_t> other(good.begin() + middle, good.begin() + static_cast<long>(pages[pages.size() / 2 + 1].offset));
    other[14] ^= 0x5A;
    fix_checksum(other, 0);
    stray.insert(stray.begin() + static_cast<long>(stray_at), other.begin(), other.end());
    stray.insert(stray.end(), good.begin(), good.end());
    std::vector<std::uint8_t> huge =
        with_granules([&](std::size_t i) { return std::int64_t{960} * static_cast<std::int64_t>(pages.size() - i); });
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
        {"a link without its last page", no_end},
        {"a first page in the middle of a link", first_inside},
        {"a page of another serial inside a link", stray},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file_name = dir.File("hostile.ogg");
      ASSERT_TRUE(WriteAll(file_name, c.bytes));
      Ref<IAudioFile3> file;
      ASSERT_EQ(NewAudioFile(&file), S_OK);
      Bstr name(file_name);
      ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
      for (const LONGLONG n : {0LL, 3000LL, 100000LL, 200000LL, 1LL << 40}) {
        VARIANT reached;
        VariantInit(&reached);
        EXPECT_EQ(file->SeekFileToSample(I8(n), 3, &reached), S_OK);
        EXPECT_LE(ReadPcm16(file.get(), 48000).size(), std::size_t{48000} * 7 * 2);  // two links at most
      }
    }
  }
}

}  // namespace
}  // namespace velmora3::test
