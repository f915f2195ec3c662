#include "containers/mov_fragments.h"

#include <algorithm>

#include "support/byte_reader.h"
#include "support/checked.h"

namespace velmora3 {

namespace {

// "tfhd" flags.
constexpr std::uint32_t kTfhdBaseDataOffset = 0x000001;
constexpr std::uint32_t kTfhdDescriptionIndex = 0x000002;
constexpr std::uint32_t kTfhdDefaultDuration = 0x000008;
constexpr std::uint32_t kTfhdDefaultSize = 0x000010;
constexpr std::uint32_t kTfhdDefaultFlags = 0x000020;
constexpr std::uint32_t kTfhdBaseIsMoof = 0x020000;
// "trun" flags: the fields present before and in every sample entry.
constexpr std::uint32_t kTrunDataOffset = 0x000001;
constexpr std::uint32_t kTrunFirstFlags = 0x000004;
constexpr std::uint32_t kTrunDuration = 0x000100;
constexpr std::uint32_t kTrunSize = 0x000200;
constexpr std::uint32_t kTrunFlags = 0x000400;
constexpr std::uint32_t kTrunCompositionOffset = 0x000800;

// Appends `count` samples of `duration` to "stts" pairs, joining a pair of
// the same duration.
void AppendDurations(MovSampleTable& stts, std::uint64_t count, std::uint64_t duration) {
  if (count == 0) return;
  std::vector<std::uint64_t>& e = stts.entries;
  if (e.size() >= 2 && e[e.size() - 1] == duration && e[e.size() - 2] + count <= UINT32_MAX) {
    e[e.size() - 2] += count;
  } else {
    e.push_back(count);
    e.push_back(duration);
  }
}

}  // namespace

const MovTrackExtends* CMovFragments::Extends(std::uint32_t track_id) const {
  for (const MovTrackExtends& e : extends_)
    if (e.trackId == track_id) return &e;
  return nullptr;
}

void CMovFragments::ReadMvex(CMovFileRaw& raw, const MovAtomHeader& mvex) {
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &mvex)) {
    if (child.type == MovType("trex")) {
      std::vector<std::uint8_t> p;
      raw.ReadPayload(child, 24, &p);
      ByteReader r(p);
      r.Skip(4);  // version, flags
      MovTrackExtends e;
      e.trackId = r.U32be();
      r.Skip(4);  // description index
      e.duration = r.U32be();
      e.size = r.U32be();
      // One set of defaults per track: a repeated id is ignored, which also
      // bounds the list by the track count.
      if (r && !Extends(e.trackId)) extends_.push_back(e);
    }
    if (!raw.SkipAtom(child)) break;
  }
}

void CMovFragments::ReadMoof(CMovFileRaw& raw, const MovAtomHeader& moof, const std::vector<MovTrack>& tracks) {
  if (++fragments_ > kMaxFragments) return;
  if (runs_.size() < tracks.size()) runs_.resize(tracks.size());
  raw.Seek(moof.dataStart);
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &moof)) {
    if (child.type == MovType("traf")) {
      raw.Seek(child.dataStart);
      ReadTraf(raw, child, moof.start, tracks);
    }
    if (!raw.SkipAtom(child)) break;
  }
}

void CMovFragments::ReadTraf(CMovFileRaw& raw, const MovAtomHeader& traf, std::uint64_t moof_start,
                             const std::vector<MovTrack>& tracks) {
  int index = -1;
  std::uint64_t base = moof_start;
  std::uint32_t default_duration = 0, default_size = 0;
  // Where a run without a data offset starts: after the previous run.
  std::uint64_t next = 0;
  bool have_header = false;
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &traf)) {
    std::vector<std::uint8_t> p;
    if (child.type == MovType("tfhd")) {
      raw.ReadPayload(child, 40, &p);
      ByteReader r(p);
      const std::uint32_t flags = r.U32be() & 0xFFFFFF;
      const std::uint32_t id = r.U32be();
      if (flags & kTfhdBaseDataOffset) base = r.U64be();
      else if (flags & kTfhdBaseIsMoof) base = moof_start;
      if (flags & kTfhdDescriptionIndex) r.Skip(4);
      const MovTrackExtends* e = Extends(id);
      default_duration = (flags & kTfhdDefaultDuration) ? r.U32be() : e ? e->duration : 0;
      default_size = (flags & kTfhdDefaultSize) ? r.U32be() : e ? e->size : 0;
      if (flags & kTfhdDefaultFlags) r.Skip(4);
      if (!r) return;
      for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].trackId == id) index = static_cast<int>(i);
      if (index < 0) return;  // a fragment of a track the movie does not list
      next = base;
      have_header = true;
    } else if (child.type == MovType("trun") && have_header) {
      raw.ReadPayload(child, child.payloadSize, &p);
      ByteReader r(p);
      const std::uint32_t flags = r.U32be() & 0xFFFFFF;
      std::uint64_t count = r.U32be();
      MovFragmentRun run;
      run.offset = next;
      if (flags & kTrunDataOffset) {
        const std::int64_t delta = static_cast<std::int32_t>(r.U32be());
        const std::int64_t at = static_cast<std::int64_t>(base) + delta;
        run.offset = at < 0 ? 0 : static_cast<std::uint64_t>(at);
      }
      if (flags & kTrunFirstFlags) r.Skip(4);
      if (!r) return;
      const unsigned fields = ((flags & kTrunDuration) ? 1 : 0) + ((flags & kTrunSize) ? 1 : 0) +
                              ((flags & kTrunFlags) ? 1 : 0) + ((flags & kTrunCompositionOffset) ? 1 : 0);
      // Entries the atom holds; samples without entries take the defaults,
      // and their bytes must lie inside the file.
      if (fields) count = std::min<std::uint64_t>(count, r.remaining() / (4u * fields));
      const std::uint64_t room = run.offset < file_size_ ? file_size_ - run.offset : 0;
      if (!(flags & kTrunSize)) count = std::min<std::uint64_t>(count, default_size ? room / default_size : 0);
      // Samples are listed one by one when their sizes differ: all runs
      // together hold at most one sample per 4 bytes of the file, which keeps
      // the lists within twice the file's size.
      const std::uint64_t cap = file_size_ / 4;
      count = std::min<std::uint64_t>(count, cap > samples_ ? cap - samples_ : 0);
      run.size = default_size;
      run.duration = default_duration;
      std::uint64_t bytes = 0;
      for (std::uint64_t k = 0; k < count && (flags & (kTrunDuration | kTrunSize)); ++k) {
        if (flags & kTrunDuration) run.durations.push_back(r.U32be());
        if (flags & kTrunSize) {
          run.sizes.push_back(r.U32be());
          bytes = SaturatingAdd(bytes, run.sizes.back());
        }
        r.Skip(4u * (((flags & kTrunFlags) ? 1 : 0) + ((flags & kTrunCompositionOffset) ? 1 : 0)));
      }
      if (!(flags & kTrunSize)) bytes = SaturatingMul(count, default_size);
      // A run whose bytes pass the end of the file is a table the file cannot
      // back: it is dropped whole.
      if (count == 0 || bytes > room) continue;
      run.count = count;
      samples_ += count;
      next = run.offset + bytes;
      runs_[static_cast<std::size_t>(index)].push_back(std::move(run));
    }
    if (!raw.SkipAtom(child)) break;
  }
}

void CMovFragments::AppendToTables(std::vector<MovTrack>& tracks) const {
  for (std::size_t i = 0; i < tracks.size() && i < runs_.size(); ++i) {
    const std::vector<MovFragmentRun>& runs = runs_[i];
    if (runs.empty()) continue;
    MovTrack& t = tracks[i];
    t.fragmented = true;
    MovSampleTable& stsz = t.stsz;
    // One size for every sample, in the movie and in every run, keeps the
    // table without a size per sample (PCM runs hold one entry per frame).
    const std::uint64_t had = stsz.entries.empty() ? stsz.sampleCount : stsz.entries.size();
    std::uint32_t uniform = had ? (stsz.entries.empty() ? stsz.sampleSize : 0) : runs[0].size;
    for (const MovFragmentRun& run : runs)
      if (!run.sizes.empty() || run.size != uniform) uniform = 0;
    if (uniform == 0 && stsz.entries.empty() && had) {
      // The movie's samples all had one size: listed one by one, bounded by
      // the file like the runs.
      stsz.entries.assign(static_cast<std::size_t>(std::min(had, file_size_)), stsz.sampleSize);
    }
    stsz.sampleSize = uniform;
    for (const MovFragmentRun& run : runs) {
      if (uniform == 0) {
        if (run.sizes.empty()) stsz.entries.insert(stsz.entries.end(), static_cast<std::size_t>(run.count), run.size);
        else stsz.entries.insert(stsz.entries.end(), run.sizes.begin(), run.sizes.end());
      }
      t.stco.entries.push_back(run.offset);
      const std::vector<std::uint64_t>& stsc = t.stsc.entries;
      if (stsc.size() < 3 || stsc[stsc.size() - 2] != run.count)
        t.stsc.entries.insert(t.stsc.entries.end(), {t.stco.entries.size(), run.count, 1});
      if (run.durations.empty()) {
        AppendDurations(t.stts, run.count, run.duration);
      } else {
        for (std::uint32_t d : run.durations) AppendDurations(t.stts, 1, d);
      }
    }
    std::uint64_t added = 0;
    for (const MovFragmentRun& run : runs) added += run.count;
    stsz.sampleCount = uniform ? SaturatingAdd(had, added) : stsz.entries.size();
    for (MovSampleTable* table : {&t.stsz, &t.stco, &t.stsc, &t.stts}) table->present = true;
    t.stco.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.stco.entries.size(), UINT32_MAX));
    t.stsc.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.stsc.entries.size() / 3, UINT32_MAX));
    t.stts.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.stts.entries.size() / 2, UINT32_MAX));
    t.stsz.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.stsz.entries.size(), UINT32_MAX));
  }
}

}  // namespace velmora3
