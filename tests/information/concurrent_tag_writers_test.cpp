// Two writers of one file at once, for the tag writers that read the file's
// layout before they change it. Each holds the file from its read to its
// change, so the other either waits its turn (fails and tries again) or works
// on the result: the audio is never cut or shifted by a layout read before the
// other's change.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "information/aiff_tags.h"
#include "information/apev2.h"
#include "information/id3_tags.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes that never repeat within a few kilobytes, so that a shifted copy is
// not mistaken for the original.
Bytes Audio(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) * 13 + 1);
  return b;
}

void U32be(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes Aiff(const Bytes& audio) {
  Bytes b = {'F', 'O', 'R', 'M'};
  U32be(b, static_cast<std::uint32_t>(4 + 8 + 18 + 8 + audio.size()));
  for (char c : std::string("AIFFCOMM")) b.push_back(static_cast<std::uint8_t>(c));
  U32be(b, 18);
  b.resize(b.size() + 18, 1);
  for (char c : std::string("SSND")) b.push_back(static_cast<std::uint8_t>(c));
  U32be(b, static_cast<std::uint32_t>(audio.size()));
  b.insert(b.end(), audio.begin(), audio.end());
  return b;
}

TEST(ConcurrentTagWriters, NeitherCutsTheAudio) {
  const Bytes audio = Audio(6000);
  AudioTags first;
  first.Title = u"x";
  struct Case {
    const char* name;
    Bytes original;
    std::function<bool(const std::string& path, AudioTags& tags)> write;
    std::function<bool(const std::string& path, AudioTags& tags)> read;
    bool ape_behind;  // an APEv2 tag goes behind the audio first
  } const cases[] = {
      {"AIFF", Aiff(audio), [](const std::string& p, AudioTags& t) { return WriteAiffTags(p, t); },
       [](const std::string& p, AudioTags& t) { return ReadAiffTags(p, t); }, false},
      {"Musepack with APEv2", audio, [](const std::string& p, AudioTags& t) { return WriteApeTags(p, t, {}); },
       [](const std::string& p, AudioTags& t) {
         bool found = false;
         return ReadApeTags(p, t, &found) && found;
       },
       false},
      // ID3v2 in front, APEv2 behind: both change size with the title.
      {"MPEG audio with ID3v2 and APEv2", audio,
       [](const std::string& p, AudioTags& t) { return WriteId3TagsAsPeers(p, t); },
       [](const std::string& p, AudioTags& t) { return ReadId3Tags(p, 2, t); }, true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("shared");
    ASSERT_TRUE(test::WriteAll(path, c.original));
    if (c.ape_behind) {
      ASSERT_TRUE(WriteApeTags(path, first, {}));
    }
    AudioTags start = first;
    ASSERT_TRUE(c.write(path, start));
    constexpr int kWrites = 300;
    std::atomic<int> done{0};
    auto writer = [&](int who) {
      for (int i = 0; i < kWrites; ++i) {
        AudioTags tags;
        // Lengths from 1 to 3,000 characters: the tags grow and shrink.
        tags.Title = std::u16string(static_cast<std::size_t>(1 + (i * 37 + who * 1500) % 3000), u'a' + who);
        if (c.write(path, tags)) ++done;
      }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    EXPECT_GT(done.load(), 0);
    const Bytes now = test::ReadAll(path);
    EXPECT_NE(std::search(now.begin(), now.end(), audio.begin(), audio.end()), now.end());
    // Nothing but the tags changed: the file is the audio and one tag set.
    AudioTags read;
    ASSERT_TRUE(c.read(path, read));
    ASSERT_FALSE(read.Title.empty());
    EXPECT_EQ(read.Title.find_first_not_of(read.Title[0]), std::u16string::npos);
    std::size_t title_bytes = read.Title.size();
    EXPECT_LT(now.size(), c.original.size() + 3 * title_bytes + 4096);
  }
}

}  // namespace
}  // namespace velmora3
