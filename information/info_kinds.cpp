#include "information/info_kinds.h"

#include "containers/mov_tag_writer.h"
#include "information/aiff_tags.h"
#include "information/apev2.h"
#include "information/id3_tags.h"
#include "information/info_file_kind.h"
#include "information/info_wma.h"
#include "information/riff_info.h"
#include "streams/flac_info.h"
#include "streams/ogg_vorbis_info.h"
#include "streams/opus_tags.h"

namespace velmora3 {
namespace {

void Shortened(const TagSettings& s, const std::vector<std::string>& fields) {
  if (s.shortened) s.shortened->insert(s.shortened->end(), fields.begin(), fields.end());
}

// Whether the file ends in an ID3v1 block.
bool HasId3v1(const std::string& path) {
  bool found = false;
  AudioTags ignored;
  return ReadId3Tags(path, 1, ignored, &found) && found;
}

void ReadId3(const TagSettings& s, const std::string& path, AudioTags& tags, CCueList&) {
  if (!s.as_peers) {
    ReadId3Tags(path, s.id3_version, tags);
    return;
  }
  // The first tag found, in the order peers look: ID3v2, APEv2, ID3v1.
  bool found = false;
  if (!ReadId3Tags(path, 2, tags, &found) || found) return;
  if (!ReadApeTags(path, tags, &found) || found) return;
  ReadId3Tags(path, 1, tags);
}

bool WriteId3(const TagSettings& s, const std::string& path, AudioTags& tags, const CCueList&) {
  const bool ok = s.as_peers ? WriteId3TagsAsPeers(path, tags) : WriteId3Tags(path, s.id3_version, tags);
  if (ok && (s.as_peers ? HasId3v1(path) : s.id3_version == 1)) Shortened(s, Id3v1Shortened(tags));
  return ok;
}

// Musepack's own tag is APEv2; ID3 (as the settings choose) only without one.
void ReadMusepack(const TagSettings& s, const std::string& path, AudioTags& tags, CCueList& markers) {
  bool found = false;
  if (ReadApeTags(path, tags, &found) && !found) ReadId3(s, path, tags, markers);
}

// APEv2 at the end, as Musepack readers expect (never an ID3v2 tag in front
// of the stream); an ID3v1 block when the settings ask for ID3v1 alone.
bool WriteMusepack(const TagSettings& s, const std::string& path, AudioTags& tags, const CCueList& markers) {
  if (!s.as_peers && s.id3_version == 1) return WriteId3(s, path, tags, markers);
  const bool ok = WriteApeTags(path, tags, s.as_peers ? Id3v1BlockOf(tags) : std::vector<std::uint8_t>{});
  if (ok && s.as_peers && HasId3v1(path)) Shortened(s, Id3v1Shortened(tags));
  return ok;
}

void ReadOpus(const TagSettings&, const std::string& path, AudioTags& tags, CCueList&) {
  ReadOpusTags(path, &tags);
}

bool WriteOpus(const TagSettings&, const std::string& path, AudioTags& tags, const CCueList&) {
  return WriteOpusTags(path, tags);
}

// WavPack's tag is APEv2 at the end, before an ID3v1 block, which a write
// keeps as it is.
void ReadWavPack(const TagSettings&, const std::string& path, AudioTags& tags, CCueList&) {
  bool found = false;
  ReadApeTags(path, tags, &found);
}

bool WriteWavPack(const TagSettings&, const std::string& path, AudioTags& tags, const CCueList&) {
  return WriteApeTags(path, tags);
}

template <RiffInfoKind kForm>
void ReadRiff(const TagSettings&, const std::string& path, AudioTags& tags, CCueList& markers) {
  ReadRiffInfo(path, kForm, &tags, &markers);
}

// WAVE: the INFO list, which writes replace, wins; an ID3 chunk (which they
// keep as it is) fills the fields the list leaves empty.
void ReadWave(const TagSettings&, const std::string& path, AudioTags& tags, CCueList& markers) {
  std::vector<std::uint8_t> chunk;
  ReadRiffInfo(path, RiffInfoKind::kWave, &tags, &markers, &chunk);
  Id3v2Tag id3;
  const auto size = static_cast<std::int64_t>(chunk.size());
  if (!chunk.empty() && ParseId3v2(chunk.data(), chunk.size(), size, id3)) MergeFromId3v2(id3, tags, false);
}

template <RiffInfoKind kForm>
bool WriteRiff(const TagSettings& s, const std::string& path, AudioTags& tags,
               const CCueList& markers) {
  const bool ok = WriteRiffInfo(path, kForm, tags, markers);
  if (ok) Shortened(s, RiffInfoShortened(tags));
  return ok;
}

void ReadAiff(const TagSettings&, const std::string& path, AudioTags& tags, CCueList&) {
  ReadAiffTags(path, tags);
}

bool WriteAiff(const TagSettings&, const std::string& path, AudioTags& tags, const CCueList&) {
  return WriteAiffTags(path, tags);
}

bool WriteOgg(const TagSettings&, const std::string& path, AudioTags& tags, const CCueList&) {
  return COggVorbisInfo::WriteTags(path, tags);
}

bool WriteFlac(const TagSettings&, const std::string& path, AudioTags& tags, const CCueList&) {
  return CFlacInfo::WriteTags(path, tags);
}

bool WriteQuickTime(const TagSettings&, const std::string& path, AudioTags& tags, const CCueList&) {
  return WriteMovTags(path, tags);
}

// Ogg Vorbis, FLAC and QuickTime tags come with the measuring pass.
constexpr InfoKindRow kInfoKinds[] = {
    {kInfoWave, MeasureWave, ReadWave, WriteRiff<RiffInfoKind::kWave>, true},
    {kInfoMp3, MeasureMpeg, ReadId3, WriteId3},
    {kInfoMpeg, MeasureMpeg, ReadId3, WriteId3},
    {kInfoMusepack, MeasureMusepack, ReadMusepack, WriteMusepack},
    {kInfoAac, MeasureAac, ReadId3, nullptr},
    {kInfoAc3, MeasureAc3, nullptr, nullptr},
    {kInfoOgg, MeasureOgg, nullptr, WriteOgg},
    {kInfoFlac, MeasureFlac, nullptr, WriteFlac},
    {kInfoOpus, MeasureOpus, ReadOpus, WriteOpus},
    {kInfoWavPack, MeasureWavPack, ReadWavPack, WriteWavPack},
    {kInfoAiff, MeasureAiff, ReadAiff, WriteAiff},
    {kInfoAu, MeasureAiff, nullptr, nullptr},
    {kInfoAmr, MeasureAmr, nullptr, nullptr},
    {kInfoDvdAudio, MeasureDvdAudio, nullptr, nullptr},
    {kInfoAvi, MeasureAvi, ReadRiff<RiffInfoKind::kAvi>, WriteRiff<RiffInfoKind::kAvi>, true},
    {kInfoQuickTime, MeasureQuickTime, nullptr, WriteQuickTime},
    {kInfoWma, MeasureWma, ReadWmaInformation, WriteWmaInformation, true},
    {kInfoVox, MeasureNothing, nullptr, nullptr},
    {kInfoG721, MeasureNothing, nullptr, nullptr},
    {kInfoG723, MeasureNothing, nullptr, nullptr},
    {kInfoG726, MeasureNothing, nullptr, nullptr},
    {kInfoG7231, MeasureNothing, nullptr, nullptr},
    {kInfoG729, MeasureNothing, nullptr, nullptr},
    {kInfoSpeex, MeasureNothing, nullptr, nullptr},
    {kInfoRaw, MeasureRaw, nullptr, nullptr},
};

}  // namespace

const InfoKindRow* FindInfoKind(int kind) {
  for (const InfoKindRow& row : kInfoKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

}  // namespace velmora3
