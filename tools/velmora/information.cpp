/*
 * Reads, changes and prints the tags and markers of audio files through the library's COM
 * information object. OpenInformation creates the object, sets its options and has it read the
 * file; ReadInformation then copies its fields into a plain FileInformation, which the print and
 * JSON functions use without touching the object. Edits go the other way: RunTags, RunMarkers and
 * CopyTags change the object in memory, and the file is written when they call Save. The field
 * tables tie the command's key names to the object's accessors. The Run functions turn usage
 * errors and failures into messages and exit statuses.
 */
#include "information.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <velmora3/velmora3.h>

#include "cleanup.h"
#include "commands.h"
#include "json_writer.h"

namespace velmora::cli {
namespace {

using I = IAudioFileInformation3;

// Holds member-function pointers, so that a loop over the table can read or write a field without
// a branch for each one.
struct TextField {
  const char* key;
  const char* property;  // as the library names the field ("TagsShortened")
  HRESULT (I::*get)(BSTR*);
  HRESULT (I::*put)(BSTR);
};

// The row order becomes the order of FileInformation::texts and of the plain listing. A new row
// reaches ReadInformation, CopyTags, --set and TagFieldNames by itself, but the help text of --set
// in main.cpp spells the names out and has to be extended by hand.
const TextField kTextFields[] = {
    {"title", "Title", &I::get_Title, &I::put_Title},
    {"artist", "Artist", &I::get_Artist, &I::put_Artist},
    {"album", "Album", &I::get_Album, &I::put_Album},
    {"comments", "Comments", &I::get_Comments, &I::put_Comments},
    {"copyright", "Copyright", &I::get_Copyright, &I::put_Copyright},
    {"composer", "Composer", &I::get_Composer, &I::put_Composer},
    {"url", "URL", &I::get_URL, &I::put_URL},
    {"encoded_by", "EncodedBy", &I::get_EncodedBy, &I::put_EncodedBy},
    {"genre", "Genre", &I::get_Genre, &I::put_Genre},
    {"original_artist", "OriginalArtist", &I::get_OriginalArtist, &I::put_OriginalArtist},
};

struct NumberField {
  const char* key;
  HRESULT (I::*get)(LONG*);
  HRESULT (I::*put)(LONG);
};

// A new row here reaches --set and TagFieldNames alone: reading, copying and printing name year
// and track themselves.
const NumberField kNumberFields[] = {
    {"year", &I::get_Year, &I::put_Year},
    {"track", &I::get_Track, &I::put_Track},
};

// Throws NotSupported for E_NOTIMPL, Failure for any other failure.
void Require(HRESULT hr, std::string_view context) {
  // Asked before Check so that callers can tell the two cases apart. NotSupported derives from
  // Failure, so a handler for Failure still catches it.
  if (NotBuilt(hr)) throw NotSupported(std::string(context).append(": not yet supported by the library"));
  Check(hr, context);
}

// Converts the getter's BSTR to UTF-8 while the wrapper still holds it. The message is put
// together inside the failure branch, so a successful read does not build it.
std::string GetText(I* info, HRESULT (I::*get)(BSTR*), const char* what) {
  Bstr value;
  const HRESULT hr = (info->*get)(value.out());
  if (FAILED(hr)) Require(hr, std::string("cannot read the ") + what);
  return value.utf8();
}

long GetNumber(I* info, HRESULT (I::*get)(LONG*), const char* what) {
  LONG value = 0;
  const HRESULT hr = (info->*get)(&value);
  if (FAILED(hr)) Require(hr, std::string("cannot read the ") + what);
  return value;
}

// Accepts text that strtol consumes to its end in base 10, and leaves *out alone otherwise: "12x"
// stops at the x and is refused, while "-5" passes.
bool ParseLong(const std::string& text, long* out) {
  // On empty text strtol would stop at the terminating NUL at once, and the test below would take
  // that for a valid 0.
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Splits "POS:LEN:LABEL[:NOTE]"; the note keeps any further colons.
Marker ParseMarker(const std::string& text) {
  // For "100:50:Intro:a:b" the colons found are a = 3, b = 6 and c = 12, which gives position 100,
  // length 50, label "Intro" and note "a:b".
  Marker m;
  std::size_t a = text.find(':');
  std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  // The missing second colon is tested first, so the substr calls never compute with npos.
  if (b == std::string::npos || !ParseLong(text.substr(0, a), &m.position) ||
      !ParseLong(text.substr(a + 1, b - a - 1), &m.length))
    throw UsageError("marker '" + text + "' is not POS:LEN:LABEL[:NOTE]");
  std::size_t c = text.find(':', b + 1);
  m.label = text.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
  if (c != std::string::npos) m.note = text.substr(c + 1);
  return m;
}

// The command's names of the fields the last write stored shortened (an
// 8-bit tag without room or characters for them), in the library's order.
std::vector<std::string> ShortenedFields(I* info) {
  VARIANT v;
  VariantInit(&v);
  std::vector<std::string> keys;
  // A failed query, or an answer that is not a string, counts as nothing shortened; the write has
  // already succeeded by then.
  if (FAILED(info->GetAddParam(Bstr("TagsShortened").get(), &v)) || v.vt != VT_BSTR) {
    VariantClear(&v);
    return keys;
  }
  // The list is a string of its own, so the VARIANT can be cleared before the splitting starts.
  const std::string list = Bstr::ToUtf8(v.bstrVal);
  VariantClear(&v);
  // "Title,EncodedBy" has its comma at 5, giving "Title", and goes on at 6; no further comma is
  // found, so the end of the list, 15, closes "EncodedBy". The keys are title and encoded_by.
  for (std::size_t at = 0; at < list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string name = list.substr(at, comma - at);
    // A name that matches no row of the table is passed on as the library spelled it.
    std::string key = name;
    for (const TextField& f : kTextFields)
      if (name == f.property) key = f.key;
    keys.push_back(key);
    at = comma + 1;
  }
  return keys;
}

// Writes the object's fields into the file; a field that the file's tag
// could not hold whole is named on stderr, and the write still succeeds.
void Save(I* info, const std::string& path) {
  VARIANT_BOOL result = 0;
  Bstr name = Bstr::FileName(path);
  // Drops a description left by an earlier call, which would otherwise show up as the reason for
  // this write's failure.
  ClearErrorInfo();
  // The library's rewrite renames or removes its temporary file before it
  // returns: a stop waits for it.
  Publishing step;
  Require(info->SetAudioInformation(name.get(), &result), "cannot write " + path);
  // The object answers S_OK with Result 0 and leaves its reason in the
  // thread's error description.
  if (result != 1) throw Failure("cannot write " + path + ": " + ErrorMessage(S_OK));
  const std::vector<std::string> shortened = ShortenedFields(info);
  if (shortened.empty()) return;
  std::string names;
  for (const std::string& key : shortened) names += (names.empty() ? "" : ", ") + key;
  PrintError(path + ": shortened to fit the file's 8-bit tag: " + names +
             " (VELMORA3_CODEPAGE=UTF-8 keeps every character)");
}

}  // namespace

// A year or track of 0 counts as unset, as it does in CopyTags and PrintTags.
bool HasTags(const FileInformation& fi) {
  for (const auto& [key, value] : fi.texts)
    if (!value.empty()) return true;
  return fi.year != 0 || fi.track != 0;
}

// The target is read first, so it must exist and be readable, and the fields of `fi` are laid over
// what it holds. Empty texts and zero numbers are skipped rather than written as blanks. If a key
// occurs twice, its later non-empty value is put last.
void CopyTags(const FileInformation& fi, const std::string& path) {
  auto info = OpenInformation(path);
  for (const TextField& f : kTextFields) {
    for (const auto& [key, value] : fi.texts) {
      if (key != f.key || value.empty()) continue;
      Bstr text(value);
      Require((info.get()->*f.put)(text.get()), std::string("cannot set ") + f.key);
    }
  }
  if (fi.year) Require(info->put_Year(fi.year), "cannot set year");
  if (fi.track) Require(info->put_Track(fi.track), "cannot set track");
  Save(info.get(), path);
}

const std::vector<std::string>& TagFieldNames() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TextField& f : kTextFields) n.push_back(f.key);
    for (const NumberField& f : kNumberFields) n.push_back(f.key);
    return n;
  }();
  return names;
}

// The options are set before GetAudioInformation so that they are in force during the read. An
// id3Version of 0 selects the tag policy, any other value forces that version; the two are not
// combined.
Ref<IAudioFileInformation3> OpenInformation(const std::string& path, int id3Version, const FileHead* head) {
  auto info = Create<I>(CLSID_AudioFileInformation3, IID_IAudioFileInformation3,
                        "the information object");
  if (head ? IsWindowsMedia(path, *head) : IsWindowsMedia(path))
    Require(info->put_wmaFormatEnabled(VARIANT_TRUE), "cannot enable Windows Media");
  if (id3Version) Require(info->put_mp3TagInfoVersion(static_cast<SHORT>(id3Version)),
                          "cannot choose the ID3 version");
  // Without a forced version, tags are read and written as other tools do.
  VARIANT asPeers;
  VariantInit(&asPeers);
  asPeers.vt = VT_I4;
  asPeers.lVal = 1;
  if (!id3Version) Require(info->SetAddParam(Bstr("TagPolicy").get(), asPeers), "cannot choose the tag policy");
  VARIANT_BOOL result = 0;
  Bstr name = Bstr::FileName(path);
  ClearErrorInfo();
  // Two answers have to be right: the HRESULT, and a Result of 1. A call can succeed and still
  // report that it found nothing.
  const HRESULT read = info->GetAudioInformation(name.get(), &result);
  if (FAILED(read)) Require(read, "cannot read " + path);
  if (result != 1) throw Failure("cannot read " + path + ": no information found");
  return info;
}

FileInformation ReadInformation(I* info) {
  FileInformation fi;
  // Empty texts are kept too, so the JSON has a member for each row; PrintTags leaves them out.
  for (const TextField& f : kTextFields) fi.texts.emplace_back(f.key, GetText(info, f.get, f.key));
  fi.year = GetNumber(info, &I::get_Year, "year");
  fi.track = GetNumber(info, &I::get_Track, "track");
  LONG count = GetNumber(info, &I::get_MarkerCount, "marker count");
  for (LONG i = 0; i < count; ++i) {
    // Marker numbers of the interface count from 1.
    const HRESULT selected = info->put_MarkerNum(i + 1);
    if (FAILED(selected)) Require(selected, "cannot select marker " + std::to_string(i));
    Marker m;
    // These getters read the marker selected last, so the selection above has to come before them
    // in each round.
    m.position = GetNumber(info, &I::get_MarkerPosition, "marker position");
    m.length = GetNumber(info, &I::get_MarkerLength, "marker length");
    m.label = GetText(info, &I::get_MarkerLabel, "marker label");
    m.note = GetText(info, &I::get_MarkerNote, "marker note");
    fi.markers.push_back(std::move(m));
  }
  return fi;
}

void PrintJson(const nlohmann::json& j) {
  // The replace handler keeps dump from throwing on malformed UTF-8. Its result is a std::string,
  // which picks the overload below rather than this one.
  PrintJson(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PrintJson(std::string text) {
  // The text holds no NUL (strings escape it): written as it stands.
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void WriteTags(const FileInformation& fi, JsonWriter& w) {
  // Keys in byte order; a key given twice keeps its last value.
  struct Member {
    std::string_view key;
    const std::string* text;  // null for a number
    long number;
  };
  // The members point into `fi` instead of copying its strings, so it must stay unchanged until
  // the object is written.
  std::vector<Member> members;
  members.reserve(fi.texts.size() + 2);
  for (const auto& [key, value] : fi.texts) members.push_back({key, &value, 0});
  members.push_back({"year", nullptr, fi.year});
  members.push_back({"track", nullptr, fi.track});
  // A dozen members: a stable insertion sort, which allocates nothing.
  for (std::size_t i = 1; i < members.size(); ++i)
    for (std::size_t j = i; j > 0 && members[j].key < members[j - 1].key; --j)
      std::swap(members[j], members[j - 1]);
  w.BeginObject();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    // Equal keys keep the order they were added in, so skipping a member whose successor has the
    // same key leaves the last one. A text keyed "year" would give way to the number.
    if (i + 1 < members.size() && members[i + 1].key == m.key) continue;
    w.Key(m.key);
    if (m.text) w.String(*m.text);
    else w.Int(m.number);
  }
  w.EndObject();
}

// JsonWriter does not sort, so the keys stand here in byte order by hand; a new one has to go in
// at its sorted place.
void WriteMarkers(const FileInformation& fi, JsonWriter& w) {
  w.BeginArray();
  for (const Marker& m : fi.markers) {
    w.BeginObject();
    w.Key("label"), w.String(m.label);
    w.Key("length"), w.Int(m.length);
    w.Key("note"), w.String(m.note);
    w.Key("position"), w.Int(m.position);
    w.EndObject();
  }
  w.EndArray();
}

namespace {

template <class Write>
void PrintDocument(const FileInformation& fi, Write write) {
  std::string text;
  JsonWriter w(&text);
  write(fi, w);
  PrintJson(std::move(text));
}

}  // namespace

// The width of 16 fits the longest key with its colon, "original_artist:", so the values line up.
void PrintTags(const FileInformation& fi, const char* indent) {
  for (const auto& [key, value] : fi.texts)
    if (!value.empty()) std::printf("%s%-16s %s\n", indent, (key + ":").c_str(), value.c_str());
  if (fi.year) std::printf("%s%-16s %ld\n", indent, "year:", fi.year);
  if (fi.track) std::printf("%s%-16s %ld\n", indent, "track:", fi.track);
}

// Markers are numbered from 0, the same numbers that --delete takes.
void PrintMarkers(const FileInformation& fi, const char* indent) {
  for (std::size_t i = 0; i < fi.markers.size(); ++i) {
    const Marker& m = fi.markers[i];
    std::printf("%smarker %zu: position %ld, length %ld, label \"%s\"", indent, i, m.position,
                m.length, m.label.c_str());
    if (!m.note.empty()) std::printf(", note \"%s\"", m.note.c_str());
    std::printf("\n");
  }
}

int RunTags(const TagOptions& o) {
  try {
    // Declared before the information object and therefore destroyed after it, so the object is
    // released while the apartment still exists.
    Apartment apartment;
    auto info = OpenInformation(o.file, o.id3);
    for (const std::string& set : o.sets) {
      // The first '=' splits the text: "title=a=b" sets title to "a=b". An empty value is put as
      // well, unlike in CopyTags.
      std::size_t eq = set.find('=');
      std::string key = set.substr(0, eq);
      if (eq == std::string::npos) throw UsageError("'" + set + "' is not FIELD=VALUE");
      std::string value = set.substr(eq + 1);
      bool known = false;
      for (const TextField& f : kTextFields) {
        if (key != f.key) continue;
        Bstr text(value);
        Require((info.get()->*f.put)(text.get()), "cannot set " + key);
        known = true;
      }
      for (const NumberField& f : kNumberFields) {
        if (key != f.key) continue;
        long number = 0;
        if (!ParseLong(value, &number)) throw UsageError(key + " must be a number");
        Require((info.get()->*f.put)(number), "cannot set " + key);
        known = true;
      }
      if (!known) throw UsageError("unknown tag field '" + key + "'");
    }
    // Reached after all the settings were accepted, so a bad one among them leaves the file
    // unwritten.
    if (!o.sets.empty()) Save(info.get(), o.file);
    FileInformation fi = ReadInformation(info.get());
    if (o.json) PrintDocument(fi, WriteTags);
    else PrintTags(fi, "");
    return 0;
  } catch (const UsageError& f) {
    PrintError(std::string("tags: ") + f.what());
    return 2;
  } catch (const Failure& f) {
    PrintError(std::string("tags: ") + f.what());
    return 1;
  }
}

int RunMarkers(const MarkerOptions& o) {
  try {
    // Parsed before the file is opened, so a malformed marker ends the command early with status
    // 2.
    std::vector<Marker> adds;
    for (const std::string& text : o.adds) adds.push_back(ParseMarker(text));
    Apartment apartment;
    auto info = OpenInformation(o.file);
    if (o.remove) {
      LONG count = GetNumber(info.get(), &I::get_MarkerCount, "marker count");
      // With three markers 0 to 2 are accepted, and 2 becomes the interface's number 3. The
      // deletion runs before the additions, so the number refers to the markers found in the file.
      if (*o.remove < 0 || *o.remove >= count)
        throw Failure("there is no marker " + std::to_string(*o.remove));
      Require(info->put_MarkerNum(*o.remove + 1), "cannot select the marker");
      Require(info->DeleteMarker(), "cannot delete the marker");
    }
    for (const Marker& m : adds) {
      Bstr label(m.label), note(m.note);
      Require(info->InsertMarker(m.position, m.length, label.get(), note.get()),
              "cannot add the marker");
    }
    // Counted after the edits: three markers, one deleted and two added, make 4 to be found again
    // after the write.
    const LONG expected = GetNumber(info.get(), &I::get_MarkerCount, "marker count");
    // A kind that holds no markers is not rewritten for them.
    VARIANT kept;
    VariantInit(&kept);
    // A query that fails or answers with another type does not stop the command; the count read
    // back below still decides.
    const bool none = !adds.empty() && SUCCEEDED(info->GetAddParam(Bstr("MarkersKept").get(), &kept)) &&
                      kept.vt == VT_BOOL && !kept.boolVal;
    VariantClear(&kept);
    if (none) throw Failure("cannot add markers to " + o.file + ": its kind of file holds none");
    if (o.remove || !adds.empty()) Save(info.get(), o.file);
    // Read back from the file: a kind without markers takes the write and
    // drops them, which must not pass for success.
    info = OpenInformation(o.file);
    FileInformation fi = ReadInformation(info.get());
    // The count is compared when markers were added; a deletion alone is not checked this way.
    if (!adds.empty() && static_cast<LONG>(fi.markers.size()) != expected)
      throw Failure("cannot add markers to " + o.file + ": its kind of file holds none");
    if (o.json) PrintDocument(fi, WriteMarkers);
    else PrintMarkers(fi, "");
    return 0;
  } catch (const UsageError& f) {
    PrintError(std::string("markers: ") + f.what());
    return 2;
  } catch (const Failure& f) {
    PrintError(std::string("markers: ") + f.what());
    return 1;
  }
}

}  // namespace velmora::cli
