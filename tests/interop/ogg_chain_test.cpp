// Chained Ogg files (links one after another, as `cat` makes them) through
// AudioFile3 and AudioFileInformation3: the length is the sum of what each
// link plays, reading goes through every seam with no sample lost or doubled
// (what ffmpeg's libopus decode of each link's own file gives, one after the
// other, within rounding), and seeks by every origin land exactly, near each
// seam too.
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

struct Link {
  std::string path;
  std::vector<std::int16_t> pcm;  // the peer's decode of the file alone
  int channels;
};

// A link made by `command` (the output path appended) and decoded alone by
// ffmpeg (libopus for Opus, the decoder used here). `pre_skip` > 0 rewrites
// the identification header's pre-skip, as another encoder's would be.
Link MakeLink(const std::string& name, const std::string& command, int channels, bool opus, int pre_skip = 0) {
  Link link{PeerFile(name, command), {}, channels};
  EXPECT_FALSE(link.path.empty());
  if (pre_skip > 0) {
    std::vector<std::uint8_t> b = ReadAll(link.path);
    b[28 + 10] = static_cast<std::uint8_t>(pre_skip);
    b[28 + 11] = static_cast<std::uint8_t>(pre_skip >> 8);
    ogg_page page{&b[0], 27 + b[26], &b[27u + b[26]], b[27]};  // the head is the first page's one packet
    ogg_page_checksum_set(&page);
    link.path += ".skip.opus";
    EXPECT_TRUE(WriteAll(link.path, b));
  }
  const std::string raw = link.path + ".raw";
  EXPECT_EQ(RunCommand(std::string(kFfmpeg) + (opus ? "-c:a libopus " : "") + "-i '" + link.path +
                       "' -f s16le '" + raw + "'"),
            0);
  link.pcm = Int16Samples(ReadAll(raw));
  return link;
}

// Mean absolute difference in 16-bit steps of `ours` against `theirs` from
// sample `from` on (as many samples as `ours` holds); a large figure when
// `theirs` ends first.
double MeanDiff(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& theirs, std::size_t from) {
  if (from + ours.size() > theirs.size()) return 1e9;
  double diff = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) diff += std::abs(ours[i] - theirs[from + i]);
  return ours.empty() ? 0 : diff / static_cast<double>(ours.size());
}

LONGLONG Reached(IAudioFile3* file, LONGLONG n, LONG origin, bool ms = false) {
  VARIANT reached;
  VariantInit(&reached);
  const HRESULT hr = ms ? file->SeekFileToMs(I8(n), origin, &reached) : file->SeekFileToSample(I8(n), origin, &reached);
  EXPECT_EQ(hr, S_OK);
  return reached.llVal;
}

TEST(OggChain, LengthSeamsAndSeeksOfChainedFiles) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("opusenc");
  const std::string stereo = PeerFile(
      "chain-src.wav", std::string(kFfmpeg) +
                           "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*(300+100*t)*t)|0.3*sin(2*PI*660*t):s=44100:d=3' "
                           "-c:a pcm_s16le");
  ASSERT_FALSE(stereo.empty());
  const Link two_s = MakeLink("chain-2s.opus", std::string(kFfmpeg) + "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)|"
                                                                      "0.3*sin(2*PI*550*t):d=2' -c:a libopus",
                              2, true);
  const Link opusenc = MakeLink("chain-opusenc.opus", "opusenc --quiet '" + stereo + "'", 2, true);
  const Link short_link =
      MakeLink("chain-300ms.opus",
               std::string(kFfmpeg) + "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*770*t)|0.2*sin(2*PI*990*t):d=0.3' "
                                      "-c:a libopus -b:a 64k",
               2, true, 2000);
  const Link mono =
      MakeLink("chain-mono.opus", std::string(kFfmpeg) + "-f lavfi -i 'sine=f=880:d=1.5' -c:a libopus", 1, true);
  const Link v48 = MakeLink("chain-48k.ogg",
                            std::string(kFfmpeg) + "-f lavfi -i 'sine=f=440:d=2' -ar 48000 -c:a libvorbis", 1, false);
  const Link v48_short = MakeLink(
      "chain-48k-short.ogg", std::string(kFfmpeg) + "-f lavfi -i 'sine=f=550:d=1.3' -ar 48000 -c:a libvorbis -q:a 2",
      1, false);
  const Link v44 = MakeLink("chain-44k.ogg",
                            std::string(kFfmpeg) + "-f lavfi -i 'sine=f=660:d=1' -ar 44100 -c:a libvorbis", 1, false);
  struct Case {
    const char* name;
    std::vector<const Link*> links;
    std::size_t played;  // links the length counts (Vorbis: those of the first one's rate)
    int channels;
  } const cases[] = {
      {"two links", {&two_s, &opusenc}, 2, 2},
      {"three links, a short one with a long pre-skip in the middle", {&opusenc, &short_link, &two_s}, 3, 2},
      {"the same file twice (one serial)", {&two_s, &two_s}, 2, 2},
      {"a mono link after a stereo one", {&two_s, &mono}, 2, 2},
      {"a stereo link after a mono one", {&mono, &two_s}, 2, 1},
      {"a 44.1 kHz Vorbis link after a 48 kHz one", {&v48, &v44}, 1, 1},
      {"three Vorbis links", {&v48, &v48_short, &v48}, 3, 1},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chain, and what it plays: each link's own decode at the chain's
    // channel count (mono duplicated, stereo mixed down to the mean).
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> theirs;
    std::vector<LONGLONG> seams;  // first frame of each link after the first
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      const Link& link = *c.links[i];
      const std::vector<std::uint8_t> b = ReadAll(link.path);
      bytes.insert(bytes.end(), b.begin(), b.end());
      if (i >= c.played) continue;
      if (i > 0) seams.push_back(static_cast<LONGLONG>(theirs.size()) / c.channels);
      for (std::size_t f = 0; f < link.pcm.size() / link.channels; ++f) {
        if (link.channels == c.channels) {
          for (int ch = 0; ch < c.channels; ++ch) theirs.push_back(link.pcm[f * link.channels + ch]);
        } else if (link.channels == 1) {
          theirs.insert(theirs.end(), 2, link.pcm[f]);
        } else {
          theirs.push_back(static_cast<std::int16_t>((link.pcm[2 * f] + link.pcm[2 * f + 1]) / 2));
        }
      }
    }
    const auto total = static_cast<LONGLONG>(theirs.size()) / c.channels;
    const std::string path = dir.File("chain.ogg");
    ASSERT_TRUE(WriteAll(path, bytes));
    Bstr name(path);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const Figures figures = FiguresOf(file.get());
    EXPECT_EQ(figures.samples, total);
    EXPECT_EQ(figures.channels, c.channels);

    Ref<IAudioFileInformation3> info;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, reinterpret_cast<void**>(info.out())),
              S_OK);
    VARIANT_BOOL read = 0;
    ASSERT_EQ(info->GetAudioInformation(name.get(), &read), S_OK);
    Ref<IAudioInfo> record;
    ASSERT_EQ(info->get_AudioInfo(record.out()), S_OK);
    const Figures described = FiguresOf(record.get());
    EXPECT_EQ(described.samples, figures.samples);
    EXPECT_EQ(described.duration, figures.duration);
    EXPECT_EQ(described.bitrate, figures.bitrate);

    const double tolerance = 1.0;  // mean difference in 16-bit steps: rounding
    const std::vector<std::int16_t> whole = ReadPcm16(file.get());
    ASSERT_EQ(whole.size(), theirs.size());
    EXPECT_LE(MeanDiff(whole, theirs, 0), tolerance);
    for (const LONGLONG seam : seams) {
      SCOPED_TRACE("seam at " + std::to_string(seam));
      const std::size_t from = static_cast<std::size_t>(seam - 480) * c.channels;
      EXPECT_LE(MeanDiff(std::vector<std::int16_t>(whole.begin() + from, whole.begin() + from + 960 * c.channels),
                         theirs, from),
                tolerance);
    }

    // Seeks near each seam and inside each link, then from the current frame
    // and from the end.
    const auto expect_from = [&](LONGLONG frame) {
      const std::size_t want = static_cast<std::size_t>(std::min<LONGLONG>(2400, total - frame)) * c.channels;
      const std::vector<std::int16_t> ours = ReadPcm16(file.get(), 2400, want);
      ASSERT_EQ(ours.size(), want);
      EXPECT_LE(MeanDiff(ours, theirs, static_cast<std::size_t>(frame) * c.channels), tolerance);
    };
    std::vector<LONGLONG> frames = {0, 5000, total - 1};
    for (const LONGLONG seam : seams)
      for (const LONGLONG d : {-1, 0, 1, 100, 30000}) frames.push_back(std::min(seam + d, total - 1));
    for (const LONGLONG n : frames) {
      SCOPED_TRACE("frame " + std::to_string(n));
      EXPECT_EQ(Reached(file.get(), n, 3), n);
      expect_from(n);
    }
    for (const LONGLONG seam : seams) {
      SCOPED_TRACE("relative, seam at " + std::to_string(seam));
      ASSERT_EQ(Reached(file.get(), seam - 3000, 3), seam - 3000);
      ReadPcm16(file.get(), 480, 480 * c.channels);  // to frame seam - 2520
      EXPECT_EQ(Reached(file.get(), 2000, 1), seam - 520);
      expect_from(seam - 520);
      EXPECT_EQ(Reached(file.get(), seam - total, 2), seam);
      expect_from(seam);
    }
    const LONGLONG rate = figures.rate;
    EXPECT_EQ(Reached(file.get(), -500, 2, true), (total - rate / 2) * 1000 / rate);
    expect_from(total - rate / 2);
    EXPECT_EQ(Reached(file.get(), -100, 1, true), (total - rate / 2 + 2400 - rate / 10) * 1000 / rate);
    expect_from(total - rate / 2 + 2400 - rate / 10);
  }
}

}  // namespace
}  // namespace velmora3::test
