/*
 * Tests CRiffFile from three sides: WAVE files assembled byte by byte here, files the class writes
 * itself, and files exchanged with ffmpeg and sox. FmtPayload, Fmt, Data and Wave turn a list of
 * chunks into a file image, damaged ones included, while ChunkList, IdAt and U32At take written
 * files apart without going through the class under test. When writing, the order is Open,
 * set_format, WriteHeader, Write and then Close, whose argument becomes the value of the "fact"
 * chunk. The peer tests at the end need the outside programs and compare formats, sizes and sample
 * bytes with theirs.
 */
#include "containers/riff_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/container_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using test::Pattern;
using test::ReadAll;
using test::ReadEverything;
using test::TempDir;
using test::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// ---- A small WAVE builder -------------------------------------------------

struct Chunk {
  // Must be four characters, since Wave writes it as it stands and the parsers step over four
  // bytes.
  std::string id;
  Bytes payload;
  std::optional<std::uint32_t> declared;  // a size field that lies
};

// A "fmt " payload: 16 bytes when cb is empty, else 18 + `extra_bytes`
// (default cb) bytes with cbSize = cb.
Bytes FmtPayload(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t avg,
                 std::uint16_t align, std::uint16_t bits, std::optional<std::uint16_t> cb = 0,
                 std::optional<std::size_t> extra_bytes = std::nullopt) {
  // Leaving out cb gives an 18-byte payload with cbSize 0, while passing std::nullopt gives the
  // bare 16 bytes. An extra_bytes that differs from cb makes cbSize disagree with what the chunk
  // holds: cb 20 with 2 extra bytes yields 20 bytes in all.
  ByteWriter w;
  w.U16le(tag);
  w.U16le(channels);
  w.U32le(rate);
  w.U32le(avg);
  w.U16le(align);
  w.U16le(bits);
  if (cb) {
    w.U16le(*cb);
    // Seed 100 is what OpenCases uses to rebuild these bytes when it checks the extra bytes that
    // were kept.
    Bytes extra = Pattern(extra_bytes.value_or(*cb), 100);
    w.Bytes(extra.data(), extra.size());
  }
  return w.bytes();
}

Chunk Fmt(Bytes payload) { return {"fmt ", std::move(payload), std::nullopt}; }
Chunk Pcm16Stereo() { return Fmt(FmtPayload(1, 2, 44100, 176400, 4, 16)); }
Chunk Data(std::size_t n, std::uint8_t seed = 1) { return {"data", Pattern(n, seed), std::nullopt}; }

Bytes Wave(const std::vector<Chunk>& chunks, const std::string& form = "WAVE",
           const std::string& riff = "RIFF") {
  // The body begins with the form, so its length is the RIFF size field: the whole file less the 8
  // bytes of identifier and size. An 18-byte "fmt " and 1000 data bytes give 4 + 26 + 1008 = 1038,
  // in a file of 1046.
  ByteWriter body;
  body.Text(form);
  for (const Chunk& c : chunks) {
    body.Text(c.id);
    // A declared size replaces the number in the header only. The payload and its padding still
    // follow the real length, so a false size does not shift the chunks behind it.
    body.U32le(c.declared.value_or(static_cast<std::uint32_t>(c.payload.size())));
    body.Bytes(c.payload.data(), c.payload.size());
    // Chunks start at even offsets. The pad byte is left out of the chunk's own size but is
    // counted in the RIFF size.
    if (c.payload.size() & 1) body.U8(0);
  }
  ByteWriter w;
  w.Text(riff);
  w.U32le(static_cast<std::uint32_t>(body.size()));
  w.Bytes(body.bytes().data(), body.size());
  return w.bytes();
}

std::uint32_t U32At(const Bytes& b, std::size_t at) {
  ByteReader r(b.data(), b.size());
  r.Seek(at);
  return r.U32le();
}
std::string IdAt(const Bytes& b, std::size_t at) {
  // Past the end this gives an empty string, so a comparison with an identifier fails instead of
  // reading outside the buffer.
  return at + 4 <= b.size() ? std::string(b.begin() + at, b.begin() + at + 4) : "";
}

// Offsets of the top-level sub-chunks of a RIFF file, by identifier.
std::vector<std::pair<std::string, std::size_t>> ChunkList(const Bytes& b) {
  std::vector<std::pair<std::string, std::size_t>> out;
  // The first chunk follows "RIFF", the size and the form, 12 bytes in all.
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::uint32_t size = U32At(b, at + 4);
    out.emplace_back(IdAt(b, at), at);
    // Steps over the 8-byte header, the payload and the pad byte of an odd size: a size of 1001
    // advances by 1010. Fewer than 8 bytes left cannot hold a header and end the walk.
    at += 8 + size + (size & 1);
  }
  return out;
}

// Calls without a name write the same "t.wav" again, so a loop has to be done with one case's file
// before it writes the next. The check is an EXPECT because gtest's ASSERT macros return without a
// value and cannot be used in a function that returns one.
std::string WriteFile(const TempDir& dir, const Bytes& bytes, const std::string& name = "t.wav") {
  std::string path = dir.File(name);
  EXPECT_TRUE(WriteAll(path, bytes));
  return path;
}

// ---- Opening -------------------------------------------------------------

struct OpenCase {
  // The fields after `opens` have defaults, so a row for a refused file can stop there.
  const char* name;
  Bytes file;
  bool opens;
  std::uint16_t tag = 0, channels = 0;
  std::uint32_t rate = 0, avg = 0;
  std::uint16_t align = 0, bits = 0;
  std::size_t extra = 0;
  std::int64_t data_size = 0;
  std::uint8_t first_byte = 1;  // seed of the data chunk read first
};

std::vector<OpenCase> OpenCases() {
  Chunk list{"LIST", [] {
               ByteWriter w;
               w.Text("INFOISFT");
               // The inner size of 5 counts "tool" and its terminating zero. The second zero byte
               // is the padding of that odd size and is not counted.
               w.U32le(5);
               w.Text("tool");
               w.U8(0);
               w.U8(0);
               return w.bytes();
             }(),
             std::nullopt};
  Chunk cue{"cue ", Pattern(28), std::nullopt};
  Chunk truncated_data = Data(1000);
  // The header promises 1000 bytes and the file ends after 600; the table expects the 600 that are
  // there.
  truncated_data.payload.resize(600);
  truncated_data.declared = 1000;
  Chunk pcm = Pcm16Stereo();
  // Six channels of 24 bits make an 18-byte block, and 48000 blocks a second make the 864000 bytes
  // per second in the table.
  Chunk ext = Fmt(WaveFormat::Pcm(48000, 6, 24, 0x3F).Serialize());
  Chunk beyond = Pcm16Stereo();
  beyond.declared = 0x7FFFFFFF;
  // Format figures that differ from the bytes put in show the rules for reading "fmt ". PCM has
  // its block and byte rate worked out again: align 3 and rate 1234 become 2 * 2 = 4 and 44100 * 4
  // = 176400. Extra bytes depend on the tag: tags 3, 6 and 0x92 lose them, 8 keeps its 100, and
  // 0x161 is cut from 300 to 162. A "fmt " of 10 or 14 bytes is passed over, and the last readable
  // one wins.
  return {
      {"plain PCM", Wave({pcm, Data(1000)}), true, 1, 2, 44100, 176400, 4, 16, 0, 1000},
      {"LIST and cue between fmt and data", Wave({pcm, list, cue, Data(500, 9)}), true, 1, 2, 44100,
       176400, 4, 16, 0, 500, 9},
      {"fmt after data", Wave({Data(400), pcm}), true, 1, 2, 44100, 176400, 4, 16, 0, 400},
      {"two data chunks: the first", Wave({pcm, Data(100, 5), Data(50, 77)}), true, 1, 2, 44100,
       176400, 4, 16, 0, 100, 5},
      {"odd chunk with pad before fmt", Wave({{"junk", Pattern(3), std::nullopt}, pcm, Data(8)}), true,
       1, 2, 44100, 176400, 4, 16, 0, 8},
      {"PCM figures follow its shape", Wave({Fmt(FmtPayload(1, 2, 44100, 1234, 3, 16)), Data(8)}), true,
       1, 2, 44100, 176400, 4, 16, 0, 8},
      {"16-byte fmt", Wave({Fmt(FmtPayload(1, 1, 8000, 8000, 1, 8, std::nullopt)), Data(8)}), true, 1,
       1, 8000, 8000, 1, 8, 0, 8},
      {"float drops cbSize bytes", Wave({Fmt(FmtPayload(3, 2, 48000, 384000, 8, 32, 22)), Data(8)}),
       true, 3, 2, 48000, 384000, 8, 32, 0, 8},
      {"A-law drops cbSize bytes", Wave({Fmt(FmtPayload(6, 1, 8000, 8000, 1, 8, 2)), Data(8)}), true,
       6, 1, 8000, 8000, 1, 8, 0, 8},
      {"extensible keeps 22 bytes", Wave({ext, Data(36)}), true, 0xFFFE, 6, 48000, 864000, 18, 24, 22,
       36},
      {"AC-3 over S/PDIF with cbSize 150", Wave({Fmt(FmtPayload(0x92, 2, 48000, 192000, 4, 16, 150)),
                                                 Data(8)}),
       true, 0x92, 2, 48000, 192000, 4, 16, 0, 8},
      {"DTS with cbSize 100 keeps it", Wave({Fmt(FmtPayload(8, 2, 48000, 192000, 4, 16, 100)), Data(8)}),
       true, 8, 2, 48000, 192000, 4, 16, 100, 8},
      {"WMA with cbSize 300 keeps 162", Wave({Fmt(FmtPayload(0x161, 2, 44100, 16000, 2973, 16, 300)),
                                              Data(8)}),
       true, 0x161, 2, 44100, 16000, 2973, 16, 162, 8},
      {"cbSize past the chunk: what the chunk holds",
       Wave({Fmt(FmtPayload(0x11, 1, 8000, 4055, 256, 4, 20, 2)), Data(8)}), true, 0x11, 1, 8000, 4055,
       256, 4, 2, 8},
      {"data past the end of the file", Wave({pcm, truncated_data}), true, 1, 2, 44100, 176400, 4, 16,
       0, 600},
      {"zero rate and channels", Wave({Fmt(FmtPayload(1, 0, 0, 0, 0, 16)), Data(8)}), true, 1, 0, 0, 0,
       0, 16, 0, 8},
      {"unreadable fmt skipped, later one used",
       Wave({{"fmt ", Pattern(10), std::nullopt}, pcm, Data(8)}), true, 1, 2, 44100, 176400, 4, 16, 0,
       8},
      {"later unreadable fmt keeps the earlier",
       Wave({pcm, {"fmt ", Pattern(10), std::nullopt}, Data(8)}), true, 1, 2, 44100, 176400, 4, 16, 0,
       8},
      {"later fmt overrides", Wave({Fmt(FmtPayload(7, 1, 8000, 8000, 1, 8)), pcm, Data(8)}), true, 1, 2,
       44100, 176400, 4, 16, 0, 8},
      {"only fmt too short", Wave({{"fmt ", Pattern(14), std::nullopt}, Data(8)}), false},
      {"fmt tag 0", Wave({Fmt(FmtPayload(0, 2, 44100, 176400, 4, 16)), Data(8)}), false},
      {"no fmt", Wave({Data(8)}), false},
      {"no data", Wave({pcm}), false},
      {"form AVI ", Wave({pcm, Data(8)}, "AVI "), false},
      {"big-endian RIFX", Wave({pcm, Data(8)}, "WAVE", "RIFX"), false},
      {"fmt reaching past the RIFF chunk", Wave({beyond}), false},
      {"empty file", Bytes{}, false},
      {"header only", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
  };
}

TEST(RiffFile, OpenCases) {
  TempDir dir;
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    std::string path = WriteFile(dir, c.file);
    CRiffFile f;
    ASSERT_EQ(f.Open(path, kOpenRead, 0), c.opens);
    if (!c.opens) {
      EXPECT_FALSE(f.is_open());
      continue;
    }
    const WaveFormat& w = f.format();
    EXPECT_EQ(w.tag, c.tag);
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.samplesPerSec, c.rate);
    EXPECT_EQ(w.avgBytesPerSec, c.avg);
    EXPECT_EQ(w.blockAlign, c.align);
    EXPECT_EQ(w.bitsPerSample, c.bits);
    EXPECT_EQ(w.extra.size(), c.extra);
    // The bytes after an extensible format come from Serialize rather than Pattern, so they are
    // checked by count here and by content in ExtensibleFormatKeepsItsMask.
    if (c.extra > 0 && c.tag != 0xFFFE) {
      // Relies on a shorter Pattern being the start of a longer one with the same seed: the 162
      // bytes kept must equal the first 162 of the 300 written. The shortened data chunk is
      // checked on the same footing.
      EXPECT_EQ(w.extra, Pattern(c.extra, 100));
    }
    EXPECT_EQ(f.data_size(), c.data_size);
    EXPECT_EQ(f.position(), 0);
    // Read hands out exactly the data chunk.
    Bytes data = ReadEverything(f);
    EXPECT_EQ(data, Pattern(static_cast<std::size_t>(c.data_size), c.first_byte));
    EXPECT_EQ(f.position(), c.data_size);
  }
}

TEST(RiffFile, ExtensibleFormatKeepsItsMask) {
  TempDir dir;
  std::string path = WriteFile(dir, Wave({Fmt(WaveFormat::Pcm(48000, 6, 24, 0x3F).Serialize()), Data(36)}));
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  EXPECT_EQ(f.format().ChannelMask(), 0x3Fu);
  // The stored tag is 0xFFFE; the effective one is that of the samples inside, 1 for PCM.
  EXPECT_EQ(f.format().EffectiveTag(), 1);
}

// The frames a file states: the "fact" count of a compressed format, else the
// whole blocks of IMA or MS ADPCM; PCM and the other kinds state none.
TEST(RiffFile, FrameCountFromFactOrWholeBlocks) {
  TempDir dir;
  auto fact = [](std::uint32_t n) {
    ByteWriter w;
    w.U32le(n);
    return Chunk{"fact", w.bytes(), std::nullopt};
  };
  // IMA ADPCM, stereo, 1024-byte blocks of 2041 frames (cbSize 2: frames per block).
  ByteWriter spb;
  spb.U16le(2041);
  // Two channels of 1024 bytes make a block of 2048. Each channel's share starts with a 4-byte
  // header holding one sample, then packs two samples to a byte: 1 + 1020 * 2 = 2041 frames.
  Bytes ima = FmtPayload(0x11, 2, 44100, 44100 * 2 * 1024 / 2041, 2048, 4, std::nullopt);
  // Adds cbSize by hand, low byte first, because FmtPayload would fill the extra bytes with
  // Pattern instead of the 2041 needed here.
  ima.push_back(2), ima.push_back(0);
  ima.insert(ima.end(), spb.bytes().begin(), spb.bytes().end());
  // Whole blocks are counted and the rest is dropped: 2048 * 3 + 100 bytes hold 3 blocks, so 6123
  // frames. A "fact" of 0 counts as absent. PCM gives -1 even with a "fact" of 7, so callers must
  // treat -1 as not stated, not as a length.
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::int64_t frames;
  } const cases[] = {
      {"fact chunk", {Fmt(ima), fact(5000), Data(2048 * 3)}, 5000},
      {"no fact: whole blocks", {Fmt(ima), Data(2048 * 3 + 100)}, 3 * 2041},
      {"fact of 0: whole blocks", {Fmt(ima), fact(0), Data(2048 * 2)}, 2 * 2041},
      {"PCM", {Pcm16Stereo(), fact(7), Data(400)}, -1},
      {"A-law without fact", {Fmt(FmtPayload(6, 1, 8000, 8000, 1, 8)), Data(400)}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteFile(dir, Wave(c.chunks));
    CRiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenRead, 0));
    EXPECT_EQ(f.frame_count(), c.frames);
  }
}

TEST(RiffFile, ReadStopsAtTheEndOfTheDataChunk) {
  TempDir dir;
  // Another chunk follows the data, so the file still has bytes to give when the data runs out. A
  // read that went on to the end of the file would return more than 100.
  Chunk trailing{"LIST", Pattern(64, 200), std::nullopt};
  std::string path = WriteFile(dir, Wave({Pcm16Stereo(), Data(100), trailing}));
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  Bytes buf(1000);
  EXPECT_EQ(f.Read(buf.data(), 1000), 100);
  EXPECT_EQ(f.Read(buf.data(), 1000), 0);
  EXPECT_EQ(f.Read(buf.data(), -5), 0);
  EXPECT_EQ(f.Read(nullptr, 5), 0);
  EXPECT_EQ(f.Write(buf.data(), 10), 0);  // opened for reading
}

TEST(RiffFile, SeekRoundsToTheBlockAndStaysInsideTheData) {
  TempDir dir;
  std::string path = WriteFile(dir, Wave({Pcm16Stereo(), Data(4000)}));
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  // kSeekEnd counts from the end of the file, not of the data, so the expected position is worked
  // out from the file size: 4046 - 100 - 46 = 3900.
  const std::int64_t file_size = static_cast<std::int64_t>(ReadAll(path).size());
  // Unlike CRawFile, Seek returns the distance moved from the origin, rounded to the block of 4,
  // and not the new position: -401 from 1000 returns -400 and lands on 600. A result of 0 can mean
  // a refusal, a move that rounded to nothing or a seek to the very start, so the position is
  // checked as well.
  struct Step {
    std::int64_t offset;
    int origin;
    std::int64_t returns;
    std::int64_t position;
  } const steps[] = {
      {1001, kSeekData, 1000, 1000},
      {-3, kSeekCurrent, 0, 1000},      // rounds to 0: no move
      {-401, kSeekCurrent, -400, 600},
      {8, kSeekCurrent, 8, 608},
      {-1000, kSeekCurrent, 0, 608},    // before the data: refused
      {-4, kSeekData, 0, 608},          // likewise
      {0, 7, 0, 608},                   // unknown origin
      {-100, kSeekEnd, -100, file_size - 100 - f.data_offset()},
      {0, kSeekData, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
    EXPECT_EQ(f.Seek(s.offset, s.origin), s.returns);
    EXPECT_EQ(f.position(), s.position);
  }
  ASSERT_EQ(f.Seek(1000, kSeekData), 1000);
  std::uint8_t b[4];
  ASSERT_EQ(f.Read(b, 4), 4);
  Bytes expected = Pattern(4000);
  EXPECT_EQ(Bytes(b, b + 4), Bytes(expected.begin() + 1000, expected.begin() + 1004));
  f.Close(0);
  EXPECT_EQ(f.Seek(0, kSeekData), 0);
}

// ---- Writing -------------------------------------------------------------

TEST(RiffFile, CreatedFileGetsSizesPadAndFactValue) {
  TempDir dir;
  std::string path = dir.File("out.wav");
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
  // There is no data offset until WriteHeader has laid out the chunks.
  EXPECT_EQ(f.data_offset(), 0);
  WaveFormat fmt = WaveFormat::Pcm(8000, 1, 8);
  fmt.extra = {1, 2};  // PCM is written without extra bytes
  f.set_format(fmt);
  ASSERT_TRUE(f.WriteHeader());
  EXPECT_FALSE(f.WriteHeader());  // only once
  // The header is 12 bytes of RIFF and form, 36 of "JUNK", 26 of "fmt ", 12 of "fact" and the
  // 8-byte "data" header, together 94.
  EXPECT_EQ(f.data_offset(), 94);
  Bytes data = Pattern(1001);
  EXPECT_EQ(f.Write(data.data(), 600), 600);
  EXPECT_EQ(f.Write(data.data() + 600, 401), 401);
  EXPECT_EQ(f.Write(data.data(), -1), 0);
  EXPECT_EQ(f.data_size(), 1001);
  EXPECT_EQ(f.position(), 1001);
  // The argument goes into the "fact" chunk. With one 8-bit channel a frame is one byte, so it
  // equals the data size here.
  f.Close(1001);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.format().tag, 1);  // the format area survives Close

  Bytes b = ReadAll(path);
  // The odd data size brings one pad byte. It enters the RIFF size, 1096 - 8 = 1088, but not the
  // data size, which stays 1001.
  ASSERT_EQ(b.size(), 94u + 1001 + 1);
  EXPECT_EQ(IdAt(b, 0), "RIFF");
  EXPECT_EQ(U32At(b, 4), b.size() - 8);
  EXPECT_EQ(IdAt(b, 8), "WAVE");
  auto chunks = ChunkList(b);
  ASSERT_EQ(chunks.size(), 4u);
  // Room for "ds64", unused while the file stays a plain WAVE.
  EXPECT_EQ(chunks[0].first, "JUNK");
  EXPECT_EQ(U32At(b, chunks[0].second + 4), 28u);
  EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 48), Bytes(28, 0));
  EXPECT_EQ(chunks[1].first, "fmt ");
  EXPECT_EQ(U32At(b, chunks[1].second + 4), 18u);
  // cbSize follows the 16 fixed bytes of the format, so its low byte is at 16 in the payload. Zero
  // shows that the two extra bytes set above were not written.
  EXPECT_EQ(b[chunks[1].second + 8 + 16], 0);  // cbSize 0
  EXPECT_EQ(chunks[2].first, "fact");
  EXPECT_EQ(U32At(b, chunks[2].second + 4), 4u);
  EXPECT_EQ(U32At(b, chunks[2].second + 8), 1001u);
  EXPECT_EQ(chunks[3].first, "data");
  EXPECT_EQ(U32At(b, chunks[3].second + 4), 1001u);
  EXPECT_EQ(b.back(), 0);  // pad byte

  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  EXPECT_EQ(f.data_size(), 1001);
  EXPECT_EQ(ReadEverything(f), data);
}

TEST(RiffFile, FactValueZeroLeavesTheChunkAsWritten) {
  TempDir dir;
  std::string path = dir.File("z.wav");
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
  f.set_format(WaveFormat::Pcm(8000, 1, 16));
  ASSERT_TRUE(f.WriteHeader());
  f.Write(Pattern(10).data(), 10);
  f.Close(0);
  Bytes b = ReadAll(path);
  auto chunks = ChunkList(b);
  ASSERT_EQ(chunks[2].first, "fact");
  // The 10 bytes make 5 frames, yet "fact" holds 0: Close does not work out a count itself, so the
  // caller has to pass one.
  EXPECT_EQ(U32At(b, chunks[2].second + 8), 0u);
}

TEST(RiffFile, ExtensibleIsWrittenWithA40ByteFmtChunk) {
  TempDir dir;
  std::string path = dir.File("ext.wav");
  WaveFormat fmt = WaveFormat::Pcm(48000, 6, 24, 0x3F);
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
  f.set_format(fmt);
  ASSERT_TRUE(f.WriteHeader());
  // A frame is 6 channels of 3 bytes, so 180 bytes are the 10 frames passed to Close.
  f.Write(Pattern(18 * 10).data(), 180);
  f.Close(10);
  Bytes b = ReadAll(path);
  // "fmt " starts at 48, after the 12-byte file header and the 36 bytes of "JUNK". Its size of 40
  // is the 18-byte format with 22 extra bytes.
  ASSERT_EQ(IdAt(b, 48), "fmt ");
  EXPECT_EQ(U32At(b, 52), 40u);
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  EXPECT_EQ(f.format().Serialize(), fmt.Serialize());
}

TEST(RiffFile, MpegExtensionChunkOnlyWhenAsked) {
  // The frame size is 144 times the bit rate over the sample rate, rounded down: 8000 bytes a
  // second at 22050 Hz gives 9216000 / 22050 = 417, halved to 208 as the rate is below 32000 Hz.
  // At 48000 Hz, 24000 bytes a second give 576. A zero rate has to yield 0 and still write the
  // chunk, and PCM gets no "mext" even with the flag set.
  struct Case {
    std::uint16_t tag;
    std::uint32_t rate, avg;
    std::int16_t flag;
    std::optional<std::uint16_t> frame_size;  // empty: no "mext"
  } const cases[] = {
      {0x55, 22050, 8000, 1, 208},   // 417, halved below 32000 Hz
      {0x55, 44100, 16000, 1, 417},
      {0x50, 48000, 24000, 1, 576},
      {0x55, 0, 8000, 1, 0},          // no rate: no division
      {0x55, 22050, 8000, 0, std::nullopt},
      {0x01, 44100, 176400, 1, std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tag << " " << c.rate << " " << c.flag);
    std::string path = dir.File("m.wav");
    CRiffFile f;
    f.set_broadcast_mpeg(c.flag);
    ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
    WaveFormat fmt;
    fmt.tag = c.tag;
    fmt.channels = 2;
    fmt.samplesPerSec = c.rate;
    fmt.avgBytesPerSec = c.avg;
    fmt.blockAlign = 1;
    f.set_format(fmt);
    ASSERT_TRUE(f.WriteHeader());
    f.Close(0);
    Bytes b = ReadAll(path);
    auto chunks = ChunkList(b);
    std::vector<std::string> ids;
    for (auto& ch : chunks) ids.push_back(ch.first);
    if (!c.frame_size) {
      EXPECT_EQ(ids, (std::vector<std::string>{"JUNK", "fmt ", "fact", "data"}));
      continue;
    }
    // "mext" has to come before "data", because the samples follow the "data" header directly and
    // nothing can be put in once they are being written.
    ASSERT_EQ(ids, (std::vector<std::string>{"JUNK", "fmt ", "fact", "mext", "data"}));
    std::size_t at = chunks[3].second;
    EXPECT_EQ(U32At(b, at + 4), 14u);
    EXPECT_EQ(b[at + 8] | (b[at + 9] << 8), 15);
    EXPECT_EQ(b[at + 10] | (b[at + 11] << 8), *c.frame_size);
    // The 14-byte payload is two 16-bit fields, the second being the frame size, and 10 bytes left
    // at zero.
    EXPECT_EQ(Bytes(b.begin() + at + 12, b.begin() + at + 22), Bytes(10, 0));
  }
}

TEST(RiffFile, ReadWriteOpenKeepsSizesUnlessWritten) {
  TempDir dir;
  Chunk trailing{"LIST", Pattern(20, 50), std::nullopt};
  Bytes original = Wave({Pcm16Stereo(), Data(400), trailing});
  std::string path = WriteFile(dir, original);
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenReadWrite, 0));
  EXPECT_EQ(f.data_size(), 400);
  Bytes buf(16);
  EXPECT_EQ(f.Read(buf.data(), 16), 16);
  f.Close(0);
  EXPECT_EQ(ReadAll(path), original);  // nothing written: untouched

  ASSERT_TRUE(f.Open(path, kOpenReadWrite, 0));
  // Goes to the end of the file, which is behind the trailing LIST chunk and not at the end of the
  // data. The result is 0 because it is the distance from the end.
  ASSERT_EQ(f.Seek(0, kSeekEnd), 0);
  Bytes more = Pattern(6, 3);
  EXPECT_EQ(f.Write(more.data(), 6), 6);
  f.Close(0);
  Bytes b = ReadAll(path);
  // Written data reaches the end of the file, as a growing recording does.
  ASSERT_EQ(b.size(), original.size() + 6);
  EXPECT_EQ(U32At(b, 4), b.size() - 8);
  const std::size_t data_header = 12 + 8 + 18;  // after "RIFF", "WAVE" and "fmt "
  ASSERT_EQ(IdAt(b, data_header), "data");
  // The data size now runs to the end of the file and takes in the old LIST chunk: 400 data bytes,
  // 28 of LIST and the 6 new ones make 434, in a file of 480.
  EXPECT_EQ(U32At(b, data_header + 4), b.size() - (data_header + 8));
}

// Offsets are set far out in sparse files, so no gigabytes are written.

// A plain WAVE opened for writing has no room for "ds64": it stops at what
// its 32-bit sizes describe.
TEST(RiffFile, RefusesWritesPastTheRiffSizeLimitWithoutRoomForDs64) {
  TempDir dir;
  std::string path = WriteFile(dir, Wave({Fmt(FmtPayload(1, 1, 8000, 8000, 1, 8)), Data(16)}), "big.wav");
  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenReadWrite, 0));
  // Without "JUNK" and "fact" the data starts at 12 + 26 + 8 = 46, so there is no reserved space
  // that "ds64" could take over.
  ASSERT_EQ(f.data_offset(), 46);
  // The largest file: RIFF size 0xFFFFFFFE (an even data size needs no pad).
  const std::int64_t max_end = 0xFFFFFFFELL + 8;
  const std::int64_t last_block = max_end - 46 - 16;
  // Seeking far beyond the 16 data bytes is allowed. The next write of 16 then ends exactly on the
  // limit.
  ASSERT_EQ(f.Seek(last_block, kSeekData), last_block);
  Bytes data = Pattern(16);
  EXPECT_EQ(f.Write(data.data(), 16), 16);
  EXPECT_EQ(f.Write(data.data(), 2), 0);  // would pass the limit: nothing written
  EXPECT_EQ(f.Write(data.data(), 1), 0);  // would need a pad byte past the limit
  f.Close(0);

  platform::File check;
  ASSERT_TRUE(check.Open(path, platform::kAccessRead));
  // The size has not moved, so the two refused writes left no partial data behind.
  EXPECT_EQ(check.Size(), max_end);
  std::uint8_t header[8];
  check.Read(header, 8);
  EXPECT_EQ(IdAt(Bytes(header, header + 8), 0), "RIFF");
  EXPECT_EQ(U32At(Bytes(header, header + 8), 4), 0xFFFFFFFEu);
  // The data size field is the last 4 bytes before the data, at offset 42.
  check.Seek(46 - 4);
  check.Read(header, 4);
  EXPECT_EQ(U32At(Bytes(header, header + 4), 0), static_cast<std::uint32_t>(max_end - 46));
  check.Close();
  platform::RemoveFile(path);
}

// A created file that passes 4 GiB closes as RF64: the form, "ds64" in place
// of "JUNK" with the 64-bit sizes, and the 32-bit fields marked; it reads back
// with its whole size here and in ffprobe (sox reads every byte to count
// them, so sox gets the small RF64 files of the round-trip test instead).
TEST(RiffFile, CreatedFilePastFourGibBecomesRf64) {
  TempDir dir;
  std::string path = dir.File("big.wav");
  const std::int64_t data_bytes = 0x100000000LL + 1001;  // odd: a pad byte follows
  {
    // The writer lives in its own scope and is closed before the file is examined, since Close is
    // what fills in the sizes and turns the header into RF64.
    CRiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
    f.set_format(WaveFormat::Pcm(8000, 1, 8));
    ASSERT_TRUE(f.WriteHeader());
    ASSERT_EQ(f.Seek(data_bytes - 16, kSeekData), data_bytes - 16);
    Bytes data = Pattern(16);
    ASSERT_EQ(f.Write(data.data(), 16), 16);
    f.Close(static_cast<std::uint64_t>(data_bytes));
  }
  platform::File check;
  ASSERT_TRUE(check.Open(path, platform::kAccessRead));
  // The header keeps its 94 bytes: "ds64" takes the place of "JUNK" at the same size of 28, so the
  // samples never have to move.
  EXPECT_EQ(check.Size(), 94 + data_bytes + 1);
  Bytes head(94);
  ASSERT_EQ(check.Read(head.data(), 94), 94);
  check.Close();
  EXPECT_EQ(IdAt(head, 0), "RF64");
  EXPECT_EQ(U32At(head, 4), 0xFFFFFFFFu);
  EXPECT_EQ(IdAt(head, 12), "ds64");
  EXPECT_EQ(U32At(head, 16), 28u);
  // The payload starts at 20 and holds the RIFF size, the data size and the frame count, in that
  // order, as 64-bit values. The last two are equal because a frame is one byte.
  ByteReader ds64(head.data() + 20, 28);
  EXPECT_EQ(ds64.U64le(), static_cast<std::uint64_t>(94 + data_bytes + 1 - 8));
  EXPECT_EQ(ds64.U64le(), static_cast<std::uint64_t>(data_bytes));
  EXPECT_EQ(ds64.U64le(), static_cast<std::uint64_t>(data_bytes));
  // The data size field is the last 4 bytes of the 94-byte header. The "fact" value is at 82: 48
  // where "fmt " starts, 26 for that chunk and 8 for the "fact" header.
  EXPECT_EQ(U32At(head, 90), 0xFFFFFFFFu);                      // the data size
  EXPECT_EQ(U32At(head, 20 + 28 + 8 + 18 + 8), 0xFFFFFFFFu);  // the fact value

  CRiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  EXPECT_TRUE(f.is_rf64());
  EXPECT_EQ(f.data_size(), data_bytes);
  // Reads the block written at the far end, which shows that offsets beyond 32 bits reach the
  // right place and not only that the size was parsed.
  ASSERT_EQ(f.Seek(data_bytes - 16, kSeekData), data_bytes - 16);
  Bytes tail(16);
  EXPECT_EQ(f.Read(tail.data(), 16), 16);
  EXPECT_EQ(tail, Pattern(16));
  f.Close(0);
  if (test::HavePeer("ffprobe")) {
    EXPECT_EQ(test::FfprobeStream(path, "duration_ts"), std::to_string(data_bytes));
  }
  platform::RemoveFile(path);
}

// RF64 and BW64 files made by hand: the data size comes from "ds64" (a
// trailing chunk must not count as data), a marked size without a "ds64"
// figure runs to the end of the file, and a file without "ds64" or with the
// format after the data is refused.
TEST(RiffFile, ReadsRf64AndBw64) {
  auto ds64 = [](std::uint64_t riff, std::uint64_t data) {
    ByteWriter w;
    w.U64le(riff);
    w.U64le(data);
    // A frame is 4 bytes in 16-bit stereo. With the zero that follows, the payload comes to the 28
    // bytes that "ds64" needs at least; the 16-byte one below is refused.
    w.U64le(data / 4);
    w.U32le(0);
    return Chunk{"ds64", w.bytes(), std::nullopt};
  };
  // The size field holds the marker while 400 bytes really follow, so a reader has to learn the
  // length from elsewhere.
  Chunk marked_data{"data", Pattern(400, 1), 0xFFFFFFFFu};
  Chunk trailing{"LIST", Pattern(20, 50), std::nullopt};
  // "ds64" is used only where the 32-bit field carries the marker: a plain size of 400 stands
  // although "ds64" says 0. A figure larger than the file, such as 1 << 30, is cut to the 400
  // bytes present. The trailing LIST is placed only in the rows where "ds64" gives the true
  // length, because without that length the data runs to the end of the file.
  struct Case {
    const char* name;
    Bytes file;
    std::int64_t data_size;  // -1: refused
  } const cases[] = {
      {"rf64", Wave({ds64(0, 400), Pcm16Stereo(), marked_data, trailing}, "WAVE", "RF64"), 400},
      {"bw64", Wave({ds64(0, 400), Pcm16Stereo(), marked_data, trailing}, "WAVE", "BW64"), 400},
      {"32-bit size kept", Wave({ds64(0, 0), Pcm16Stereo(), Data(400)}, "WAVE", "RF64"), 400},
      {"ds64 past the file", Wave({ds64(0, 1u << 30), Pcm16Stereo(), marked_data}, "WAVE", "RF64"), 400},
      {"no ds64 figure", Wave({ds64(0, 0), Pcm16Stereo(), marked_data}, "WAVE", "RF64"), 400},
      {"no ds64", Wave({Pcm16Stereo(), marked_data}, "WAVE", "RF64"), -1},
      {"format after data", Wave({ds64(0, 400), marked_data, Pcm16Stereo()}, "WAVE", "RF64"), -1},
      {"short ds64", Wave({{"ds64", Pattern(16), std::nullopt}, Pcm16Stereo(), marked_data}, "WAVE", "RF64"), -1},
      {"not WAVE", Wave({ds64(0, 400), Pcm16Stereo(), marked_data}, "AVI ", "RF64"), -1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteFile(dir, c.file);
    CRiffFile f;
    if (c.data_size < 0) {
      EXPECT_FALSE(f.Open(path, kOpenRead, 0));
      EXPECT_FALSE(f.is_open());
      continue;
    }
    ASSERT_TRUE(f.Open(path, kOpenRead, 0));
    EXPECT_TRUE(f.is_rf64());
    EXPECT_EQ(f.format().channels, 2);
    EXPECT_EQ(f.data_size(), c.data_size);
    EXPECT_EQ(ReadEverything(f), Pattern(400, 1));
  }
}

TEST(RiffFile, OpenClosesThePreviousFileAndFailsCleanly) {
  TempDir dir;
  std::string a = WriteFile(dir, Wave({Pcm16Stereo(), Data(40)}), "a.wav");
  std::string bad = WriteFile(dir, Wave({Data(40)}), "bad.wav");
  CRiffFile f;
  ASSERT_TRUE(f.Open(a, kOpenRead, platform::kShareExclusive));
  ASSERT_TRUE(f.Open(a, kOpenRead, platform::kShareExclusive));  // reopening releases the lock
  EXPECT_FALSE(f.Open(bad, kOpenRead, 0));
  EXPECT_FALSE(f.is_open());
  // A failed Open also clears what the earlier file left, so the 40 data bytes of "a.wav" no
  // longer show.
  EXPECT_EQ(f.data_size(), 0);
  EXPECT_FALSE(f.Open(dir.File("missing.wav"), kOpenRead, 0));
  EXPECT_FALSE(f.Open(a, 0, 0));
  EXPECT_FALSE(f.Open(a, 4, 0));
  // A conflicting share mode fails the open.
  CRiffFile holder;
  // This can succeed only because the failed opens above left f holding nothing; a lock kept from
  // "a.wav" would block it.
  ASSERT_TRUE(holder.Open(a, kOpenRead, platform::kShareExclusive));
  EXPECT_FALSE(f.Open(a, kOpenRead, 0));
}

// ---- Peers ---------------------------------------------------------------

std::string SourceWave(int rate, int channels, const std::string& name) {
  // The command stops after -y with no output file, as the other peer commands do. Give each rate
  // and channel count a name of its own, so that different sources do not share a file.
  return test::PeerFile(name, "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=" +
                                  std::to_string(rate) + ":duration=0.5 -ac " +
                                  std::to_string(channels) + " -y");
}

// Files made by sox and ffmpeg open with ffprobe's figures, and Read returns
// exactly the packets ffmpeg takes from the data chunk.
TEST(RiffFilePeers, PeerFilesOpenWithFfprobeFigures) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  const std::string src44 = SourceWave(44100, 2, "riff-src-44100-2.wav");
  const std::string src8 = SourceWave(8000, 1, "riff-src-8000-1.wav");
  const std::string src48 = SourceWave(48000, 6, "riff-src-48000-6.wav");
  ASSERT_FALSE(src44.empty());
  ASSERT_FALSE(src8.empty());
  ASSERT_FALSE(src48.empty());
  struct Case {
    std::string name;
    std::string command;
    std::uint16_t tag;
    std::uint16_t align;  // 0: not checked here
  } const cases[] = {
      {"riff-sox-u8.wav", "sox " + src44 + " -e unsigned-integer -b 8", 1, 2},
      {"riff-sox-s16.wav", "sox " + src44 + " -e signed-integer -b 16", 1, 4},
      {"riff-sox-s24.wav", "sox " + src44 + " -e signed-integer -b 24", 0xFFFE, 6},
      {"riff-sox-s32.wav", "sox " + src44 + " -e signed-integer -b 32", 0xFFFE, 8},
      {"riff-sox-f32.wav", "sox " + src44 + " -e floating-point -b 32", 3, 8},
      {"riff-sox-alaw.wav", "sox " + src8 + " -e a-law", 6, 1},
      {"riff-sox-ulaw.wav", "sox " + src8 + " -e u-law", 7, 1},
      {"riff-sox-ima.wav", "sox " + src44 + " -e ima-adpcm", 0x11, 0},
      {"riff-sox-ms.wav", "sox " + src44 + " -e ms-adpcm", 2, 0},
      {"riff-sox-gsm.wav", "sox " + src8 + " -e gsm-full-rate", 0x31, 65},
      {"riff-ff-s16.wav", "ffmpeg -v error -i " + src44 + " -c:a pcm_s16le -y", 1, 4},
      {"riff-ff-u8.wav", "ffmpeg -v error -i " + src44 + " -c:a pcm_u8 -y", 1, 2},
      {"riff-ff-s24.wav", "ffmpeg -v error -i " + src44 + " -c:a pcm_s24le -y", 0xFFFE, 6},
      {"riff-ff-s32.wav", "ffmpeg -v error -i " + src44 + " -c:a pcm_s32le -y", 0xFFFE, 8},
      {"riff-ff-f32.wav", "ffmpeg -v error -i " + src44 + " -c:a pcm_f32le -y", 0xFFFE, 8},
      {"riff-ff-alaw.wav", "ffmpeg -v error -i " + src8 + " -c:a pcm_alaw -y", 6, 1},
      {"riff-ff-ulaw.wav", "ffmpeg -v error -i " + src8 + " -c:a pcm_mulaw -y", 7, 1},
      {"riff-ff-ima.wav", "ffmpeg -v error -i " + src44 + " -c:a adpcm_ima_wav -y", 0x11, 0},
      {"riff-ff-ms.wav", "ffmpeg -v error -i " + src44 + " -c:a adpcm_ms -y", 2, 0},
      {"riff-ff-gsm.wav", "ffmpeg -v error -i " + src8 + " -c:a libgsm_ms -y", 0x31, 65},
      {"riff-ff-51.wav", "ffmpeg -v error -i " + src48 + " -c:a pcm_s16le -y", 0xFFFE, 12},
      {"riff-ff-rf64.wav", "ffmpeg -v error -i " + src44 + " -c:a pcm_s16le -rf64 always -y", 1, 4},
      {"riff-ff-rf64-s24.wav", "ffmpeg -v error -i " + src48 + " -c:a pcm_s24le -rf64 always -y", 0xFFFE, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = test::PeerFile(c.name, c.command);
    if (path.empty()) {
      // Records the failure and goes on, so one codec that a peer was built without does not hide
      // the results of the remaining files.
      ADD_FAILURE() << "peer could not make " << c.name;
      continue;
    }
    CRiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenRead, 0));
    const WaveFormat& w = f.format();
    EXPECT_EQ(w.tag, c.tag);
    EXPECT_EQ(std::to_string(w.samplesPerSec), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(w.channels), test::FfprobeStream(path, "channels"));
    std::string bits = test::FfprobeStream(path, "bits_per_sample");
    // ffprobe reports 0 where a codec has no fixed sample width, and then there is nothing to
    // compare.
    if (bits != "0") {
      EXPECT_EQ(std::to_string(w.bitsPerSample), bits);
    }
    // ffprobe gives bits per second where the header has bytes. Widening first keeps the
    // multiplication from wrapping at 32 bits.
    EXPECT_EQ(std::to_string(std::uint64_t{w.avgBytesPerSec} * 8), test::FfprobeStream(path, "bit_rate"));
    if (c.align) {
      EXPECT_EQ(w.blockAlign, c.align);
    }
    if (w.tag == 0xFFFE && w.channels == 6) {
      EXPECT_EQ(w.ChannelMask(), 0x3Fu);
    }

    // Stream copy into the "data" format writes the packets undecoded and without a header, so
    // compressed files can be compared byte for byte as well.
    std::string packets = test::PeerFile(c.name + ".data", "ffmpeg -v error -i " + path +
                                                             " -map 0:a -c copy -f data -y");
    ASSERT_FALSE(packets.empty());
    Bytes expected = ReadAll(packets);
    EXPECT_EQ(f.data_size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(ReadEverything(f), expected);
  }
}

// Checks a file against ffprobe and against the data ffmpeg takes from it.
void ExpectLikeFfmpeg(const std::string& path, const TempDir& dir) {
  CRiffFile f;
  // A failed ASSERT leaves this helper only, not the test that called it, so the caller carries on
  // with its next file.
  ASSERT_TRUE(f.Open(path, kOpenRead, 0));
  const WaveFormat& w = f.format();
  EXPECT_EQ(std::to_string(w.samplesPerSec), test::FfprobeStream(path, "sample_rate"));
  EXPECT_EQ(std::to_string(w.channels), test::FfprobeStream(path, "channels"));
  // Compared without the exception for 0 made in the test above, so pass only files whose codec
  // has a fixed sample width.
  EXPECT_EQ(std::to_string(w.bitsPerSample), test::FfprobeStream(path, "bits_per_sample"));
  std::string packets = dir.File("packets.data");
  ASSERT_EQ(test::RunCommand("ffmpeg -v error -i '" + path + "' -map 0:a -c copy -f data -y '" +
                             packets + "'"),
            0);
  Bytes expected = ReadAll(packets);
  EXPECT_EQ(f.data_size(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(ReadEverything(f), expected);
}

// A "cue " chunk inserted before the data of an ffmpeg file (which already
// carries a LIST chunk), and a file ffmpeg wrote to a pipe (sizes it could not
// fill in).
TEST(RiffFilePeers, CueChunksAndUnfinishedSizes) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string src = SourceWave(44100, 2, "riff-src-44100-2.wav");
  ASSERT_FALSE(src.empty());
  TempDir dir;
  Bytes b = ReadAll(src);
  auto chunks = ChunkList(b);
  // The new chunk goes in at the offset of the last chunk's header, which is in front of the data
  // only if "data" comes last.
  ASSERT_EQ(chunks.back().first, "data");
  ASSERT_NE(std::find_if(chunks.begin(), chunks.end(), [](auto& c) { return c.first == "LIST"; }),
            chunks.end());
  ByteWriter cue;
  cue.Text("cue ");
  // 4 bytes for the count and 24 for one cue point make 28; with its header the chunk adds 36
  // bytes to the file.
  cue.U32le(28);
  cue.U32le(1);  // one cue point: id, position, "data", chunk start, block start, offset
  cue.U32le(1);
  cue.U32le(0);
  cue.Text("data");
  cue.U32le(0);
  cue.U32le(0);
  cue.U32le(441);
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(chunks.back().second), cue.bytes().begin(),
           cue.bytes().end());
  ByteWriter size;
  // The insertion made the file longer, so the RIFF size at offset 4 has to be written anew to
  // cover the added chunk.
  size.U32le(static_cast<std::uint32_t>(b.size() - 8));
  std::copy(size.bytes().begin(), size.bytes().end(), b.begin() + 4);
  std::string with_cue = WriteFile(dir, b, "cue.wav");
  ExpectLikeFfmpeg(with_cue, dir);

  std::string piped = dir.File("piped.wav");
  ASSERT_EQ(test::RunCommand("ffmpeg -v error -i '" + src + "' -c:a pcm_s16le -f wav - > '" + piped + "'"), 0);
  Bytes p = ReadAll(piped);
  // Makes sure there is more than a bare header before fields are read, so that an empty or failed
  // output is reported here.
  ASSERT_GT(p.size(), 44u);
  EXPECT_EQ(U32At(p, 4), 0xFFFFFFFFu);  // what makes this case
  ExpectLikeFfmpeg(piped, dir);
}

// Files we write are accepted by ffmpeg and sox and decode to the bytes we
// wrote.
TEST(RiffFilePeers, WrittenFilesDecodeBitExactInFfmpegAndSox) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  struct Case {
    const char* name;
    WaveFormat format;
    const char* ffmpeg_raw;  // ffmpeg's raw format and codec of the same samples
    const char* layout;      // ffprobe's channel layout (from the mask)
    bool rf64 = false;       // closed as RF64 (the plain limit lowered)
  } const cases[] = {
      {"u8", WaveFormat::Pcm(22050, 1, 8), "u8", "unknown"},
      {"s16", WaveFormat::Pcm(44100, 2, 16), "s16le", "unknown"},
      {"s24", WaveFormat::Pcm(48000, 2, 24), "s24le", "unknown"},
      {"s32", WaveFormat::Pcm(96000, 1, 32), "s32le", "unknown"},
      {"f32", WaveFormat::Pcm(44100, 2, 32, 0, /*floating=*/true), "f32le", "unknown"},
      {"s16 5.1", WaveFormat::Pcm(48000, 6, 16, 0x3F), "s16le", "5.1"},
      {"s24 5.1", WaveFormat::Pcm(48000, 6, 24, 0x3F), "s24le", "5.1"},
      {"u8 rf64", WaveFormat::Pcm(22050, 1, 8), "u8", "unknown", true},
      {"s24 5.1 rf64", WaveFormat::Pcm(48000, 6, 24, 0x3F), "s24le", "5.1", true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("ours.wav");
    // 0.1 s of samples; odd in length for the 8-bit mono case (pad byte).
    std::size_t frames = c.format.samplesPerSec / 10 + 1;
    Bytes data = Pattern(frames * c.format.blockAlign, 17);
    if (c.format.IsFloat()) {
      // Finite floats only: small values in every sample.
      for (std::size_t i = 3; i < data.size(); i += 4) data[i] = 0x3C;
    }
    {
      CRiffFile f;
      ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
      // With a limit of 0 even these short files are too large for plain RIFF, so Close takes the
      // RF64 path without gigabytes of data.
      if (c.rf64) f.set_plain_limit(0);
      f.set_format(c.format);
      ASSERT_TRUE(f.WriteHeader());
      // The split may fall inside a frame: 4801 frames of 18 bytes are 86418 bytes, and half of
      // that, 43209, is not a multiple of 18. Write has to join the two parts without rounding to
      // the block.
      std::size_t half = data.size() / 2;
      ASSERT_EQ(f.Write(data.data(), static_cast<std::int32_t>(half)), static_cast<std::int32_t>(half));
      ASSERT_EQ(f.Write(data.data() + half, static_cast<std::int32_t>(data.size() - half)),
                static_cast<std::int32_t>(data.size() - half));
      f.Close(frames);
    }
    // Must come after the inner scope, when the sizes and the final identifier are on disk.
    EXPECT_EQ(IdAt(ReadAll(path), 0), c.rf64 ? "RF64" : "RIFF");
    EXPECT_EQ(test::FfprobeStream(path, "sample_rate"), std::to_string(c.format.samplesPerSec));
    EXPECT_EQ(test::FfprobeStream(path, "channels"), std::to_string(c.format.channels));
    EXPECT_EQ(test::FfprobeStream(path, "channel_layout"), c.layout);

    std::string ff = dir.File("ff.raw");
    ASSERT_EQ(test::RunCommand(std::string("ffmpeg -v error -i '") + path + "' -f " + c.ffmpeg_raw +
                               " -y '" + ff + "'"),
              0);
    // The raw format asked for matches the stored samples, so no conversion takes place and the
    // bytes must be identical.
    EXPECT_EQ(ReadAll(ff), data);
    std::string sx = dir.File("sox.raw");
    ASSERT_EQ(test::RunCommand("sox -V1 '" + path + "' -t raw '" + sx + "'"), 0);
    Bytes by_sox = ReadAll(sx);
    if (!c.format.IsFloat()) {
      EXPECT_EQ(by_sox, data);
      continue;
    }
    // sox carries samples as 32-bit integers: floats come back within its precision.
    ASSERT_EQ(by_sox.size(), data.size());
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
      float a, b;
      // Copies the 4 bytes instead of casting the pointer, which would read a byte buffer as
      // floats against the aliasing rules.
      std::memcpy(&a, data.data() + i, 4);
      std::memcpy(&b, by_sox.data() + i, 4);
      ASSERT_NEAR(a, b, 1e-6f) << "sample " << i / 4;
    }
  }
}

}  // namespace
}  // namespace velmora3
