/*
 * Checks how CTmpFile stores audio behind an optional wave format header. Each format case goes
 * through Open, set_format, WriteHeader, Write and Close, then the file is read back from disk to
 * compare the header length, the parsed fields and the audio bytes. A second test shows that an
 * object that is not open, or is open for reading, writes nothing.
 */
#include "containers/tmp_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using test::ReadAll;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

TEST(TmpFile, HeaderDependsOnTheFormatTag) {
  WaveFormat mpeg;
  mpeg.tag = 0x55;
  mpeg.channels = 2;
  mpeg.samplesPerSec = 44100;
  mpeg.extra = Bytes(12, 7);
  WaveFormat pcm = WaveFormat::Pcm(44100, 2, 16);
  pcm.extra = {1, 2, 3};  // PCM is written without extra bytes
  struct Case {
    const char* name;
    WaveFormat format;
    // Expected header bytes: 18 for the fixed fields and the extra size, plus the extra bytes, so
    // the extensible case gives 18 + 22 = 40.
    std::size_t header;
  } const cases[] = {
      {"16-bit PCM", pcm, 18},
      {"extensible", WaveFormat::Pcm(48000, 6, 24, 0x3F), 40},
      {"other tags have no header", mpeg, 0},
  };
  TempDir dir;
  const Bytes audio = {9, 8, 7, 6, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("out.tmp");
    CTmpFile f;
    ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
    f.set_format(c.format);
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(f.header_size(), static_cast<std::int32_t>(c.header));
    EXPECT_EQ(f.Write(audio.data(), 5), 5);
    // The position counts the header too: 18 + 5 = 23 for 16-bit PCM, but 5 for the MPEG tag.
    EXPECT_EQ(f.position(), static_cast<std::int64_t>(c.header + 5));
    f.Close();
    Bytes b = ReadAll(path);
    ASSERT_EQ(b.size(), c.header + 5);
    if (c.header > 0) {
      WaveFormat back;
      ASSERT_TRUE(WaveFormat::Parse(b.data(), c.header, back));
      EXPECT_EQ(back.tag, c.format.tag);
      EXPECT_EQ(back.samplesPerSec, c.format.samplesPerSec);
      EXPECT_EQ(back.extra.size(), c.header - 18);
    }
    EXPECT_EQ(Bytes(b.end() - 5, b.end()), audio);
  }
}

TEST(TmpFile, NothingIsWrittenWhenNotOpenForWriting) {
  TempDir dir;
  CTmpFile f;
  EXPECT_FALSE(f.WriteHeader());
  EXPECT_EQ(f.Write("x", 1), 0);
  std::string path = dir.File("r.tmp");
  // Known content on disk lets the last check show that the refused calls left the file as it was.
  ASSERT_TRUE(test::WriteAll(path, Bytes(4, 1)));
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  f.set_format(WaveFormat::Pcm(8000, 1, 8));
  EXPECT_FALSE(f.WriteHeader());
  EXPECT_EQ(f.Write("x", 1), 0);
  f.Close();
  EXPECT_EQ(ReadAll(path), Bytes(4, 1));
}

}  // namespace
}  // namespace velmora3
