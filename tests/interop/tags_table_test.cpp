// Tags of files made by peers, read by `velmora tags --json` and by the
// peers' own readers (mutagen, ffprobe), compared field by field in one table
// of (maker, kind, fields) cases; then a write through velmora, which the
// peers must read back with the new value and nothing else changed.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/stream_fixtures.h"
#include "support/test_support.h"

namespace velmora3::test {
namespace {

using nlohmann::json;

// One fixed interpreter for the check in Peers and for running both scripts, so the mutagen that
// was found there is the one that is used later.
const char kPython[] = "/usr/bin/python3";

// Makes the tagged fixtures from plain files: maker.py CASE SOURCE TARGET.
const char kMaker[] = R"py(import shutil, struct, sys
case, src, dst = sys.argv[1:4]
shutil.copyfile(src, dst)
from mutagen import id3
def id3_tags(v2_version, latin):
    t = id3.ID3()
    enc = 1 if v2_version == 3 else 3
    t.add(id3.TIT2(encoding=enc, text="T\u00eftle \u6771\u4eac"))
    t.add(id3.TPE1(encoding=enc, text=["Art", "Two"] if v2_version == 4 else "Art"))
    t.add(id3.TALB(encoding=0, text="Album"))
    t.add(id3.COMM(encoding=enc, lang="eng", desc="", text="Plain comment"))
    t.add(id3.COMM(encoding=0, lang="eng", desc="iTunNORM", text=" 0001"))
    t.add(id3.TCON(encoding=0, text="(17)" if v2_version == 3 else "17"))
    t.add(id3.TRCK(encoding=0, text="3/12"))
    t.add(id3.TDRC(encoding=0, text="2005-03-01"))
    t.add(id3.TCOM(encoding=0, text="Composer"))
    t.add(id3.TCOP(encoding=0, text="Copy"))
    t.add(id3.TENC(encoding=0, text="Encoder"))
    t.add(id3.TOPE(encoding=0, text="Original"))
    t.add(id3.WXXX(encoding=0, desc="", url="http://example.org/"))
    t.add(id3.APIC(encoding=0, mime="image/png", type=3, desc="", data=b"\x89PNG picture"))
    return t
if case in ("id3v23", "id3v24"):
    id3_tags(int(case[-1]), False).save(dst, v2_version=int(case[-1]))
elif case == "id3v22":
    # mutagen writes no 2.2 tags: three-letter frames by hand, Latin-1 texts.
    def frame(name, body):
        return name + struct.pack(">I", len(body))[1:] + body
    frames = (frame(b"TT2", b"\0Two two") + frame(b"TP1", b"\0Artist 22") + frame(b"TAL", b"\0Album 22") +
              frame(b"TYE", b"\x001999") + frame(b"TRK", b"\x007") + frame(b"TCO", b"\0(8)") +
              frame(b"COM", b"\0eng\0Comment 22"))
    size = len(frames) + 64
    ss = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    with open(src, "rb") as f:
        audio = f.read()
    with open(dst, "wb") as f:
        f.write(b"ID3\x02\x00\x00" + ss + frames + b"\0" * 64 + audio)
elif case == "ape":
    from mutagen.apev2 import APEv2, APEValue, BINARY
    t = APEv2()
    t["Title"] = "Ap\u00e9 \u6771\u4eac"
    t["Artist"] = "Ape artist"
    t["Album"] = "Ape album"
    t["Year"] = "2011"
    t["Track"] = "4/10"
    t["Genre"] = "Jazz"
    t["Comment"] = "Ape comment"
    t["Cover Art (Front)"] = APEValue(b"front.png\0PNGDATA", BINARY)
    t.save(dst)
elif case in ("aiff", "wave"):
    # An ID3 chunk: AIFF with a 2.4 tag, WAVE with a 2.3 one.
    from mutagen.aiff import AIFF
    from mutagen.wave import WAVE
    f = AIFF(dst) if case == "aiff" else WAVE(dst)
    version = 4 if case == "aiff" else 3
    f.add_tags()
    for fr in id3_tags(version, False).values():
        f.tags.add(fr)
    f.save(v2_version=version)
elif case in ("vorbis", "flac"):
    import mutagen
    f = mutagen.File(dst)
    if f.tags is None:
        f.add_tags()
    f["TITLE"] = "Vorb\u00efs \u6771\u4eac"
    f["ARTIST"] = "V artist"
    f["ALBUM"] = "V album"
    f["DATE"] = "2003-07-08"
    f["TRACKNUMBER"] = "9"
    f["GENRE"] = "Ambient"
    f["COMMENT"] = "V comment"
    f["ORGANIZATION"] = "kept label"
    f.save()
elif case == "vorbis-aliases":
    import mutagen
    f = mutagen.File(dst)
    f["TITLE"] = "Aliased"
    f["ALBUMARTIST"] = "Album artist"
    f["DESCRIPTION"] = "Described"
    f["YEAR"] = "1987"
    f["TRACK"] = "5"
    f.save()
)py";

// Prints the fields of a file as a peer reads them: oracle.py READER PATH,
// READER one of id3, aiff, wave (its ID3 chunk), ape, vorbis, ffprobe. "_other" lists what the
// record does not hold (frames, items, keys), to check that a write keeps it.
const char kOracle[] = R"py(import json, re, subprocess, sys
reader, path = sys.argv[1:3]
def num(s):
    m = re.match(r"\s*([+-]?\d+)", s or "")
    return int(m.group(1)) if m else 0
out = {}
if reader in ("id3", "aiff", "wave"):
    if reader == "aiff":
        from mutagen.aiff import AIFF
        t = AIFF(path).tags
    elif reader == "wave":
        from mutagen.wave import WAVE
        t = WAVE(path).tags
    else:
        from mutagen.id3 import ID3
        t = ID3(path)
    def text(k):
        f = t.get(k)
        return "/".join(str(x) for x in f.text) if f else ""
    for key, frame in [("title", "TIT2"), ("artist", "TPE1"), ("album", "TALB"), ("composer", "TCOM"),
                       ("copyright", "TCOP"), ("encoded_by", "TENC"), ("original_artist", "TOPE")]:
        out[key] = text(frame)
    g = t.get("TCON")
    out["genre"] = "/".join(g.genres) if g else ""
    plain = [c for c in t.getall("COMM") if c.desc == ""]
    out["comments"] = "/".join(plain[0].text) if plain else ""
    d = t.get("TDRC")
    out["year"] = num(str(d.text[0])) if d else 0
    out["track"] = num(text("TRCK"))
    w = t.getall("WXXX")
    out["url"] = w[0].url if w else ""
    mine = {"TIT2", "TPE1", "TALB", "TCOM", "TCOP", "TENC", "TOPE", "TCON", "TDRC", "TRCK", "WXXX", "COMM::eng"}
    out["_other"] = sorted(k for k in t.keys() if k not in mine)
elif reader == "ape":
    from mutagen.apev2 import APEv2
    t = APEv2(path)
    def text(k):
        return "/".join(t[k]) if k in t else ""
    for key, item in [("title", "Title"), ("artist", "Artist"), ("album", "Album"), ("genre", "Genre"),
                      ("comments", "Comment"), ("composer", "Composer"), ("copyright", "Copyright")]:
        out[key] = text(item)
    out["year"] = num(text("Year"))
    out["track"] = num(text("Track"))
    mine = {"title", "artist", "album", "genre", "comment", "composer", "copyright", "year", "track"}
    out["_other"] = sorted(k for k in t.keys() if k.lower() not in mine)
elif reader == "vorbis":
    import mutagen
    t = mutagen.File(path).tags
    # The first key present: the field's own, then the aliases other writers use.
    def text(*keys):
        for k in keys:
            if k in t:
                return "/".join(t[k])
        return ""
    for key, items in [("title", ["TITLE"]), ("artist", ["ARTIST", "PERFORMER", "ALBUMARTIST"]),
                       ("album", ["ALBUM"]), ("genre", ["GENRE"]), ("comments", ["COMMENT", "DESCRIPTION"]),
                       ("composer", ["COMPOSER"]), ("copyright", ["COPYRIGHT"])]:
        out[key] = text(*items)
    out["year"] = num(text("DATE", "YEAR"))
    out["track"] = num(text("TRACKNUMBER", "TRACK"))
    mine = {"title", "artist", "album", "genre", "comment", "composer", "copyright", "date", "tracknumber",
            "encodedby", "url", "originalartist"}
    if path.endswith(".flac"):
        mine.add("track")  # FLAC reads a name that begins a key ("TRACK") as that key, and rewrites it
    out["_other"] = sorted(k.lower() for k in t.keys() if k.lower() not in mine)
else:
    shown = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                                       "json", path], check=True, capture_output=True, text=True).stdout)
    # Ogg keeps the comments with the stream; the container's own tags win.
    streams = shown.get("streams") or [{}]
    tags = {k.lower(): v for k, v in streams[0].get("tags", {}).items()}
    tags.update({k.lower(): v for k, v in shown.get("format", {}).get("tags", {}).items()})
    for key, item in [("title", "title"), ("artist", "artist"), ("album", "album"), ("genre", "genre"),
                      ("comments", "comment"), ("composer", "composer"), ("copyright", "copyright")]:
        out[key] = tags.get(item, "")
    out["year"] = num(tags.get("date", ""))
    out["track"] = num(tags.get("track", ""))
    out["_other"] = []
print(json.dumps(out))
)py";

const char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// Wraps the text for the shell but does not escape it, so a path or argument passed in must not
// hold a single quote itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Writes the script anew on each call, so what runs is the text compiled into this test. An
// ofstream creates no directories, so the corpus directory has to exist by now; both tests call
// MakeBases first. The stream is a temporary and is closed before the path is returned.
std::string Script(const std::string& name, const char* text) {
  const std::string path = BuildDir() + "/corpus/" + name;
  std::ofstream(path) << text;
  return path;
}

json RunJson(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  // The third argument turns exceptions off: text that is not JSON, such as the empty output of a
  // failed command, gives a discarded value. The check below then reports the command together
  // with what it printed, instead of the test ending in a parse error.
  json j = json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << command << "\n" << out;
  return j;
}

// args goes into the command as it is, so callers quote it themselves. env stands in front of the
// program as a shell assignment and holds for this one run: "VELMORA3_CODEPAGE=UTF-8
// '.../bin/velmora' tags '...' --json". An empty env leaves just a leading space.
json Velmora(const std::string& args, const std::string& env) {
  return RunJson(env + " " + Quote(BuildDir() + "/bin/velmora") + " tags " + args + " --json");
}

// The plain files the fixtures are made from.
struct Bases {
  // Each member is a path in the corpus, not the audio itself. The Cases table puts these paths
  // into its commands, so they have to be filled in before the table is built.
  std::string wav, mp3, mpc, ogg, flac, aiff, opus, wv;
};

Bases MakeBases() {
  Bases b;
  // This one comes first because the encoders below take b.wav as their input. Each command ends
  // where its output path belongs, since PeerFile appends it: oggenc and flac end in a bare -o,
  // while lame, sox and opusenc take the target as their last plain argument.
  b.wav = PeerFile("tags-table-tone.wav", std::string(kFfmpeg) + "-f lavfi -i sine=f=440:d=1 -ac 2 -c:a pcm_s16le");
  b.mp3 = PeerFile("tags-table-plain.mp3", "lame --quiet -b 128 " + Quote(b.wav));
  // mpcenc writes SV8 streams, which are not measured: an SV7 stream from the
  // fixture builder stands in.
  b.mpc = BuildDir() + "/corpus/tags-table-plain-sv7.mpc";
  std::vector<std::uint8_t> mpc = MusepackSv7Header(100, 0);
  // 20000 filler bytes after the header give the file a body for the tag to follow. The bytes are
  // no real audio, which is enough here because these tests read and write the tags and do not
  // decode the stream.
  mpc.resize(mpc.size() + 20000, 0x55);
  EXPECT_TRUE(WriteAll(b.mpc, mpc));
  b.ogg = PeerFile("tags-table-plain.ogg", "oggenc -Q " + Quote(b.wav) + " -o");
  b.flac = PeerFile("tags-table-plain.flac", "flac -s -f " + Quote(b.wav) + " -o");
  b.aiff = PeerFile("tags-table-plain.aiff", "sox " + Quote(b.wav));
  b.opus = PeerFile("tags-table-plain.opus", "opusenc --quiet " + Quote(b.wav));
  // In sh -c the first argument after the script is $0 and the next is $1. So $0 is the WAVE file
  // quoted here and $1 the output path that PeerFile appends, which lets both stand at their place
  // inside the wavpack command.
  b.wv = PeerFile("tags-table-plain.wv", "sh -c 'wavpack -q -y \"$0\" -o \"$1\"' " + Quote(b.wav));
  return b;
}

// One row of the table and its way through the tests: file and make go to PeerFile, which yields
// the tagged file; reader and that path go to the oracle script; the oracle's answer is then
// compared with velmora's, or with a second answer after a write, for the names in fields.
struct Case {
  const char* maker;
  const char* kind;
  const char* file;    // corpus name
  std::string make;    // command the corpus path is appended to
  // Has to be one of the names the oracle script tests for. Its last branch is a plain else, so a
  // misspelt name is not refused but read through ffprobe.
  const char* reader;  // the oracle
  // Names of JSON keys, the same on both sides. A key may be listed only if the reader prints it:
  // the ffprobe branch has no url, encoded_by or original_artist, so a row with that reader would
  // compare velmora's value with null.
  std::vector<std::string> fields;
  // The environment of velmora: RIFF INFO texts follow the code page, and
  // ffmpeg writes them in UTF-8.
  std::string env = "";
  // Whether the peer's reader sees what velmora writes; false for a tag that
  // writes keep as it is beside the one they write, which it must then read
  // unchanged.
  bool reads_the_write = true;
};

// Only puts commands together; no tagged file is made until a test passes a row to PeerFile. maker
// is the path of the written maker script, not its text.
std::vector<Case> Cases(const Bases& b, const std::string& maker) {
  // Gives "python3 'maker.py' CASE 'source'", and the path PeerFile appends becomes the third
  // argument, the target. The script copies the source there first, so the plain base file stays
  // untagged for the other rows that use it.
  auto mutagen = [&](const char* what, const std::string& base) {
    return std::string(kPython) + " " + Quote(maker) + " " + what + " " + Quote(base);
  };
  const std::string all_id3[] = {"title", "artist", "album", "comments", "genre", "year", "track",
                                 "composer", "copyright", "encoded_by", "original_artist", "url"};
  const std::vector<std::string> id3(std::begin(all_id3), std::end(all_id3));
  // The seven fields that the hand-built ID3v2.2 tag, the APEv2 items and the plain Vorbis
  // comments of the maker script all carry. The other five names of the ID3 list have no value in
  // those files.
  const std::vector<std::string> common = {"title", "artist", "album", "comments", "genre", "year", "track"};
  // The shared start of the ffmpeg rows. It ends in a space, and each row adds its codec and
  // container options, after which PeerFile puts the output path. The title has a non-ASCII
  // letter, so a wrong text encoding shows up as a difference.
  const std::string tagged = std::string(kFfmpeg) + "-i " + Quote(b.wav) +
                             " -metadata title='F\xc3\xbc title' -metadata artist='F artist' -metadata album='F album'"
                             " -metadata comment='F comment' -metadata genre='Blues' -metadata date=2019"
                             " -metadata track=6 -metadata copyright='F copy' ";
  // Rows are filled by position, so the WAVE ID3 row spells out an empty env to reach
  // reads_the_write. With false there, the write has to leave the ID3 chunk with its old title and
  // track. The metaflac row copies its source first because metaflac edits a file in place. The
  // alias rows use keys such as ALBUMARTIST, DESCRIPTION and YEAR, which must come out as artist,
  // comments and year; album and genre are not listed, as the maker sets neither.
  return {
      {"mutagen", "ID3v2.3", "tags-table-id3v23.mp3", mutagen("id3v23", b.mp3), "id3", id3},
      {"mutagen", "ID3v2.4", "tags-table-id3v24.mp3", mutagen("id3v24", b.mp3), "id3", id3},
      {"python", "ID3v2.2", "tags-table-id3v22.mp3", mutagen("id3v22", b.mp3), "id3", common},
      {"mutagen", "APEv2 on MP3", "tags-table-ape.mp3", mutagen("ape", b.mp3), "ape", common},
      {"mutagen", "APEv2 on Musepack", "tags-table-ape.mpc", mutagen("ape", b.mpc), "ape", common},
      {"mutagen", "AIFF ID3 chunk", "tags-table-id3.aiff", mutagen("aiff", b.aiff), "aiff", id3},
      // ffmpeg's INFO list names the encoder; the ID3 chunk gives the rest.
      {"mutagen", "WAVE ID3 chunk", "tags-table-id3.wav", mutagen("wave", b.wav), "wave",
       {"title", "artist", "album", "comments", "genre", "year", "track", "composer", "copyright",
        "original_artist", "url"}, "", false},
      {"mutagen", "Vorbis comments", "tags-table-vorbis.ogg", mutagen("vorbis", b.ogg), "vorbis", common},
      {"mutagen", "FLAC comments", "tags-table-vorbis.flac", mutagen("flac", b.flac), "vorbis", common},
      {"mutagen", "Vorbis aliases", "tags-table-aliases.ogg", mutagen("vorbis-aliases", b.ogg), "vorbis",
       {"title", "artist", "comments", "year", "track"}},
      {"mutagen", "FLAC aliases", "tags-table-aliases.flac", mutagen("vorbis-aliases", b.flac), "vorbis",
       {"title", "artist", "comments", "year", "track"}},
      {"mutagen", "OpusTags", "tags-table-vorbis.opus", mutagen("vorbis", b.opus), "vorbis", common},
      {"mutagen", "OpusTags aliases", "tags-table-aliases.opus", mutagen("vorbis-aliases", b.opus), "vorbis",
       {"title", "artist", "comments", "year", "track"}},
      {"opusenc", "OpusTags", "tags-table-opusenc.opus",
       "opusenc --quiet --title 'O t\xc3\xaftle' --artist 'O artist' --album 'O album' --genre Folk --date 2012-01-02 "
       "--tracknumber 8 --comment 'COMMENT=O comment' --comment R128_TRACK_GAIN=-512 " + Quote(b.wav),
       "vorbis", common},
      {"ffmpeg", "OpusTags", "tags-table-ffmpeg.opus", tagged + "-c:a libopus", "ffprobe",
       {"title", "artist", "album", "comments", "genre", "year", "track", "copyright"}},
      {"ffmpeg", "OpusTags in .ogg", "tags-table-ffmpeg-opus.ogg", tagged + "-c:a libopus", "ffprobe",
       {"title", "artist", "album", "comments", "genre", "year", "track", "copyright"}},
      {"mutagen", "APEv2 on WavPack", "tags-table-ape.wv", mutagen("ape", b.wv), "ape", common},
      {"wavpack", "APEv2", "tags-table-wavpack.wv",
       "sh -c 'wavpack -q -y -w \"Title=W t\xc3\xaftle\" -w \"Artist=W artist\" -w Album=Walbum -w Year=2007 "
       "-w Track=3/7 -w Genre=Soul -w \"Comment=W comment\" \"$0\" -o \"$1\"' " + Quote(b.wav),
       "ape", common},
      // ffmpeg names the year "date".
      {"ffmpeg", "APEv2 on WavPack", "tags-table-ffmpeg.wv", tagged + "-c:a wavpack", "ffprobe",
       {"title", "artist", "album", "comments", "genre", "year", "track", "copyright"}},
      {"metaflac", "FLAC comments", "tags-table-metaflac.flac",
       "sh -c 'cp \"$0\" \"$1\" && metaflac --set-tag=TITLE=Meta --set-tag=ARTIST=MArtist --set-tag=DATE=2001 "
       "--set-tag=TRACKNUMBER=2 --set-tag=GENRE=Pop \"$1\"' " + Quote(b.flac),
       "vorbis", {"title", "artist", "year", "track", "genre"}},
      {"sox", "FLAC comment", "tags-table-sox.flac", "sox " + Quote(b.wav) + " --comment 'Sox comment'", "vorbis",
       {"comments"}},
      {"ffmpeg", "WAVE INFO", "tags-table-info.wav", tagged + "-c:a pcm_s16le", "ffprobe",
       {"title", "artist", "album", "comments", "genre", "year", "track", "copyright"}, "VELMORA3_CODEPAGE=UTF-8"},
      {"ffmpeg", "ID3v2.4", "tags-table-ffmpeg24.mp3", tagged + "-c:a libmp3lame -id3v2_version 4", "ffprobe",
       {"title", "artist", "album", "comments", "genre", "year", "track", "copyright"}},
      {"ffmpeg", "ID3v2.3", "tags-table-ffmpeg23.mp3", tagged + "-c:a libmp3lame -id3v2_version 3", "ffprobe",
       {"title", "artist", "album", "comments", "genre", "year", "track", "copyright"}},
      {"lame", "ID3v1", "tags-table-lame-v1.mp3",
       "lame --quiet --id3v1-only --tt 'L title' --ta 'L artist' --tl 'L album' --ty 1998 --tn 4 --tg Rock --tc "
       "'L comment' " + Quote(b.wav), "ffprobe", common},
      {"ffmpeg", "AIFF ID3 chunk", "tags-table-ffmpeg.aiff", tagged + "-write_id3v2 1 -c:a pcm_s16be", "ffprobe",
       {"title", "artist", "album", "comments", "genre", "year", "track"}},
  };
}

bool Peers() {
  // One missing program skips the whole table rather than single rows, so a run that is not
  // skipped has covered every row. mpcenc is not asked for, because the Musepack file is built in
  // MakeBases. Importing mutagen is tried with the same interpreter that runs the scripts.
  for (const char* p : {"ffmpeg", "ffprobe", "lame", "oggenc", "flac", "metaflac", "sox", "opusenc", "wavpack"})
    if (!HavePeer(p)) return false;
  return RunCommand(std::string(kPython) + " -c 'import mutagen' >/dev/null 2>&1") == 0;
}

void ExpectSame(const json& ours, const json& theirs, const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    SCOPED_TRACE(f);
    // A key missing on one side becomes null and differs from any value on the other; missing on
    // both sides it counts as equal. Types matter too: the oracle prints year and track as
    // numbers, so a velmora that gave "2005" as a string would fail against 2005.
    EXPECT_EQ(ours.value(f, json()), theirs.value(f, json()));
  }
}

TEST(TagsTable, VelmoraReadsWhatPeersRead) {
  if (!Peers()) GTEST_SKIP() << "a peer is missing";
  const Bases bases = MakeBases();
  const std::string maker = Script("tags-table-maker.py", kMaker);
  const std::string oracle = Script("tags-table-oracle.py", kOracle);
  for (const Case& c : Cases(bases, maker)) {
    SCOPED_TRACE(std::string(c.maker) + ", " + c.kind);
    const std::string path = PeerFile(c.file, c.make);
    ASSERT_FALSE(path.empty());
    // The oracle sets the form of the expected values. Several texts in one field are joined with
    // "/", so the ID3v2.4 artist list "Art", "Two" is expected as "Art/Two". Year and track are
    // the leading digits: "2005-03-01" gives 2005, "3/12" gives 3, and no digits give 0. A comment
    // frame with a description, such as iTunNORM, is not taken for the comment.
    const json theirs = RunJson(std::string(kPython) + " " + Quote(oracle) + " " + c.reader + " " + Quote(path));
    // Every case carries a title or a comment, so an empty read is a miss.
    EXPECT_FALSE(theirs.value("title", "").empty() && theirs.value("comments", "").empty());
    ExpectSame(Velmora(Quote(path), c.env), theirs, c.fields);
  }
}

TEST(TagsTable, PeersReadWhatVelmoraWrites) {
  if (!Peers()) GTEST_SKIP() << "a peer is missing";
  const Bases bases = MakeBases();
  const std::string maker = Script("tags-table-maker.py", kMaker);
  const std::string oracle = Script("tags-table-oracle.py", kOracle);
  TempDir dir;
  for (const Case& c : Cases(bases, maker)) {
    SCOPED_TRACE(std::string(c.maker) + ", " + c.kind);
    const std::string source = PeerFile(c.file, c.make);
    ASSERT_FALSE(source.empty());
    // The prefix goes in front so that the extension stays: the oracle looks for a path ending in
    // ".flac" to decide how it treats the key TRACK.
    const std::string path = dir.File(std::string("w-") + c.file);
    // The write is done on a copy, since the reading test uses the same corpus files and expects
    // the makers' values in them.
    ASSERT_TRUE(WriteAll(path, ReadAll(source)));
    const std::string read = std::string(kPython) + " " + Quote(oracle) + " " + c.reader + " " + Quote(path);
    // Not const, because this answer becomes the expectation: the two written fields are replaced
    // in it below, and everything else must match the second answer as it stands.
    json before = RunJson(read);
    // Sets two fields in one run. The title mixes a Latin-1 letter with a character outside
    // Latin-1, so a writer that falls back to a single-byte text would lose part of it. The JSON
    // printed by the same command must already show the new title.
    const json ours = Velmora(Quote(path) + " --set 'title=Neu \xc3\xbc \xe6\x9d\xb1' --set track=11", c.env);
    EXPECT_EQ(ours.value("title", ""), "Neu \xc3\xbc \xe6\x9d\xb1");
    json after = RunJson(read);
    if (c.reads_the_write) {
      before["title"] = "Neu \xc3\xbc \xe6\x9d\xb1";
      // A number, as the oracle prints it. Since it takes only the leading digits, "11" and
      // "11/12" would both pass, so a kept total is not checked.
      before["track"] = 11;
    }
    // The new title and track are compared only where the row lists them. The sox row lists just
    // the comment, so there the new title is checked through velmora's own answer alone.
    std::vector<std::string> fields = c.fields;
    // Adds the names of the frames, items or keys outside the known fields, for instance the
    // picture and the iTunNORM comment of the ID3 files, so a write that drops or adds one fails.
    // Only names are compared, not contents, and for ffprobe the list is always empty. In the Ogg
    // alias row TRACK is in this list and has to stay, while the oracle finds the new number under
    // TRACKNUMBER, which it looks up first.
    fields.push_back("_other");
    ExpectSame(after, before, fields);
  }
}

}  // namespace
}  // namespace velmora3::test
