/*
 * Drives the file information object through its COM interface: first its lifetime, its shared
 * view and its settings, then reading and writing real files in a temporary folder. Reading a file
 * fills the figures seen through the view and the tag properties; setters change those properties,
 * and writing stores them in the form that suits the kind of file. Most write tests read the file
 * back with a second object, so a value left in the first one cannot pass for a stored one. The
 * audio bytes are compared as well, because a tag write must not touch them.
 */
#include "information/audio_file_information3.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "information/id3_tags.h"
#include "platform/file.h"
#include "platform/windows_media.h"
#include "support/stream_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

// Owns one object and the lock count it reports to. The destructor body releases the object before
// the members are destroyed, so the lock is still alive when the object gives up its count. With
// `counted` false no lock is passed, for tests in which something outlives this struct.
struct Created {
  IAudioFileInformation3* object = nullptr;
  ModuleLock lock;
  explicit Created(bool counted = true) {
    EXPECT_EQ(CreateAudioFileInformation3Object(nullptr, IID_IAudioFileInformation3,
                                                reinterpret_cast<void**>(&object),
                                                counted ? &lock : nullptr),
              S_OK);
  }
  ~Created() {
    if (object) object->Release();
  }
};

// Both calls must return the same pointer, and each adds a reference that the caller gives back.
TEST(AudioFileInformation3, HandsOutOneAudioInfo) {
  Created c;
  ASSERT_NE(c.object, nullptr);
  IAudioInfo* a = nullptr;
  IAudioInfo* b = nullptr;
  ASSERT_EQ(c.object->get_AudioInfo(&a), S_OK);
  ASSERT_EQ(c.object->get_AudioInfo(&b), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(c.object->get_AudioInfo(nullptr), E_POINTER);
  // Nothing examined yet: zeros and an empty text.
  LONG rate = -1;
  EXPECT_EQ(a->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 0);
  a->Release();
  b->Release();
  // Both references handed out are released by now, yet the count is 2: the object keeps its view
  // alive, and the view is counted separately.
  EXPECT_EQ(c.lock.count, 2);  // the object and its view
}

// The view is fetched once, before the changes, so the checks show that a new mode reaches a view
// already handed out. Values are limited to 1 and 2: 5 becomes 2, and 0 and -7 become 1. Mode 1
// returns the sample count as a 32-bit variant, mode 2 as a 64-bit one.
TEST(AudioFileInformation3, RangeModeReachesTheView) {
  Created c;
  IAudioInfo* info = nullptr;
  ASSERT_EQ(c.object->get_AudioInfo(&info), S_OK);
  struct Case {
    LONG put, stored;
    VARTYPE vt;
  } const cases[] = {{5, 2, VT_I8}, {0, 1, VT_I4}, {2, 2, VT_I8}, {-7, 1, VT_I4}, {1, 1, VT_I4}};
  LONG mode = 0;
  EXPECT_EQ(c.object->get_VariantTypeRangeMode(&mode), S_OK);
  EXPECT_EQ(mode, 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.put);
    EXPECT_EQ(c.object->put_VariantTypeRangeMode(k.put), S_OK);
    EXPECT_EQ(c.object->get_VariantTypeRangeMode(&mode), S_OK);
    EXPECT_EQ(mode, k.stored);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(info->get_Samples(&v), S_OK);
    EXPECT_EQ(v.vt, k.vt);
  }
  EXPECT_EQ(c.object->get_VariantTypeRangeMode(nullptr), E_POINTER);
  info->Release();
}

// The mode set on the object still holds in the view after the object is gone. The final Release
// returns 0, which shows that the object gave up its own reference and that the caller held the
// last one.
TEST(AudioFileInformation3, ViewOutlivesTheObject) {
  IAudioInfo* info = nullptr;
  {
    Created c(false);  // the view outlives the lock count held here
    ASSERT_EQ(c.object->put_VariantTypeRangeMode(1), S_OK);
    ASSERT_EQ(c.object->get_AudioInfo(&info), S_OK);
  }
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(info->get_Size(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(info->Release(), 0u);
}

TEST(AudioFileInformation3, ErrorInfoOnlyForItsInterface) {
  Created c;
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(c.object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)),
            S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioFileInformation3), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioFile3), S_FALSE);
  support->Release();
}

TEST(AudioFileInformation3, NoAggregationWithAnInterface) {
  IAudioFileInformation3* object = nullptr;
  // The outer pointer is only a non-null value, not a real IUnknown. That works because the call
  // must refuse aggregation with this interface id before it uses the pointer, and it must leave
  // the output null.
  EXPECT_EQ(CreateAudioFileInformation3Object(reinterpret_cast<IUnknown*>(&object),
                                              IID_IAudioFileInformation3,
                                              reinterpret_cast<void**>(&object), nullptr),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
}


// ---- Files, tags and parameters ----

using Bytes = std::vector<std::uint8_t>;

// WAVE numbers are stored lowest byte first. Bits above the low 16 are dropped, which Put32 uses
// by passing the two halves in turn.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Copies exactly four characters, without the terminating zero; a shorter id would read past its
// end.
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A WAVE file: "fmt " with the given format, then "data" with `data`.
Bytes Wave(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t avg,
           std::uint16_t align, std::uint16_t bits, const Bytes& data, const Bytes& extra = {}) {
  Bytes b;
  PutId(b, "RIFF");
  // The RIFF size is not known yet, so a zero holds its place until the end of the function.
  Put32(b, 0);
  PutId(b, "WAVE");
  PutId(b, "fmt ");
  // The format chunk has 16 fixed bytes and a 2-byte count of the extra ones, 18 in all, and then
  // the extra bytes themselves.
  Put32(b, static_cast<std::uint32_t>(18 + extra.size()));
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, avg);
  Put16(b, align);
  Put16(b, bits);
  Put16(b, static_cast<std::uint16_t>(extra.size()));
  b.insert(b.end(), extra.begin(), extra.end());
  PutId(b, "data");
  Put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  // The RIFF size leaves out the 8 bytes of its own id and size but includes a pad byte after odd
  // data. With 4000 data bytes the file has 4046 bytes and the field holds 4038.
  std::uint32_t size = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

// Adds short forms of the calls that the file tests repeat. Get and Set start with a result of -7,
// a value no test expects, so a call that leaves the result alone is noticed.
struct Info : Created {
  VARIANT_BOOL Get(const std::string& path, HRESULT expect = S_OK) {
    test::Bstr name(path);
    VARIANT_BOOL result = -7;
    EXPECT_EQ(object->GetAudioInformation(name.get(), &result), expect);
    return result;
  }
  VARIANT_BOOL Set(const std::string& path) {
    test::Bstr name(path);
    VARIANT_BOOL result = -7;
    EXPECT_EQ(object->SetAudioInformation(name.get(), &result), S_OK);
    return result;
  }
  std::string Text(HRESULT (IAudioFileInformation3::*get)(BSTR*)) {
    test::Bstr v;
    EXPECT_EQ((object->*get)(v.out()), S_OK);
    return v.utf8();
  }
  // Brings the numeric variant types to one integer, with booleans as 0 or 1. An unknown name
  // yields -99, because the call succeeds and leaves the variant alone; a variant of another type,
  // such as a text, yields -1000.
  std::int64_t Param(const char* name) {
    test::Bstr n{std::string(name)};
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = -99;  // untouched for an unknown name
    EXPECT_EQ(object->GetAddParam(n.get(), &v), S_OK);
    std::int64_t out = v.vt == VT_I8 ? v.llVal : v.vt == VT_I4 ? v.lVal : v.vt == VT_I2 ? v.iVal
                       : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : -1000;
    VariantClear(&v);
    return out;
  }
  // Collects the figures through the view, as a host would. Samples and Size are read from the
  // 64-bit member, which fits the default range mode 2; in mode 1 the variants hold 32-bit values
  // and these two lines would not suit them.
  AudioInfoRecord Record() {
    IAudioInfo* info = nullptr;
    EXPECT_EQ(object->get_AudioInfo(&info), S_OK);
    AudioInfoRecord r;
    LONG l = 0;
    info->get_SampleRate(&l), r.SampleRate = l;
    info->get_Channels(&l), r.Channels = l;
    info->get_SampleSize(&l), r.SampleSize = l;
    info->get_FormatTag(&l), r.FormatTag = l;
    info->get_BlockAlign(&l), r.BlockAlign = l;
    VARIANT v;
    VariantInit(&v);
    info->get_Samples(&v), r.Samples = v.llVal;
    info->get_Size(&v), r.Size = v.llVal;
    VariantClear(&v);
    info->get_Duration(&v);
    VARIANT d;
    VariantInit(&d);
    // Converts whatever numeric type the view returns for the duration, so the record gets a
    // double either way.
    VariantChangeType(&d, &v, 0, VT_R8);
    r.Duration = d.dblVal;
    info->get_Bitrate(&l), r.Bitrate = l;
    test::Bstr text;
    info->get_FormatString(text.out());
    r.FormatString = test::U16(text.utf8());
    info->Release();
    return r;
  }
};

TEST(AudioFileInformation3, TagPropertiesAndSettings) {
  Info c;
  test::Bstr title("Song");
  EXPECT_EQ(c.object->put_Title(title.get()), S_OK);
  EXPECT_EQ(c.object->put_Title(nullptr), S_OK);  // null keeps the value
  EXPECT_EQ(c.Text(&IAudioFileInformation3::get_Title), "Song");
  test::Bstr empty("");
  EXPECT_EQ(c.object->put_Title(empty.get()), S_OK);
  EXPECT_EQ(c.Text(&IAudioFileInformation3::get_Title), "");
  LONG n = 0;
  c.object->put_Track(5);
  c.object->put_Track(0);  // ignored
  c.object->get_Track(&n);
  EXPECT_EQ(n, 5);
  // Unlike a track of 0, a negative year is taken as it is.
  c.object->put_Year(-3);
  c.object->get_Year(&n);
  EXPECT_EQ(n, -3);

  // The tag version is limited to 1 and 2 like the range mode: 0 and -4 read back as 1, and 7 as
  // 2.
  struct VersionCase {
    SHORT put, read;
  } const versions[] = {{0, 1}, {7, 2}, {2, 2}, {-4, 1}, {1, 1}};
  for (const VersionCase& v : versions) {
    SHORT got = 0;
    c.object->put_mp3TagInfoVersion(v.put);
    c.object->get_mp3TagInfoVersion(&got);
    EXPECT_EQ(got, v.read) << v.put;
  }
  VARIANT_BOOL b = 0;
  c.object->get_mp3FastAnalysis(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  c.object->put_mp3FastAnalysis(5);
  c.object->get_mp3FastAnalysis(&b);
  // The flag is stored as given and not reduced to VARIANT_TRUE or VARIANT_FALSE, so 5 comes back
  // as 5.
  EXPECT_EQ(b, 5);
  // The component is held (read as 1, not -1) only when the module loads.
  c.object->put_wmaFormatEnabled(VARIANT_TRUE);
  c.object->get_wmaFormatEnabled(&b);
  EXPECT_EQ(b, platform::WindowsMediaRuntimeAvailable() ? 1 : 0);
  c.object->put_wmaFormatEnabled(VARIANT_FALSE);
  c.object->get_wmaFormatEnabled(&b);
  EXPECT_EQ(b, 0);
}

TEST(AudioFileInformation3, WaveFiguresAndParameters) {
  test::TempDir dir;
  // Samples are the data bytes divided by the bytes of one frame: 4000 / 4 = 1000 for the stereo
  // file and 1800 / 18 = 100 for the six channels. The a-law file stores 8 bits per sample but
  // reports 16, while its size stays the 1600 bytes that are stored.
  struct Case {
    const char* name;
    Bytes file;
    std::int32_t rate, channels, bits, tag;
    std::int64_t samples, size;
  } const cases[] = {
      {"pcm", Wave(1, 2, 44100, 176400, 4, 16, Bytes(4000, 1)), 44100, 2, 16, 1, 1000, 4000},
      {"pcm 8 bit mono", Wave(1, 1, 8000, 8000, 1, 8, Bytes(800, 0x80)), 8000, 1, 8, 1, 800, 800},
      // a-law: counted as 16-bit PCM of the same rate, through the byte rate
      {"alaw", Wave(6, 1, 8000, 8000, 1, 8, Bytes(1600, 0xD5)), 8000, 1, 16, 6, 1600, 1600},
      // The extensible form is PCM too: its samples keep their stored size.
      {"extensible 24 bit",
       Wave(0xFFFE, 6, 48000, 864000, 18, 24, Bytes(1800, 0),
            {24, 0, 0x3F, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}),
       48000, 6, 24, 0xFFFE, 100, 1800},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Info c;
    const std::string path = dir.File(std::string(k.name) + ".wav");
    ASSERT_TRUE(test::WriteAll(path, k.file));
    EXPECT_EQ(c.Get(path), 1);
    AudioInfoRecord r = c.Record();
    EXPECT_EQ(r.SampleRate, k.rate);
    EXPECT_EQ(r.Channels, k.channels);
    EXPECT_EQ(r.SampleSize, k.bits);
    EXPECT_EQ(r.FormatTag, k.tag);
    EXPECT_EQ(r.Samples, k.samples);
    EXPECT_EQ(r.Size, k.size);
    // The division is done in integers before the cast, so fractions are cut off: 1000 samples at
    // 44100 Hz give 22 ms, and 100 at 48000 Hz give 2 ms.
    EXPECT_EQ(r.Duration, static_cast<double>(k.samples * 1000 / k.rate));  // whole ms
    EXPECT_FALSE(r.FormatString.empty());
    EXPECT_EQ(c.Param("TypeExtension"), 1);
    EXPECT_EQ(c.Param("TypeMultimedia"), 1);
    EXPECT_EQ(c.Param("MarkersKept"), 1);
    // Only the extensible format chunk carries a channel mask, here the six lowest bits for six
    // channels.
    if (k.tag == 0xFFFE) {
      IAudioInfo* info = nullptr;
      c.object->get_AudioInfo(&info);
      LONG mask = 0;
      info->get_ChannelsMask(&mask);
      EXPECT_EQ(mask, 0x3F);
      info->Release();
    }
    EXPECT_EQ(c.Param("PTS_start"), 0);
    EXPECT_EQ(c.Param("PTS_end"), 0);
    EXPECT_EQ(c.Param("typeextension"), -99);  // names are compared exactly
  }
}

// Reading goes by the stream inside, so the type is 2 and not the 1 of a PCM WAVE file, but
// writing goes by the container. The title must land in an INFO list, and the file must not begin
// with an ID3v2 tag, which would push the RIFF header away from the start.
TEST(AudioFileInformation3, MpegInsideWaveReadsAsMpegButWritesRiffInfo) {
  test::TempDir dir;
  const std::string path = dir.File("mp3.wav");
  ASSERT_TRUE(test::WriteAll(path, Wave(0x55, 2, 44100, 16000, 1, 0, test::MpegCbrStream(40))));
  Info c;
  EXPECT_EQ(c.Get(path), 1);
  EXPECT_EQ(c.Param("TypeExtension"), 2);
  EXPECT_EQ(c.Param("MarkersKept"), 1);  // the write's kind: WAVE
  EXPECT_EQ(c.Record().FormatTag, 0x55);
  test::Bstr title("In the INFO list");
  c.object->put_Title(title.get());
  EXPECT_EQ(c.Set(path), 1);
  Bytes file = test::ReadAll(path);
  const std::string info = "INFO";
  EXPECT_NE(std::search(file.begin(), file.end(), info.begin(), info.end()), file.end());
  EXPECT_NE(std::string(file.begin(), file.begin() + 3), "ID3");
}

// A null note, like a null label, writes no chunk; an empty one writes one.
TEST(AudioFileInformation3, ANullNoteWritesNoNoteChunk) {
  test::TempDir dir;
  const std::string path = dir.File("markers.wav");
  // The audio is all bytes of value 1, so the chunk ids searched for below cannot turn up in it by
  // chance.
  ASSERT_TRUE(test::WriteAll(path, Wave(1, 2, 44100, 176400, 4, 16, Bytes(4000, 1))));
  Info c;
  ASSERT_EQ(c.Get(path), 1);
  test::Bstr label("L"), empty("");
  ASSERT_EQ(c.object->InsertMarker(100, 0, label.get(), nullptr), S_OK);
  ASSERT_EQ(c.Set(path), 1);
  Bytes file = test::ReadAll(path);
  const std::string note = "note", labl = "labl";
  EXPECT_NE(std::search(file.begin(), file.end(), labl.begin(), labl.end()), file.end());
  EXPECT_EQ(std::search(file.begin(), file.end(), note.begin(), note.end()), file.end());

  // The search just above found no note chunk in the file, so one found after this second marker
  // must come from its empty note.
  ASSERT_EQ(c.Get(path), 1);
  ASSERT_EQ(c.object->InsertMarker(200, 0, label.get(), empty.get()), S_OK);
  ASSERT_EQ(c.Set(path), 1);
  file = test::ReadAll(path);
  EXPECT_NE(std::search(file.begin(), file.end(), note.begin(), note.end()), file.end());
}

TEST(AudioFileInformation3, Id3RoundTripKeepsTheAudio) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3");
  const Bytes audio = test::MpegCbrStream(60);
  ASSERT_TRUE(test::WriteAll(path, audio));
  // Both passes write the same file. The second adds an ID3v2 tag in front and leaves the ID3v1
  // block of the first in place, which the checks after the loop depend on.
  for (SHORT version : {SHORT{1}, SHORT{2}}) {
    SCOPED_TRACE(version);
    Info w;
    EXPECT_EQ(w.Param("MarkersKept"), 0);  // nothing examined yet
    w.object->put_mp3TagInfoVersion(version);
    // Reading comes before the setters because it resets the tag fields; the other way round the
    // new title would be lost.
    EXPECT_EQ(w.Get(path), 1);
    EXPECT_EQ(w.Param("MarkersKept"), 0);  // a write stores the tags alone
    test::Bstr title("Title"), artist("Artist"), genre("Rock");
    w.object->put_Title(title.get());
    w.object->put_Artist(artist.get());
    w.object->put_Genre(genre.get());
    w.object->put_Year(2001);
    EXPECT_EQ(w.Set(path), 1);
    LONG track = 0;
    w.object->get_Track(&track);
    EXPECT_EQ(track, 1);  // a Track of 0 is stored as 1

    Info r;
    r.object->put_mp3TagInfoVersion(version);
    EXPECT_EQ(r.Get(path), 1);
    EXPECT_EQ(r.Text(&IAudioFileInformation3::get_Title), "Title");
    EXPECT_EQ(r.Text(&IAudioFileInformation3::get_Artist), "Artist");
    EXPECT_EQ(r.Text(&IAudioFileInformation3::get_Genre), "Rock");
    LONG year = 0;
    r.object->get_Year(&year);
    EXPECT_EQ(year, 2001);
    // Each of the 60 frames holds 1152 samples. In the second pass both tags are present, so the
    // count also shows that tag bytes are not taken for audio.
    EXPECT_EQ(r.Record().Samples, 60 * 1152);
  }
  // Both tags now surround the untouched frames.
  Bytes file = test::ReadAll(path);
  ASSERT_GT(file.size(), audio.size() + 128);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "ID3");
  // Steps back over the 128 bytes of the ID3v1 block and then over the length of the audio, so the
  // frames must lie directly before the block.
  EXPECT_EQ(Bytes(file.end() - 128 - static_cast<std::ptrdiff_t>(audio.size()), file.end() - 128), audio);
}

// The "TagPolicy" parameter: ID3v2 of any version first, else ID3v1; a
// write puts ID3v2 in front and updates an ID3v1 block only when there is one.
TEST(AudioFileInformation3, TagPolicyReadsAndWritesAsPeers) {
  test::TempDir dir;
  const Bytes audio = test::MpegCbrStream(20);
  AudioTags v1_tags, v2_tags;
  v1_tags.Title = u"One";
  v2_tags.Title = u"Two";
  // The two tags get different titles, so the title read tells which one was used: with both
  // present, the ID3v2 title "Two" wins.
  struct Case {
    const char* name;
    bool v1, v2;
    const char* read;
  } const cases[] = {
      {"ID3v1 only", true, false, "One"},
      {"ID3v2 only", false, true, "Two"},
      {"both", true, true, "Two"},
      {"none", false, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.File("p.mp3");
    ASSERT_TRUE(test::WriteAll(path, audio));
    if (k.v1) { ASSERT_TRUE(WriteId3Tags(path, 1, v1_tags)); }
    if (k.v2) { ASSERT_TRUE(WriteId3Tags(path, 2, v2_tags)); }
    Info c;
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BSTR;
    on.bstrVal = SysAllocString(u"1");  // any form that converts to the number
    test::Bstr name("TagPolicy");
    EXPECT_EQ(c.object->SetAddParam(name.get(), on), S_OK);
    VariantClear(&on);
    EXPECT_EQ(c.Param("TagPolicy"), 1);
    EXPECT_EQ(c.Get(path), 1);
    EXPECT_EQ(c.Text(&IAudioFileInformation3::get_Title), k.read);
    test::Bstr title("Both");
    c.object->put_Title(title.get());
    EXPECT_EQ(c.Set(path), 1);
    const Bytes file = test::ReadAll(path);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "ID3");
    // An ID3v1 block is the last 128 bytes and begins with "TAG". It must be there after the write
    // exactly when it was there before.
    const bool has_v1 = std::string(file.end() - 128, file.end() - 125) == "TAG";
    EXPECT_EQ(has_v1, k.v1);
    for (SHORT version : {SHORT{1}, SHORT{2}}) {
      if (version == 1 && !k.v1) continue;
      AudioTags read;
      ASSERT_TRUE(ReadId3Tags(path, version, read));
      EXPECT_EQ(read.Title, u"Both") << version;
    }
    const std::ptrdiff_t tail = k.v1 ? 128 : 0;
    EXPECT_EQ(Bytes(file.end() - tail - static_cast<std::ptrdiff_t>(audio.size()), file.end() - tail), audio);
  }
}

// 8-bit tags say which fields they could not hold whole; a code page of
// several bytes per character is cut between characters.
TEST(AudioFileInformation3, ShortenedFieldsAreNamed) {
  test::TempDir dir;
  const std::string wave = dir.File("s.wav");
  const std::string mp3 = dir.File("s.mp3");
  ASSERT_TRUE(test::WriteAll(wave, Wave(1, 1, 8000, 16000, 2, 16, Bytes(64, 0))));
  ASSERT_TRUE(test::WriteAll(mp3, test::MpegCbrStream(10)));
  // An ID3v1 title has 30 bytes, so 31 letters lose one. In UTF-8 the character used takes 3
  // bytes: eleven need 33, and ten fill the 30 exactly. A comment of 29 is already too long, since
  // the track number takes the last two of its 30 bytes. Characters missing from the code page
  // become question marks and count as shortened too.
  struct Case {
    const char* name;
    std::string path;
    const char* code_page;  // VELMORA3_CODEPAGE, nullptr: the built-in one
    std::u16string title, comment;
    const char* shortened;
    std::u16string title_read;
  } const cases[] = {
      {"RIFF INFO, all held", wave, nullptr, u"Caf\u00e9", u"c", "", u"Caf\u00e9"},
      {"RIFF INFO, a character the code page lacks", wave, nullptr, u"\u6771\u4eac", u"c", "Title", u"??"},
      {"RIFF INFO in UTF-8", wave, "UTF-8", u"\u6771\u4eac", u"c", "", u"\u6771\u4eac"},
      {"ID3v1, too long", mp3, nullptr, std::u16string(31, u'x'), std::u16string(29, u'c'), "Title,Comments",
       std::u16string(30, u'x')},
      {"ID3v1 in UTF-8, cut between characters", mp3, "UTF-8", std::u16string(11, u'\u6771'), u"c", "Title",
       std::u16string(10, u'\u6771')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The code page stays set until the second object has read the file, because the stored bytes
    // carry no mark of their encoding. It is removed at the end of the round so that the next case
    // starts with the built-in one.
    if (k.code_page) setenv("VELMORA3_CODEPAGE", k.code_page, 1);
    Info w;
    test::Bstr title(test::U8(k.title.c_str())), comment(test::U8(k.comment.c_str()));
    w.object->put_Title(title.get());
    w.object->put_Comments(comment.get());
    EXPECT_EQ(w.Set(k.path), 1);
    // The names come back as one text, separated by commas without spaces, and empty when the
    // fields were held whole.
    test::Bstr name("TagsShortened");
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(w.object->GetAddParam(name.get(), &v), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(test::U8(v.bstrVal), k.shortened);
    VariantClear(&v);
    Info r;
    EXPECT_EQ(r.Get(k.path), 1);
    EXPECT_EQ(test::U16(r.Text(&IAudioFileInformation3::get_Title)), k.title_read);
    unsetenv("VELMORA3_CODEPAGE");
  }
}

// The write succeeds on a file marked read-only and does not put the mark back afterwards.
TEST(AudioFileInformation3, ReadOnlyFileIsWritten) {
  test::TempDir dir;
  const std::string path = dir.File("ro.mp3");
  ASSERT_TRUE(test::WriteAll(path, test::MpegCbrStream(10)));
  ASSERT_TRUE(platform::SetReadOnly(path, true));
  Info c;
  test::Bstr title("T");
  c.object->put_Title(title.get());
  EXPECT_EQ(c.Set(path), 1);
  EXPECT_FALSE(platform::IsReadOnly(path));
}

TEST(AudioFileInformation3, KindsWithoutReaderOrWithFailures) {
  test::TempDir dir;
  const std::string raw = dir.File("a.raw");
  ASSERT_TRUE(test::WriteAll(raw, Bytes(1000, 7)));
  const std::string wma = dir.File("a.wma");
  ASSERT_TRUE(test::WriteAll(wma, Bytes(1000, 7)));
  const std::string bad_mp3 = dir.File("bad.mp3");
  ASSERT_TRUE(test::WriteAll(bad_mp3, Bytes(1000, 0)));
  const std::string bad_amr = dir.File("bad.amr");
  ASSERT_TRUE(test::WriteAll(bad_amr, Bytes(100, 0)));
  // A kind without a reader is a success with empty figures. A missing file or an MP3 file without
  // frames gives result 0 but still S_OK, while the broken AMR file also returns a failure code.
  // The result is set to 0 even then, since Get would otherwise return its -7.
  struct Case {
    std::string path;
    VARIANT_BOOL result;
    HRESULT status;
  } const cases[] = {
      {raw, 1, S_OK},  // no reader: figures 0
      {wma, 1, S_OK},  // ".wma" counts as raw without the component
      {dir.File("missing.raw"), 0, S_OK},
      {bad_mp3, 0, S_OK},
      {bad_amr, 0, MakeHresult(0x80040304u)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    Info c;
    // Set before the read to show that old tags are cleared even when the read fails, so a host
    // never sees the title of an earlier file.
    test::Bstr title("stale");
    c.object->put_Title(title.get());
    EXPECT_EQ(c.Get(k.path, k.status), k.result);
    EXPECT_EQ(c.Text(&IAudioFileInformation3::get_Title), "");  // reset on every call
    AudioInfoRecord r = c.Record();
    EXPECT_EQ(r.SampleRate, 0);
    EXPECT_EQ(r.Samples, 0);
    if (k.result == 1) {
      EXPECT_EQ(c.Param("TypeExtension"), 22);
      EXPECT_EQ(r.FormatString, u" Channels 0 ( ), ");  // the channel text alone
    }
    // A failing call leaves an error object for the thread. GetErrorInfo hands it over with a
    // reference, hence the Release at the end, and the description, interface id and source must
    // name this class.
    if (FAILED(k.status)) {
      IErrorInfo* error = nullptr;
      ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
      test::Bstr text;
      error->GetDescription(text.out());
      EXPECT_EQ(text.utf8(), "File format error.");
      GUID guid{};
      error->GetGUID(&guid);
      EXPECT_EQ(guid, IID_IAudioFileInformation3);
      test::Bstr source;
      error->GetSource(source.out());
      EXPECT_EQ(source.utf8(), "Velmora3.AudioFileInformation3");
      error->Release();
    }
  }
  // Kinds without a writer leave Result 0.
  Info c;
  EXPECT_EQ(c.Set(raw), 0);
  EXPECT_EQ(c.Set(dir.File("missing.mp3")), 0);
}

// With no marker the parameter reads as an empty text, not as an empty variant, and setting it
// does nothing. Once a marker exists the value replaces its text, and the number 42 is stored as
// "42". The count of 1 at the end shows that setting the text never adds a marker.
TEST(AudioFileInformation3, MarkerTextParameter) {
  Info c;
  test::Bstr name("Marker_Text");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 42;
  EXPECT_EQ(c.object->SetAddParam(name.get(), v), S_OK);  // no marker: ignored
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(c.object->GetAddParam(name.get(), &out), S_OK);
  ASSERT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(out.bstrVal), 0u);
  VariantClear(&out);
  test::Bstr label("L");
  ASSERT_EQ(c.object->InsertMarker(100, 0, label.get(), nullptr), S_OK);
  EXPECT_EQ(c.object->SetAddParam(name.get(), v), S_OK);  // a number is taken as its text
  EXPECT_EQ(c.object->GetAddParam(name.get(), &out), S_OK);
  ASSERT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(test::U8(out.bstrVal), "42");
  VariantClear(&out);
  LONG count = 0;
  c.object->get_MarkerCount(&count);
  EXPECT_EQ(count, 1);
}


// Musepack streams get an APEv2 tag at their end, AAC streams carry ID3 in
// front; the stream is still found and stays as it was.
TEST(AudioFileInformation3, StreamKindsWithId3) {
  test::TempDir dir;
  struct Case {
    const char* name;
    Bytes stream;
    LONG tag;
    bool written;  // AAC tags are only read
  } const cases[] = {
      {"a.mpc", [] {
         Bytes b = test::MusepackSv7Header(100, 0);
         b.resize(b.size() + 20000, 0x55);
         return b;
       }(), 0x888, true},
      {"a.aac", test::AdtsStream(test::AdtsFields{}, 50), 0xA106, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.File(k.name);
    ASSERT_TRUE(test::WriteAll(path, k.stream));
    Info w;
    w.object->put_mp3TagInfoVersion(2);
    ASSERT_EQ(w.Get(path), 1);
    EXPECT_EQ(w.Record().FormatTag, k.tag);
    // The third character of the name tells the cases apart: 'm' in "a.mpc", 'a' in "a.aac".
    EXPECT_EQ(w.Param("TypeExtension"), k.name[2] == 'm' ? 12 : 31);
    test::Bstr title("Stream title");
    w.object->put_Title(title.get());
    EXPECT_EQ(w.Set(path), k.written ? 1 : 0);
    // The object refused to write here, so the tag is put in with the ID3 writer directly. The
    // second half of the test can then check reading for both kinds.
    if (!k.written) {
      AudioTags tags;
      tags.Title = u"Stream title";
      ASSERT_TRUE(WriteId3Tags(path, 2, tags));
    }
    Bytes file = test::ReadAll(path);
    const auto n = static_cast<std::ptrdiff_t>(k.stream.size());
    // The stream is looked for at opposite ends: an APEv2 tag follows it, so the stream stays at
    // the start, while an ID3v2 tag goes in front and moves it to the end. The APEv2 footer is the
    // last 32 bytes and opens with its 8-byte signature.
    if (k.written) {
      EXPECT_EQ(Bytes(file.begin(), file.begin() + n), k.stream);
      EXPECT_EQ(std::string(file.end() - 32, file.end() - 24), "APETAGEX");
    } else {
      EXPECT_EQ(Bytes(file.end() - n, file.end()), k.stream);
    }
    Info r;
    r.object->put_mp3TagInfoVersion(2);
    // With the tag in place the stream must still be recognised: the format tag is the same as
    // before the write.
    ASSERT_EQ(r.Get(path), 1);
    EXPECT_EQ(r.Text(&IAudioFileInformation3::get_Title), "Stream title");
    EXPECT_EQ(r.Record().FormatTag, k.tag);
  }
}

}  // namespace
}  // namespace velmora3
