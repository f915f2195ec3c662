/*
 * Builds Ogg files page by page, with chosen serials, flags, positions and sequence numbers, and
 * checks how they are split into chained links. Put and OpusLink append the pages to a byte
 * vector, the fixture writes that to a temporary file, and LinksOf searches it in one of three
 * ways. The expected links are written out by hand in the first test; later tests take the whole
 * walk as the reference for the faster search. The running total from BytesReadSoFar, read before
 * and after a search, shows how much of the file was needed.
 */
#include "streams/ogg_chain.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <string>
#include <vector>

#include "streams/ogg_opus_info.h"
#include "streams/ogg_page.h"
#include "streams/ogg_vorbis_info.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes 0x38, 1 are the pre-skip, 0x0138 = 312 samples, which is why the audio positions in
// this file start from 312. The rate field 0x80, 0xBB, 0, 0 is 48000.
const Bytes kOpusHead = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
// Both length fields after the magic are zero: an empty vendor string and no comments.
const Bytes kOpusTags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
// Begins as a Theora header does, so it does not match the "OpusHead" magic the searches are
// given.
const Bytes kOther = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1};

// Sets the checksum of the page at `at`.
void FixChecksum(Bytes* out, std::size_t at) {
  // Byte 26 holds the number of lacing values. They follow the fixed header, and their sum is the
  // length of the body.
  const std::size_t header = kOggPageHeader + (*out)[at + 26];
  std::size_t body = 0;
  for (std::size_t i = kOggPageHeader; i < header; ++i) body += (*out)[at + i];
  ogg_page page{&(*out)[at], static_cast<long>(header), &(*out)[at + header], static_cast<long>(body)};
  ogg_page_checksum_set(&page);
}

// The pages of one packet, the first flagged `flags`, checksums set.
void Put(Bytes* out, std::uint32_t serial, std::int64_t granule, const Bytes& packet, std::uint8_t flags = 0,
         std::uint32_t sequence = 0) {
  // The offset is kept before appending so that the flags go to the packet's first page. The
  // packets in this file that carry the last-page flag each fit on a single page, so there the
  // first page is also the packet's last.
  const std::size_t at = out->size();
  AppendOggPacketPages(packet, serial, sequence, static_cast<std::uint64_t>(granule), out);
  if (!flags) return;
  (*out)[at + 5] |= flags;
  // The checksum covers the flags byte, so it has to be set again after the change.
  FixChecksum(out, at);
}

// An Opus link: its header pages and `pages` audio pages of 960 samples,
// the last flagged as the stream's end when `ended`.
void OpusLink(Bytes* out, std::uint32_t serial, int pages, bool ended = true, std::size_t packet = 40) {
  // Both header pages have position 0; audio page i ends at 312 + 960 * i, so three pages end at
  // 3192. With `pages` 0 the link consists of its headers alone and no page carries the end flag.
  Put(out, serial, 0, kOpusHead, kOggFirstPage);
  Put(out, serial, 0, kOpusTags);
  for (int i = 1; i <= pages; ++i) {
    // Pages of one stream count up from 0.
    const std::size_t at = out->size();
    Put(out, serial, 312 + 960 * i, Bytes(packet, 0xFC), ended && i == pages ? kOggLastPage : 0);
    (*out)[at + 18] = static_cast<std::uint8_t>((i + 1) & 0xFF);
    (*out)[at + 19] = static_cast<std::uint8_t>((i + 1) >> 8);
    // Put has already set a checksum for the old sequence number, so it is worked out again after
    // the two bytes change.
    FixChecksum(out, at);
  }
}

// What a link should look like. For a link that is not followed, the serial here is not compared.
struct Want {
  std::uint32_t serial;
  bool followed;
  std::int64_t last_granule;
  bool ended;
};

enum class By { kFind, kWalk, kQuick };  // FindOggLinks, the whole walk, the quick reading alone

// The links of the file at `path`; *read: the bytes read meanwhile, *found:
// what the call returned.
std::vector<OggLink> LinksOf(const std::string& path, std::string_view magic, int header_packets,
                             std::int64_t* read = nullptr, By by = By::kFind, bool* found = nullptr) {
  platform::File f;
  EXPECT_TRUE(f.Open(path, platform::kAccessRead));
  std::vector<OggLink> links;
  // Taken after the file is open, so the difference counts the search itself.
  const std::int64_t before = test::BytesReadSoFar();
  // The result is handed back through `found` and not asserted here, because a quick reading that
  // gives up is an expected outcome in some cases.
  const bool ok = by == By::kWalk    ? WalkOggLinks(f, magic, header_packets, &links)
                  : by == By::kQuick ? QuickOggLinks(f, magic, header_packets, &links)
                                     : FindOggLinks(f, magic, header_packets, &links);
  if (read) *read = test::BytesReadSoFar() - before;
  if (found) *found = ok;
  return links;
}

void ExpectSame(const std::vector<OggLink>& links, const std::vector<OggLink>& want) {
  // The sizes must agree before `want` is indexed. A failure here leaves only this helper; the
  // calling test goes on.
  ASSERT_EQ(links.size(), want.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(links[i].offset, want[i].offset);
    EXPECT_EQ(links[i].end, want[i].end);
    EXPECT_EQ(links[i].audio_offset, want[i].audio_offset);
    EXPECT_EQ(links[i].serial, want[i].serial);
    EXPECT_EQ(links[i].followed, want[i].followed);
    EXPECT_EQ(links[i].last_granule, want[i].last_granule);
    EXPECT_EQ(links[i].ended, want[i].ended);
    EXPECT_EQ(links[i].head, want[i].head);
  }
}

// Gives each test its own temporary directory. Links writes to the same name each time, so a
// second call replaces the file of the first; it searches for Opus streams, which have two header
// packets.
class OggChain : public ::testing::Test {
 protected:
  std::vector<OggLink> Links(const Bytes& bytes, std::int64_t* read = nullptr, By by = By::kFind,
                             bool* found = nullptr) {
    const std::string path = dir_.File("chain.ogg");
    EXPECT_TRUE(test::WriteAll(path, bytes));
    return LinksOf(path, "OpusHead", 2, read, by, found);
  }
  test::TempDir dir_;
};

// Links begin at first pages that follow a later page of the followed
// stream, whatever the end-of-stream flags and serials say.
TEST_F(OggChain, FindsEachLinkAsADecoderFromTheStartSeesIt) {
  Bytes one, two, same_serial, no_end, multiplexed, first_page_inside, junk_between, other_first;
  OpusLink(&one, 5, 3);
  OpusLink(&two, 5, 3);
  OpusLink(&two, 6, 2);
  OpusLink(&same_serial, 5, 3);
  OpusLink(&same_serial, 5, 4);
  OpusLink(&no_end, 5, 3, false);
  OpusLink(&no_end, 6, 1);
  // Another stream's first page among this link's own first pages.
  Put(&multiplexed, 5, 0, kOpusHead, kOggFirstPage);
  Put(&multiplexed, 9, 0, kOther, kOggFirstPage);
  Put(&multiplexed, 5, 0, kOpusTags);
  Put(&multiplexed, 9, 100, Bytes(30, 1));
  Put(&multiplexed, 5, 1272, Bytes(40, 0xFC), kOggLastPage);
  OpusLink(&first_page_inside, 5, 2, false);
  // Serial 7 has no audio page, so its last position stays at the 0 of its headers and it does not
  // count as ended.
  OpusLink(&first_page_inside, 7, 0, false);  // headers only
  OpusLink(&first_page_inside, 8, 1);
  OpusLink(&junk_between, 5, 2);
  // Starts with the capture pattern, version 0 and the first-page flag, but is far too short to be
  // a page, so no link may begin here.
  junk_between.insert(junk_between.end(), {'O', 'g', 'g', 'S', 0, 2, 9, 9, 'x', 'y'});
  OpusLink(&junk_between, 6, 2);
  // A chain may hold a link without any Opus stream. It is still listed, as not followed, with -1
  // for its last position.
  Put(&other_first, 9, 0, kOther, kOggFirstPage);
  Put(&other_first, 9, 100, Bytes(30, 1), kOggLastPage);
  OpusLink(&other_first, 6, 2);
  struct Case {
    const char* name;
    const Bytes& bytes;
    std::vector<Want> want;
  } const cases[] = {
      {"one stream", one, {{5, true, 312 + 2880, true}}},
      {"two links", two, {{5, true, 312 + 2880, true}, {6, true, 312 + 1920, true}}},
      {"two links of one serial", same_serial, {{5, true, 312 + 2880, true}, {5, true, 312 + 3840, true}}},
      {"a link without its last page", no_end, {{5, true, 312 + 2880, false}, {6, true, 312 + 960, true}}},
      {"a multiplexed link", multiplexed, {{5, true, 1272, true}}},
      {"a first page inside a link", first_page_inside,
       {{5, true, 312 + 1920, false}, {7, true, 0, false}, {8, true, 312 + 960, true}}},
      {"junk between links", junk_between, {{5, true, 312 + 1920, true}, {6, true, 312 + 1920, true}}},
      {"a link of another codec first", other_first, {{0, false, -1, false}, {6, true, 312 + 1920, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<OggLink> links = Links(c.bytes);
    ASSERT_EQ(links.size(), c.want.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(links[i].followed, c.want[i].followed);
      EXPECT_EQ(links[i].last_granule, c.want[i].last_granule);
      EXPECT_EQ(links[i].ended, c.want[i].ended);
      if (!c.want[i].followed) continue;
      EXPECT_EQ(links[i].serial, c.want[i].serial);
      EXPECT_EQ(links[i].head, kOpusHead);
      EXPECT_EQ(c.bytes[static_cast<std::size_t>(links[i].offset) + 5] & kOggFirstPage, kOggFirstPage);
      // Links leave no gaps: each ends where the next begins and the last at the end of the file.
      // The ten junk bytes therefore belong to the link before them.
      EXPECT_EQ(links[i].end, i + 1 < links.size() ? links[i + 1].offset : static_cast<std::int64_t>(c.bytes.size()));
      // The headers end with the tags, so an audio page follows them.
      if (links[i].last_granule > 0) {
        const auto audio = static_cast<std::size_t>(links[i].audio_offset);
        ASSERT_GT(audio, static_cast<std::size_t>(links[i].offset));
        ASSERT_LT(audio + 27, c.bytes.size());
        // Bytes 6 and 7 are the low bytes of the page's position. It is 0 on both header pages,
        // while the first audio page of an OpusLink has 1272.
        EXPECT_NE(c.bytes[audio + 6] | c.bytes[audio + 7] << 8, 0);  // not the head's or the tags' page
      }
    }
  }
}

// The quick reading on small files, where one window holds them: what it
// settles is what the walk finds; it gives up on what it cannot settle.
TEST_F(OggChain, TheQuickReadingFindsWhatTheWalkDoesOrGivesUp) {
  Bytes one, two, three, headers_only, no_end, same_serial, multiplexed, junk_between, other_first, cut, damaged_inside;
  OpusLink(&one, 5, 30);
  OpusLink(&two, 5, 30);
  OpusLink(&two, 6, 20);
  OpusLink(&three, 5, 30);
  OpusLink(&three, 6, 1);
  OpusLink(&three, 7, 30);
  OpusLink(&headers_only, 5, 30, false);
  OpusLink(&headers_only, 7, 0, false);
  OpusLink(&headers_only, 8, 10);
  OpusLink(&no_end, 5, 30, false);
  OpusLink(&no_end, 6, 10);
  // The serial does not change at the border between these links, and the quick reading must give
  // up here instead of reporting one link.
  OpusLink(&same_serial, 5, 30);
  OpusLink(&same_serial, 5, 30);
  Put(&multiplexed, 5, 0, kOpusHead, kOggFirstPage);
  Put(&multiplexed, 9, 0, kOther, kOggFirstPage);
  // The sequence numbers are passed explicitly, so that the pages of each serial count up without
  // a gap.
  Put(&multiplexed, 5, 0, kOpusTags, 0, 1);
  Put(&multiplexed, 9, 100, Bytes(30, 1), 0, 1);
  Put(&multiplexed, 5, 1272, Bytes(40, 0xFC), kOggLastPage, 2);
  OpusLink(&junk_between, 5, 20);
  junk_between.insert(junk_between.end(), {'O', 'g', 'g', 'S', 0, 2, 9, 9, 'x', 'y'});
  OpusLink(&junk_between, 6, 20);
  Put(&other_first, 9, 0, kOther, kOggFirstPage);
  Put(&other_first, 9, 100, Bytes(30, 1), kOggLastPage);
  OpusLink(&other_first, 6, 20);
  OpusLink(&cut, 5, 30);
  // Leaves the last page incomplete, so the file no longer ends with a whole page.
  cut.resize(cut.size() - 10);
  OpusLink(&damaged_inside, 5, 30);
  // The head page takes 47 bytes, the tags page 44 and each audio page 68, so the second audio
  // page covers bytes 159 to 226.
  damaged_inside.insert(damaged_inside.begin() + 200, 'x');  // inside the second audio page
  struct Case {
    const char* name;
    const Bytes& bytes;
    bool settled;
  } const cases[] = {
      {"one link", one, true},
      {"two links", two, true},
      {"three links", three, true},
      {"a link of headers alone", headers_only, true},
      {"a link without its last page", no_end, true},
      {"two links of one serial", same_serial, false},
      {"a multiplexed link", multiplexed, true},
      {"junk between links", junk_between, false},
      {"a link of another codec first", other_first, false},
      {"the last page cut off", cut, false},
      {"a damaged page no probe meets", damaged_inside, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    const std::vector<OggLink> links = Links(c.bytes, nullptr, By::kQuick, &found);
    EXPECT_EQ(found, c.settled);
    // The links are compared only when the quick reading settled the file; after it gives up, what
    // the list holds is not checked.
    if (found) ExpectSame(links, Links(c.bytes, nullptr, By::kWalk));
  }
}

// Thousands of tiny links, pages cut off and bytes that only look like pages:
// the walk ends having read the file about once, and stops telling links
// apart past its limit.
TEST_F(OggChain, HostileChainsAreWalkedAboutOnce) {
  Bytes tiny;
  for (std::uint32_t i = 0; i < 20000; ++i) OpusLink(&tiny, i, 1);
  Bytes too_many;
  // Ten links more than the limit, of header pages alone; the result must stop at exactly
  // kMaxOggLinks.
  for (std::uint32_t i = 0; i < kMaxOggLinks + 10; ++i) OpusLink(&too_many, i, 0);
  Bytes captures;
  OpusLink(&captures, 5, 2);
  // Half a million bytes in which every fifth one starts a capture pattern. Reading ahead afresh
  // at each of them would go far over the bound checked below.
  for (int i = 0; i < 100000; ++i) captures.insert(captures.end(), {'O', 'g', 'g', 'S', 0});
  Bytes cut;
  OpusLink(&cut, 5, 2);
  cut.resize(cut.size() - 10);
  struct Case {
    const char* name;
    const Bytes& bytes;
    std::size_t links;
  } const cases[] = {
      {"20000 links", tiny, 20000},
      {"more links than are told apart", too_many, kMaxOggLinks},
      {"capture patterns that begin no page", captures, 1},
      {"the last page cut off", cut, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t read = 0;
    EXPECT_EQ(Links(c.bytes, &read).size(), c.links);
    // A quarter more than the file's size is allowed for bytes read twice. The fixed 8192 matters
    // for the cut file, which is only 217 bytes long.
    EXPECT_LE(read, static_cast<std::int64_t>(c.bytes.size()) * 5 / 4 + 8192);
  }
}

// Files of a few MiB: links found from a few pages, by the same figures as
// the whole walk gives; what that reading cannot settle is walked.
TEST_F(OggChain, LargeFilesAreMeasuredFromAFewPages) {
  // A 1000-byte packet needs four lacing values, so a page takes 27 + 4 + 1000 = 1031 bytes and
  // 2600 of them about 2.68 million.
  constexpr int kPages = 2600;  // of 1000-byte packets: about 2.6 MB
  const auto link = [](Bytes* out, std::uint32_t serial, int pages, bool ended = true) {
    OpusLink(out, serial, pages, ended, 1000);
  };
  Bytes one, two, three, no_end, same_serial, many, damaged, after_end, foreign;
  link(&one, 5, kPages);
  link(&two, 5, kPages);
  link(&two, 6, kPages / 3);
  link(&three, 5, kPages);
  link(&three, 6, 2);
  link(&three, 7, kPages);
  link(&no_end, 5, kPages, false);
  link(&no_end, 6, kPages);
  link(&same_serial, 5, kPages);
  link(&same_serial, 5, kPages);
  // Forty links of 65 pages each come to the same 2600 audio pages, but with far more borders to
  // find.
  for (std::uint32_t i = 0; i < 40; ++i) link(&many, i, kPages / 40);
  link(&damaged, 5, kPages);
  // Flips one bit a third of the way in without setting the checksum again, so that page no longer
  // matches it.
  damaged[damaged.size() / 3] ^= 1;
  link(&after_end, 5, kPages);
  after_end.insert(after_end.end(), 100, 0);
  link(&foreign, 5, kPages / 2);
  Put(&foreign, 9, 100, Bytes(1000, 1));
  link(&foreign, 5, kPages / 2);
  // Each half link is 1340391 bytes and the page of serial 9 is 1031, so the middle of the whole
  // lies 515 bytes into that page. What stays is the first link and the start of the foreign page,
  // and serial 6 follows directly.
  foreign.erase(foreign.begin() + static_cast<std::ptrdiff_t>(foreign.size() / 2), foreign.end());
  link(&foreign, 6, kPages);
  struct Case {
    const char* name;
    const Bytes& bytes;
    // False only loosens the bound on the bytes read; the links must equal the walk's either way.
    bool quick;  // read from a few pages
  } const cases[] = {
      {"one link", one, true},
      {"two links", two, true},
      {"three links, a short one between", three, true},
      {"a link without its last page", no_end, true},
      {"two links of one serial", same_serial, false},
      {"many links", many, false},
      {"a damaged page", damaged, false},
      {"bytes after the last page", after_end, false},
      {"a page of another stream", foreign, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the cases large enough for the quick reading to be tried. If kPages is lowered too
    // far, the test stops here.
    ASSERT_GE(static_cast<std::int64_t>(c.bytes.size()), kOggQuickOpenFrom);
    std::int64_t read = 0;
    const std::vector<OggLink> links = Links(c.bytes, &read);
    ExpectSame(links, Links(c.bytes, nullptr, By::kWalk));
    if (c.quick) EXPECT_LE(read, 1 << 20);
    else EXPECT_LE(read, static_cast<std::int64_t>(c.bytes.size()) * 5 / 4 + (1 << 20));
  }
  // What no page looked at can show: a second link of the same serial whose
  // sequence numbers and positions go on from the first's. It counts as the
  // first link's end.
  Bytes going_on;
  // The first half's audio pages carry the numbers 2 to 1301. The second head and tags take 1302
  // and 1303, and audio page 1301 continues with 1304, so neither numbers nor positions jump at
  // the border.
  link(&going_on, 5, kPages / 2, false);
  Put(&going_on, 5, 0, kOpusHead, kOggFirstPage, kPages / 2 + 2);
  Put(&going_on, 5, 0, kOpusTags, 0, kPages / 2 + 3);
  for (int i = kPages / 2 + 1; i <= kPages; ++i)
    Put(&going_on, 5, 312 + 960 * i, Bytes(1000, 0xFC), i == kPages ? kOggLastPage : 0,
        static_cast<std::uint32_t>(i + 3));
  const std::vector<OggLink> links = Links(going_on);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].last_granule, 312 + 960 * kPages);
  EXPECT_EQ(links[0].end, static_cast<std::int64_t>(going_on.size()));
  // The whole walk meets the second first page and does tell the two links apart.
  EXPECT_EQ(Links(going_on, nullptr, By::kWalk).size(), 2u);
}

// Files of 5.5 to 9 MB as encoders make them, alone and chained: the open
// reads at most 1 MiB and measures them as the whole walk does.
TEST(OggChainPeers, LargeFilesOpenFromAFewPages) {
  VELMORA3_REQUIRE_PEER("sox");
  VELMORA3_REQUIRE_PEER("oggenc");
  VELMORA3_REQUIRE_PEER("opusenc");
  // The -R option makes sox's random numbers repeatable, so the noise is the same in each run. The
  // text ends in a pipe, and the encoder's command is put after it.
  const auto noise = [](int seconds, int rate) {
    return "SOX_OPTS=-R sox -n -r " + std::to_string(rate) + " -c 2 -b 16 -t wav - synth " + std::to_string(seconds) +
           " whitenoise vol 0.5 2>/dev/null | ";
  };
  // The two Vorbis files get different serials, so the border in the chain made from them shows as
  // a change of serial. The command ends in -o because the output path is added behind it.
  const std::string vorbis = test::PeerFile("ogg-7mb.ogg", noise(140, 44100) + "oggenc -Q -q 10 --serial 11 - -o");
  const std::string vorbis2 = test::PeerFile("ogg-2mb.ogg", noise(40, 44100) + "oggenc -Q -q 10 --serial 12 - -o");
  const std::string opus =
      test::PeerFile("ogg-5mb.opus", noise(220, 48000) + "opusenc --quiet --bitrate 256 --serial 13 -");
  ASSERT_FALSE(vorbis.empty());
  ASSERT_FALSE(vorbis2.empty());
  ASSERT_FALSE(opus.empty());
  test::TempDir dir;
  const std::string chain = dir.File("chain.ogg");
  Bytes bytes = test::ReadAll(vorbis);
  const Bytes second = test::ReadAll(vorbis2);
  // Two complete Ogg files, one after the other, form a valid chained file.
  bytes.insert(bytes.end(), second.begin(), second.end());
  ASSERT_TRUE(test::WriteAll(chain, bytes));
  // Each file is also opened alone, to give the sample totals that the chain's total must add up
  // to.
  COggVorbisInfo first_alone, second_alone;
  ASSERT_TRUE(first_alone.Open(vorbis, nullptr));
  ASSERT_TRUE(second_alone.Open(vorbis2, nullptr));
  struct Case {
    const char* name;
    std::string path;
    bool opus;
    std::size_t links;
  } const cases[] = {
      {"Vorbis", vorbis, false, 1},
      {"Opus", opus, true, 1},
      {"two Vorbis links", chain, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A Vorbis identification header starts with the byte 1 and then "vorbis". Vorbis has three
    // header packets where Opus has two.
    const std::string_view magic = c.opus ? std::string_view("OpusHead") : std::string_view("\x01vorbis", 7);
    const int packets = c.opus ? 2 : 3;
    const std::vector<OggLink> walked = LinksOf(c.path, magic, packets, nullptr, By::kWalk);
    ASSERT_EQ(walked.size(), c.links);
    ExpectSame(LinksOf(c.path, magic, packets), walked);
    // Taken after both searches above, so only what Open reads counts toward the limit of 1 MiB.
    const std::int64_t before = test::BytesReadSoFar();
    std::int64_t samples = 0;
    if (c.opus) {
      COggOpusInfo info;
      ASSERT_TRUE(info.Open(c.path));
      samples = info.total_samples();
    } else {
      COggVorbisInfo info;
      ASSERT_TRUE(info.Open(c.path, nullptr));
      samples = info.total_samples();
    }
    EXPECT_LE(test::BytesReadSoFar() - before, 1 << 20);
    if (c.links == 2) {
      EXPECT_EQ(samples, first_alone.total_samples() + second_alone.total_samples());
    }
  }
}

}  // namespace
}  // namespace velmora3
