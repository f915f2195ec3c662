/*
 * Tests reading and writing of nested RIFF chunks against one small sample file. One test walks
 * the sample with Descend and Ascend, another builds the same bytes with CreateChunk, Write and
 * Ascend, so reader and writer are held to one layout. The last feeds cut-off and oversized
 * headers, on which a search must end without finding the chunk.
 */
#include "platform/riff_io.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::platform {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// RIFF "TEST" { "abc " (3 bytes + pad), LIST "lst " { "x   " (1 byte + pad) }, "last" (4) }
std::vector<std::uint8_t> SampleFile() {
  // The size fields contain zero bytes, so they are built with an explicit length; a plain literal
  // would stop at the first zero. The RIFF size 0x32 is 50: the 58 bytes of the file less the
  // 8-byte header. The list's 0x0e is 14: form type 4, inner header 8, data 1, pad 1.
  return Bytes(std::string("RIFF") + std::string("\x32\0\0\0", 4) + "TEST" +  //
               "abc " + std::string("\x03\0\0\0", 4) + "123" + std::string(1, '\0') +
               "LIST" + std::string("\x0e\0\0\0", 4) + "lst " + "x   " + std::string("\x01\0\0\0", 4) +
               "Z" + std::string(1, '\0') +  //
               "last" + std::string("\x04\0\0\0", 4) + "end!");
}

TEST(RiffIo, DescendFindsChunksFormsAndLists) {
  TempDir dir;
  std::string path = dir.File("t.riff");
  ASSERT_TRUE(WriteAll(path, SampleFile()));
  RiffIo io;
  ASSERT_TRUE(io.Open(path, kAccessRead));

  RiffChunk wrong_form;
  wrong_form.form_type = FourCc("WAVE");
  EXPECT_FALSE(io.Descend(&wrong_form, nullptr, RiffIo::kFindRiff));
  // A failed search may leave the position anywhere, so the next one starts from a known place.
  io.Seek(0);
  RiffChunk riff;
  riff.form_type = FourCc("TEST");
  ASSERT_TRUE(io.Descend(&riff, nullptr, RiffIo::kFindRiff));
  EXPECT_EQ(riff.id, kFourCcRiff);
  EXPECT_EQ(riff.size, 0x32u);
  // data_offset points at the form type, directly after the 8-byte header, while the position is
  // already past it, at the first child.
  EXPECT_EQ(riff.data_offset, 8);
  EXPECT_EQ(io.Tell(), 12);

  RiffChunk last;
  last.id = FourCc("last");
  ASSERT_TRUE(io.Descend(&last, &riff, RiffIo::kFindChunk));  // steps over the padded chunks
  // "abc " fills bytes 12 to 23 with its pad and the list 24 to 45, so the header of "last" is at
  // 46 and its data at 54. Forgetting a pad would miss it.
  EXPECT_EQ(last.data_offset, 54);
  char text[4];
  EXPECT_EQ(io.Read(text, 4), 4);
  EXPECT_EQ(std::string(text, 4), "end!");

  io.Seek(12);
  RiffChunk list;
  list.form_type = FourCc("lst ");
  ASSERT_TRUE(io.Descend(&list, &riff, RiffIo::kFindList));
  RiffChunk inner;
  // Without a find flag, Descend takes the next chunk whatever its id and fills that in.
  ASSERT_TRUE(io.Descend(&inner, &list));
  EXPECT_EQ(inner.id, FourCc("x   "));
  EXPECT_EQ(inner.size, 1u);
  EXPECT_TRUE(io.Ascend(&inner));  // past the pad byte
  EXPECT_FALSE(io.Descend(&inner, &list));  // the list holds nothing more
  EXPECT_TRUE(io.Ascend(&list));
  // The list's data starts at 32 and is 14 long, so it ends at 46.
  EXPECT_EQ(io.Tell(), 46);

  RiffChunk missing;
  missing.id = FourCc("nope");
  io.Seek(12);
  EXPECT_FALSE(io.Descend(&missing, &riff, RiffIo::kFindChunk));
}

TEST(RiffIo, CreateAndAscendWriteSizesAndPads) {
  TempDir dir;
  std::string path = dir.File("w.riff");
  RiffIo io;
  ASSERT_TRUE(io.Open(path, kAccessCreate));
  RiffChunk riff;
  riff.form_type = FourCc("TEST");
  ASSERT_TRUE(io.CreateChunk(&riff, RiffIo::kCreateRiff));
  RiffChunk odd;
  odd.id = FourCc("abc ");
  ASSERT_TRUE(io.CreateChunk(&odd));
  EXPECT_EQ(io.Write("123", 3), 3);
  // Ascend completes a chunk: the size becomes the 3 bytes written, and the pad goes into the file
  // without being counted. Inner chunks must be closed before their parents, whose sizes include
  // them.
  ASSERT_TRUE(io.Ascend(&odd));
  EXPECT_EQ(odd.size, 3u);
  RiffChunk list;
  list.form_type = FourCc("lst ");
  ASSERT_TRUE(io.CreateChunk(&list, RiffIo::kCreateList));
  RiffChunk x;
  x.id = FourCc("x   ");
  ASSERT_TRUE(io.CreateChunk(&x));
  EXPECT_EQ(io.Write("Z", 1), 1);
  ASSERT_TRUE(io.Ascend(&x));
  ASSERT_TRUE(io.Ascend(&list));
  RiffChunk last;
  last.id = FourCc("last");
  ASSERT_TRUE(io.CreateChunk(&last));
  EXPECT_EQ(io.Write("end!", 4), 4);
  ASSERT_TRUE(io.Ascend(&last));
  ASSERT_TRUE(io.Ascend(&riff));
  // Closed before the bytes are read back, so that the comparison sees the finished file.
  io.Close();
  EXPECT_EQ(ReadAll(path), SampleFile());
}

TEST(RiffIo, TruncatedHeadersAndHugeSizesStopTheSearch) {
  TempDir dir;
  struct Case {
    const char* name;
    // The text given without a length ends at its first zero byte, so that file has 5 bytes. The
    // others state their length to keep the zeros: 10 bytes end inside the form type, and 20 end
    // right after a chunk header that claims 0xffffffff bytes.
    std::string bytes;
  } const cases[] = {
      {"empty", ""},
      {"cut header", "RIFF\x10\0"},
      {"cut form type", std::string("RIFF\x10\0\0\0WA", 10)},
      {"chunk past the end", std::string("RIFF\xff\xff\xff\xffWAVEjunk\xff\xff\xff\xff", 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("cut.riff");
    ASSERT_TRUE(WriteAll(path, Bytes(c.bytes)));
    RiffIo io;
    ASSERT_TRUE(io.Open(path, kAccessRead));
    RiffChunk riff;
    riff.form_type = FourCc("WAVE");
    bool found = io.Descend(&riff, nullptr, RiffIo::kFindRiff);
    RiffChunk data;
    data.id = FourCc("data");
    // Either step may be the one that fails, depending on the case. The second runs only after the
    // first succeeded, so riff is never used as a parent unfilled.
    EXPECT_FALSE(found && io.Descend(&data, &riff, RiffIo::kFindChunk));
  }
}

}  // namespace
}  // namespace velmora3::platform
