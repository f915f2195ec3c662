// MPEG-4 item lists written into files of ffmpeg and mutagen, read back by
// ffprobe, mutagen and ReadMovTags: the new values arrive, items the record
// does not model keep their bytes, and the stored audio is the same whether
// the movie header moves the media data, gives up "free" room or sits after
// the media.
#include "containers/mov_tag_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "containers/mov_tags.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

std::string Output(const std::string& command) {
  std::string out;
  test::RunCommand(command, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The stored audio packets, as ffmpeg copies them.
Bytes Packets(const test::TempDir& dir, const std::string& path) {
  const std::string out = dir.File("packets.data");
  if (test::RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -c copy -f data '" + out + "'") != 0)
    return {};
  return test::ReadAll(out);
}

std::string Mutagen(const test::TempDir& dir, const std::string& python, const std::string& script,
                    const std::string& file) {
  const std::string path = dir.File("script.py");
  std::ofstream(path) << "import sys\nfrom mutagen.mp4 import MP4, MP4Cover\nf = MP4(sys.argv[1])\n" << script;
  return Output(python + " '" + path + "' '" + file + "'");
}

AudioTags NewTags(const std::u16string& title) {
  AudioTags t;
  t.Title = title;
  t.Artist = u"Björk";
  t.Album = u"東京";
  t.Year = 2011;
  t.Track = 4;
  t.Genre = u"Jazz";
  return t;
}

TEST(MovTagWriterTest, ItemListsOfPeerFilesInEveryLayout) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string python = test::MutagenPython();
  const std::string tone = std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=1 -c:a aac -b:a 64k ";
  struct Case {
    const char* name;
    std::string make;
  } const cases[] = {
      {"mov_tags_last.m4a", tone + "-metadata title=Old -metadata album_artist=AA"},
      {"mov_tags_front.m4a", tone + "-movflags +faststart -metadata title=Old -metadata album_artist=AA"},
      {"mov_tags_front.mp4", tone + "-movflags +faststart -metadata title=Old -metadata album_artist=AA"},
      {"mov_tags_texts.mov", tone + "-metadata title=Old -metadata artist=Someone"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = test::PeerFile(c.name, c.make);
    ASSERT_FALSE(made.empty());
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(test::WriteAll(path, test::ReadAll(made)));
    if (!python.empty()) {
      // Items of mutagen's that the record does not model.
      Mutagen(dir, python,
              "f['disk'] = [(1, 2)]\nf['trkn'] = [(7, 9)]\n"
              "f['covr'] = [MP4Cover(b'\\x89PNG' + bytes(range(200)), MP4Cover.FORMAT_PNG)]\nf.save()\n",
              path);
    }
    const Bytes packets = Packets(dir, path);
    ASSERT_FALSE(packets.empty());

    // Longer, then shorter (leaving room), then longer again (using it).
    for (const std::u16string& title : {std::u16string(300, u'x'), std::u16string(u"Új"), std::u16string(40, u'y')}) {
      SCOPED_TRACE(title.size());
      ASSERT_TRUE(WriteMovTags(path, NewTags(title)));
      AudioTags back;
      ASSERT_EQ(ReadMovTags(path, &back), kAudioOk);
      EXPECT_EQ(back.Title, title);
      EXPECT_EQ(back.Artist, u"Björk");
      EXPECT_EQ(back.Album, u"東京");
      EXPECT_EQ(back.Year, 2011);
      EXPECT_EQ(back.Track, 4);
      EXPECT_EQ(test::FfprobeTag(path, "album"), "東京");
      EXPECT_EQ(test::FfprobeTag(path, "artist"), "Björk");
      EXPECT_EQ(test::FfprobeTag(path, "date"), "2011");
      EXPECT_TRUE(Packets(dir, path) == packets);
      if (!python.empty()) {
        EXPECT_EQ(Mutagen(dir, python,
                          "print(f['\\xa9nam'][0] == 'y' * 40 or len(f['\\xa9nam'][0]), f['trkn'], f['disk'], "
                          "len(bytes(f['covr'][0])), f.get('aART'))\n",
                          path),
                  std::string(title.size() == 40 ? "True" : std::to_string(title.size())) +
                      " [(4, 9)] [(1, 2)] 204 " + (std::string(c.name).find("texts") == std::string::npos ? "['AA']" : "None"));
      }
    }
  }
}

// iTunes stores a full date and mutagen several values: an item whose value
// the record still holds keeps them; a changed value replaces the item.
TEST(MovTagWriterTest, ItemsStillHoldingTheRecordsValuesStayAsTheyWere) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string python = test::MutagenPython();
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  const std::string made = test::PeerFile("mov_tags_last.m4a", std::string(kFfmpeg) +
      "-f lavfi -i sine=f=440:d=1 -c:a aac -b:a 64k -metadata title=Old -metadata album_artist=AA");
  ASSERT_FALSE(made.empty());
  struct Case {
    const char* artist;
    int year;
    const char* after;
  } const cases[] = {
      {"Ann", 2011, "['New'] ['Ann', 'Guest'] ['2011-05-01T08:00:00Z'] [(4, 9)]"},
      {"Bob", 2012, "['New'] ['Bob'] ['2012'] [(4, 9)]"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.artist);
    const std::string path = dir.File("items.m4a");
    ASSERT_TRUE(test::WriteAll(path, test::ReadAll(made)));
    Mutagen(dir, python,
            "f['\\xa9ART'] = ['Ann', 'Guest']\nf['\\xa9day'] = ['2011-05-01T08:00:00Z']\n"
            "f['trkn'] = [(4, 9)]\nf.save()\n",
            path);
    AudioTags tags;
    ASSERT_EQ(ReadMovTags(path, &tags), kAudioOk);
    tags.Title = u"New";
    tags.Artist = std::u16string(c.artist, c.artist + std::strlen(c.artist));
    tags.Year = c.year;
    ASSERT_TRUE(WriteMovTags(path, tags));
    EXPECT_EQ(Mutagen(dir, python, "print(f['\\xa9nam'], f['\\xa9ART'], f['\\xa9day'], f['trkn'])\n", path), c.after);
  }
}

TEST(MovTagWriterTest, FilesItCannotRewriteStayAsTheyWere) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  test::TempDir dir;
  const std::string fragmented = test::PeerFile(
      "mov_tags_frag.mp4", std::string(kFfmpeg) + "-f lavfi -i sine=d=1 -c:a aac -movflags frag_keyframe+empty_moov");
  ASSERT_FALSE(fragmented.empty());
  const std::string path = dir.File("frag.mp4");
  const Bytes before = test::ReadAll(fragmented);
  ASSERT_TRUE(test::WriteAll(path, before));
  // The movie header in front grows and fragments hold absolute offsets.
  EXPECT_FALSE(WriteMovTags(path, NewTags(std::u16string(500, u'z'))));
  EXPECT_TRUE(test::ReadAll(path) == before);
  // A movie cut inside its track (the user data after it gone too): the
  // rewrite would drop the track's bytes.
  const std::string whole = test::PeerFile("mov_tags_last.m4a", std::string(kFfmpeg) +
      "-f lavfi -i sine=f=440:d=1 -c:a aac -b:a 64k -metadata title=Old -metadata album_artist=AA");
  ASSERT_FALSE(whole.empty());
  Bytes cut = test::ReadAll(whole);
  const std::string udta = "udta";
  const auto at = std::search(cut.begin(), cut.end(), udta.begin(), udta.end());
  ASSERT_TRUE(at - cut.begin() > 100);
  cut.resize(static_cast<std::size_t>(at - cut.begin()) - 4 - 20);
  const std::string truncated = dir.File("cut.m4a");
  ASSERT_TRUE(test::WriteAll(truncated, cut));
  EXPECT_FALSE(WriteMovTags(truncated, NewTags(u"t")));
  EXPECT_TRUE(test::ReadAll(truncated) == cut);
  const std::string junk = dir.File("junk.mp4");
  ASSERT_TRUE(test::WriteAll(junk, Bytes(100, 7)));
  EXPECT_FALSE(WriteMovTags(junk, NewTags(u"t")));
  EXPECT_FALSE(WriteMovTags(dir.File("missing.mp4"), NewTags(u"t")));
}

}  // namespace
}  // namespace velmora3
