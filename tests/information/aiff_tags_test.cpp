/*
 * Builds small AIFF files in memory, puts them through the tag reader and writer, and compares the
 * results field by field or byte by byte. The helpers nest: chunks are made first, then wrapped in
 * a FORM chunk with its type, and optionally followed by loose bytes. Expected files come from the
 * same helpers, so a writer test states the whole file it wants, not only the tag.
 */
#include "information/aiff_tags.h"

#include <gtest/gtest.h>

#include "information/id3v2.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The size field is big-endian and counts the payload alone, never the pad byte. Five payload
// bytes give size 5 and a chunk of 14 bytes with the pad, 13 without it.
Bytes Chunk(const std::string& id, const Bytes& payload, bool pad = true) {
  Bytes c(id.begin(), id.end());
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int s = 24; s >= 0; s -= 8) c.push_back(static_cast<std::uint8_t>(n >> s));
  c.insert(c.end(), payload.begin(), payload.end());
  if (pad && (n & 1)) c.push_back(0);
  return c;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// `after` is appended once the FORM size is fixed, so those bytes lie outside the chunk.
Bytes Form(const std::string& type, std::initializer_list<Bytes> chunks, const Bytes& after = {}) {
  Bytes body = Text(type);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out = Chunk("FORM", body, false);
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

const Bytes kComm = Chunk("COMM", Bytes(18, 1));
const Bytes kSound = Chunk("SSND", Bytes(40, 7));

// The tag bytes come from BuildId3v2, so comparisons show where the chunk is put and which frames
// it holds, not whether the ID3v2 encoding is right.
Bytes Id3Chunk(const std::u16string& title, const Bytes& other_frames = {}) {
  Id3v2Tag tag;
  tag.texts[kFrameTitle] = title;
  tag.other_frames = other_frames;
  Bytes bytes;
  EXPECT_TRUE(BuildId3v2(tag, bytes));
  return Chunk("ID3 ", bytes);
}

TEST(AiffTags, TextChunksAndTheId3ChunkAreRead) {
  test::TempDir dir;
  const std::string path = dir.File("t.aiff");
  ASSERT_TRUE(test::WriteAll(path, Form("AIFC", {kComm, Chunk("NAME", Text("Name")), Chunk("AUTH", Text("Auth")),
                                                  Chunk("(c) ", Text("Copy")), Chunk("ANNO", Text("first")),
                                                  Chunk("ANNO", Text("second")), kSound})));
  AudioTags tags;
  ASSERT_TRUE(ReadAiffTags(path, tags));
  EXPECT_EQ(tags.Title, u"Name");
  EXPECT_EQ(tags.Artist, u"Auth");
  EXPECT_EQ(tags.Copyright, u"Copy");
  EXPECT_EQ(tags.Comments, u"first");
  // The ID3 chunk's fields win over the text chunks, which fill the rest.
  ASSERT_TRUE(test::WriteAll(path, Form("AIFF", {Chunk("NAME", Text("Name")), Chunk("AUTH", Text("Auth")), kComm,
                                                  kSound, Id3Chunk(u"Id3 title")})));
  AudioTags both;
  ASSERT_TRUE(ReadAiffTags(path, both));
  EXPECT_EQ(both.Title, u"Id3 title");
  EXPECT_EQ(both.Artist, u"Auth");
  ASSERT_TRUE(test::WriteAll(path, Text("RIFF....WAVE")));
  EXPECT_FALSE(ReadAiffTags(path, both));
}

TEST(AiffTags, WriteReplacesTheId3ChunkAndKeepsEveryOther) {
  // One whole ID3v2 frame: its id, the size 3, two flag bytes, then three bytes of content. The
  // reader has no field for it, so a rewrite has to carry it over as raw bytes.
  const Bytes priv = {'P', 'R', 'I', 'V', 0, 0, 0, 3, 0, 0, 'a', 0, 'b'};
  const Bytes odd_last = Chunk("APPL", Bytes(5, 9), false);  // the file lacks its pad byte
  AudioTags tags;
  tags.Title = u"New";
  const Bytes new_plain = Id3Chunk(u"New"), new_kept = Id3Chunk(u"New", priv);
  // The new chunk goes last inside the FORM chunk, wherever the old one was. With the odd chunk
  // the FORM body is 4 + 26 + 48 + 13 = 91 bytes, so the missing pad byte must be added first for
  // the new chunk to start at an even offset.
  struct Case {
    const char* name;
    Bytes before, after;
  } const cases[] = {
      {"no chunk", Form("AIFF", {kComm, kSound}), Form("AIFF", {kComm, kSound, new_plain})},
      {"a chunk in the middle", Form("AIFF", {kComm, Id3Chunk(u"Old", priv), kSound}),
       Form("AIFF", {kComm, kSound, new_kept})},
      {"an odd last chunk without its pad byte", Form("AIFF", {kComm, kSound, odd_last}),
       Form("AIFF", {kComm, kSound, Chunk("APPL", Bytes(5, 9)), new_plain})},
      {"bytes after the FORM chunk", Form("AIFF", {kComm, kSound}, Text("tail")),
       Form("AIFF", {kComm, kSound, new_plain}, Text("tail"))},
  };
  test::TempDir dir;
  const std::string path = dir.File("w.aiff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteAll(path, c.before));
    ASSERT_TRUE(WriteAiffTags(path, tags));
    EXPECT_EQ(test::ReadAll(path), c.after);
    AudioTags read;
    ASSERT_TRUE(ReadAiffTags(path, read));
    EXPECT_EQ(read.Title, u"New");
  }
  // A chunk that runs past the file: refused, the file unchanged.
  Bytes cut = Form("AIFF", {kComm, kSound});
  // SSND still announces 40 bytes, but only 30 are left.
  cut.resize(cut.size() - 10);
  ASSERT_TRUE(test::WriteAll(path, cut));
  EXPECT_FALSE(WriteAiffTags(path, tags));
  EXPECT_EQ(test::ReadAll(path), cut);
}

}  // namespace
}  // namespace velmora3
