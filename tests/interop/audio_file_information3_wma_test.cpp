// Windows Media through AudioFileInformation3: the WMA information component
// found beside the library and taken by wmaFormatEnabled; figures and tags
// held against ffprobe, tags and markers written read back by ffprobe and by
// a new object, the audio packets untouched.
#include <cmath>

#include <gtest/gtest.h>

#include "host/audio_file3_fixtures.h"
#include "support/test_support.h"
#include "wma/wma_peer_files.h"

namespace velmora3::test {
namespace {

// Reads and writes Windows Media tags, figures and markers through AudioFileInformation3 and
// checks them with ffprobe. Information wraps one object, with or without the WMA component: Read
// and Write turn the result flag into a bool, Text and Number call any getter passed as a member
// pointer, and the arrow reaches the interface directly for other calls. A test usually reads a
// file, puts new values and writes them back, so fields it did not touch are carried over. Files
// to be changed are copies in a temporary directory.
class Information {
 public:
  // The checks here are non-fatal ones, since Google Test's fatal assertions cannot be used in a
  // constructor.
  explicit Information(bool wma) {
    EXPECT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioFileInformation3, reinterpret_cast<void**>(info_.out())),
              S_OK);
    if (wma) {
      EXPECT_EQ(info_->put_wmaFormatEnabled(VARIANT_TRUE), S_OK);
    }
  }
  // Calls made this way return their HRESULT to the test, and nothing checks it here.
  IAudioFileInformation3* operator->() const { return info_.get(); }
  bool Read(const std::string& path) {
    Bstr name(path);
    VARIANT_BOOL result = 0;
    EXPECT_EQ(info_->GetAudioInformation(name.get(), &result), S_OK);
    return result == 1;
  }
  bool Write(const std::string& path) {
    Bstr name(path);
    VARIANT_BOOL result = 0;
    EXPECT_EQ(info_->SetAudioInformation(name.get(), &result), S_OK);
    // A refused write is expected to return S_OK as well; the flag alone tells it from a
    // successful one, as the last test shows.
    return result == 1;
  }
  std::string Text(HRESULT (IAudioFileInformation3::*get)(BSTR*)) {
    Bstr v;
    (info_.get()->*get)(v.out());
    return v.utf8();
  }
  LONG Number(HRESULT (IAudioFileInformation3::*get)(LONG*)) {
    // Starts at 0, so a getter that stores nothing reads as 0.
    LONG n = 0;
    (info_.get()->*get)(&n);
    return n;
  }
  Figures Stream() {
    Ref<IAudioInfo> ai;
    EXPECT_EQ(info_->get_AudioInfo(ai.out()), S_OK);
    return FiguresOf(ai.get());
  }

 private:
  Ref<IAudioFileInformation3> info_;
};

// Final newlines are dropped, so expected strings are written without one. Newlines between lines
// of output stay, which the chapter list below depends on.
std::string Output(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Prints the bare value without key or section lines. A tag that is absent gives an empty string,
// just like an empty one.
std::string FfprobeTag(const std::string& path, const std::string& key) {
  return Output("ffprobe -v error -show_entries format_tags=" + key + " -of default=nw=1:nk=1 '" + path + "'");
}

TEST(InformationWma, PeerFilesGiveFfprobesFiguresAndTags) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  for (const WmaPeerCase& c : kWmaPeerCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WmaPeerFile(c);
    ASSERT_FALSE(path.empty());
    // A new object for each file, so no tag can be left over from the case before.
    Information info(true);
    VARIANT_BOOL enabled = 0;
    info->get_wmaFormatEnabled(&enabled);
    ASSERT_EQ(enabled, 1);
    ASSERT_TRUE(info.Read(path));
    const Figures f = info.Stream();
    EXPECT_EQ(std::to_string(f.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(f.channels), FfprobeStream(path, "channels"));
    // ffprobe's seconds are turned into milliseconds; 1 ms is allowed for rounding.
    EXPECT_NEAR(f.duration, std::stod(FfprobeStream(path, "duration")) * 1000, 1.0);
    EXPECT_EQ(f.tag, std::string(c.codec) == "wmav1" ? 0x160 : 0x161);
    EXPECT_EQ(f.sample_size, 16);
    EXPECT_EQ(info.Text(&IAudioFileInformation3::get_Title), "Night");
    EXPECT_EQ(info.Text(&IAudioFileInformation3::get_Artist), "Ann");
    EXPECT_EQ(info.Text(&IAudioFileInformation3::get_Album), "Trains");
    EXPECT_EQ(info.Text(&IAudioFileInformation3::get_Genre), "Blues");
    EXPECT_EQ(info.Number(&IAudioFileInformation3::get_Year), 1999);
    EXPECT_EQ(info.Number(&IAudioFileInformation3::get_Track), 7);
    VARIANT kind;
    VariantInit(&kind);
    Bstr key("TypeExtension");
    info->GetAddParam(key.get(), &kind);
    EXPECT_EQ(kind.lVal, 33);
  }
}

TEST(InformationWma, WithoutTheComponentAWmaNameIsARawFileAndOtherNamesAreFoundByContent) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  const std::string path = WmaPeerFile(kWmaPeerCases[1]);
  ASSERT_FALSE(path.empty());
  {
    Information info(false);
    // The read still succeeds without the component, but the file counts as raw data: no rate and
    // no title.
    ASSERT_TRUE(info.Read(path));
    EXPECT_EQ(info.Stream().rate, 0);
    EXPECT_EQ(info.Text(&IAudioFileInformation3::get_Title), "");
  }
  TempDir dir;
  // The same bytes under two other extensions and under none; finding the title in each shows that
  // the content decides, not the name.
  for (const char* name : {"clip.asf", "clip.wmv", "clip"}) {
    SCOPED_TRACE(name);
    const std::string other = dir.File(name);
    ASSERT_TRUE(WriteAll(other, ReadAll(path)));
    Information info(true);
    ASSERT_TRUE(info.Read(other));
    EXPECT_EQ(info.Stream().rate, kWmaPeerCases[1].rate);
    EXPECT_EQ(info.Text(&IAudioFileInformation3::get_Title), "Night");
  }
}

TEST(InformationWma, TagsAndMarkersWrittenAreReadByFfprobeAndByANewObject) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  ComScope com;
  const WmaPeerCase& c = kWmaPeerCases[0];  // 44100 Hz stereo: 176.4 bytes of PCM per ms
  TempDir dir;
  const std::string path = dir.File("tags.wma");
  ASSERT_TRUE(WriteAll(path, ReadAll(WmaPeerFile(c))));
  // Streams are copied, not decoded, so this hashes the stored packets themselves. The same
  // command after the write must give the same hash.
  const std::string packets = Output("ffmpeg -v error -i '" + path + "' -map 0:a -c copy -f md5 -");
  // A marker past the end is put at the end, as ffprobe gives the duration.
  const std::string duration = FfprobeStream(path, "duration");
  // Rounded to whole milliseconds, the precision in which the position of the last marker is
  // worked out below.
  const std::int64_t duration_ms = std::llround(std::stod(duration) * 1000);
  {
    Information info(true);
    ASSERT_TRUE(info.Read(path));
    Bstr title(u"Nacht \u00fcber Gleis 7"), composer("Kurt"), empty("");
    info->put_Title(title.get());
    info->put_Composer(composer.get());
    // An empty string is meant to clear the genre the source file came with.
    info->put_Genre(empty.get());
    info->put_Year(2026);
    info->put_Track(3);
    Bstr first("first"), second("second"), late("late");
    // Positions are bytes of decoded PCM, not file offsets: 88200 / 176.4 is 500 ms. The third one
    // would lie about 567 seconds in, far beyond this clip.
    info->InsertMarker(88200, 0, first.get(), nullptr);     // 500 ms
    info->InsertMarker(176400, 0, second.get(), nullptr);   // 1000 ms
    info->InsertMarker(100000000, 0, late.get(), nullptr);  // past the end
    ASSERT_TRUE(info.Write(path));
  }
  // The literal is split after \xbc because a hex escape takes every hex digit that follows, and
  // the "be" of "ber" would be swallowed.
  EXPECT_EQ(FfprobeTag(path, "title"), "Nacht \xc3\xbc" "ber Gleis 7");
  // The artist was never put; it is still there because the object read the file before writing.
  EXPECT_EQ(FfprobeTag(path, "artist"), "Ann");
  EXPECT_EQ(FfprobeTag(path, "composer"), "Kurt");
  EXPECT_EQ(FfprobeTag(path, "genre"), "");
  EXPECT_EQ(FfprobeTag(path, "track"), "3");
  // One line per chapter start, in seconds. The last must equal the duration string itself, which
  // shows the late marker moved to the end.
  EXPECT_EQ(Output("ffprobe -v error -show_entries chapter=start_time -of csv=p=0 '" + path + "'"),
            "0.500000\n1.000000\n" + duration);
  EXPECT_EQ(Output("ffmpeg -v error -i '" + path + "' -map 0:a -c copy -f md5 -"), packets);

  Information again(true);
  ASSERT_TRUE(again.Read(path));
  EXPECT_EQ(again.Text(&IAudioFileInformation3::get_Title), "Nacht \xc3\xbc" "ber Gleis 7");
  EXPECT_EQ(again.Text(&IAudioFileInformation3::get_Genre), "");
  EXPECT_EQ(again.Number(&IAudioFileInformation3::get_Year), 2026);
  EXPECT_EQ(again.Number(&IAudioFileInformation3::get_Track), 3);
  ASSERT_EQ(again.Number(&IAudioFileInformation3::get_MarkerCount), 3);
  // The last position turns milliseconds into frames, rounded to the nearest, and then into bytes
  // at 4 per frame. Checked with 500 ms: (500 * 44100 + 500) / 1000 is 22050 frames, or 88200
  // bytes, the first marker's position. Multiplying by 4 last keeps the result on a frame
  // boundary.
  const struct {
    LONG position;
    const char* label;
  } expected[] = {{88200, "first"}, {176400, "second"},
                  {static_cast<LONG>((duration_ms * 44100 + 500) / 1000 * 4), "late"}};
  // Marker numbers start at 1, the table's index at 0.
  for (LONG n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Selects the marker that the position and label getters then report on.
    again->put_MarkerNum(n);
    EXPECT_EQ(again.Number(&IAudioFileInformation3::get_MarkerPosition), expected[n - 1].position);
    EXPECT_EQ(again.Text(&IAudioFileInformation3::get_MarkerLabel), expected[n - 1].label);
  }
}

TEST(InformationWma, AWriteIntoAFileThatIsNoWindowsMediaFailsAndChangesNothing) {
  ComScope com;
  TempDir dir;
  const std::string path = dir.File("not.wma");
  const std::vector<std::uint8_t> bytes(4000, 0x5A);
  ASSERT_TRUE(WriteAll(path, bytes));
  Information info(true);
  Bstr title("x");
  // Put without a read first, so there is something to write although the file itself holds no
  // tags.
  info->put_Title(title.get());
  EXPECT_FALSE(info.Write(path));
  // The refusal has to come before any byte of the file is touched.
  EXPECT_EQ(ReadAll(path), bytes);
}

}  // namespace
}  // namespace velmora3::test
