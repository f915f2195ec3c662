// Ogg Opus and WavPack through AudioFileInformation3: files made by opusenc,
// ffmpeg and wavpack are measured with the file object's figures; tags
// written here (OpusTags grown past its pages and shrunk again, APEv2 before
// an ID3v1 block) are read back by mutagen, ffprobe and opusinfo, and the
// audio decodes in ffmpeg, opusdec and wvunpack to the same samples as before.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

// Runs Opus and WavPack files through the information object and lets independent tools judge the
// result. The first test compares its figures with those the file object gives for the same file.
// The other two take a copy of a tagged file, record its decoded audio, rewrite the tags through
// SetComments and then check that the new tag is there, the old ones survive and the audio is
// unchanged. The references must be recorded before the first write, since the copy is changed in
// place.
const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

HRESULT NewInformation(Ref<IAudioFileInformation3>* info) {
  return CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFileInformation3,
                          reinterpret_cast<void**>(info->out()));
}

// Gives the output as printed, final newline included, so expected strings must end in one too. A
// failing command is recorded, but the test goes on with whatever was printed.
std::string Output(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  return out;
}

// Nothing is stream-copied here, so the hash covers the decoded samples. A changed tag or page
// layout leaves it alone; a damaged, lost or added sample does not.
std::string Md5Of(const std::string& path) {
  return Output(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -f md5 -");
}

TEST(AudioFileInformation3OpusWavPack, FiguresAreTheFileObjects) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("opusenc");
  VELMORA3_REQUIRE_PEER("wavpack");
  // The other two tests make the source under this same name with the same command; a change to
  // one has to be made in all three.
  const std::string src = PeerFile("info-ow-src.wav", std::string(kFfmpeg) +
                                   "-f lavfi -i sine=f=330:d=1.7 -ar 44100 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  struct Case {
    const char* name;
    // The output path is appended as the last argument, so each command must end where it belongs.
    // For the sh cases the words after the script become $0, the source, and $1, the output.
    std::string make;  // the output path follows
    // The TypeExtension value expected further down: 42 for the two Opus rows, 43 for the three
    // WavPack ones.
    LONG kind;
    // Empty where the command sets no title.
    const char* title;
  } const cases[] = {
      {"opusenc.opus", "opusenc --quiet --title T '" + src + "'", 42, "T"},
      {"ffmpeg.ogg", std::string(kFfmpeg) + "-i '" + src + "' -c:a libopus -b:a 48k", 42, ""},
      {"lossless.wv", "sh -c 'wavpack -q -y -w Title=T \"$0\" -o \"$1\"' '" + src + "'", 43, "T"},
      {"hybrid.wv", "sh -c 'wavpack -q -y -b128 \"$0\" -o \"$1\"' '" + src + "'", 43, ""},
      // With its correction file beside it: the lossless stream's figures.
      {"corrected.wv", "sh -c 'wavpack -q -y -b128 -c \"$0\" -o \"$1\"' '" + src + "'", 43, ""},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made here: a pair of files must keep one name.
    const std::string path = dir.File(c.name);
    ASSERT_EQ(RunCommand(c.make + " '" + path + "'"), 0);
    Bstr name(path);
    Ref<IAudioFile3> file;
    ASSERT_EQ(NewAudioFile(&file), S_OK);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK) << LastErrorText();
    const Figures theirs = FiguresOf(file.get());
    // The file object is done with the file before the information object measures it.
    file->CloseFile();

    Ref<IAudioFileInformation3> info;
    ASSERT_EQ(NewInformation(&info), S_OK);
    VARIANT_BOOL read = 0;
    ASSERT_EQ(info->GetAudioInformation(name.get(), &read), S_OK);
    // The HRESULT and the flag are separate answers, and both have to report success.
    ASSERT_EQ(read, 1);
    Ref<IAudioInfo> record;
    ASSERT_EQ(info->get_AudioInfo(record.out()), S_OK);
    const Figures ours = FiguresOf(record.get());
    // Without this, two objects that both reported nothing but zeros would agree and pass.
    EXPECT_GT(ours.samples, 0);
    EXPECT_EQ(ours.rate, theirs.rate);
    EXPECT_EQ(ours.channels, theirs.channels);
    EXPECT_EQ(ours.samples, theirs.samples);
    EXPECT_EQ(ours.duration, theirs.duration);
    EXPECT_EQ(ours.bitrate, theirs.bitrate);
    EXPECT_EQ(ours.sample_size, theirs.sample_size);
    EXPECT_EQ(ours.tag, theirs.tag);
    EXPECT_EQ(ours.compress, theirs.compress);
    Bstr param(std::string("TypeExtension"));
    VARIANT kind;
    VariantInit(&kind);
    ASSERT_EQ(info->GetAddParam(param.get(), &kind), S_OK);
    EXPECT_EQ(kind.lVal, c.kind);
    Bstr title;
    ASSERT_EQ(info->get_Title(title.out()), S_OK);
    EXPECT_EQ(title.utf8(), c.title);
  }
}

// Sets the comments field through the information object.
void SetComments(const std::string& path, const std::string& text) {
  // The fatal assertions below leave this function only, and the calling test carries on; its own
  // checks then show the missing comment.
  Ref<IAudioFileInformation3> info;
  ASSERT_EQ(NewInformation(&info), S_OK);
  Bstr name(path), value(text);
  VARIANT_BOOL read = 0, written = 0;
  // Reading first loads the tags already in the file, so the later write changes the comments and
  // carries the rest along. The tests rely on this when they look for the old title.
  ASSERT_EQ(info->GetAudioInformation(name.get(), &read), S_OK);
  ASSERT_EQ(read, 1);
  ASSERT_EQ(info->put_Comments(value.get()), S_OK);
  ASSERT_EQ(info->SetAudioInformation(name.get(), &written), S_OK);
  ASSERT_EQ(written, 1);
}

TEST(AudioFileInformation3OpusWavPack, OpusWritesKeepTheAudio) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("opusenc");
  VELMORA3_REQUIRE_PEER("opusdec");
  VELMORA3_REQUIRE_PEER("opusinfo");
  const std::string python = MutagenPython();
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  const std::string src = PeerFile("info-ow-src.wav", std::string(kFfmpeg) +
                                   "-f lavfi -i sine=f=330:d=1.7 -ar 44100 -ac 2 -c:a pcm_s16le");
  // Both values are four characters long, "Kept" and "-300", which is the length the tag listing
  // below has to show for them.
  const std::string made =
      PeerFile("info-ow-tagged.opus", "opusenc --quiet --title Kept --comment R128_TRACK_GAIN=-300 '" + src + "'");
  ASSERT_FALSE(made.empty());
  ComScope com;
  TempDir dir;
  const std::string path = dir.File("w.opus");
  // Works on a copy, because the steps rewrite the file and the shared one must stay as it was
  // made.
  ASSERT_TRUE(WriteAll(path, ReadAll(made)));
  const std::string md5 = Md5Of(path);
  const std::string decoded = dir.File("before.wav"), after = dir.File("after.wav");
  ASSERT_EQ(RunCommand("opusdec --quiet '" + path + "' '" + decoded + "'"), 0);
  // Prints the vendor string, then sorted pairs of key and length of the first value, then the
  // duration. Lengths keep the output short even for the long comment: the three steps show
  // ('comment', 5), ('comment', 150000) and ('comment', 11).
  const std::string dump = python + " -c 'import sys, mutagen.oggopus as o; f = o.OggOpus(sys.argv[1]); "
                           "print(f.tags.vendor, sorted((k, len(v[0])) for k, v in f.tags.items()), f.info.length)' ";
  const std::size_t size = ReadAll(path).size();
  struct Step {
    const char* what;
    // An Ogg page holds at most 65025 bytes of data, so 150000 characters need at least three
    // pages.
    std::string comments;
  } const steps[] = {
      {"within the padding", "short"},
      {"past several pages", std::string(150000, 'x')},
      {"shrunk again", "short again"},
  };
  // The order matters, as each step writes into the file the previous one left: the last can
  // shrink the tags only because the second has grown them.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SetComments(path, s.comments);
    const std::string seen = Output(dump + "'" + path + "'");
    EXPECT_NE(seen.find("libopus"), std::string::npos) << seen;  // the vendor string stays
    EXPECT_NE(seen.find("('comment', " + std::to_string(s.comments.size()) + ")"), std::string::npos) << seen;
    EXPECT_NE(seen.find("('r128_track_gain', 4)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("('title', 4)"), std::string::npos) << seen;
    std::string shown;
    ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream_tags=title -of csv=p=0 '" + path + "'", &shown), 0);
    EXPECT_EQ(shown, "Kept\n");
    std::string report;
    EXPECT_EQ(RunCommand("opusinfo '" + path + "' 2>&1", &report), 0);
    // opusinfo reports damage such as bad page numbering as warnings, so the exit code alone is
    // not enough. Its error output is merged in above so that none is missed.
    EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
    EXPECT_EQ(Md5Of(path), md5);
    ASSERT_EQ(RunCommand("opusdec --quiet '" + path + "' '" + after + "'"), 0);
    // Compares the whole WAVE files, so a changed length shows as well as a changed sample.
    EXPECT_EQ(ReadAll(after), ReadAll(decoded));
    // The first step fits the padding: the file keeps its size.
    if (&s == steps) {
      // The loop variable is a reference into the array, so its address equals the array's start
      // for the first step alone.
      EXPECT_EQ(ReadAll(path).size(), size);
    }
  }
}

TEST(AudioFileInformation3OpusWavPack, WavPackWriteKeepsId3v1AndUnpacks) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("wavpack");
  VELMORA3_REQUIRE_PEER("wvunpack");
  const std::string python = MutagenPython();
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  const std::string src = PeerFile("info-ow-src.wav", std::string(kFfmpeg) +
                                   "-f lavfi -i sine=f=330:d=1.7 -ar 44100 -ac 2 -c:a pcm_s16le");
  const std::string made = PeerFile("info-ow-tagged.wv", "sh -c 'wavpack -q -y -w Title=Old -w Artist=A "
                                                         "\"$0\" -o \"$1\"' '" + src + "'");
  ASSERT_FALSE(made.empty());
  ComScope com;
  TempDir dir;
  const std::string path = dir.File("w.wv");
  std::vector<std::uint8_t> bytes = ReadAll(made);
  // An ID3v1 tag is exactly 128 bytes: "TAG", then fixed fields with the title first, and the
  // genre in the last byte. Unused bytes stay zero.
  std::vector<std::uint8_t> id3v1(128, 0);
  // This title differs from the "Old" in the APEv2 tag, so the check at the end also shows which
  // of the two was carried through the write.
  const std::string v1 = "TAGOld v1 title";
  std::copy(v1.begin(), v1.end(), id3v1.begin());
  id3v1[127] = 12;
  bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
  ASSERT_TRUE(WriteAll(path, bytes));
  // wvunpack's decode, verified against the stored checksums (ffmpeg's
  // demuxer does not look past an ID3v1 block for the APEv2 tag).
  const std::string unpacked = dir.File("unpacked.wav");
  // The first call only verifies the file, and the second unpacks it if that succeeded. The data
  // chunk alone is returned, so differences elsewhere in the WAVE do not count.
  auto unpack = [&] {
    EXPECT_EQ(RunCommand("wvunpack -q -y -v '" + path + "' && wvunpack -q -y '" + path + "' -o '" + unpacked + "'"), 0);
    return RiffChunk(ReadAll(unpacked), "data");
  };
  const std::vector<std::uint8_t> samples = unpack();
  ASSERT_FALSE(samples.empty());

  SetComments(path, "New comment");
  const std::vector<std::uint8_t> after = ReadAll(path);
  // Guards the step back of 128 bytes from the end in the next check.
  ASSERT_GE(after.size(), 128u);
  // ID3v1 is found by its place at the very end, so the grown APEv2 tag has to go in front of it
  // and leave these bytes as they were.
  EXPECT_EQ(std::vector<std::uint8_t>(after.end() - 128, after.end()), id3v1);
  EXPECT_EQ(Output(python + " -c 'import sys, mutagen.wavpack as w; t = w.WavPack(sys.argv[1]).tags; "
                            "print(t[\"Title\"], t[\"Artist\"], t[\"Comment\"])' '" + path + "'"),
            "Old A New comment\n");
  // Verifies and unpacks once more, now on the rewritten file.
  EXPECT_EQ(unpack(), samples);
}

}  // namespace
}  // namespace velmora3::test
