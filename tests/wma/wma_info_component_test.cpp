/*
 * Drives the WMA tag and marker component, and the ASF header class, with files that ffmpeg makes.
 * The first test edits a file through the component (Examine, then tag and marker changes, then
 * Save on the same name) and lets ffprobe and ffmpeg judge the result. The other two mostly work
 * on header bytes in memory: they parse, serialize, patch and parse again, and expect either the
 * same content back or a refusal.
 */
#include "wma/wma_info_component.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wma/wma_component.h"
#include "wma_peer_files.h"

namespace velmora3::wma {
namespace {

using test::Bstr;

// Owns one component reference for the length of a scope, so a test calls through p and never
// releases it itself.
struct Component {
  IWmaInfoComponent* p = nullptr;
  Component() {
    EXPECT_TRUE(SUCCEEDED(CreateWmaInfoComponent(nullptr, IID_IWmaInfoComponent, reinterpret_cast<void**>(&p), nullptr)));
  }
  ~Component() { p->Release(); }
  std::u16string Tag(LONG field) {
    BSTR s = nullptr;
    p->GetTag(field, &s);
    // A null BSTR becomes an empty string. The length comes from SysStringLen and not from a
    // search for a terminator, so a stray null inside a tag would show up in the comparison.
    std::u16string out(s ? s : u"", s ? SysStringLen(s) : 0);
    SysFreeString(s);
    return out;
  }
};

// With nw=1 ffprobe leaves out the section wrappers and prints plain key=value lines, which is why
// the tests search for strings such as "TAG:track=12". The exit status is dropped; the checks
// print the captured output when a search fails.
std::string Ffprobe(const std::string& path, const std::string& what) {
  std::string out;
  test::RunCommand("ffprobe -v error " + what + " -of default=nw=1 '" + path + "'", &out);
  return out;
}

// Everything from the data object on: what a tag rewrite must leave alone.
std::vector<std::uint8_t> AfterHeader(const std::string& path) {
  const auto bytes = test::ReadAll(path);
  AsfHeader h;
  // An empty result stands for a header that did not parse. The caller must assert that its first
  // snapshot is not empty, or two failed parses would compare as equal.
  if (!h.Parse(bytes.data(), bytes.size())) return {};
  return std::vector<std::uint8_t>(bytes.begin() + h.stored_size(), bytes.end());
}

TEST(WmaInfoComponentTest, TagsAndMarkersRoundTripThroughFfprobe) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  test::TempDir dir;
  const std::string meta = dir.File("chapters.txt");
  ASSERT_TRUE(test::WriteAll(meta, std::vector<std::uint8_t>{}));
  const std::string text =
      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Intro\n"
      "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1500\ntitle=Verse\n";
  ASSERT_TRUE(test::WriteAll(meta, std::vector<std::uint8_t>(text.begin(), text.end())));
  const std::string source = test::WmaPeerFile(test::kWmaPeerCases[2]);
  ASSERT_FALSE(source.empty());
  const std::string path = dir.File("tagged.wma");
  // Tags come from input 0 (the audio file) and chapters from input 1 (the text file). The copy
  // codec moves the packets over without encoding them again.
  ASSERT_EQ(test::RunCommand("ffmpeg -hide_banner -loglevel error -y -i '" + source + "' -i '" + meta +
                             "' -map 0 -map_chapters 1 -map_metadata 0 -c copy '" + path + "'"),
            0);
  // Taken before the component touches the file, as the reference for the comparison after Save.
  const std::vector<std::uint8_t> packets = AfterHeader(path);
  ASSERT_FALSE(packets.empty());

  Component c;
  Bstr name(path);
  ASSERT_EQ(c.p->Examine(name.get()), S_OK);
  EXPECT_EQ(c.Tag(kWmaTagTitle), u"Night");
  EXPECT_EQ(c.Tag(kWmaTagArtist), u"Ann");
  EXPECT_EQ(c.Tag(kWmaTagAlbum), u"Trains");
  EXPECT_EQ(c.Tag(kWmaTagYear), u"1999");
  EXPECT_EQ(c.Tag(kWmaTagTrack), u"7");
  EXPECT_EQ(c.Tag(kWmaTagGenre), u"Blues");
  LONG count = 0;
  c.p->get_MarkerCount(&count);
  ASSERT_EQ(count, 2);
  // Starts at a value no marker has, so a getter that writes nothing cannot pass.
  LONG ms = -1;
  // Marker numbers start at 1, so 2 is "Verse": START=500 in a timebase of 1/1000 s gives 500 ms.
  c.p->SelectMarker(2);
  c.p->get_MarkerPosition(&ms);
  EXPECT_EQ(ms, 500);

  // The information object's write: tags set, every marker deleted, new ones added.
  Bstr title(std::string("Day Train")), composer(std::string("Cole")), year(std::string("2004")), track(std::string("12")), empty(std::string(""));
  c.p->SetTag(kWmaTagTitle, title.get());
  c.p->SetTag(kWmaTagComposer, composer.get());
  c.p->SetTag(kWmaTagYear, year.get());
  c.p->SetTag(kWmaTagTrack, track.get());
  // An empty string removes the tag: ffprobe must show no genre at all after the save.
  c.p->SetTag(kWmaTagGenre, empty.get());
  // The count was read before the first deletion, so the loop visits numbers 1 and 2 whatever the
  // component reports in between.
  for (LONG i = 1; i <= count; ++i) {
    c.p->SelectMarker(i);
    c.p->DeleteMarker();
  }
  Bstr label(std::string("Chorus"));
  // The position is in milliseconds: 1000 here is the start_time=1.000000 that ffprobe must
  // report.
  c.p->AddMarker(label.get(), 1000);
  ASSERT_EQ(c.p->Save(name.get()), S_OK);

  const std::string tags = Ffprobe(path, "-show_entries format_tags");
  EXPECT_NE(tags.find("TAG:title=Day Train"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:composer=Cole"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:WM/Year=2004"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:track=12"), std::string::npos) << tags;
  // The artist was never set here, so it shows that a save keeps the tags the caller left alone.
  EXPECT_NE(tags.find("TAG:artist=Ann"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("genre"), std::string::npos) << tags;
  // Searches the whole output for the old year, so a copy left behind under another key is caught
  // too.
  EXPECT_EQ(tags.find("1999"), std::string::npos) << tags;
  // A descriptor nobody models stays.
  EXPECT_NE(tags.find("TAG:encoder="), std::string::npos) << tags;
  const std::string chapters = Ffprobe(path, "-show_chapters");
  EXPECT_NE(chapters.find("TAG:title=Chorus"), std::string::npos) << chapters;
  EXPECT_NE(chapters.find("start_time=1.000000"), std::string::npos) << chapters;
  EXPECT_EQ(chapters.find("Intro"), std::string::npos) << chapters;
  // The header may have changed its length; AfterHeader parses it anew and compares from wherever
  // the data object now starts.
  EXPECT_EQ(AfterHeader(path), packets);
  EXPECT_FALSE(test::FfmpegDecode(path).empty());
}

TEST(WmaInfoComponentTest, MalformedHeadersAreRefused) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string path = test::WmaPeerFile(test::kWmaPeerCases[1]);
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> good = test::ReadAll(path);
  AsfHeader h;
  ASSERT_TRUE(h.Parse(good.data(), good.size()));
  // Serializing an untouched header gives its bytes back.
  const std::vector<std::uint8_t> same = h.Serialize();
  // This form of std::equal walks only as many bytes as `same` has, so the size needs its own
  // check below.
  EXPECT_TRUE(std::equal(same.begin(), same.end(), good.begin()));
  EXPECT_EQ(same.size(), h.stored_size());
  // A stored size that runs a few bytes (fewer than an object's head) into
  // the data object: those bytes stay in the header, so a rewrite, which
  // copies the file from the stored size on, keeps the data object whole.
  for (const std::uint64_t extra : {1u, 23u}) {
    SCOPED_TRACE(extra);
    auto longer = good;
    const std::uint64_t size = h.stored_size() + extra;
    // The header's size is a 64-bit little-endian number at offset 16, right behind the 16-byte
    // GUID. GUID and size make an object head of 24 bytes, so 23 extra bytes is the largest tail
    // that is still too short to be one.
    for (int i = 0; i < 8; ++i) longer[16 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    AsfHeader l;
    ASSERT_TRUE(l.Parse(longer.data(), longer.size()));
    EXPECT_TRUE(l.Serialize() == std::vector<std::uint8_t>(longer.begin(), longer.begin() + size));
  }

  // Each case patches one byte of a good file. Offset 23 is the top byte of a size field, so 0x40
  // there makes the size at least 2^62, far past any buffer. Adding kAsfHeaderObjectSize to an
  // offset moves the same patch to the first child object.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {{"not an ASF GUID", 0, 0x31}, {"header size past the file", 23, 0x40},
               {"child size past the header", kAsfHeaderObjectSize + 23, 0x40},
               {"child size below its head", kAsfHeaderObjectSize + 16, 0x05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = good;
    // Only this case needs the whole field cleared first: the size must be exactly 5, below the 24
    // bytes of an object head, and leftover higher bytes would make it larger.
    if (c.at == kAsfHeaderObjectSize + 16) std::fill(bad.begin() + c.at, bad.begin() + c.at + 8, 0);
    bad[c.at] = c.value;
    AsfHeader b;
    EXPECT_FALSE(b.Parse(bad.data(), bad.size()));
  }
  test::TempDir dir;
  Component c;
  Bstr missing(dir.File("none.wma"));
  EXPECT_EQ(c.p->Examine(missing.get()), kWmaBadFile);
  // The failed Examine left nothing open, so Save has no file to write from.
  EXPECT_EQ(c.p->Save(missing.get()), kWmaNotOpen);
}

// A marker entry without a description is 30 bytes plus its terminator: a
// header holding only such entries must parse back with all of them.
TEST(WmaInfoComponentTest, MarkersWithoutDescriptionsRoundTrip) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string path = test::WmaPeerFile(test::kWmaPeerCases[1]);
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> good = test::ReadAll(path);
  AsfHeader h;
  ASSERT_TRUE(h.Parse(good.data(), good.size()));
  h.markers().clear();
  for (int i = 0; i < 3; ++i) {
    AsfMarker m;
    // ASF counts time in units of 100 ns, so the markers sit at 0, 1 and 2 seconds.
    m.time = 10'000'000ull * i;
    h.markers().push_back(m);
  }
  const std::vector<std::uint8_t> bytes = h.Serialize();
  AsfHeader again;
  // Parses the serialized header alone, with no data object behind it.
  ASSERT_TRUE(again.Parse(bytes.data(), bytes.size()));
  EXPECT_EQ(again.markers().size(), 3u);
}

}  // namespace
}  // namespace velmora3::wma
