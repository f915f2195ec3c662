// A tag write through the host API changes the one field the host changed and
// nothing else: for each kind, a file dressed by peers (mutagen: pictures,
// album artist, disc number, ReplayGain, lyrics, dates and "n/total" track
// numbers, Opus's R128 gain; FLAC application and cue sheet blocks; ID3v2.3
// and 2.4 pictures, lyrics, user texts, a numbered genre; ffmpeg's INFO
// items) gets a
// new artist, and every other field the peers read, every other metadata
// block and the stored audio packets are the same before and after.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3::test {
namespace {

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// Adds the fields and blocks to the Ogg Vorbis, Ogg Opus or FLAC file argv[1],
// an APEv2 tag to the WavPack file argv[1], or an ID3v2 tag of version
// argv[2] to the MP3 file argv[1].
const char kDress[] = R"py(
import sys, base64, mutagen
from mutagen.flac import FLAC, Picture, MetadataBlock, CueSheet, CueSheetTrack, CueSheetTrackIndex
from mutagen import id3
if sys.argv[1].endswith(".mp3"):
    t = id3.ID3()
    for frame in (id3.TIT2(encoding=3, text="Old"), id3.TPE1(encoding=3, text="Someone"),
                  id3.TPE2(encoding=3, text="Band"), id3.TPOS(encoding=3, text="1/2"),
                  id3.TRCK(encoding=3, text="01/02"), id3.TDRC(encoding=3, text="1997-06-20"),
                  id3.TCON(encoding=3, text="(17)Rock"), id3.COMM(encoding=3, lang="eng", desc="", text="Nice"),
                  id3.USLT(encoding=3, lang="eng", desc="", text="la la"),
                  id3.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text="-6.50 dB"),
                  id3.APIC(encoding=3, mime="image/png", type=3, desc="cover", data=bytes(range(256)) * 4)):
        t.add(frame)
    t.save(sys.argv[1], v2_version=int(sys.argv[2]))
    sys.exit(0)
if sys.argv[1].endswith(".wv"):
    from mutagen.apev2 import APEv2, APEValue, BINARY
    t = APEv2()
    for k, v in {"Title": "Old", "Artist": "Someone", "Album Artist": "Band", "Disc": "1/2", "Year": "1997-06-20",
                 "Track": "01/02", "REPLAYGAIN_TRACK_GAIN": "-6.50 dB", "Lyrics": "la la\nla", "Genre": "Jazz",
                 "Album": "Record"}.items():
        t[k] = v
    t["Cover Art (Front)"] = APEValue(b"cover.png\0" + bytes(range(256)) * 4, BINARY)
    t.save(sys.argv[1])
    sys.exit(0)
f = mutagen.File(sys.argv[1])
fields = {"title": "Old", "artist": "Someone", "albumartist": "Band", "discnumber": "1/2",
          "date": "1997-06-20", "tracknumber": "01/02", "replaygain_track_gain": "-6.50 dB",
          "lyrics": "la la\nla", "genre": "Jazz", "album": "Record"}
for k, v in fields.items():
    f[k] = v
pic = Picture()
pic.type, pic.mime, pic.desc, pic.data = 3, "image/png", "cover", bytes(range(256)) * 4
if isinstance(f, FLAC):
    f.add_picture(pic)
    app = MetadataBlock(b"velm" + b"application bytes")
    app.code = 2
    cue = CueSheet(None)
    cue.media_catalog_number, cue.lead_in_samples, cue.compact_disc = b"", 88200, True
    first = CueSheetTrack(1, 0, isrc=b"")
    first.indexes = [CueSheetTrackIndex(1, 0)]
    cue.tracks = [first, CueSheetTrack(170, f.info.total_samples, isrc=b"")]
    f.metadata_blocks += [app, cue]
else:
    f["metadata_block_picture"] = base64.b64encode(pic.write()).decode()
if sys.argv[1].endswith(".opus"):
    f["r128_track_gain"] = "-512"
f.save()
)py";

// Every field mutagen reads from argv[1] (long values by their hash) and, for
// FLAC, every block but the comments and the padding, and the pictures; for
// ID3v2 the version and every frame, by its bytes; for APEv2 every item.
const char kDump[] = R"(
import sys, hashlib, mutagen
from mutagen.flac import FLAC
from mutagen.id3 import ID3
h = lambda b: hashlib.sha1(b).hexdigest()[:16]
f = mutagen.File(sys.argv[1])
if sys.argv[1].endswith(".wv"):
    for k in sorted(f.tags.keys(), key=str.lower):
        v = f.tags[k]
        print("tag", k.lower(), [str(v)] if v.kind == 0 else h(v.value))
    sys.exit(0)
if isinstance(f.tags, ID3):
    print("version", f.tags.version)
    for frame in f.tags.values():
        print("frame", frame.HashKey, str(frame)[:40], h(frame._writeData()))
    sys.exit(0)
for k, vs in sorted(f.tags.as_dict().items()):
    print("tag", k, [v if len(v) < 64 else h(v.encode()) for v in vs])
if isinstance(f, FLAC):
    for b in f.metadata_blocks:
        if b.code not in (1, 4):
            print("block", b.code, h(b.write()))
    for p in f.pictures:
        print("picture", p.type, p.mime, h(p.data))
)";

std::string Output(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  return out;
}

// A python that has mutagen, or "".
std::string MutagenPython() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (RunCommand(std::string(python) + " -c 'import mutagen.flac' >/dev/null 2>&1") == 0) return python;
  }
  return "";
}

// The lines of `dump` without those that name `field`, sorted (a rewrite may
// put the INFO items in another order).
std::vector<std::string> Without(const std::string& dump, const std::string& field) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < dump.size();) {
    std::size_t end = dump.find('\n', at);
    end = end == std::string::npos ? dump.size() : end + 1;
    std::string line = dump.substr(at, end - at);
    if (line.find(field) == std::string::npos) out.push_back(std::move(line));
    at = end;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool SetArtist(const std::string& path, const std::string& artist) {
  IAudioFileInformation3* info = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AudioFileInformation3, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IAudioFileInformation3, reinterpret_cast<void**>(&info))))
    return false;
  Bstr name(path), value(artist);
  VARIANT_BOOL read = 0, written = 0;
  // MPEG audio: the ID3v2 tag.
  const bool ok = SUCCEEDED(info->put_mp3TagInfoVersion(2)) &&
                  SUCCEEDED(info->GetAudioInformation(name.get(), &read)) && read == 1 &&
                  SUCCEEDED(info->put_Artist(value.get())) &&
                  SUCCEEDED(info->SetAudioInformation(name.get(), &written)) && written == 1;
  info->Release();
  return ok;
}

TEST(TagPreservation, OneFieldChangesAndEverythingElseStays) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("opusenc");
  VELMORA3_REQUIRE_PEER("wavpack");
  const std::string python = MutagenPython();
  if (python.empty()) GTEST_SKIP() << "no mutagen";
  ComScope com;
  TempDir dir;
  const std::string dress = dir.File("dress.py"), dump = dir.File("dump.py");
  ASSERT_TRUE(WriteAll(dress, std::vector<std::uint8_t>(kDress, kDress + sizeof kDress - 1)));
  ASSERT_TRUE(WriteAll(dump, std::vector<std::uint8_t>(kDump, kDump + sizeof kDump - 1)));
  const std::string tone = PeerFile("preserve-tone.wav", std::string(kFfmpeg) +
                                                             "-f lavfi -i sine=f=440:d=1 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(tone.empty());
  const std::string mutagen_dump = python + " " + dump + " ";
  const std::string ffprobe_dump = "ffprobe -v error -show_entries format_tags -of default=nw=1 ";
  struct Kind {
    const char* name;
    std::string make;   // the output path follows
    bool dressed;       // by mutagen, and read back by it; else by ffprobe
    const char* extra;  // for the dressing
  } const kinds[] = {
      {"ogg", "oggenc -Q '" + tone + "' -o", true, ""},
      {"flac", "flac -s '" + tone + "' -o", true, ""},
      {"opus", "opusenc --quiet '" + tone + "'", true, ""},
      {"wv", "sh -c 'wavpack -q -y \"$0\" -o \"$1\"' '" + tone + "'", true, ""},
      {"3.mp3", "lame --quiet '" + tone + "'", true, " 3"},
      {"4.mp3", "lame --quiet '" + tone + "'", true, " 4"},
      {"wav", std::string(kFfmpeg) + "-i '" + tone + "' -c:a copy -metadata artist=Someone -metadata title=Old " +
                  "-metadata date=1997-06-20 -metadata genre=Jazz -metadata comment=Nice -metadata IENG=Engineer " +
                  "-metadata ISRF=Source",
       false, ""},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.File(std::string("song.") + k.name);
    ASSERT_EQ(RunCommand(k.make + " '" + path + "' >/dev/null 2>&1"), 0) << k.make;
    if (k.dressed) {
      ASSERT_EQ(RunCommand(python + " " + dress + " '" + path + "'" + k.extra), 0);
    }
    const std::string reader = k.dressed ? mutagen_dump : ffprobe_dump;
    const bool id3 = std::string(k.name).find("mp3") != std::string::npos;
    const std::string artist = id3 ? "frame TPE1 " : k.dressed ? "tag artist " : "TAG:artist=";
    const std::string audio = std::string(kFfmpeg) + "-i '" + path + "' -map 0:a -c copy -f md5 -";
    const std::string fields = Output(reader + "'" + path + "'");
    const std::string packets = Output(audio);

    ASSERT_TRUE(SetArtist(path, "New One"));
    const std::string after = Output(reader + "'" + path + "'");
    EXPECT_EQ(Without(after, artist), Without(fields, artist)) << after;
    EXPECT_NE(after.find(artist + (id3 || !k.dressed ? "New One" : "['New One']")), std::string::npos) << after;
    EXPECT_EQ(Output(audio), packets);
  }
}

}  // namespace
}  // namespace velmora3::test
