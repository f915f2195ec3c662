/*
 * Checks CMovFileRaw against small files built byte by byte, covering atom headers, record fields,
 * byte-reversed reads and atom writing. The read tests work on one file position: ReadAtomHeader
 * leaves it at the payload, from where a nested header or a record can be read, and SkipAtom or
 * ReadAtomRecord moves it to the atom's end. The write test runs the other way, opening atoms with
 * BeginAtom and settling their sizes with FinishAtom, innermost first.
 */
#include "containers/mov_file_raw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/mov_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Atom;
using test::Cat;
using test::Text;
using test::U32;

class MovFileRawTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends this helper but not the test that called it. HeaderSizes calls it
  // repeatedly without Close, so Open must also work on an object that is already open and start
  // again at byte 0.
  void OpenBytes(const Bytes& bytes) {
    path_ = dir_.File("atoms.bin");
    ASSERT_TRUE(test::WriteAll(path_, bytes));
    ASSERT_TRUE(raw_.Open(path_, kOpenRead, 0));
  }
  test::TempDir dir_;
  std::string path_;
  CMovFileRaw raw_;
};

// A size counts the header too: 8 bytes, or 16 when the 32-bit field is 1 and a 64-bit size
// follows the type. So 40 with a 64-bit size leaves 24 bytes of payload, starting at 16.
TEST_F(MovFileRawTest, HeaderSizes) {
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    std::uint64_t size, payload, data_start;
  } cases[] = {
      {"plain", Atom("free", Bytes(10)), true, 18, 10, 8},
      {"size 0 reaches the end of the file", Cat({U32(0), Text("mdat"), Bytes(20)}), true, 28, 20, 8},
      {"64-bit size", Cat({U32(1), Text("mdat"), U32(0), U32(40), Bytes(24)}), true, 40, 24, 16},
      {"size past the file is cut to it", Cat({U32(1000), Text("mdat"), Bytes(12)}), true, 20, 12, 8},
      {"smaller than its header", Cat({U32(7), Text("free"), Bytes(12)}), false, 0, 0, 0},
      {"64-bit size below 16", Cat({U32(1), Text("mdat"), U32(0), U32(15), Bytes(8)}), false, 0, 0, 0},
      // Whole 64-bit sizes count: 4 GiB is not read as its low half 0.
      {"64-bit size of 4 GiB", Cat({U32(1), Text("mdat"), U32(1), U32(0), Bytes(8)}), true, 24, 8, 16},
      {"short header", Bytes{0, 0, 0}, false, 0, 0, 0},
      {"64-bit size cut short", Cat({U32(1), Text("mdat"), U32(0)}), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenBytes(c.file);
    MovAtomHeader a;
    ASSERT_EQ(raw_.ReadAtomHeader(&a, nullptr), c.ok);
    // A refused header has no fields worth comparing, so those cases end here.
    if (!c.ok) continue;
    EXPECT_EQ(a.size, c.size);
    EXPECT_EQ(a.payloadSize, c.payload);
    EXPECT_EQ(a.dataStart, c.data_start);
    EXPECT_EQ(a.start, 0u);
    EXPECT_TRUE(raw_.SkipAtom(a));
    EXPECT_FALSE(raw_.ReadAtomHeader(&a, nullptr));  // nothing after it
  }
}

TEST_F(MovFileRawTest, LargeSizeOfAMillionBytes) {
  Bytes file = Cat({U32(1), Text("mdat"), U32(0), U32(1000000)});
  // The 16 header bytes count towards the million, which leaves 999984 of payload.
  file.resize(1000000);
  OpenBytes(file);
  MovAtomHeader a;
  ASSERT_TRUE(raw_.ReadAtomHeader(&a, nullptr));
  EXPECT_EQ(a.size, 1000000u);
  EXPECT_EQ(a.largeSize, 1000000u);
  EXPECT_EQ(a.payloadSize, 999984u);
  EXPECT_EQ(a.dataStart, 16u);
}

TEST_F(MovFileRawTest, ChildrenStayInsideTheirParent) {
  // A child that claims more than its parent holds ends with the parent.
  OpenBytes(Cat({Atom("moov", Cat({Atom("mvhd", Bytes(4)), U32(100), Text("trak"), Bytes(4)})), Atom("free", {})}));
  // moov spans bytes 0 to 32. The trak header at 20 claims 100 bytes and would reach 120, so it is
  // cut to end at 32, where "free" begins.
  MovAtomHeader moov, child;
  ASSERT_TRUE(raw_.ReadAtomHeader(&moov, nullptr));
  ASSERT_TRUE(raw_.ReadAtomHeader(&child, &moov));
  EXPECT_EQ(child.type, MovType("mvhd"));
  // Without the skip, the next header would be read from mvhd's payload.
  raw_.SkipAtom(child);
  ASSERT_TRUE(raw_.ReadAtomHeader(&child, &moov));
  EXPECT_EQ(child.type, MovType("trak"));
  EXPECT_EQ(child.end(), moov.end());
  raw_.SkipAtom(child);
  EXPECT_FALSE(raw_.ReadAtomHeader(&child, &moov));  // at the parent's end
  // The refusal above must leave the position at 32, since the same read without a parent now
  // finds "free".
  EXPECT_TRUE(raw_.ReadAtomHeader(&child, nullptr));
  EXPECT_EQ(child.type, MovType("free"));
}

TEST_F(MovFileRawTest, RecordsOfBothVersions) {
  Bytes mvhd0 = Atom("mvhd", Cat({U32(0), U32(1), U32(2), U32(600), U32(1234), Bytes(80)}));
  // Version 1 stores both times and the duration as 64-bit values, high half first, so the pair 1,
  // 5 gives 2^32 + 5. The time scale stays 32 bits wide.
  Bytes mvhd1 = Atom("mvhd", Cat({U32(0x01000000), U32(0), U32(1), U32(0), U32(2), U32(48000), U32(1), U32(5), Bytes(80)}));
  Bytes hdlr = Atom("hdlr", Cat({U32(0), Text("mhlr"), Text("soun"), Bytes(12)}));
  Bytes cut = Atom("mdhd", Cat({U32(0), U32(1)}));
  OpenBytes(Cat({mvhd0, mvhd1, hdlr, cut}));
  MovAtomHeader a;
  MovAtomRecord r;
  // No SkipAtom is needed between records, because ReadAtomRecord ends at the atom's end, even for
  // the cut one. Reusing r also shows that an earlier time scale does not survive into a record
  // that lacks one.
  ASSERT_TRUE(raw_.ReadAtomHeader(&a, nullptr) && raw_.ReadAtomRecord(a, &r));
  EXPECT_EQ(r.timeScale, 600u);
  EXPECT_EQ(r.duration, 1234u);
  ASSERT_TRUE(raw_.ReadAtomHeader(&a, nullptr) && raw_.ReadAtomRecord(a, &r));
  EXPECT_EQ(r.timeScale, 48000u);
  EXPECT_EQ(r.duration, (std::uint64_t{1} << 32) + 5);
  ASSERT_TRUE(raw_.ReadAtomHeader(&a, nullptr) && raw_.ReadAtomRecord(a, &r));
  EXPECT_EQ(r.subtype, MovType("soun"));
  ASSERT_TRUE(raw_.ReadAtomHeader(&a, nullptr) && raw_.ReadAtomRecord(a, &r));
  EXPECT_EQ(r.timeScale, 0u);  // too short for its fields
  EXPECT_EQ(raw_.position(), a.end());
}

TEST_F(MovFileRawTest, ReadReversesElements) {
  OpenBytes({1, 2, 3, 4, 5, 6, 7});
  Bytes got(7);
  ASSERT_EQ(raw_.Read(got.data(), 7, 2), 7);
  EXPECT_EQ(got, (Bytes{2, 1, 4, 3, 6, 5, 7}));  // an incomplete element stays
  // Back to the start, so that reading 6 of the 7 bytes leaves a single one for the short read
  // below.
  raw_.Seek(0);
  ASSERT_EQ(raw_.Read(got.data(), 6, 3), 6);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), (Bytes{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(raw_.Read(got.data(), 7, 1), 1);  // short at the end
  EXPECT_EQ(raw_.position(), 7u);
}

TEST_F(MovFileRawTest, NestedAtomsGetTheirSizes) {
  path_ = dir_.File("written.bin");
  ASSERT_TRUE(raw_.Open(path_, kOpenCreate, 0));
  MovAtomHeader moov, mvhd;
  ASSERT_TRUE(raw_.BeginAtom(&moov, MovType("moov")));
  ASSERT_TRUE(raw_.BeginAtom(&mvhd, MovType("mvhd")));
  Bytes body(100, 9);
  ASSERT_EQ(raw_.Write(body.data(), 100, 1), 100);
  // The inner atom is finished first, as its 108 bytes (100 plus a header) are part of the outer
  // 116.
  ASSERT_TRUE(raw_.FinishAtom(&mvhd));
  ASSERT_TRUE(raw_.FinishAtom(&moov));
  EXPECT_EQ(mvhd.size, 108u);
  EXPECT_EQ(moov.size, 116u);
  raw_.Close();
  Bytes file = test::ReadAll(path_);
  ASSERT_EQ(file.size(), 116u);
  EXPECT_TRUE(Bytes(file.begin(), file.begin() + 16) == Cat({U32(116), Text("moov"), U32(108), Text("mvhd")}));
}

TEST_F(MovFileRawTest, ClosedOrWriteOnlyFilesRefuse) {
  MovAtomHeader a;
  std::uint8_t b[4];
  EXPECT_FALSE(raw_.ReadAtomHeader(&a, nullptr));
  EXPECT_FALSE(raw_.SkipAtom(a));
  EXPECT_EQ(raw_.Read(b, 4, 1), 0);
  EXPECT_EQ(raw_.Write(b, 4, 1), 0);
  EXPECT_FALSE(raw_.Open(dir_.File("missing"), kOpenRead, 0));
  // kOpenCreate gives a file that can be written but not read, so both reads below refuse although
  // it is open.
  ASSERT_TRUE(raw_.Open(dir_.File("w"), kOpenCreate, 0x40));
  EXPECT_FALSE(raw_.ReadAtomHeader(&a, nullptr));
  EXPECT_EQ(raw_.Read(b, 4, 1), 0);
}

}  // namespace
}  // namespace velmora3
