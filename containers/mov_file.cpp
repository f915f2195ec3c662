#include "containers/mov_file.h"

#include <algorithm>
#include <cstring>

#include "containers/mov_chunk_table.h"
#include "containers/mov_codec_config.h"
#include "containers/mov_compressed_movie.h"
#include "containers/mov_fragments.h"
#include "containers/mov_item_list.h"
#include "containers/mov_sound_format.h"
#include "containers/mov_tags.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"

namespace velmora3 {

namespace {

// Sample descriptions are small; a larger "stsd" payload is cut here.
constexpr std::uint64_t kMaxStsdBytes = 1u << 20;
// Top-level atoms skipped in a row before the walk gives up on a file.
constexpr int kMaxUnrecognised = 5;

// Sound part of a sample description, after the 16 common bytes.
constexpr std::size_t kSoundPartSize = 20;
constexpr std::size_t kSoundV1Size = 16;
constexpr std::size_t kSoundV2Size = 36;
constexpr std::size_t kVideoPartSize = 70;
constexpr std::size_t kCommonPartSize = 16;

// The index of the table sample that plays at `time` (media time units) by
// the "stts" runs of (count, duration); the sample count when the runs end
// before it.
std::uint64_t SampleAtTime(const MovSampleTable& stts, std::uint64_t time) {
  std::uint64_t index = 0, start = 0;
  for (std::size_t i = 0; i + 1 < stts.entries.size(); i += 2) {
    const std::uint64_t count = stts.entries[i], duration = stts.entries[i + 1];
    const std::uint64_t span = SaturatingMul(count, duration);
    if (duration != 0 && time < SaturatingAdd(start, span)) return index + (time - start) / duration;
    start = SaturatingAdd(start, span);
    index = SaturatingAdd(index, count);
  }
  return index;
}

// The media time (media time units) at which table sample `index` starts by
// the "stts" runs; the end of the runs for an index beyond them.
std::uint64_t TimeOfSample(const MovSampleTable& stts, std::uint64_t index) {
  std::uint64_t start = 0;
  for (std::size_t i = 0; i + 1 < stts.entries.size(); i += 2) {
    const std::uint64_t count = stts.entries[i], duration = stts.entries[i + 1];
    if (index < count) return SaturatingAdd(start, SaturatingMul(index, duration));
    index -= count;
    start = SaturatingAdd(start, SaturatingMul(count, duration));
  }
  return start;
}

// The table sample a decoder starts on to hand out `frame` (at the format's
// rate) of table sample `n` as MovPreroll asks; never more than
// kMaxPrerollPackets before n.
std::uint64_t PrerollStart(const MovTrack& t, std::uint64_t n, std::uint64_t frame, const MovPreroll& preroll) {
  const std::uint64_t limit = n - std::min(n, CMovFile::kMaxPrerollPackets);
  std::uint64_t start = n - std::min<std::uint64_t>(n, preroll.packets);
  const std::uint64_t rate = t.format.samplesPerSec;
  if (preroll.frames && rate && !t.stts.entries.empty()) {
    const std::uint64_t scale = t.mediaTimeScale ? t.mediaTimeScale : rate;
    const std::uint64_t from = frame - std::min(frame, preroll.frames);
    start = std::min(start, SampleAtTime(t.stts, MulDivFloor(from, scale, rate)));
  }
  start = std::max(start, limit);
  if (preroll.bytes) {
    // The packets ahead of the nearest `packets` ones, counted from the
    // start reached so far; one at a time further back until they hold the
    // bytes asked for.
    auto size_of = [&t](std::uint64_t i) -> std::uint64_t {
      if (!t.HasSizeArray()) return t.stsz.sampleSize;
      return i < t.stsz.entries.size() ? t.stsz.entries[static_cast<std::size_t>(i)] : 0;
    };
    const std::uint64_t nearest = n - std::min<std::uint64_t>(n, preroll.packets);
    std::uint64_t held = 0;
    for (std::uint64_t i = start; i < nearest; ++i) held = SaturatingAdd(held, size_of(i));
    while (held < preroll.bytes && start > limit) held = SaturatingAdd(held, size_of(--start));
  }
  return start;
}

}  // namespace

CMovFile::~CMovFile() { Close(); }

int CMovFile::FirstSoundTrack() const {
  for (int i = 0; i < track_count(); ++i)
    if (tracks_[static_cast<std::size_t>(i)].trackKind == kMovKindSound) return i;
  return -1;
}

bool CMovFile::Close() {
  raw_.Close();
  tracks_.clear();
  state_ = kClosed;
  path_.clear();
  brand_kind_ = 0;
  movie_time_scale_ = 0;
  movie_duration_ = 0;
  mdat_ = MovAtomHeader{};
  return true;
}

bool CMovFile::IsMovie(const std::string& path) { return ParseFile(path) == kAudioOk; }

AudioErrorCode CMovFile::ParseFile(const std::string& path) {
  tracks_.clear();
  gapless_ = false;
  brand_kind_ = 1;
  mdat_ = MovAtomHeader{};
  CMovFragments fragments;
  fragments_ = &fragments;
  AudioErrorCode result = Walk(path, 0);
  fragments_ = nullptr;
  if (result != kAudioOk) return result;
  fragments.AppendToTables(tracks_);
  return tracks_.empty() ? kAudioFileFormat : kAudioOk;
}

AudioErrorCode CMovFile::Walk(const std::string& path, int depth) {
  CMovFileRaw raw;
  if (!raw.Open(path, kOpenRead, 0)) return kAudioFileAccess;
  if (depth == 0 && fragments_) fragments_->set_file_size(raw.file_size());
  MovAtomHeader atom;
  int unrecognised = 0;
  while (raw.ReadAtomHeader(&atom, nullptr)) {
    if (unrecognised >= kMaxUnrecognised) break;
    const int before = unrecognised;
    unrecognised = 0;
    switch (atom.type) {
      case MovType("ftyp"): {
        std::vector<std::uint8_t> p;
        raw.ReadPayload(atom, 4, &p);
        ByteReader r(p);
        switch (r.U32be()) {
          case MovType("qt  "): brand_kind_ = 2; break;
          case MovType("3gp4"): brand_kind_ = 3; break;
          case MovType("mmp4"):
          case MovType("3g2a"): brand_kind_ = 4; break;
          case MovType("mp41"):
          case MovType("mp42"): brand_kind_ = 5; break;
          case MovType("MSNV"): brand_kind_ = 6; break;
          case MovType("M4V "): brand_kind_ = 7; break;
          default: brand_kind_ = 1; break;
        }
        break;
      }
      case MovType("mdat"): mdat_ = atom; break;
      case MovType("moov"):
        raw.Seek(atom.dataStart);
        WalkMoov(raw, atom, depth);
        break;
      case MovType("moof"):
        if (fragments_) fragments_->ReadMoof(raw, atom, tracks_);
        break;
      // A fragmented file's segment type, index and random-access table.
      case MovType("styp"):
      case MovType("sidx"):
      case MovType("mfra"):
      case MovType("uuid"):
      case MovType("wide"): break;
      default: unrecognised = before + 1; break;
    }
    if (!raw.SkipAtom(atom)) break;
  }
  return kAudioOk;
}

void CMovFile::WalkMoov(CMovFileRaw& raw, const MovAtomHeader& moov, int depth) {
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &moov)) {
    switch (child.type) {
      case MovType("mvhd"): {
        MovAtomRecord rec;
        if (raw.ReadAtomRecord(child, &rec)) {
          movie_time_scale_ = rec.timeScale;
          movie_duration_ = rec.duration;
        }
        break;
      }
      case MovType("trak"):
        // Tracks cost memory, their atoms little: beyond the cap they are
        // passed over, and a "trak" too small to describe a track is too.
        if (tracks_.size() >= kMaxTracks || child.payloadSize < kMinTrakPayload) break;
        tracks_.emplace_back();
        raw.Seek(child.dataStart);
        WalkTrak(raw, child);
        break;
      case MovType("mvex"):
        raw.Seek(child.dataStart);
        if (fragments_) fragments_->ReadMvex(raw, child);
        break;
      case MovType("cmov"):
        InflateMovie(raw, child, depth);
        break;
      case MovType("udta"):
        ReadGapless(raw, child);
        break;
      default: break;
    }
    if (!raw.SkipAtom(child)) break;
  }
}

// iTunes' gapless figures from the item list of "udta"/"meta"; only the
// small freeform items are read.
void CMovFile::ReadGapless(CMovFileRaw& raw, const MovAtomHeader& udta) {
  raw.Seek(udta.dataStart);
  MovAtomHeader meta, ilst, item;
  while (raw.ReadAtomHeader(&meta, &udta)) {
    if (meta.type == MovType("meta") && FindItemList(raw, meta, &ilst)) {
      raw.Seek(ilst.dataStart);
      std::vector<MovItem> items;
      while (raw.ReadAtomHeader(&item, &ilst)) {
        if (item.type == MovType("----") && item.payloadSize <= kMaxFreeformBytes) {
          std::vector<std::uint8_t> p;
          if (raw.ReadPayload(item, kMaxFreeformBytes, &p)) {
            MovItem m;
            m.key = item.type;
            m.atom = {0, 0, 0, 0, '-', '-', '-', '-'};
            m.atom.insert(m.atom.end(), p.begin(), p.end());
            items.push_back(std::move(m));
          }
        }
        if (!raw.SkipAtom(item)) break;
      }
      gapless_ = ItunesGapless(items, &gapless_priming_, &gapless_frames_);
    }
    if (!raw.SkipAtom(meta)) break;
  }
}

void CMovFile::WalkTrak(CMovFileRaw& raw, const MovAtomHeader& trak) {
  MovTrack& track = tracks_.back();
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &trak)) {
    switch (child.type) {
      case MovType("tkhd"): {
        MovAtomRecord rec;
        if (raw.ReadAtomRecord(child, &rec)) {
          track.movieDuration = rec.duration;
          track.trackId = rec.trackId;
        }
        break;
      }
      case MovType("edts"): {
        raw.Seek(child.dataStart);
        MovAtomHeader elst;
        while (raw.ReadAtomHeader(&elst, &child)) {
          if (elst.type == MovType("elst")) ReadEditList(raw, elst, track);
          if (!raw.SkipAtom(elst)) break;
        }
        break;
      }
      case MovType("mdia"):
        raw.Seek(child.dataStart);
        WalkMdia(raw, child, track);
        break;
      default: break;
    }
    if (!raw.SkipAtom(child)) break;
  }
}

// The first entry's segment is the track's movie duration. Where the sound
// starts is taken as ffmpeg takes it: empty edits (media time -1) in front
// (a delay, which ffprobe states as the start time) are passed over and the
// first edit that has media gives its media time.
void CMovFile::ReadEditList(CMovFileRaw& raw, const MovAtomHeader& elst, MovTrack& track) {
  std::vector<std::uint8_t> p;
  raw.ReadPayload(elst, 8 + kMaxEditEntries * 20, &p);
  ByteReader r(p);
  const std::uint8_t version = r.U8();
  r.Skip(3);
  const std::uint32_t count = r.U32be();
  if (!r) return;
  track.editMediaTime = -1;
  track.edits.clear();
  for (std::uint32_t i = 0; i < count && i < kMaxEditEntries; ++i) {
    const std::uint64_t segment = version == 1 ? r.U64be() : r.U32be();
    std::int64_t media_time = version == 1 ? static_cast<std::int64_t>(r.U64be())
                                           : static_cast<std::int32_t>(r.U32be());
    r.Skip(4);  // rate
    if (!r) break;
    if (i == 0) track.movieDuration = segment;
    if (media_time < 0) media_time = -1;
    if (track.editMediaTime < 0 && media_time < 0) continue;
    if (track.editMediaTime < 0) track.editMediaTime = media_time;
    track.edits.emplace_back(segment, media_time);
  }
}

namespace {

// Frames at `rate` that the edits play from the first one with media on,
// while each goes on where the one before ends in the media (ffmpeg's writer
// splits one run into such pieces); an empty edit or a jump ends the run, so
// what is handed out is one stretch of the media. -1 without a usable edit,
// and for a segment of 0 in the run (a fragmented file's writer cannot know
// the length: the media plays to its end). The two time scales round apart
// by up to a unit of the coarser one.
std::int64_t PlayedEditFrames(const MovTrack& track, std::uint32_t movie_scale, std::uint64_t rate) {
  if (track.edits.empty() || movie_scale == 0 || rate == 0) return -1;
  const __int128 media_scale = track.mediaTimeScale ? track.mediaTimeScale : rate;
  const __int128 slack = media_scale / movie_scale + 1;
  __int128 segments = 0;  // movie time units
  __int128 media_end = track.edits.front().second;
  for (const auto& [segment, media_time] : track.edits) {
    const __int128 gap = media_time - media_end;
    if (media_time < 0 || gap > slack || gap < -slack) break;
    if (segment == 0) return -1;
    segments += segment;
    media_end = media_time + static_cast<__int128>(segment) * media_scale / movie_scale;
  }
  return ClampToInt64((segments * rate + movie_scale / 2) / movie_scale);  // to the nearest frame, as ffprobe rounds
}

}  // namespace

void CMovFile::WalkMdia(CMovFileRaw& raw, const MovAtomHeader& mdia, MovTrack& track) {
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &mdia)) {
    switch (child.type) {
      case MovType("mdhd"): {
        MovAtomRecord rec;
        if (raw.ReadAtomRecord(child, &rec)) track.mediaTimeScale = rec.timeScale;
        break;
      }
      case MovType("hdlr"): {
        MovAtomRecord rec;
        if (raw.ReadAtomRecord(child, &rec)) {
          switch (rec.subtype) {
            case MovType("soun"): track.trackKind = kMovKindSound; break;
            case MovType("vide"): track.trackKind = kMovKindVideo; break;
            case MovType("MPEG"):
            case MovType("m1v "): track.trackKind = kMovKindMpeg; break;
            default: break;
          }
        }
        break;
      }
      case MovType("minf"):
        raw.Seek(child.dataStart);
        WalkMinf(raw, child, track);
        break;
      default: break;
    }
    if (!raw.SkipAtom(child)) break;
  }
}

void CMovFile::WalkMinf(CMovFileRaw& raw, const MovAtomHeader& minf, MovTrack& track) {
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &minf)) {
    int kind = kMovKindNone;
    switch (child.type) {
      case MovType("vmhd"): kind = kMovKindVideo; break;
      case MovType("smhd"): kind = kMovKindSound; break;
      case MovType("gmhd"): kind = kMovKindGeneric; break;
      case MovType("stbl"):
        raw.Seek(child.dataStart);
        WalkStbl(raw, child, track);
        break;
      default: break;  // "hdlr", "dinf": nothing of them is used
    }
    if (kind != kMovKindNone && track.trackKind == kMovKindNone) track.trackKind = kind;
    if (!raw.SkipAtom(child)) break;
  }
}

void CMovFile::WalkStbl(CMovFileRaw& raw, const MovAtomHeader& stbl, MovTrack& track) {
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &stbl)) {
    switch (child.type) {
      case MovType("stsd"): ReadStsd(raw, child, track); break;
      case MovType("stts"): ReadMovSampleTable(raw, child, 2, 4, &track.stts); break;
      case MovType("stsc"): ReadMovSampleTable(raw, child, 3, 4, &track.stsc); break;
      case MovType("stsz"): ReadMovSampleTable(raw, child, 1, 4, &track.stsz); break;
      case MovType("stco"): ReadMovSampleTable(raw, child, 1, 4, &track.stco); break;
      case MovType("co64"): ReadMovSampleTable(raw, child, 1, 8, &track.stco); break;
      case MovType("stss"): ReadMovSampleTable(raw, child, 1, 4, &track.stss); break;
      default: break;
    }
    if (!raw.SkipAtom(child)) break;
  }
}

void CMovFile::ReadStsd(CMovFileRaw& raw, const MovAtomHeader& stsd, MovTrack& track) {
  std::vector<std::uint8_t> p;
  raw.ReadPayload(stsd, kMaxStsdBytes, &p);
  ByteReader r(p);
  track.stsdVersionFlags = r.U32be();
  std::uint32_t count = r.U32be();
  if (count == 0) count = 1;
  if (!r) return;
  track.descriptions.clear();
  // Every entry takes at least its 16 common bytes, so the loop is bounded by
  // the payload whatever the count says.
  for (std::uint32_t i = 0; i < count && r.remaining() >= kCommonPartSize; ++i) {
    const std::size_t start = r.position();
    MovSampleDescription d;
    d.size = r.U32be();
    d.format = r.U32be();
    r.Skip(6);
    d.dataReferenceIndex = r.U16be();
    const std::size_t end = start + std::clamp<std::size_t>(d.size, kCommonPartSize, r.remaining() + kCommonPartSize);
    ByteReader e(p.data() + r.position(), end - r.position());
    if (track.trackKind == kMovKindSound && e.remaining() >= kSoundPartSize) {
      d.version = e.U16be();
      d.revision = e.U16be();
      d.vendor = e.U32be();
      d.channels = e.U16be();
      d.sampleSize = e.U16be();
      d.compressionId = e.S16be();
      d.packetSize = e.U16be();
      d.sampleRate = e.U32be() >> 16;
      if (d.version == 1 && e.remaining() >= kSoundV1Size) {
        d.samplesPerPacket = e.U32be();
        d.bytesPerPacket = e.U32be();
        d.bytesPerFrame = e.U32be();
        d.bytesPerSample = e.U32be();
      } else if (d.version == 2 && e.remaining() >= kSoundV2Size) {
        // The version-2 layout keeps the real figures here: the fields above
        // hold fixed placeholders (3 channels, 16 bits, rate 1).
        e.Skip(4);  // size of the fixed part
        std::uint64_t bits = e.U64be();
        double rate;
        std::memcpy(&rate, &bits, sizeof rate);
        std::uint32_t channels = e.U32be();
        e.Skip(4);
        std::uint32_t bits_per_channel = e.U32be();
        e.Skip(4);  // format flags
        std::uint32_t bytes_per_packet = e.U32be();
        std::uint32_t frames_per_packet = e.U32be();
        d.sampleRate = rate >= 1 && rate < 4294967296.0 ? static_cast<std::uint32_t>(rate) : 0;
        d.channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(channels, 0xFFFF));
        d.sampleSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(bits_per_channel, 0xFFFF));
        d.samplesPerPacket = frames_per_packet;
        d.bytesPerFrame = bytes_per_packet;
        d.bytesPerPacket = d.channels ? bytes_per_packet / d.channels : bytes_per_packet;
        d.bytesPerSample = d.sampleSize / 8;
      }
      if (e.remaining() >= 8) {
        ByteReader peek(e.current(), 8);
        peek.U32be();
        if (peek.U32be() == MovType("wave")) e.Skip(8);
      }
    } else if (track.trackKind == kMovKindVideo && e.remaining() >= kVideoPartSize) {
      e.Skip(16);  // version, revision, vendor, temporal and spatial quality
      d.width = e.U16be();
      d.height = e.U16be();
      e.Skip(12);  // resolutions, data size
      d.frameCount = e.U16be();
      e.Skip(32);  // compressor name
      d.depth = e.U16be();
      e.Skip(2);   // color table id
    } else if (track.trackKind == kMovKindSound || track.trackKind == kMovKindVideo) {
      e.Skip(e.remaining());  // too short for its fixed part
    }
    const std::uint8_t* ext = e.Take(e.remaining());
    if (ext) d.extension.assign(ext, e.data() + e.size());
    track.descriptions.push_back(std::move(d));
    r.Seek(end);
  }
}

void CMovFile::InflateMovie(CMovFileRaw& raw, const MovAtomHeader& cmov, int depth) {
  // One level only: a compressed header inside an inflated one is ignored.
  if (depth > 0) return;
  CMovInflatedMovie inflated;
  if (!inflated.Inflate(raw, cmov)) return;
  // The inflated walk adds its tracks to those found so far and keeps the
  // brand and media data of the file itself.
  const int brand = brand_kind_;
  const MovAtomHeader mdat = mdat_;
  Walk(inflated.path(), depth + 1);
  brand_kind_ = brand;
  mdat_ = mdat;
}

void CMovFile::BuildChunkTables() {
  const std::uint64_t file_end = raw_.is_open() ? raw_.file_size() : 0;
  for (MovTrack& track : tracks_) BuildMovChunks(track, file_end, mdat_);
}

AudioErrorCode CMovFile::PrepareSoundTrack(int index) {
  if (!ValidIndex(index)) return kAudioQtAudioDescription;
  MovTrack& track = mutable_track(index);
  if (track.descriptions.empty() || track.stts.entries.empty()) return kAudioOk;
  std::uint64_t media_duration = 0;
  for (std::size_t i = 0; i + 1 < track.stts.entries.size(); i += 2)
    media_duration = SaturatingAdd(media_duration, SaturatingMul(track.stts.entries[i], track.stts.entries[i + 1]));
  velmora3::BuildSoundFormat(track);
  const std::uint64_t rate = track.format.samplesPerSec;
  // Audio media count time in samples; a time scale of 0 is taken as the rate.
  const std::uint64_t scale = track.mediaTimeScale ? track.mediaTimeScale : rate;
  track.durationMs = MulDivFloor(media_duration, 1000, scale);
  // From the media duration itself: going through whole milliseconds would
  // lose up to a millisecond of samples.
  track.totalSamples = MulDivFloor(media_duration, rate, scale);
  if (track.descriptions[0].format == MovType("samr") && track.HasSizeArray()) {
    track.stsz.entries.clear();
    track.stsz.sampleCount = 0;
  }
  // The stream's pre-skip (the "dOps" figure) is never handed out; the
  // reader drops it in front (decoderDelay).
  std::size_t dops_size = 0;
  const std::uint8_t* dops = track.descriptions[0].format == MovType("Opus")
                                 ? FindExtensionAtom(track.descriptions[0], MovType("dOps"), &dops_size)
                                 : nullptr;
  std::uint64_t pre_skip = 0;
  if (dops && dops_size >= 4) {
    pre_skip = MulDivFloor(static_cast<std::uint64_t>((dops[2] << 8) | dops[3]), rate, 48000);
    track.totalSamples -= std::min(pre_skip, track.totalSamples);
    track.decoderDelay = pre_skip;
  }
  // The bit rate as ffmpeg's reader states it: the description's average,
  // else the track's bytes over its media time (the pre-skip and what an
  // edit leaves out included). A fragmented file's description is written
  // before its samples are (ffmpeg's writer puts a guess there), so its
  // bytes over its media time stand.
  if (media_duration && HasCodedFrames(track) && (track.format.avgBytesPerSec == 0 || track.fragmented))
    track.format.avgBytesPerSec =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(MulDivFloor(track.dataSize, scale, media_duration), UINT32_MAX));
  track.playSamples = track.totalSamples;
  // Without an edit list, iTunes' gapless figures say the same for AAC.
  if (track.editMediaTime < 0 && gapless_ && track.format.tag == kWaveTagAac) {
    track.skipSamples = std::min(gapless_priming_, track.totalSamples);
    track.playSamples = std::min(gapless_frames_, track.totalSamples - track.skipSamples);
  }
  if (track.editMediaTime >= 0) {
    const std::uint64_t media_time = MulDivFloor(static_cast<std::uint64_t>(track.editMediaTime), rate, scale);
    track.skipSamples = std::min(media_time - std::min(media_time, pre_skip), track.totalSamples);
    // What the edit plays, as ffprobe counts it, within the media after the
    // edit's media time (a movie time scale of 1/1000 s may state a few
    // frames more than the media holds). The reader hands out no more: a
    // coded track's last packet decodes to padding beyond.
    track.playSamples = track.totalSamples - track.skipSamples;
    const std::int64_t edited = PlayedEditFrames(track, movie_time_scale_, rate);
    if (edited >= 0) track.playSamples = std::min(track.playSamples, static_cast<std::uint64_t>(edited));
    // Frames of a fixed size are cut in the chunk list itself; other codecs
    // need their decoder to drop what the edit leaves out.
    if (TrimFrameChunks(track, track.skipSamples, track.playSamples)) {
      track.totalSamples = track.playSamples;
      track.durationMs = rate ? MulDivFloor(track.totalSamples, 1000, rate) : 0;
      track.skipSamples = 0;
    }
  }
  return kAudioOk;
}

AudioErrorCode CMovFile::Open(const std::string& path, int share_mode) {
  Close();
  path_ = path;
  AudioErrorCode result = ParseFile(path);
  if (result != kAudioOk) return result;
  if (!raw_.Open(path, kOpenRead, share_mode)) return kAudioFileAccess;
  BuildChunkTables();
  result = kAudioOk;
  for (int i = 0; i < track_count(); ++i) {
    if (track(i).trackKind != kMovKindSound) continue;
    AudioErrorCode r = PrepareSoundTrack(i);
    if (result == kAudioOk) result = r;
  }
  state_ = kReading;
  return result;
}

void CMovFile::FillPacketDefaults(int index) {
  if (ValidIndex(index)) velmora3::FillPacketDefaults(mutable_track(index));
}

void CMovFile::BuildSoundFormat(int index) {
  if (ValidIndex(index)) velmora3::BuildSoundFormat(mutable_track(index));
}

std::int32_t CMovFile::NextReadSize(int index) {
  if (!ValidIndex(index)) return -1;
  MovTrack& t = mutable_track(index);
  if (t.totalSamples == 0 || t.chunkIndex >= t.chunks.size()) return -1;
  if (t.headerLeft) return static_cast<std::int32_t>(std::min<std::uint64_t>(t.headerLeft, INT32_MAX));
  std::uint64_t size = 0;
  if (t.HasSizeArray() && t.sampleIndex < t.stsz.entries.size()) {
    size = t.stsz.entries[static_cast<std::size_t>(t.sampleIndex)];
    if (t.sampleIndex + 1 < t.stsz.entries.size()) ++t.sampleIndex;
  } else if (t.stsz.sampleSize >= 2) {
    size = t.stsz.sampleSize;
  }
  if (size != 0) {
    // A unit never asks for more than the file holds from the read point.
    const MovChunk& c = t.chunks[static_cast<std::size_t>(t.chunkIndex)];
    const std::uint64_t at = SaturatingAdd(c.offset, t.offsetInChunk);
    size = std::min(size, at < raw_.file_size() ? raw_.file_size() - at : 0);
    if (size == 0) return -1;
  }
  if (size != 0 && t.format.tag == kWaveTagAac) size += kAdtsHeaderSize;
  if (size == 0) {
    if (t.trackKind != kMovKindSound) return 0;
    const MovChunk& c = t.chunks[static_cast<std::size_t>(t.chunkIndex)];
    size = c.byteCount > t.offsetInChunk ? c.byteCount - t.offsetInChunk : 0;
  }
  return static_cast<std::int32_t>(std::min<std::uint64_t>(size, INT32_MAX));
}

std::uint32_t CMovFile::ReadData(int index, void* buffer, std::uint32_t size) {
  if (!ValidIndex(index) || size == 0 || buffer == nullptr) return 0;
  MovTrack& t = mutable_track(index);
  if (t.chunkIndex >= t.chunks.size()) return 0;
  if (t.headerLeft) {
    // The stream header comes out as a unit of its own.
    const std::uint64_t n = std::min<std::uint64_t>(size, t.headerLeft);
    std::memcpy(buffer, t.streamHeader.data() + (t.streamHeader.size() - t.headerLeft), static_cast<std::size_t>(n));
    t.headerLeft -= n;
    t.position += n;
    return static_cast<std::uint32_t>(n);
  }
  const bool aac = t.format.tag == kWaveTagAac;
  // An AAC unit needs room for its header and at least one byte.
  if (aac && size <= kAdtsHeaderSize) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint64_t wanted = aac ? size - kAdtsHeaderSize : size;
  std::uint64_t delivered = 0;
  for (;;) {
    const MovChunk* c = &t.chunks[static_cast<std::size_t>(t.chunkIndex)];
    std::uint64_t available = c->byteCount > t.offsetInChunk ? c->byteCount - t.offsetInChunk : 0;
    if (delivered >= wanted) break;
    if (available < 1) {
      t.offsetInChunk = 0;
      if (++t.chunkIndex >= t.chunks.size()) {
        t.chunkIndex = t.chunks.size() - 1;
        t.offsetInChunk = t.chunks.back().byteCount;
        break;
      }
      c = &t.chunks[static_cast<std::size_t>(t.chunkIndex)];
      available = c->byteCount;
      if (available == 0) continue;
    }
    if (!raw_.Seek(c->offset + t.offsetInChunk)) break;
    available = std::min(available, wanted - delivered);
    if (aac) {
      WriteAdtsHeader(t.format, out + delivered, static_cast<std::uint32_t>(available));
      delivered += kAdtsHeaderSize;
    }
    const std::int64_t got = raw_.Read(out + delivered, static_cast<std::int64_t>(available), t.swapWidth);
    if (t.signedBytes)
      for (std::int64_t k = 0; k < got; ++k) out[delivered + static_cast<std::uint64_t>(k)] ^= 0x80;
    t.offsetInChunk += static_cast<std::uint64_t>(got);
    delivered += static_cast<std::uint64_t>(got);
    if (static_cast<std::uint64_t>(got) < available) break;
  }
  t.position += delivered;
  if (t.trackKind == kMovKindSound && t.chunkIndex < t.chunks.size()) {
    const MovChunk& c = t.chunks[static_cast<std::size_t>(t.chunkIndex)];
    if (t.offsetInChunk >= c.byteCount && t.chunkIndex + 1 < t.chunks.size()) {
      t.offsetInChunk -= c.byteCount;
      ++t.chunkIndex;
    } else if (t.offsetInChunk >= c.byteCount) {
      t.chunkIndex = t.chunks.size();  // every chunk read
    }
  }
  return static_cast<std::uint32_t>(delivered);
}

void CMovFile::PeekFirstUnits(int index, std::size_t count, std::vector<std::uint8_t>* out) {
  if (!ValidIndex(index)) return;
  MovTrack& t = mutable_track(index);
  const std::uint64_t chunk = t.chunkIndex, in_chunk = t.offsetInChunk, sample = t.sampleIndex,
                      position = t.position, header_left = t.headerLeft;
  t.chunkIndex = 0;
  t.offsetInChunk = 0;
  t.sampleIndex = 0;
  t.position = 0;
  t.headerLeft = t.streamHeader.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t n = NextReadSize(index);
    if (n <= 0 || n > kMaxPeekUnit) break;
    const std::size_t at = out->size();
    out->resize(at + static_cast<std::size_t>(n));
    out->resize(at + ReadData(index, out->data() + at, static_cast<std::uint32_t>(n)));
  }
  t.chunkIndex = chunk;
  t.offsetInChunk = in_chunk;
  t.sampleIndex = sample;
  t.position = position;
  t.headerLeft = header_left;
}

AudioErrorCode CMovFile::SetDecodedShape(int index, std::uint32_t rate, std::uint16_t channels) {
  if (!ValidIndex(index) || !track(index).shapeFromDecoder) return kAudioOk;
  MovTrack& t = mutable_track(index);
  t.decodedRate = rate;
  t.decodedChannels = channels;
  return PrepareSoundTrack(index);
}

std::uint64_t CMovFile::DeliveredBytes(int index) const {
  if (!ValidIndex(index)) return 0;
  const MovTrack& t = track(index);
  const std::uint64_t stored = SaturatingAdd(t.dataSize, t.streamHeader.size());
  if (t.format.tag != kWaveTagAac || !t.HasSizeArray()) return stored;
  return SaturatingAdd(stored, SaturatingMul(t.stsz.entries.size(), kAdtsHeaderSize));
}

AudioErrorCode CMovFile::SeekToSample(std::int64_t sample, int index, const MovPreroll& preroll, std::uint64_t* landed) {
  if (landed) *landed = kUnknownFrame;
  if (!ValidIndex(index)) return kAudioFileFormat;
  MovTrack& t = mutable_track(index);
  if (t.totalSamples == 0) return kAudioFileFormat;
  const std::uint64_t end = SaturatingAdd(t.totalSamples, t.decoderDelay);
  std::uint64_t s = sample < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(sample), end);
  const MovSampleDescription* d = t.first();
  const std::uint64_t spp = d && d->samplesPerPacket ? d->samplesPerPacket : 1;
  const std::uint64_t bpf = d ? d->bytesPerFrame : 0;
  const std::uint64_t packets = s / spp;
  std::uint64_t offset = 0;
  if (HasFixedFrames(t)) {
    offset = SaturatingMul(s, t.format.blockAlign);
    if (landed) *landed = s;
    // Read units go on from the table sample that holds the frame.
    std::uint64_t before = 0;
    t.sampleIndex = 0;
    while (t.sampleIndex + 1 < t.stsz.entries.size() && before + t.stsz.entries[t.sampleIndex] <= offset)
      before += t.stsz.entries[t.sampleIndex++];
  } else if (t.HasSizeArray() || t.stsz.sampleSize >= 2) {
    // The table sample whose time span holds the frame; without a time table,
    // one packet per table sample. A constant size (AC-3 at a fixed bit rate,
    // ffmpeg's "ima4", a "samr" at 4.75 kbit/s) makes each table sample one
    // packet of that size, as NextReadSize hands them out; the description's
    // bytes per frame may be 0 or another mode's size.
    const std::uint64_t rate = t.format.samplesPerSec;
    const std::uint64_t scale = t.mediaTimeScale ? t.mediaTimeScale : rate;
    const bool timed = !t.stts.entries.empty() && rate != 0;
    const std::uint64_t count = t.HasSizeArray() ? t.stsz.entries.size() : t.stsz.sampleCount;
    std::uint64_t n = std::min<std::uint64_t>(timed ? SampleAtTime(t.stts, MulDivFloor(s, scale, rate)) : packets, count);
    n = PrerollStart(t, n, s, preroll);
    if (landed) *landed = timed ? MulDivFloor(TimeOfSample(t.stts, n), rate, scale) : SaturatingMul(n, spp);
    if (t.HasSizeArray()) {
      for (std::uint64_t i = 0; i < n; ++i) offset = SaturatingAdd(offset, t.stsz.entries[static_cast<std::size_t>(i)]);
      t.sampleIndex = n;
    } else {
      offset = SaturatingMul(n, t.stsz.sampleSize);
    }
  } else {
    offset = SaturatingMul(packets, bpf);
    if (t.stsz.sampleSize != 0) offset = offset / t.stsz.sampleSize * t.stsz.sampleSize;
  }
  std::uint64_t before = 0;
  std::size_t i = 0;
  for (; i < t.chunks.size(); ++i) {
    if (before + t.chunks[i].byteCount > offset) break;
    before += t.chunks[i].byteCount;
  }
  t.chunkIndex = i;
  t.offsetInChunk = i < t.chunks.size() ? offset - before : 0;
  t.position = SaturatingAdd(t.streamHeader.size(), offset);
  t.headerLeft = 0;
  return kAudioOk;
}



AudioErrorCode CMovFile::ReadMovieTags(const std::string& path, AudioTags* tags) { return ReadMovTags(path, tags); }

}  // namespace velmora3
