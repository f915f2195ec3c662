// AudioFileInformation3 through the host API on files made by peers: the
// figures agree with ffprobe's, and the kind chosen shows in TypeExtension.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::test {
namespace {

// Common start of the commands: a two-second 440 Hz tone, with no prompts. The trailing space lets
// the encoder options be appended directly, and the output name is not part of the string.
const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=2 ";

// The zero defaults survive when the object cannot be created, so the caller's checks fail instead
// of reading garbage.
struct Examined {
  VARIANT_BOOL result = 0;
  LONG rate = 0, channels = 0, tag = 0, kind = 0;
  double duration_ms = 0;
  std::string format;
};

// Copies every figure out and releases both interfaces before returning, so callers own nothing.
// It uses EXPECT because a gtest ASSERT cannot return from a function that yields a value. The
// file is examined before get_AudioInfo is asked for the figures.
Examined Examine(const std::string& path) {
  IAudioFileInformation3* info = nullptr;
  Examined e;
  EXPECT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IAudioFileInformation3, reinterpret_cast<void**>(&info)),
            S_OK);
  if (!info) return e;
  Bstr name(path);
  EXPECT_EQ(info->GetAudioInformation(name.get(), &e.result), S_OK);
  IAudioInfo* audio = nullptr;
  EXPECT_EQ(info->get_AudioInfo(&audio), S_OK);
  audio->get_SampleRate(&e.rate);
  audio->get_Channels(&e.channels);
  audio->get_FormatTag(&e.tag);
  VARIANT v, d;
  VariantInit(&v);
  VariantInit(&d);
  audio->get_Duration(&v);
  // The duration comes as a VARIANT, so it is converted to a double rather than relying on one
  // stored type.
  VariantChangeType(&d, &v, 0, VT_R8);
  // The value is in milliseconds. Two MP3 frames of 1152 samples at 44100 Hz last about 52 ms,
  // which fits the 60 allowed in the comparison with ffprobe.
  e.duration_ms = d.dblVal;
  Bstr text;
  audio->get_FormatString(text.out());
  e.format = text.utf8();
  audio->Release();
  Bstr param("TypeExtension");
  // Clears the duration before the same VARIANT takes the parameter's value.
  VariantClear(&v);
  info->GetAddParam(param.get(), &v);
  e.kind = v.lVal;
  info->Release();
  return e;
}

TEST(AudioFileInformation3Host, FiguresAgreeWithFfprobe) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  // The tag names the audio format and the kind is the TypeExtension value; neither follows from
  // the other. MP3 data inside a WAVE keeps kind 2, while the AIFF and AU files share kind 23 with
  // tags 1 and 7.
  struct Case {
    const char* name;
    std::string command;
    LONG tag, kind;
  } const cases[] = {
      {"info-pcm.wav", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a pcm_s16le", 1, 1},
      {"info-mono8k.wav", std::string(kFfmpeg) + "-ac 1 -ar 8000 -c:a pcm_u8", 1, 1},
      {"info-cbr.mp3", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k", 0x55, 2},
      {"info-lsf.mp3", std::string(kFfmpeg) + "-ac 1 -ar 22050 -c:a libmp3lame -b:a 32k", 0x55, 2},
      {"info-layer2.mp2", std::string(kFfmpeg) + "-ac 2 -ar 48000 -c:a mp2 -b:a 192k", 0x50, 3},
      {"info-mp3-in.wav", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -f wav", 0x55, 2},
      {"info-adts.aac", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a aac -b:a 128k -f adts", 0xA106, 31},
      {"info-stereo.ac3", std::string(kFfmpeg) + "-ac 2 -ar 48000 -c:a ac3 -b:a 192k", 0x92, 14},
      {"info-vorbis.ogg", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a libvorbis", 0x674F, 4},
      {"info-stereo.flac", std::string(kFfmpeg) + "-ac 2 -ar 48000 -c:a flac", 0x5555, 36},
      // The FLAC probe runs last: a FLAC file keeps its kind under any name.
      {"info-flac-named.mp3", std::string(kFfmpeg) + "-ac 1 -ar 22050 -c:a flac -f flac", 0x5555, 36},
      {"info-pcm.aiff", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a pcm_s16be", 1, 23},
      {"info-ulaw.au", std::string(kFfmpeg) + "-ac 1 -ar 8000 -c:a pcm_mulaw", 7, 23},
      {"info-pcm.avi", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a pcm_s16le", 1, 21},
  };
  ComScope com;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    ASSERT_FALSE(path.empty());
    Examined e = Examine(path);
    // The result is compared with 1, not with VARIANT_TRUE, which is -1.
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.tag, c.tag);
    // ffprobe answers in text, so the numbers are turned into strings; an empty answer then fails
    // as a mismatch.
    EXPECT_EQ(std::to_string(e.rate), FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(e.channels), FfprobeStream(path, "channels"));
    EXPECT_FALSE(e.format.empty());
    // ffprobe leaves out the encoders' information frame and delay, which
    // are counted here: within two frames.
    EXPECT_NEAR(e.duration_ms, 1000.0 * std::stod(FfprobeStream(path, "duration")), 60.0);
  }
}

// The tags set on a copy read back from a new object, for every kind that is
// written, and the decoded audio is what it was.
TEST(AudioFileInformation3Host, TagRewriteKeepsTheAudio) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  // The version is the MP3 tag version to write. The MP3 file appears twice so that both are
  // covered, each time on a fresh copy.
  struct Case {
    const char* name;
    std::string command;
    SHORT version;
  } const cases[] = {
      {"info-cbr.mp3", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k", 2},
      {"info-cbr.mp3", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k", 1},
      {"info-pcm.wav", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a pcm_s16le", 2},
      {"info-vorbis.ogg", std::string(kFfmpeg) + "-ac 2 -ar 44100 -c:a libvorbis", 2},
      {"info-stereo.flac", std::string(kFfmpeg) + "-ac 2 -ar 48000 -c:a flac", 2},
  };
  ComScope com;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
    const std::string source = PeerFile(c.name, c.command);
    ASSERT_FALSE(source.empty());
    const std::string path = dir.File(c.name);
    // Works on a copy, since the same peer files also serve the test above and must keep their own
    // tags.
    ASSERT_TRUE(WriteAll(path, ReadAll(source)));
    // Hashes the decoded samples rather than the file, whose bytes change with the tags. Mapping
    // only the audio streams keeps an embedded picture out of the hash.
    auto decoded_md5 = [&path] {
      std::string out;
      EXPECT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -i '" + path + "' -map 0:a -f md5 -", &out), 0);
      return out;
    };
    const std::string before = decoded_md5();
    // The first pass writes the tags and the second reads them with a new object, so the values
    // can only have come from the file.
    for (int pass = 0; pass < 2; ++pass) {
      IAudioFileInformation3* info = nullptr;
      ASSERT_EQ(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IAudioFileInformation3, reinterpret_cast<void**>(&info)),
                S_OK);
      info->put_mp3TagInfoVersion(c.version);
      Bstr name(path);
      VARIANT_BOOL result = 0;
      // The file is read before any tag is set, so the new values replace what was read and not
      // the reverse.
      EXPECT_EQ(info->GetAudioInformation(name.get(), &result), S_OK);
      EXPECT_EQ(result, 1);
      if (pass == 0) {
        Bstr artist("Rewritten artist"), album("Rewritten album");
        info->put_Artist(artist.get());
        info->put_Album(album.get());
        info->put_Year(1987);
        info->put_Track(4);
        EXPECT_EQ(info->SetAudioInformation(name.get(), &result), S_OK);
        EXPECT_EQ(result, 1);
      } else {
        Bstr artist, album;
        info->get_Artist(artist.out());
        info->get_Album(album.out());
        // At 16 and 15 characters, both texts fit the 30-character fields of an ID3v1 tag, so
        // version 1 returns them uncut.
        EXPECT_EQ(artist.utf8(), "Rewritten artist");
        EXPECT_EQ(album.utf8(), "Rewritten album");
        LONG year = 0, track = 0;
        info->get_Year(&year);
        info->get_Track(&track);
        EXPECT_EQ(year, 1987);
        EXPECT_EQ(track, 4);
      }
      // Released at the end of each pass, so no object from this loop is left when the file is
      // decoded again.
      info->Release();
    }
    EXPECT_EQ(decoded_md5(), before);
  }
}

}  // namespace
}  // namespace velmora3::test
