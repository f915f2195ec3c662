#include "streams/ogg_page_seek.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One page of `serial` holding one packet of `body` bytes, with its checksum.
Bytes Page(std::uint32_t serial, std::int64_t granule, std::size_t body, std::uint8_t fill = 0x5A) {
  const std::size_t segments = body / 255 + 1;
  const std::size_t header = 27 + segments;
  Bytes p(header + body, fill);
  std::fill(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(header), std::uint8_t{0});
  p[0] = 'O', p[1] = 'g', p[2] = 'g', p[3] = 'S';
  for (int i = 0; i < 8; ++i) p[6 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i));
  for (int i = 0; i < 4; ++i) p[14 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  p[26] = static_cast<std::uint8_t>(segments);
  for (std::size_t i = 0; i + 1 < segments; ++i) p[27 + i] = 255;
  p[header - 1] = static_cast<std::uint8_t>(body % 255);
  ogg_page page{p.data(), static_cast<long>(header), p.data() + header, static_cast<long>(body)};
  ogg_page_checksum_set(&page);
  return p;
}

struct Built {
  Bytes bytes;
  std::vector<std::int64_t> offsets;  // of the pages of serial 7
  std::vector<std::int64_t> granules;
};

// Pages of serial 7 with the given positions, each followed by a page of
// serial 9 (positions far beyond) and bytes that look like a page but are
// none, so the search must pass both by.
Built Stream(const std::vector<std::int64_t>& granules) {
  Built b;
  const Bytes junk = {'O', 'g', 'g', 'S', 0, 0, 1, 2, 3};
  for (std::size_t i = 0; i < granules.size(); ++i) {
    b.offsets.push_back(static_cast<std::int64_t>(b.bytes.size()));
    b.granules.push_back(granules[i]);
    const Bytes own = Page(7, granules[i], 100 + i % 300);
    b.bytes.insert(b.bytes.end(), own.begin(), own.end());
    const Bytes other = Page(9, std::int64_t{1} << 40, 50);
    b.bytes.insert(b.bytes.end(), other.begin(), other.end());
    b.bytes.insert(b.bytes.end(), junk.begin(), junk.end());
  }
  return b;
}

class OggPageSeek : public ::testing::Test {
 protected:
  bool Find(const Bytes& bytes, std::int64_t goal, OggPageFound* found, std::int64_t* read = nullptr) {
    const std::string path = dir_.File("pages.ogg");
    EXPECT_TRUE(test::WriteAll(path, bytes));
    platform::File f;
    EXPECT_TRUE(f.Open(path, platform::kAccessRead));
    const std::int64_t before = test::BytesReadSoFar();
    const bool ok = FindOggPage(f, 7, 0, static_cast<std::int64_t>(bytes.size()), goal, found);
    if (read) *read = test::BytesReadSoFar() - before;
    return ok;
  }
  test::TempDir dir_;
};

// The last page of the stream whose position is at most the goal, among
// pages of another stream and false captures; none before the first.
TEST_F(OggPageSeek, FindsTheLastPageAtOrBeforeTheGoal) {
  std::vector<std::int64_t> granules{0, 0};  // header pages never qualify
  for (int i = 1; i <= 3000; ++i) granules.push_back(960 * i);
  const Built b = Stream(granules);
  ASSERT_GT(b.bytes.size(), 1000000u);
  struct Case {
    std::int64_t goal;
    int page;  // index into the stream's pages, -1 for none
  } const cases[] = {{1, -1}, {959, -1}, {960, 2}, {961, 2}, {960 * 1500 - 1, 1500}, {960 * 1500, 1501},
                     {960 * 2999 + 5, 3000}, {960 * 3000, 3001}, {std::int64_t{1} << 50, 3001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goal);
    OggPageFound found;
    const bool ok = Find(b.bytes, c.goal, &found);
    ASSERT_EQ(ok, c.page >= 0);
    if (!ok) continue;
    EXPECT_EQ(found.offset, b.offsets[c.page]);
    EXPECT_EQ(found.granule, b.granules[c.page]);
    ASSERT_EQ(found.packets.size(), 1u);
    EXPECT_EQ(found.packets[0].size(), 100 + c.page % 300u);
  }
}

// Files no encoder makes: the search ends, takes only a page whose position
// is in (0, goal], and reads the file about once at most.
TEST_F(OggPageSeek, HostileFilesEndTheSearchAfterAboutOneRead) {
  std::vector<std::int64_t> shuffled, unknown(3000, -1);
  for (int i = 0; i < 3000; ++i) shuffled.push_back(960 * ((i * 7919) % 3000 + 1));
  Built huge = Stream(shuffled);
  // A header at the end that claims a full page the file does not hold.
  Bytes claim = Page(7, 100, 255 * 255 - 1);
  claim.resize(400);
  huge.bytes.insert(huge.bytes.end(), claim.begin(), claim.end());
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
  } const cases[] = {
      {"positions out of order, a page claimed past the end", huge.bytes, true},
      {"no page has a position", Stream(unknown).bytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::int64_t goal : {std::int64_t{5000}, std::int64_t{960} * 1700, std::int64_t{1} << 40}) {
      OggPageFound found;
      std::int64_t read = 0;
      EXPECT_EQ(Find(c.bytes, goal, &found, &read), c.found);
      if (c.found) {
        EXPECT_GT(found.granule, 0);
        EXPECT_LE(found.granule, goal);
      }
      // One pass over the file, and a page and a read block for each of the
      // halvings down to 64 KiB (five for a megabyte): less than two passes.
      EXPECT_LE(read, static_cast<std::int64_t>(c.bytes.size()) + 8 * (kMaxOggPage + 16384));
    }
  }
}

// A capture pattern in the last bytes that claims more than the file holds
// hides no page after it.
TEST_F(OggPageSeek, AClaimPastTheEndHidesNoLaterPage) {
  Bytes bytes = Page(7, 960, 200);
  const Bytes claim = {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
  bytes.insert(bytes.end(), claim.begin(), claim.end());
  const std::int64_t last = static_cast<std::int64_t>(bytes.size());
  const Bytes page = Page(7, 1920, 300);
  bytes.insert(bytes.end(), page.begin(), page.end());
  OggPageFound found;
  ASSERT_TRUE(Find(bytes, 5000, &found));
  EXPECT_EQ(found.offset, last);
  EXPECT_EQ(found.granule, 1920);
}

}  // namespace
}  // namespace velmora3
