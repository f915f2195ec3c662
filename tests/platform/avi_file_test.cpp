#include "platform/avi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/riff_io.h"
#include "support/avi_fixtures.h"
#include "support/container_fixtures.h"
#include "support/test_support.h"

namespace velmora3::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::AviIndex;
using test::AviLayout;

// Video first, audio second, interleaved, with odd (padded) audio chunks.
AviLayout Interleaved(AviIndex index) {
  AviLayout s;
  s.streams = {test::VideoStream(), test::AudioStream(test::PcmFormat(8000, 1, 8), 1, 3001)};
  s.chunks = {{0, test::Pattern(300, 9)}, {1, test::Pattern(1001, 1)}, {1, test::Pattern(999, 2)},
              {0, test::Pattern(0)},      {1, test::Pattern(1, 3)},    {0, test::Pattern(77, 8)},
              {1, test::Pattern(1000, 4)}};
  s.index = index;
  return s;
}

Bytes AudioOf(const AviLayout& s, int stream = 1) {
  Bytes out;
  for (const auto& [n, payload] : s.chunks)
    if (n == stream) out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Last place of a four-character code in the bytes.
std::size_t Find(const Bytes& b, const std::string& id) {
  for (std::size_t i = b.size() - 4 + 1; i-- > 0;)
    if (std::equal(id.begin(), id.end(), b.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  return std::string::npos;
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class AviFileTest : public ::testing::Test {
 protected:
  std::string Store(const Bytes& bytes) {
    std::string path = dir_.File("f" + std::to_string(n_++) + ".avi");
    EXPECT_TRUE(test::WriteAll(path, bytes));
    return path;
  }
  static Bytes ReadStream(AviFile& avi, std::int64_t block) {
    Bytes out;
    Bytes buf(static_cast<std::size_t>(block));
    for (std::int64_t at = 0;;) {
      std::int64_t n = avi.Read(at, buf.data(), block);
      if (n <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + n);
      at += n;
    }
    return out;
  }
  test::TempDir dir_;
  int n_ = 0;
};

TEST_F(AviFileTest, EveryLayoutGivesTheAudioChunksInOrder) {
  struct Case {
    const char* name;
    AviLayout layout;
  };
  std::vector<Case> cases = {
      {"idx1 from movi", Interleaved(AviIndex::kIdx1)},
      {"idx1 from file start", Interleaved(AviIndex::kIdx1Absolute)},
      {"no index", Interleaved(AviIndex::kNone)},
      {"OpenDML", Interleaved(AviIndex::kOpenDml)},
  };
  for (AviIndex index : {AviIndex::kIdx1, AviIndex::kNone}) {
    AviLayout rec = Interleaved(index);
    rec.rec_lists = true;
    cases.push_back({index == AviIndex::kNone ? "rec lists, no index" : "rec lists, idx1", rec});
  }
  for (AviIndex index : {AviIndex::kOpenDml, AviIndex::kNone, AviIndex::kIdx1}) {
    // The AVIX part through the OpenDML index, the walk, or (past the first
    // form, which is all that idx1 covers) a walk after idx1.
    AviLayout avix = Interleaved(index);
    avix.split = 4;
    cases.push_back({index == AviIndex::kOpenDml ? "AVIX, OpenDML"
                     : index == AviIndex::kNone  ? "AVIX, no index"
                                                 : "AVIX, idx1",
                     avix});
  }
  AviLayout audio_only;
  audio_only.streams = {test::AudioStream(test::PcmFormat(44100, 2, 16), 4)};
  audio_only.chunks = {{0, test::Pattern(4096, 1)}, {0, test::Pattern(4096, 2)}, {0, test::Pattern(100, 3)}};
  cases.push_back({"audio only", audio_only});

  // Chunk identifiers of stream 11 and after take both digits.
  AviLayout twelfth = Interleaved(AviIndex::kNone);
  twelfth.streams.insert(twelfth.streams.begin(), 10, test::VideoStream());
  for (auto& chunk : twelfth.chunks) chunk.first += 10;
  twelfth.chunks.push_back({1, test::Pattern(50)});  // "01dc", no audio
  cases.push_back({"stream 11", twelfth});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviFile avi;
    ASSERT_TRUE(avi.Open(Store(test::BuildAvi(c.layout)), kShareDenyWrite));
    int stream = 0;
    while (c.layout.streams[static_cast<std::size_t>(stream)].type != "auds") ++stream;
    EXPECT_EQ(avi.stream_number(), stream);
    const Bytes expected = AudioOf(c.layout, stream);
    EXPECT_EQ(avi.data_size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(ReadStream(avi, 4096), expected);
    EXPECT_EQ(ReadStream(avi, 7), expected);  // reads that start inside chunks
  }
}

TEST_F(AviFileTest, StreamHeaderFormatAndSamples) {
  AviLayout s = Interleaved(AviIndex::kIdx1);
  s.streams[1].format = test::WaveFormatBytes(0x55, 2, 44100, 16000, 1152, 0, Bytes(300, 7));
  s.streams[1].sample_size = 0;
  s.streams[1].length = 40;
  AviFile avi;
  ASSERT_TRUE(avi.Open(Store(test::BuildAvi(s)), kShareCompat));
  EXPECT_EQ(avi.header().type, FourCc("auds"));
  EXPECT_EQ(avi.header().length, 40u);
  EXPECT_EQ(avi.header().rate, 25u);
  EXPECT_EQ(avi.format().size(), AviFile::kMaxFormatSize);  // the rest of 318 bytes is dropped
  // Sample size 0: a sample is a chunk (the empty video chunk does not count,
  // the audio chunks are all non-empty).
  EXPECT_EQ(avi.chunk_count(), 4);
  EXPECT_EQ(avi.sample_count(), 4);
  EXPECT_EQ(avi.FindSample(3), 3);
  EXPECT_EQ(avi.FindSample(4), -1);
  EXPECT_EQ(avi.FindSample(-1), -1);

  AviFile pcm;
  ASSERT_TRUE(pcm.Open(Store(test::BuildAvi(Interleaved(AviIndex::kIdx1))), kShareCompat));
  EXPECT_EQ(pcm.sample_count(), 3001);  // one-byte samples
  EXPECT_EQ(pcm.FindSample(3000), 3000);
  EXPECT_EQ(pcm.FindSample(3001), -1);
  Bytes buf(8);
  EXPECT_EQ(pcm.Read(3001, buf.data(), 8), 0);
  EXPECT_EQ(pcm.Read(-1, buf.data(), 8), -1);
  EXPECT_EQ(pcm.Read(3000, buf.data(), 8), 1);
}

// A trusted index gives the order of the chunks: with two of its entries
// swapped, the stream comes out in the index's order, not the file's.
TEST_F(AviFileTest, AnIndexIsFollowedInItsOwnOrder) {
  struct Case {
    AviIndex index;
    const char* table;
    std::size_t first, entry;  // the first audio entry's place in the chunk; entry size
  } const cases[] = {{AviIndex::kIdx1, "idx1", 8 + 16, 16},
                     {AviIndex::kIdx1Absolute, "idx1", 8 + 16, 16},
                     {AviIndex::kOpenDml, "ix01", 8 + 24, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    AviLayout s = Interleaved(c.index);
    Bytes bytes = test::BuildAvi(s);
    // idx1 lists every chunk (the first audio one second), ix01 only audio.
    const std::size_t first = Find(bytes, c.table) + c.first;
    std::swap_ranges(bytes.begin() + first, bytes.begin() + first + c.entry, bytes.begin() + first + c.entry);
    std::swap(s.chunks[1], s.chunks[2]);
    AviFile avi;
    ASSERT_TRUE(avi.Open(Store(bytes), kShareCompat));
    EXPECT_EQ(ReadStream(avi, 4096), AudioOf(s));
  }
}

// An index with an entry that points outside the "movi" list, or one that
// lists none of the stream's chunks, is not followed: it is dropped as a whole
// and the chunks are found another way.
TEST_F(AviFileTest, UntrustedIndexesAreNotFollowed) {
  const AviLayout layout = Interleaved(AviIndex::kIdx1);
  const Bytes expected = AudioOf(layout);
  struct Case {
    const char* name;
    AviIndex index;
    void (*spoil)(Bytes&);
    std::size_t split = 0;
  } const cases[] = {
      {"idx1 offset past movi", AviIndex::kIdx1,
       [](Bytes& b) { PutU32(b, Find(b, "idx1") + 8 + 16 * 2 + 8, 0x00FFFFF0); }},
      {"idx1 size past movi", AviIndex::kIdx1,
       [](Bytes& b) { PutU32(b, Find(b, "idx1") + 8 + 16 * 6 + 12, 0x7FFFFFFF); }},
      {"idx1 offset at no chunk", AviIndex::kIdx1,
       [](Bytes& b) { PutU32(b, Find(b, "idx1") + 8 + 16 * 1 + 8, 3); }},
      {"idx1 larger than the file", AviIndex::kIdx1, [](Bytes& b) { PutU32(b, Find(b, "idx1") + 4, 0x10000000); }},
      {"ix01 entry past movi", AviIndex::kOpenDml,
       [](Bytes& b) { PutU32(b, Find(b, "ix01") + 8 + 24 + 8, 0x7FFFFFF0); }},
      {"ix01 entry count past its chunk", AviIndex::kOpenDml,
       [](Bytes& b) { PutU32(b, Find(b, "ix01") + 8 + 4, 1000); }},
      {"indx entry past the file", AviIndex::kOpenDml,
       [](Bytes& b) { PutU32(b, Find(b, "indx") + 8 + 24 + 4, 0x100); }},
      {"idx1 without the audio chunks", AviIndex::kIdx1,
       [](Bytes& b) {
         const std::size_t idx1 = Find(b, "idx1");
         const std::size_t end = idx1 + 8 + (b[idx1 + 4] | b[idx1 + 5] << 8);
         for (std::size_t e = idx1 + 8; e + 16 <= end; e += 16)
           if (b[e + 2] == 'w') b[e + 2] = 'x';
       },
       4},
      {"indx naming one ix01 twice", AviIndex::kOpenDml,
       [](Bytes& b) {
         const std::size_t entries = Find(b, "indx") + 8 + 24;
         std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(entries), 8,
                     b.begin() + static_cast<std::ptrdiff_t>(entries + 16));
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviLayout s = layout;
    s.index = c.index;
    s.split = c.split;
    Bytes bytes = test::BuildAvi(s);
    c.spoil(bytes);
    AviFile avi;
    ASSERT_TRUE(avi.Open(Store(bytes), kShareCompat));
    EXPECT_EQ(ReadStream(avi, 4096), expected);
  }
}

// A capture cut off in its last audio chunk keeps what the file holds.
TEST_F(AviFileTest, CutOffFileKeepsItsLastBytes) {
  AviLayout s = Interleaved(AviIndex::kNone);
  Bytes bytes = test::BuildAvi(s);
  bytes.resize(bytes.size() - 600);  // inside the last chunk of 1000 bytes
  Bytes expected = AudioOf(s);
  expected.resize(expected.size() - 600);
  AviFile avi;
  ASSERT_TRUE(avi.Open(Store(bytes), kShareCompat));
  EXPECT_EQ(ReadStream(avi, 4096), expected);
}

TEST_F(AviFileTest, FilesWithoutAUsableAudioStreamAreRefused) {
  const Bytes good = test::BuildAvi(Interleaved(AviIndex::kIdx1));
  AviLayout video_only;
  video_only.streams = {test::VideoStream()};
  video_only.chunks = {{0, Bytes(10, 1)}};
  AviLayout short_strh = Interleaved(AviIndex::kIdx1);
  short_strh.streams[1].strh_size = 44;
  AviLayout short_strf = Interleaved(AviIndex::kIdx1);
  short_strf.streams[1].format.resize(14);
  AviLayout wave = Interleaved(AviIndex::kIdx1);
  Bytes wave_form = test::BuildAvi(wave);
  std::copy_n("WAVE", 4, wave_form.begin() + 8);
  Bytes no_hdrl = good;
  std::copy_n("hdrx", 4, no_hdrl.begin() + 20);
  struct Case {
    const char* name;
    Bytes bytes;
  } const cases[] = {
      {"empty", {}},
      {"RIFF header only", Bytes(good.begin(), good.begin() + 12)},
      {"form WAVE", wave_form},
      {"no hdrl list", no_hdrl},
      {"video only", test::BuildAvi(video_only)},
      {"strh of 44 bytes", test::BuildAvi(short_strh)},
      {"strf of 14 bytes", test::BuildAvi(short_strf)},
      {"not RIFF", Bytes(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviFile avi;
    EXPECT_FALSE(avi.Open(Store(c.bytes), kShareCompat));
    EXPECT_FALSE(avi.is_open());
  }
  AviFile avi;
  EXPECT_FALSE(avi.Open(dir_.File("missing.avi"), kShareCompat));
}

// Chunk sizes that reach past their parents are held to them: a header list
// that claims the whole file still yields its streams, and reads stay inside
// the file.
TEST_F(AviFileTest, SizesPastTheirParentsAreCut) {
  AviLayout s = Interleaved(AviIndex::kNone);
  Bytes bytes = test::BuildAvi(s);
  PutU32(bytes, 4, 0x7FFFFFFF);                  // RIFF
  PutU32(bytes, Find(bytes, "movi") - 4, 0x7FFFFFFF);  // movi list
  AviFile avi;
  ASSERT_TRUE(avi.Open(Store(bytes), kShareCompat));
  EXPECT_EQ(ReadStream(avi, 4096), AudioOf(s));
}

}  // namespace
}  // namespace velmora3::platform
