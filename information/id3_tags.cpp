#include "information/id3_tags.h"

#include <tuple>
#include <utility>

#include "information/apev2.h"
#include "information/id3v1.h"
#include "information/id3v2.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"

namespace velmora3 {
namespace {

// The fields of the record (const or not) in the ID3v2 frame order.
template <typename Tags>
auto FrameField(Tags& tags, int frame) -> decltype(&tags.Title) {
  switch (frame) {
    case kFrameTitle: return &tags.Title;
    case kFrameArtist: return &tags.Artist;
    case kFrameAlbum: return &tags.Album;
    case kFrameGenre: return &tags.Genre;
    case kFrameComment: return &tags.Comments;
    case kFrameComposer: return &tags.Composer;
    case kFrameUrl: return &tags.URL;
    case kFrameEncodedBy: return &tags.EncodedBy;
    case kFrameCopyright: return &tags.Copyright;
    case kFrameOriginalArtist: return &tags.OriginalArtist;
    default: return nullptr;  // track and year are numbers
  }
}

// The last 128 bytes when they are an ID3v1 block. *size gets the file size.
bool ReadTrailingBlock(platform::File& file, std::uint8_t (&block)[kId3v1Size], std::int64_t* size) {
  *size = file.Size();
  constexpr auto n = static_cast<std::int64_t>(kId3v1Size);
  if (*size < n || file.Seek(*size - n) < 0 || file.Read(block, n) != n) return false;
  return block[0] == 'T' && block[1] == 'A' && block[2] == 'G';
}

bool ReadVersion1(const std::string& path, AudioTags& tags, bool* found) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  std::uint8_t block[kId3v1Size];
  std::int64_t size = 0;
  Id3v1Record record;
  if (ReadTrailingBlock(file, block, &size) && ParseId3v1(block, record)) {
    *found = true;
    tags.Title = platform::AnsiToWide(record.title);
    tags.Artist = platform::AnsiToWide(record.artist);
    tags.Album = platform::AnsiToWide(record.album);
    tags.Comments = platform::AnsiToWide(record.comment);
    tags.Genre = GenreName(record.genre);
    tags.Year = record.year;
    tags.Track = record.track >= 1 ? record.track : 0;
  }
  return true;
}

bool ReadVersion2(const std::string& path, AudioTags& tags, bool* found) {
  Id3v2Tag tag;
  bool opened = false;
  // A tag in front wins over one appended at the end, which writes keep.
  if (!ReadId3v2(path, tag, &opened) && !(opened && ReadAppendedId3v2(path, tag))) return opened;
  *found = true;
  FillFromId3v2(tag, tags);
  return true;
}

// The code-page bytes of the longest start of `text` that fits in `limit`
// bytes, cut between characters, so that a code page of several bytes per
// character (UTF-8) never keeps half of one. *whole (when given) tells
// whether the whole text was kept unchanged.
std::string Cut(const std::u16string& text, std::size_t limit = kId3v1TextSize, bool* whole = nullptr) {
  std::string bytes = platform::WideToAnsi(text);
  std::size_t kept = text.size();
  if (bytes.size() > limit) {
    // The byte count grows with the prefix: the longest prefix that fits.
    std::size_t lo = 0, hi = text.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      if (platform::WideToAnsi(text.substr(0, mid)).size() <= limit) lo = mid;
      else hi = mid - 1;
    }
    if (lo > 0 && text[lo - 1] >= 0xD800 && text[lo - 1] < 0xDC00) --lo;  // not half a pair
    kept = lo;
    bytes = platform::WideToAnsi(text.substr(0, kept));
  }
  if (whole) *whole = kept == text.size() && platform::AnsiToWide(bytes) == text;
  return bytes;
}

// ID3v1.1 keeps 28 bytes of the comment.
constexpr std::size_t kId3v1CommentSize = 28;

}  // namespace

std::vector<std::string> Id3v1Shortened(const AudioTags& tags) {
  std::vector<std::string> out;
  for (auto [name, text, limit] : {std::tuple{"Title", &tags.Title, kId3v1TextSize},
                                   std::tuple{"Artist", &tags.Artist, kId3v1TextSize},
                                   std::tuple{"Album", &tags.Album, kId3v1TextSize},
                                   std::tuple{"Comments", &tags.Comments, kId3v1CommentSize}}) {
    bool whole = true;
    Cut(*text, limit, &whole);
    if (!whole) out.push_back(name);
  }
  return out;
}

std::vector<std::uint8_t> Id3v1BlockOf(const AudioTags& tags) {
  Id3v1Record record;
  record.title = Cut(tags.Title);
  record.artist = Cut(tags.Artist);
  record.album = Cut(tags.Album);
  record.comment = Cut(tags.Comments, kId3v1CommentSize);
  record.year = tags.Year;
  record.track = tags.Track;
  record.genre = static_cast<std::uint8_t>(GenreIndex(tags.Genre));
  std::uint8_t block[kId3v1Size];
  BuildId3v1(record, block);
  return std::vector<std::uint8_t>(block, block + kId3v1Size);
}

namespace {

bool WriteVersion1(const std::string& path, AudioTags& tags) {
  bool empty = tags.Title.empty() && tags.Artist.empty() && tags.Album.empty() &&
               tags.Comments.empty() && tags.Genre.empty() && tags.Year == 0 && tags.Track == 0;
  if (tags.Track == 0) tags.Track = 1;
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  std::uint8_t old[kId3v1Size];
  std::int64_t size = 0;
  bool had_tag = ReadTrailingBlock(file, old, &size);
  file.Close();
  if (size < 0) return false;
  std::int64_t audio_end = had_tag ? size - static_cast<std::int64_t>(kId3v1Size) : size;
  if (empty && !had_tag) return true;  // nothing to remove, nothing to add
  std::vector<std::uint8_t> tail;
  if (!empty) tail = Id3v1BlockOf(tags);
  return rewrite.Splice({}, 0, audio_end, tail);
}

}  // namespace

Id3v2Tag Id3v2TagOf(AudioTags& tags) {
  if (tags.Track == 0) tags.Track = 1;
  if (tags.Year < 0) tags.Year = 0;
  if (tags.Track < 0) tags.Track = 0;
  Id3v2Tag tag = Id3v2TagAsPeers(tags);
  tag.texts[kFrameYear] = platform::AnsiToWide(std::to_string(tags.Year));
  tag.texts[kFrameTrack] = platform::AnsiToWide(std::to_string(tags.Track));
  return tag;
}

Id3v2Tag Id3v2TagAsPeers(const AudioTags& tags) {
  Id3v2Tag tag;
  for (int i = 0; i < kFrameCount; ++i) {
    if (const std::u16string* field = FrameField(tags, i)) tag.texts[static_cast<std::size_t>(i)] = *field;
  }
  if (tags.Year > 0) tag.texts[kFrameYear] = platform::AnsiToWide(std::to_string(tags.Year));
  if (tags.Track > 0) tag.texts[kFrameTrack] = platform::AnsiToWide(std::to_string(tags.Track));
  return tag;
}

void FillFromId3v2(const Id3v2Tag& tag, AudioTags& tags) {
  for (int i = 0; i < kFrameCount; ++i) {
    if (std::u16string* field = FrameField(tags, i)) *field = tag.texts[static_cast<std::size_t>(i)];
  }
  tags.Year = ParseDecimal(tag.texts[kFrameYear]);
  tags.Track = ParseDecimal(tag.texts[kFrameTrack]);
}

void MergeFromId3v2(const Id3v2Tag& tag, AudioTags& tags, bool tag_wins) {
  AudioTags from;
  FillFromId3v2(tag, from);
  for (int i = 0; i < kFrameCount; ++i) {
    std::u16string* field = FrameField(tags, i);
    const std::u16string* value = FrameField(std::as_const(from), i);
    if (field && !value->empty() && (tag_wins || field->empty())) *field = *value;
  }
  if (from.Year != 0 && (tag_wins || tags.Year == 0)) tags.Year = from.Year;
  if (from.Track != 0 && (tag_wins || tags.Track == 0)) tags.Track = from.Track;
}

namespace {

bool WriteVersion2(const std::string& path, AudioTags& tags) {
  return WriteId3v2(Id3v2TagOf(tags), path);
}

}  // namespace

bool ReadId3Tags(const std::string& path, int version, AudioTags& tags, bool* found) {
  bool ignored = false;
  if (!found) found = &ignored;
  *found = false;
  return version == 1 ? ReadVersion1(path, tags, found) : ReadVersion2(path, tags, found);
}

bool WriteId3TagsAsPeers(const std::string& path, AudioTags& tags) {
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  Id3v2Tag tag = Id3v2TagAsPeers(tags);
  Id3v2Tag old;
  bool opened = false;
  const bool had_v2 = ReadId3v2(path, old, &opened);
  if (!opened) return false;
  if (had_v2) CarryOverId3v2(old, tag);
  std::vector<std::uint8_t> head;
  if (!BuildId3v2(tag, head)) return false;
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyWrite, true)) return false;
  std::uint8_t block[kId3v1Size];
  std::int64_t size = 0;
  const bool had_v1 = ReadTrailingBlock(file, block, &size);
  file.Close();
  if (size < 0) return false;
  const std::int64_t audio_start = had_v2 ? old.stack_end : 0;
  std::int64_t audio_end = had_v1 ? size - static_cast<std::int64_t>(kId3v1Size) : size;
  // A 2.4 tag with a footer may reach a block that is really part of it.
  if (audio_end < audio_start) audio_end = size;
  std::vector<std::uint8_t> tail;
  if (had_v1 && audio_end < size) tail = Id3v1BlockOf(tags);
  // An APEv2 tag already there is updated too: some readers let it win.
  ApePlan ape;
  if (!PlanApeTags(path, tags, tail, true, &ape)) return false;
  if (ape.found && ape.keep_to >= audio_start) return rewrite.Splice(head, audio_start, ape.keep_to, ape.tail);
  return rewrite.Splice(head, audio_start, audio_end, tail);
}

bool WriteId3Tags(const std::string& path, int version, AudioTags& tags) {
  return version == 1 ? WriteVersion1(path, tags) : WriteVersion2(path, tags);
}

}  // namespace velmora3
