// RIFF INFO tags and cue markers against peers: what ffmpeg writes we read,
// what we write ffprobe and mediainfo read, and the audio decodes to the same
// samples before and after our rewrite.
#include <string>

#include <gtest/gtest.h>

#include "information/riff_info.h"
#include "platform/codepage.h"
#include "support/test_support.h"

namespace velmora3::test {
namespace {

// Each test rewrites or reads a copy in its own TempDir of a file that PeerFile supplies, so the
// source stays as the peer made it. ReadRiffInfo is held against metadata the peer was told to
// write, and WriteRiffInfo changes the copy in place before peers list its tags or hash its
// decoded audio. The trailing space matters: callers append their arguments straight to this
// string.
const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// A failing command is recorded without ending the test, and the caller goes on with whatever text
// was captured.
std::string Output(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  return out;
}

// The MD5 of the decoded samples, as ffmpeg computes it.
std::string DecodedMd5(const std::string& path) {
  // Mapping only the audio and hashing decoded samples leaves tags and cue chunks out of the
  // result, so a rewrite must not change it.
  return Output(std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -f md5 -");
}

std::string TaggedWave(const TempDir& dir) {
  std::string source = PeerFile(
      "riff_info_tagged.wav",
      std::string(kFfmpeg) +
          "-f lavfi -i sine=f=440:d=0.3:r=22050 -ac 2 -metadata title=PeerTitle "
          "-metadata artist=PeerArtist -metadata comment=PeerComment -metadata copyright=PeerCopy "
          "-metadata genre=PeerGenre -metadata date=2019 -c:a pcm_s16le");
  EXPECT_FALSE(source.empty());
  std::string copy = dir.File("tagged.wav");
  EXPECT_TRUE(WriteAll(copy, ReadAll(source)));
  return copy;
}

// The texts and the year differ from those TaggedWave gives ffmpeg, so a value left over from the
// source cannot pass for one of ours.
AudioTags OurTags() {
  AudioTags t;
  t.Title = u"Our title";
  t.Artist = u"Our artist";
  t.Album = u"Our album";
  t.Comments = u"Our comment";
  t.Copyright = u"Our copyright";
  t.Genre = u"Our genre";
  t.EncodedBy = u"Our encoder";
  t.Year = 2026;
  t.Track = 5;
  return t;
}

TEST(RiffInfoPeers, TagsWrittenByFfmpegAreRead) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  TempDir dir;
  std::string path = TaggedWave(dir);
  AudioTags tags;
  CCueList markers;
  ASSERT_TRUE(ReadRiffInfo(path, RiffInfoKind::kWave, &tags, &markers));
  // ffmpeg stores its title as "INAM" and writes no "DISP": INAM is the title.
  EXPECT_EQ(tags.Title, u"PeerTitle");
  // ffmpeg was given no album, so the title must not turn up here as well.
  EXPECT_EQ(tags.Album, u"");
  EXPECT_EQ(tags.Artist, u"PeerArtist");
  EXPECT_EQ(tags.Comments, u"PeerComment");
  EXPECT_EQ(tags.Copyright, u"PeerCopy");
  EXPECT_EQ(tags.Genre, u"PeerGenre");
  EXPECT_EQ(tags.Year, 2019);
  // Only the prefix is compared, because ffmpeg puts its library version after it.
  EXPECT_EQ(tags.EncodedBy.substr(0, 4), u"Lavf");
  EXPECT_EQ(markers.count(), 0);
}

TEST(RiffInfoPeers, TagsWeWriteAreReadByFfprobeAndTheAudioStaysTheSame) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  TempDir dir;
  std::string path = TaggedWave(dir);
  // Taken first, since WriteRiffInfo overwrites this same file.
  std::string before = DecodedMd5(path);
  CCueList markers;
  // Taken as sample frames, 2205 and 4410 lie at 0.1 s and 0.2 s of a 0.3 s signal at 22050 Hz
  // (6615 frames). One marker has a length and a note, the other neither.
  markers.InsertMarker(2205, 100, u"first", u"a note");
  markers.InsertMarker(4410, 0, u"second", std::nullopt);
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, OurTags(), markers));
  EXPECT_EQ(DecodedMd5(path), before);

  std::string tags = Output("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "'");
  const char* expected[] = {"TAG:title=Our title", "TAG:album=Our album", "TAG:artist=Our artist", "TAG:comment=Our comment",
                            "TAG:copyright=Our copyright", "TAG:genre=Our genre", "TAG:date=2026",
                            "TAG:track=5", "TAG:encoder=Our encoder"};
  // A substring search, so the order of the tags and further lines do not matter.
  for (const char* line : expected) EXPECT_NE(tags.find(line), std::string::npos) << line << "\n" << tags;
  // Nothing wrong in the file for ffprobe's own checks.
  EXPECT_EQ(Output("ffprobe -v error '" + path + "' 2>&1"), "");

  if (HavePeer("sox")) {
    // A pipeline's status is that of md5sum, so a decoder that fails shows up as a differing hash.
    EXPECT_EQ(Output("sox '" + path + "' -t s16 - | md5sum"),
              Output(std::string(kFfmpeg) + "-i '" + path + "' -f s16le - | md5sum"));
  }
}

TEST(RiffInfoPeers, TagsWeWriteAreReadByMediainfo) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("mediainfo");
  TempDir dir;
  std::string path = TaggedWave(dir);
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, OurTags(), CCueList{}));
  std::string out = Output("mediainfo --Inform='General;%Title%|%Genre%|%Copyright%|%Comment%|%Recorded_Date%' '" +
                        path + "'");
  // Cutting at the first newline drops the line end mediainfo adds; without one, the whole text is
  // compared.
  EXPECT_EQ(out.substr(0, out.find('\n')), "Our title|Our genre|Our copyright|Our comment|2026");
}

TEST(RiffInfoPeers, AviFromFfmpegKeepsItsStreamsAndShowsOurTags) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  TempDir dir;
  std::string source = PeerFile("riff_info_tagged.avi",
                                std::string(kFfmpeg) +
                                    "-f lavfi -i sine=f=440:d=0.3:r=22050 -metadata artist=PeerArtist -c:a pcm_s16le");
  ASSERT_FALSE(source.empty());
  std::string path = dir.File("tagged.avi");
  ASSERT_TRUE(WriteAll(path, ReadAll(source)));
  AudioTags tags;
  CCueList markers;
  ASSERT_TRUE(ReadRiffInfo(path, RiffInfoKind::kAvi, &tags, &markers));
  EXPECT_EQ(tags.Artist, u"PeerArtist");

  std::string before = DecodedMd5(path);
  markers.InsertMarker(100, 0, u"m", std::nullopt);
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kAvi, OurTags(), markers));
  // The second write meets a file that already holds our tags and marker. It must replace them: if
  // it appended, the count read back below would be 2, not 1.
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kAvi, OurTags(), markers));
  EXPECT_EQ(DecodedMd5(path), before);
  std::string shown = Output("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "'");
  EXPECT_NE(shown.find("TAG:artist=Our artist"), std::string::npos) << shown;
  EXPECT_NE(shown.find("TAG:title=Our title"), std::string::npos) << shown;
  AudioTags again;
  CCueList read;
  ASSERT_TRUE(ReadRiffInfo(path, RiffInfoKind::kAvi, &again, &read));
  EXPECT_EQ(read.count(), 1);
}

// Cue points written by the fixture builder of a peer-made file: a WAVE file
// from sox with cue and adtl chunks appended reads as sorted, labelled markers,
// and our rewrite of it still decodes in sox.
TEST(RiffInfoPeers, MarkersInASoxFile) {
  VELMORA3_REQUIRE_PEER("sox");
  TempDir dir;
  // PeerFile appends the output name, which sox wants before its effects.
  std::string source = PeerFile("riff_info_sox.wav",
                                "sh -c 'sox -n -r 8000 -c 1 -b 16 -e signed-integer \"$0\" synth 0.2 sine 300'");
  ASSERT_FALSE(source.empty());
  std::string path = dir.File("sox.wav");
  ASSERT_TRUE(WriteAll(path, ReadAll(source)));
  CCueList markers;
  // Inserted out of order on purpose: 1200 goes in before 300, yet 300 must be read back first.
  markers.InsertMarker(1200, 0, u"late", std::nullopt);
  markers.InsertMarker(300, 40, u"early", u"");
  ASSERT_TRUE(WriteRiffInfo(path, RiffInfoKind::kWave, AudioTags{}, markers));
  AudioTags tags;
  CCueList read;
  ASSERT_TRUE(ReadRiffInfo(path, RiffInfoKind::kWave, &tags, &read));
  // Fatal, because the lines below index two markers.
  ASSERT_EQ(read.count(), 2);
  EXPECT_EQ(read.markers()[0].position, 300u);
  EXPECT_EQ(read.markers()[0].label, u"early");
  EXPECT_EQ(read.markers()[0].length, 40u);
  EXPECT_EQ(read.markers()[1].label, u"late");
  EXPECT_EQ(Output("sox '" + path + "' -t s16 - | md5sum"), Output("sox '" + source + "' -t s16 - | md5sum"));
}

}  // namespace
}  // namespace velmora3::test
