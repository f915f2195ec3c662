// ID3 tags against peers through the host API: what lame and mutagen write we
// read, what we write ffprobe and mutagen read, and the stored audio frames
// stay byte for byte the same through our rewrite.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::test {
namespace {

// The trailing space lets callers append arguments directly. -nostdin keeps ffmpeg away from the
// test runner's input, and -y lets it replace an existing output without asking.
const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// The twelve tags as UTF-8, in a fixed order.
struct Tags {
  std::string title, artist, album, comments, genre, composer, url, encoded_by, copyright,
      original_artist;
  long year = 0, track = 0;
};

using Text = HRESULT (IAudioFileInformation3::*)(BSTR*);
using PutText = HRESULT (IAudioFileInformation3::*)(BSTR);
// One row ties a string of Tags to its getter and setter, so Read and Write can each be a single
// loop over kFields. Year and track are LONG properties with other signatures, and both methods
// handle them by hand.
struct Field {
  std::string Tags::*member;
  Text get;
  PutText put;
};
// A string added to Tags needs a row here as well; without one, Read leaves it untouched and Write
// never passes it on.
const Field kFields[] = {
    {&Tags::title, &IAudioFileInformation3::get_Title, &IAudioFileInformation3::put_Title},
    {&Tags::artist, &IAudioFileInformation3::get_Artist, &IAudioFileInformation3::put_Artist},
    {&Tags::album, &IAudioFileInformation3::get_Album, &IAudioFileInformation3::put_Album},
    {&Tags::comments, &IAudioFileInformation3::get_Comments, &IAudioFileInformation3::put_Comments},
    {&Tags::genre, &IAudioFileInformation3::get_Genre, &IAudioFileInformation3::put_Genre},
    {&Tags::composer, &IAudioFileInformation3::get_Composer, &IAudioFileInformation3::put_Composer},
    {&Tags::url, &IAudioFileInformation3::get_URL, &IAudioFileInformation3::put_URL},
    {&Tags::encoded_by, &IAudioFileInformation3::get_EncodedBy, &IAudioFileInformation3::put_EncodedBy},
    {&Tags::copyright, &IAudioFileInformation3::get_Copyright, &IAudioFileInformation3::put_Copyright},
    {&Tags::original_artist, &IAudioFileInformation3::get_OriginalArtist,
     &IAudioFileInformation3::put_OriginalArtist},
};

// Owns one COM object and drives it in the two orders the tests rely on: Read loads a file and
// then fetches the properties, Write sets the properties and then stores them in the file.
class Information {
 public:
  Information() {
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow. A failed creation leaves info_ null, and the destructor checks for that.
    EXPECT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, reinterpret_cast<void**>(&info_)),
              S_OK);
  }
  ~Information() {
    if (info_) info_->Release();
  }
  bool Read(const std::string& path, SHORT version, Tags* tags) {
    // The version has to be set before the load, since it selects which tag is read: a file that
    // has just an ID3v2 tag gives an empty title under version 1.
    info_->put_mp3TagInfoVersion(version);
    Bstr name(path);
    VARIANT_BOOL result = 0;
    EXPECT_EQ(info_->GetAudioInformation(name.get(), &result), S_OK);
    for (const Field& f : kFields) {
      Bstr v;
      (info_->*f.get)(v.out());
      tags->*f.member = v.utf8();
    }
    LONG n = 0;
    info_->get_Year(&n);
    tags->year = n;
    info_->get_Track(&n);
    tags->track = n;
    // The flag counts as success only when it is exactly 1; the COM constant VARIANT_TRUE is -1
    // and would give false here.
    return result == 1;
  }
  bool Write(const std::string& path, SHORT version, const Tags& tags) {
    info_->put_mp3TagInfoVersion(version);
    for (const Field& f : kFields) {
      Bstr v(tags.*f.member);
      (info_->*f.put)(v.get());
    }
    info_->put_Year(tags.year);
    info_->put_Track(tags.track);
    Bstr name(path);
    VARIANT_BOOL result = 0;
    EXPECT_EQ(info_->SetAudioInformation(name.get(), &result), S_OK);
    return result == 1;
  }

 private:
  IAudioFileInformation3* info_ = nullptr;
};

std::string Output(const std::string& command) {
  std::string out;
  // A failing command is recorded but does not end the test; whatever it printed is still returned
  // for the caller to compare.
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  return out;
}

std::string Tone() {
  return PeerFile("tags-tone.wav", std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=1 -ac 2 -c:a pcm_s16le");
}

// Gives a test its own file to rewrite. The corpus file has to stay as it was made, because
// tags-plain.mp3 serves two tests and one of them compares its final result with it.
std::string Copy(const std::string& from, const std::string& to) {
  EXPECT_FALSE(from.empty());
  EXPECT_TRUE(WriteAll(to, ReadAll(from)));
  return to;
}

// The MD5 of the stored audio packets (no decoding), as ffmpeg computes it.
std::string PacketMd5(const std::string& path) {
  // Only the audio streams are mapped and their packets are copied, so a changed tag leaves the
  // sum alone while a lost, added or altered audio byte changes it.
  return Output(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -c copy -f md5 -");
}

std::string FfprobeTag(const std::string& path, const std::string& key) {
  // nw=1 drops the section wrapper and nk=1 the key, so the value alone is printed. A tag that
  // ffprobe does not find gives an empty string.
  std::string out = Output("ffprobe -v error -show_entries format_tags=" + key +
                           " -of default=nw=1:nk=1 '" + path + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string RunPython(const TempDir& dir, const std::string& python, const std::string& script,
                      const std::string& file) {
  const std::string path = dir.File("script.py");
  // The temporary stream dies at the end of this statement, which flushes and closes the script
  // before python opens it.
  std::ofstream(path) << script;
  return Output(python + " '" + path + "' '" + file + "'");
}

// Several values are repeated as literals in the expectations (track "5", date "2026", the mutagen
// listing) and have to change together with these. Rock suits the version 1 test because ID3v1
// stores a genre as a number from a fixed list.
const Tags kOurs = [] {
  Tags t;
  t.title = "Our title \xe6\x97\xa5\xe6\x9c\xac";  // not in the code page: UTF-16 frame
  t.artist = "Our artist";
  t.album = "Our album";
  t.comments = "Our comment";
  t.genre = "Rock";
  t.composer = "Our composer";
  t.url = "http://example.org/x";
  t.encoded_by = "Our encoder";
  t.copyright = "Our copyright";
  t.original_artist = "Our original";
  t.year = 2026;
  t.track = 5;
  return t;
}();

TEST(TagsPeers, LameTagsAreRead) {
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string tone = Tone();
  ASSERT_FALSE(tone.empty());
  const std::string common = "lame --quiet --tt 'Lame title' --ta 'Lame artist' --tl 'Lame album' "
                             "--ty 1999 --tn 7 --tg Rock --tc 'Lame comment' ";
  struct Case {
    const char* name;
    const char* option;
    SHORT version;
  } const cases[] = {{"tags-lame-v2.mp3", "--id3v2-only", 2}, {"tags-lame-v1.mp3", "--id3v1-only", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PeerFile(c.name, common + c.option + " '" + tone + "'");
    ASSERT_FALSE(path.empty());
    Information info;
    Tags t;
    ASSERT_TRUE(info.Read(path, c.version, &t));
    EXPECT_EQ(t.title, "Lame title");
    EXPECT_EQ(t.artist, "Lame artist");
    EXPECT_EQ(t.album, "Lame album");
    EXPECT_EQ(t.comments, "Lame comment");
    EXPECT_EQ(t.genre, "Rock");
    EXPECT_EQ(t.year, 1999);
    EXPECT_EQ(t.track, 7);
    // The other version finds nothing.
    Tags other;
    // 3 - version turns 2 into 1 and 1 into 2. A missing tag is still a successful read, with
    // empty fields. Using the same object also shows that "Lame title" does not linger from the
    // first read.
    ASSERT_TRUE(info.Read(path, static_cast<SHORT>(3 - c.version), &other));
    EXPECT_EQ(other.title, "");
  }
}

TEST(TagsPeers, MutagenTagsAreRead) {
  VELMORA3_REQUIRE_PEER("lame");
  const std::string python = MutagenPython();
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  TempDir dir;
  const std::string path = Copy(PeerFile("tags-plain.mp3", "lame --quiet -b 128 '" + Tone() + "'"),
                                dir.File("mutagen.mp3"));
  // The frames mix encoding 0 (Latin-1) and 1 (UTF-16), so both decoders are exercised; the title
  // needs UTF-16 for its Japanese characters. v2_version=3 fits the TYER frame, and the track
  // "3/12" must come back as 3, without the total.
  RunPython(dir, python, R"(import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM, TCON, TCOM, WXXX, TENC, TCOP, TOPE, TYER, TRCK
t = ID3()
t.add(TIT2(encoding=1, text="M\u00fctagen \u65e5\u672c"))
t.add(TPE1(encoding=0, text="M artist"))
t.add(TALB(encoding=1, text="M album"))
t.add(COMM(encoding=1, lang="eng", desc="", text="M comment"))
t.add(TCON(encoding=0, text="Jazz"))
t.add(TCOM(encoding=0, text="M composer"))
t.add(WXXX(encoding=0, desc="", url="http://m.example/"))
t.add(TENC(encoding=0, text="M encoder"))
t.add(TCOP(encoding=0, text="M copyright"))
t.add(TOPE(encoding=0, text="M original"))
t.add(TYER(encoding=0, text="2005"))
t.add(TRCK(encoding=0, text="3/12"))
t.save(sys.argv[1], v2_version=3)
)",
            path);
  Information info;
  Tags t;
  ASSERT_TRUE(info.Read(path, 2, &t));
  EXPECT_EQ(t.title, "M\xc3\xbctagen \xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(t.artist, "M artist");
  EXPECT_EQ(t.album, "M album");
  EXPECT_EQ(t.comments, "M comment");
  EXPECT_EQ(t.genre, "Jazz");
  EXPECT_EQ(t.composer, "M composer");
  EXPECT_EQ(t.url, "http://m.example/");
  EXPECT_EQ(t.encoded_by, "M encoder");
  EXPECT_EQ(t.copyright, "M copyright");
  EXPECT_EQ(t.original_artist, "M original");
  EXPECT_EQ(t.year, 2005);
  EXPECT_EQ(t.track, 3);
}

TEST(TagsPeers, OurVersion2TagsAreReadByPeers) {
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("ffprobe");
  TempDir dir;
  // A file that already has lame's tag: ours replaces it.
  const std::string path = Copy(PeerFile("tags-lame-v2.mp3", ""), dir.File("ours.mp3"));
  const std::string before = PacketMd5(path);
  Information info;
  ASSERT_TRUE(info.Write(path, 2, kOurs));
  EXPECT_EQ(PacketMd5(path), before);
  struct Expect {
    const char* key;
    std::string value;
  } const expects[] = {
      {"title", kOurs.title},       {"artist", kOurs.artist},       {"album", kOurs.album},
      {"comment", kOurs.comments},  {"genre", kOurs.genre},         {"composer", kOurs.composer},
      {"encoded_by", kOurs.encoded_by}, {"copyright", kOurs.copyright}, {"track", "5"},
      {"date", "2026"},
  };
  for (const Expect& e : expects) EXPECT_EQ(FfprobeTag(path, e.key), e.value) << e.key;

  const std::string python = MutagenPython();
  // The ffprobe half has run by now, so a machine without mutagen misses only the frame-by-frame
  // half, which alone covers the URL and the original artist.
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  // translate=False keeps the frames as stored. By default mutagen converts a 2.3 tag to its 2.4
  // form, where TYER becomes TDRC and the lookup of "TYER" would fail.
  std::string out = RunPython(dir, python, R"(import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
print(t.version[1])
for k in ["TIT2", "TPE1", "TALB", "TCON", "TCOM", "TENC", "TCOP", "TOPE", "TYER", "TRCK"]:
    print(k, t[k].text[0])
print("COMM", t.getall("COMM")[0].lang, t.getall("COMM")[0].text[0])
print("WXXX", t.getall("WXXX")[0].url)
)",
                              path);
  EXPECT_EQ(out, "3\nTIT2 " + kOurs.title + "\nTPE1 Our artist\nTALB Our album\nTCON Rock\n"
                 "TCOM Our composer\nTENC Our encoder\nTCOP Our copyright\nTOPE Our original\n"
                 "TYER 2026\nTRCK 5\nCOMM eng Our comment\nWXXX http://example.org/x\n");
}

TEST(TagsPeers, OurVersion1TagsAreReadByFfprobe) {
  VELMORA3_REQUIRE_PEER("lame");
  VELMORA3_REQUIRE_PEER("ffprobe");
  TempDir dir;
  const std::string path = Copy(PeerFile("tags-plain.mp3", "lame --quiet -b 128 '" + Tone() + "'"),
                                dir.File("v1.mp3"));
  const std::string before = PacketMd5(path);
  // The title is replaced because an ID3v1 tag holds code page bytes, which cannot carry the
  // Japanese characters of kOurs.
  Tags t = kOurs;
  t.title = "Plain title";
  Information info;
  ASSERT_TRUE(info.Write(path, 1, t));
  EXPECT_EQ(PacketMd5(path), before);
  EXPECT_EQ(FfprobeTag(path, "title"), "Plain title");
  EXPECT_EQ(FfprobeTag(path, "artist"), "Our artist");
  EXPECT_EQ(FfprobeTag(path, "genre"), "Rock");
  EXPECT_EQ(FfprobeTag(path, "track"), "5");
  EXPECT_EQ(FfprobeTag(path, "date"), "2026");
  // An empty record (a fresh object: a put of Track 0 changes nothing) takes
  // the block away again.
  ASSERT_TRUE(Information().Write(path, 1, Tags{}));
  EXPECT_EQ(ReadAll(path), ReadAll(PeerFile("tags-plain.mp3", "")));
}

}  // namespace
}  // namespace velmora3::test
