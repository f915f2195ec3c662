/*
 * Writes small Ogg Opus files built with libogg, runs ReadOpusTags and WriteOpusTags on them, and
 * checks the result with libogg as an independent judge. OpusHead and OpusTagsPacket make the two
 * header packets, Stream lays them out in pages with forty audio packets, and Put stores the bytes
 * on disk. PagesOf then reduces a file to page numbers, granules and audio bodies, so that a
 * rewritten file can be compared with its source.
 */
#include "streams/opus_tags.h"

#include <ogg/ogg.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "streams/vorbis_comment.h"
#include "support/byte_writer.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ReadAll;
using test::WriteAll;

// 19 bytes: version 1, two channels, a pre-skip of 312 samples, an input rate of 44100, no gain,
// mapping family 0. RefusedWritesLeaveTheFileAsItWas relies on this length for its offsets.
Bytes OpusHead() {
  Bytes b;
  ByteWriter w(&b);
  w.Text("OpusHead");
  w.U8(1);
  w.U8(2);
  w.U16le(312);
  w.U32le(44100);
  w.U16le(0);
  w.U8(0);
  return b;
}

Bytes OpusTagsPacket(const std::vector<std::string>& comments, const Bytes& tail) {
  Bytes b{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  const Bytes body = VorbisCommentBody("test vendor", comments);
  b.insert(b.end(), body.begin(), body.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A stream laid out by libogg: the identification header on its own page,
// the comment header on the next (sharing it with the first audio packet
// when `audio_on_tags_page`), then audio packets, several to a page.
Bytes Stream(int serial, const Bytes& tags, bool audio_on_tags_page = false) {
  ogg_stream_state s;
  ogg_stream_init(&s, serial);
  Bytes out;
  // A flush forces out whatever is queued and so ends the page there; pageout waits until libogg
  // has enough for a page or the stream ends.
  auto drain = [&](bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&s, &page) : ogg_stream_pageout(&s, &page)) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  };
  std::int64_t number = 0;
  // `bytes` is a copy local to this call, which is enough because ogg_stream_packetin copies the
  // packet's data before it returns.
  auto put = [&](Bytes bytes, std::int64_t granule, bool last = false) {
    ogg_packet p{};
    p.packet = bytes.data();
    p.bytes = static_cast<long>(bytes.size());
    p.b_o_s = number == 0;
    p.e_o_s = last;
    p.granulepos = granule;
    p.packetno = number++;
    ogg_stream_packetin(&s, &p);
  };
  put(OpusHead(), 0);
  drain(true);
  put(tags, 0);
  if (!audio_on_tags_page) drain(true);
  for (int i = 1; i <= 40; ++i) {
    // Granules start from the pre-skip and step 960 samples a packet: 1272 for the first, 38712
    // for the fortieth, which also ends the stream.
    put(Bytes(300, static_cast<std::uint8_t>(i)), 312 + 960 * i, i == 40);
    drain(false);
  }
  drain(true);
  ogg_stream_clear(&s);
  return out;
}

// Each stream's pages in order: their sequence numbers, checksummed by
// libogg (a page whose checksum is wrong is skipped as lost sync).
struct Pages {
  std::map<int, std::vector<long>> sequences;
  std::map<int, Bytes> bodies;  // each stream's audio pages (a granule past 0): granule and body
  bool lost_sync = false;
};

Pages PagesOf(const Bytes& file) {
  Pages pages;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::copy(file.begin(), file.end(), buffer);
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_page page;
  // 0 means no whole page is left; a negative result means bytes were skipped, and reading goes on
  // so that later pages are still collected.
  for (int r; (r = ogg_sync_pageout(&sync, &page)) != 0;) {
    if (r < 0) {
      pages.lost_sync = true;
      continue;
    }
    const int serial = ogg_page_serialno(&page);
    pages.sequences[serial].push_back(ogg_page_pageno(&page));
    const ogg_int64_t granule = ogg_page_granulepos(&page);
    // Leaves out header pages, whose granule is 0, and pages on which no packet ends, whose
    // granule is -1.
    if (granule <= 0) continue;
    Bytes& bodies = pages.bodies[serial];
    // Eight granule bytes, lowest first, go ahead of each body, so comparing `bodies` also catches
    // a changed granule.
    for (int i = 0; i < 8; ++i) bodies.push_back(static_cast<std::uint8_t>(granule >> (8 * i)));
    bodies.insert(bodies.end(), page.body, page.body + page.body_len);
  }
  ogg_sync_clear(&sync);
  return pages;
}

class OpusTagsTest : public ::testing::Test {
 protected:
  // Uses one file name, so each case in a loop replaces the file of the case before.
  std::string Put(const Bytes& bytes) {
    const std::string path = dir_.File("t.opus");
    EXPECT_TRUE(WriteAll(path, bytes));
    return path;
  }
  test::TempDir dir_;
};

TEST_F(OpusTagsTest, RewritesKeepTheAudioPagesAndRenumberThemWhenTheHeaderGrows) {
  const Bytes tail = {0x01, 'k', 'e', 'p', 't'};
  const Bytes padding(400, 0);
  const std::vector<std::string> comments = {"TITLE=Old", "R128_TRACK_GAIN=-300", "METADATA_BLOCK_PICTURE=AAAA"};
  // A new comment costs its text plus 12 bytes: a 4-byte length and the 8 of "COMMENT=". So 100
  // letters take 112 of the 400 padding bytes and leave 288, while 3000 need 3012 and the padding
  // goes. A page body holds at most 255 * 255 = 65025 bytes, so 70000 letters need a further page.
  const struct {
    const char* name;
    Bytes tail;
    std::size_t comment;  // bytes of the new comment
    bool same_size;       // the header keeps its size
    Bytes tail_after;
  } kCases[] = {
      {"kept bytes, grown past a page", tail, 70000, false, tail},
      {"padding absorbs the change", padding, 100, true, Bytes(400 - 100 - 12, 0)},
      {"padding too small: dropped", padding, 3000, false, {}},
      {"no tail", {}, 10, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes original = Stream(7, OpusTagsPacket(comments, c.tail));
    const std::string path = Put(original);
    AudioTags tags;
    ASSERT_TRUE(ReadOpusTags(path, &tags));
    EXPECT_EQ(tags.Title, u"Old");
    tags.Comments = std::u16string(c.comment, u'c');
    ASSERT_TRUE(WriteOpusTags(path, tags));
    const Bytes written = ReadAll(path);
    EXPECT_EQ(written.size() == original.size(), c.same_size);

    AudioTags again;
    ASSERT_TRUE(ReadOpusTags(path, &again));
    EXPECT_EQ(again.Comments, tags.Comments);
    EXPECT_EQ(again.Title, u"Old");
    // The packet as libogg reassembles it: the comments in order, then the tail.
    const Bytes expected = OpusTagsPacket(
        {"TITLE=Old", "R128_TRACK_GAIN=-300", "METADATA_BLOCK_PICTURE=AAAA", "COMMENT=" + std::string(c.comment, 'c')},
        c.tail_after);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(written.size()));
    std::copy(written.begin(), written.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(written.size()));
    ogg_stream_state s;
    ogg_stream_init(&s, 7);
    ogg_page page;
    ogg_packet packet;
    int got = 0;
    // Packet 0 is the identification header, packet 1 the comment header. `got` is checked after
    // the loop because the comparison inside would not run if the second packet never came.
    while (got < 2 && ogg_sync_pageout(&sync, &page) == 1) {
      ogg_stream_pagein(&s, &page);
      while (got < 2 && ogg_stream_packetout(&s, &packet) == 1) {
        if (got++ == 1) {
          EXPECT_EQ(Bytes(packet.packet, packet.packet + packet.bytes), expected);
        }
      }
    }
    EXPECT_EQ(got, 2);
    ogg_stream_clear(&s);
    ogg_sync_clear(&sync);

    // Audio page bodies and granules as they were, sequence numbers unbroken.
    const Pages before = PagesOf(original), after = PagesOf(written);
    EXPECT_FALSE(after.lost_sync);
    EXPECT_EQ(after.bodies, before.bodies);
    const std::vector<long>& numbers = after.sequences.at(7);
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<long>(i));
  }
}

TEST_F(OpusTagsTest, ChainedStreamFollowsUnchanged) {
  const Bytes first = Stream(1, OpusTagsPacket({"TITLE=One"}, {}));
  const Bytes second = Stream(2, OpusTagsPacket({"TITLE=Two"}, {}));
  Bytes file = first;
  file.insert(file.end(), second.begin(), second.end());
  const std::string path = Put(file);
  AudioTags tags;
  // More than one page body can hold, so the first stream's pages need new numbers while the
  // second stream must stay byte for byte.
  tags.Title = std::u16string(80000, u't');
  ASSERT_TRUE(WriteOpusTags(path, tags));
  const Bytes written = ReadAll(path);
  ASSERT_GT(written.size(), second.size());
  EXPECT_EQ(Bytes(written.end() - static_cast<std::ptrdiff_t>(second.size()), written.end()), second);
  const Pages after = PagesOf(written);
  EXPECT_FALSE(after.lost_sync);
  EXPECT_EQ(after.bodies, PagesOf(file).bodies);
}

TEST_F(OpusTagsTest, RefusedWritesLeaveTheFileAsItWas) {
  const Bytes good = Stream(3, OpusTagsPacket({"TITLE=Old"}, {}));
  Bytes damaged = good;
  damaged[damaged.size() - 10] ^= 0xFF;  // the last audio page's checksum no longer holds
  Bytes not_opus = good;
  // The first page has a 27-byte header and one lacing byte, so its packet starts at 28; offset 7
  // is the last letter of the magic.
  not_opus[28 + 7] = 'x';  // "OpusHeax"
  // The first page takes 28 + 19 = 47 bytes, so the cut falls 33 bytes into the comment header's
  // page, five bytes into its packet.
  const Bytes cut(good.begin(), good.begin() + 80);
  const struct {
    const char* name;
    Bytes file;
  } kCases[] = {
      {"audio on the comment header's page", Stream(3, OpusTagsPacket({"TITLE=Old"}, {}), true)},
      {"a damaged page to renumber", damaged},
      {"no identification header", not_opus},
      {"the comment header cut short", cut},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put(c.file);
    AudioTags tags;
    tags.Title = std::u16string(70000, u'n');  // grows past a page: every later page is rewritten
    EXPECT_FALSE(WriteOpusTags(path, tags));
    EXPECT_EQ(ReadAll(path), c.file);
  }
}

TEST_F(OpusTagsTest, UnchangedWriteLeavesTheFileAlone) {
  const Bytes file = Stream(5, OpusTagsPacket({"title=Same", "DATE=1997-06-20"}, {}));
  const std::string path = Put(file);
  AudioTags tags;
  ASSERT_TRUE(ReadOpusTags(path, &tags));
  EXPECT_EQ(tags.Year, 1997);
  // Must succeed without normalizing what is stored: the lower-case key and the full date survive,
  // though `tags` holds only the year.
  EXPECT_TRUE(WriteOpusTags(path, tags));
  EXPECT_EQ(ReadAll(path), file);
}

}  // namespace
}  // namespace velmora3
