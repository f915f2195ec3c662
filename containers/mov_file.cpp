#include "containers/mov_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "containers/mov_sound_format.h"
#include "platform/codepage.h"
#include "support/byte_reader.h"
#include "support/checked.h"

namespace velmora3 {

namespace {

// Sample descriptions are small; a larger "stsd" payload is cut here.
constexpr std::uint64_t kMaxStsdBytes = 1u << 20;
// Bytes of a user-data text atom read for a tag.
constexpr std::uint64_t kMaxTagBytes = 4096;
// Top-level atoms skipped in a row before the walk gives up on a file.
constexpr int kMaxUnrecognised = 5;

// Sound part of a sample description, after the 16 common bytes.
constexpr std::size_t kSoundPartSize = 20;
constexpr std::size_t kSoundV1Size = 16;
constexpr std::size_t kSoundV2Size = 36;
constexpr std::size_t kVideoPartSize = 70;
constexpr std::size_t kCommonPartSize = 16;

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return CheckedAdd(a, b, &r) ? r : UINT64_MAX;
}
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return CheckedMul(a, b, &r) ? r : UINT64_MAX;
}
// a * b / c, truncated, without overflow of the product; 0 when c is 0.
std::uint64_t MulDivFloor(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return 0;
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(q);
}

// Reads a table atom's entries: version/flags, count, then count entries of
// `fields` values of `width` bytes, cut to what the atom holds. A count of 0
// reads one entry when the atom has its bytes.
void ReadTable(CMovFileRaw& raw, const MovAtomHeader& atom, int fields, int width, MovSampleTable* table) {
  std::vector<std::uint8_t> p;
  raw.ReadPayload(atom, atom.payloadSize, &p);
  MovSampleTable t;
  t.header = atom;
  t.present = true;
  ByteReader r(p);
  t.versionFlags = r.U32be();
  std::uint64_t count = r.U32be();
  if (atom.type == MovType("stsz")) {
    t.sampleSize = static_cast<std::uint32_t>(count);
    t.sampleCount = r.U32be();
    count = t.sampleSize == 0 ? t.sampleCount : 0;
  } else if (count == 0) {
    count = 1;
  }
  if (!r) count = 0;
  const std::uint64_t fit = r.remaining() / (static_cast<std::uint64_t>(fields) * width);
  count = std::min(count, fit);
  t.entries.resize(static_cast<std::size_t>(count * fields));
  for (auto& v : t.entries) v = width == 8 ? r.U64be() : r.U32be();
  t.count = static_cast<std::uint32_t>(count);
  if (atom.type == MovType("stsz") && t.sampleSize == 0) t.sampleCount = count;
  *table = std::move(t);
}

// The text of a user-data atom: after a 16-bit length and a 16-bit language
// code, up to the first zero byte.
std::u16string TagText(const std::vector<std::uint8_t>& payload) {
  if (payload.size() <= 4) return {};
  auto begin = payload.begin() + 4;
  auto end = std::find(begin, payload.end(), 0);
  return platform::AnsiToWide(std::string(begin, end));
}

// The leading decimal number of a text ("2004-05-01" gives 2004).
std::int32_t LeadingNumber(const std::u16string& text) {
  std::int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

CMovFile::~CMovFile() { Close(); }

int CMovFile::FirstSoundTrack() const {
  for (int i = 0; i < track_count(); ++i)
    if (tracks_[static_cast<std::size_t>(i)].trackKind == kMovKindSound) return i;
  return -1;
}

bool CMovFile::Close() {
  if (state_ == kWriting) FinishWriting();
  raw_.Close();
  tracks_.clear();
  state_ = kClosed;
  path_.clear();
  brand_kind_ = 0;
  movie_time_scale_ = 0;
  movie_duration_ = 0;
  mdat_ = MovAtomHeader{};
  last_track_ = -1;
  return true;
}

bool CMovFile::IsMovie(const std::string& path) { return ParseFile(path) == kAudioOk; }

AudioErrorCode CMovFile::ParseFile(const std::string& path) {
  tracks_.clear();
  brand_kind_ = 1;
  mdat_ = MovAtomHeader{};
  AudioErrorCode result = Walk(path, 0);
  if (result != kAudioOk) return result;
  return tracks_.empty() ? kAudioFileFormat : kAudioOk;
}

AudioErrorCode CMovFile::Walk(const std::string& path, int depth) {
  CMovFileRaw raw;
  if (!raw.Open(path, 1, 0)) return kAudioFileAccess;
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
        tracks_.emplace_back();
        raw.Seek(child.dataStart);
        WalkTrak(raw, child);
        break;
      case MovType("cmov"):
        InflateMovie(raw, child, depth, nullptr);
        break;
      default: break;
    }
    if (!raw.SkipAtom(child)) break;
  }
}

void CMovFile::WalkTrak(CMovFileRaw& raw, const MovAtomHeader& trak) {
  MovTrack& track = tracks_.back();
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &trak)) {
    switch (child.type) {
      case MovType("tkhd"): {
        MovAtomRecord rec;
        if (raw.ReadAtomRecord(child, &rec)) track.movieDuration = rec.duration;
        break;
      }
      case MovType("edts"): {
        raw.Seek(child.dataStart);
        MovAtomHeader elst;
        while (raw.ReadAtomHeader(&elst, &child)) {
          if (elst.type == MovType("elst")) {
            std::vector<std::uint8_t> p;
            raw.ReadPayload(elst, 24, &p);
            ByteReader r(p);
            std::uint8_t version = r.U8();
            r.Skip(3);
            std::uint32_t count = r.U32be();
            std::uint64_t segment = version == 1 ? r.U64be() : r.U32be();
            if (r && count > 0) track.movieDuration = segment;
          }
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
      case MovType("stts"): ReadTable(raw, child, 2, 4, &track.stts); break;
      case MovType("stsc"): ReadTable(raw, child, 3, 4, &track.stsc); break;
      case MovType("stsz"): ReadTable(raw, child, 1, 4, &track.stsz); break;
      case MovType("stco"): ReadTable(raw, child, 1, 4, &track.stco); break;
      case MovType("co64"): ReadTable(raw, child, 1, 8, &track.stco); break;
      case MovType("stss"): ReadTable(raw, child, 1, 4, &track.stss); break;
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

void CMovFile::InflateMovie(CMovFileRaw& raw, const MovAtomHeader& cmov, int depth, AudioTags* tags) {
  // One level only: a compressed header inside an inflated one is ignored.
  if (depth > 0) return;
  raw.Seek(cmov.dataStart);
  std::uint32_t compression = 0;
  std::vector<std::uint8_t> inflated;
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &cmov)) {
    if (child.type == MovType("dcom")) {
      std::vector<std::uint8_t> p;
      raw.ReadPayload(child, 4, &p);
      ByteReader r(p);
      compression = r.U32be();
    } else if (child.type == MovType("cmvd") && compression == MovType("zlib")) {
      std::vector<std::uint8_t> p;
      raw.ReadPayload(child, kMaxInflatedMovie, &p);
      ByteReader r(p);
      std::uint64_t declared = r.U32be();
      if (r) {
        // Capped by the limit and by what deflate can expand the stored bytes
        // to (at most about 1032 to 1).
        std::uint64_t cap = std::min<std::uint64_t>({declared, kMaxInflatedMovie, SaturatingMul(r.remaining(), 1032) + 64});
        inflated.assign(static_cast<std::size_t>(cap), 0);
        z_stream z{};
        if (inflateInit(&z) == Z_OK) {
          z.next_in = const_cast<Bytef*>(r.current());
          z.avail_in = static_cast<uInt>(r.remaining());
          z.next_out = inflated.data();
          z.avail_out = static_cast<uInt>(inflated.size());
          inflate(&z, Z_FINISH);  // whatever the result, what came out is used
          inflated.resize(z.total_out);
          inflateEnd(&z);
        } else {
          inflated.clear();
        }
      }
    }
    if (!raw.SkipAtom(child)) break;
  }
  if (inflated.empty()) return;
  platform::File temp;
  std::string path = platform::CreateTempFile(&temp);
  if (path.empty()) return;
  bool written = temp.Write(inflated.data(), static_cast<std::int64_t>(inflated.size())) ==
                 static_cast<std::int64_t>(inflated.size());
  temp.Close();
  if (written) {
    if (tags) {
      CMovFileRaw nested;
      if (nested.Open(path, 1, 0)) WalkTags(nested, tags, depth + 1);
    } else {
      // The inflated walk adds its tracks to those found so far and keeps the
      // brand and media data of the file itself.
      const int brand = brand_kind_;
      const MovAtomHeader mdat = mdat_;
      Walk(path, depth + 1);
      brand_kind_ = brand;
      mdat_ = mdat;
    }
  }
  platform::RemoveFile(path);
}

void CMovFile::BuildChunkTables() {
  for (MovTrack& track : tracks_) BuildTrackChunks(track);
}

void CMovFile::BuildTrackChunks(MovTrack& track) {
  const bool sound = track.trackKind == kMovKindSound;
  if (sound) velmora3::FillPacketDefaults(track);
  track.chunks.clear();
  const MovSampleDescription* d = track.first();
  const std::uint32_t spp = d && d->samplesPerPacket ? d->samplesPerPacket : 1;
  const std::uint64_t bpf = d ? d->bytesPerFrame : 0;
  const std::uint64_t bpp = d ? d->bytesPerPacket : 0;
  const bool raw_format = d && d->format == MovType("raw ");
  const bool has_array = track.HasSizeArray();
  const std::vector<std::uint64_t>& sizes = track.stsz.entries;
  const std::uint64_t sample_size = track.stsz.sampleSize;
  const std::uint64_t sample_count = has_array ? sizes.size() : track.stsz.sampleCount;
  const std::uint64_t chunk_count = track.stco.entries.size();

  bool determined = true;
  std::uint64_t data_size = 0;
  std::uint64_t expected_units = 0;
  if (has_array) {
    for (std::uint64_t s : sizes) data_size = SaturatingAdd(data_size, s);
  } else {
    std::uint64_t n = sample_count ? sample_count : chunk_count;
    if (track.trackKind == kMovKindVideo || track.trackKind == kMovKindMpeg) {
      data_size = SaturatingMul(sample_size, n);
    } else if (sound) {
      expected_units = SaturatingMul(sample_size, n);
      determined = false;
    }
  }
  if (chunk_count == 0 || track.stsc.entries.empty()) {
    track.dataSize = data_size;
    return;
  }
  // No chunk reaches past the media data or the end of the file.
  const std::uint64_t file_end = raw_.is_open() ? raw_.file_size() : 0;
  std::uint64_t media_end = mdat_.size ? mdat_.dataStart + mdat_.payloadSize : file_end;
  if (file_end) media_end = std::min(media_end, file_end);
  auto cap = [&](std::uint64_t offset, std::uint64_t bytes) {
    const std::uint64_t end = file_end ? file_end : media_end;
    return offset >= end ? 0 : std::min(bytes, end - offset);
  };

  const std::vector<std::uint64_t>& runs = track.stsc.entries;  // first chunk, samples per chunk, description
  const std::size_t run_count = runs.size() / 3;
  std::size_t run = 0;
  std::uint64_t first_sample = 0, running_bytes = 0, running_units = 0, max_chunk = 0;
  track.chunks.reserve(static_cast<std::size_t>(chunk_count));
  for (std::uint64_t i = 0; i + 1 < chunk_count; ++i) {
    while (run + 1 < run_count && runs[(run + 1) * 3] <= i + 1) ++run;
    std::uint64_t units = runs[run * 3 + 1];
    std::uint64_t bytes = 0;
    std::uint64_t chunk_units = units;
    if (has_array) {
      std::uint64_t last = std::min(SaturatingAdd(first_sample, units), sample_count);
      for (std::uint64_t s = first_sample; s < last; ++s) bytes = SaturatingAdd(bytes, sizes[static_cast<std::size_t>(s)]);
    } else if (sample_size <= 1) {
      std::uint64_t u = raw_format ? units & ~std::uint64_t{1} : units;
      bytes = SaturatingMul(u / spp, bpf);
    } else {
      bytes = SaturatingMul(units, sample_size);
      if (track.trackKind == kMovKindVideo) chunk_units = bytes / sample_size;
      else if (sound && bpp) chunk_units = SaturatingMul(bytes / bpp, spp);
    }
    const std::uint64_t offset = track.stco.entries[static_cast<std::size_t>(i)];
    bytes = cap(offset, bytes);
    track.chunks.push_back({offset, bytes, chunk_units});
    max_chunk = std::max(max_chunk, bytes);
    running_bytes = SaturatingAdd(running_bytes, bytes);
    running_units = SaturatingAdd(running_units, chunk_units);
    first_sample = SaturatingAdd(first_sample, units);
  }

  const std::uint64_t last_offset = track.stco.entries.back();
  std::uint64_t bytes;
  if (determined && data_size >= running_bytes) {
    bytes = data_size - running_bytes;
  } else {
    bytes = last_offset < media_end ? media_end - last_offset : 0;
    if (sound && !has_array && !track.chunks.empty() && bytes > max_chunk) {
      // Estimated from the units per byte of the first chunk; without a
      // usable first chunk the largest chunk stands in.
      const MovChunk& c0 = track.chunks.front();
      std::uint64_t estimate = max_chunk;
      if (c0.byteCount && c0.sampleCount) {
        double per_byte = static_cast<double>(c0.sampleCount) / static_cast<double>(c0.byteCount);
        double left = expected_units > running_units ? static_cast<double>(expected_units - running_units) : 0.0;
        double e = left / per_byte;
        estimate = e < static_cast<double>(max_chunk) ? static_cast<std::uint64_t>(e) : max_chunk;
      }
      bytes = std::min(max_chunk, estimate);
    }
  }
  // The last chunk, whose size is estimated, ends with the media data.
  auto cap_media = [&](std::uint64_t offset, std::uint64_t n) {
    return offset >= media_end ? 0 : std::min(n, media_end - offset);
  };
  bytes = cap_media(last_offset, bytes);
  track.chunks.push_back({last_offset, bytes, 0});
  running_bytes = SaturatingAdd(running_bytes, bytes);

  if (sound && raw_format && !track.stts.entries.empty() && running_bytes < track.stts.entries[0]) {
    MovChunk& last = track.chunks.back();
    const std::uint64_t grown = cap_media(last.offset, last.byteCount + (track.stts.entries[0] - running_bytes));
    running_bytes += grown - last.byteCount;
    last.byteCount = grown;
  }
  // Never more than the chunks hold: sample sizes are the file's word only.
  track.dataSize = running_bytes;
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
  return kAudioOk;
}

AudioErrorCode CMovFile::Open(const std::string& path, int share_mode) {
  Close();
  path_ = path;
  AudioErrorCode result = ParseFile(path);
  if (result != kAudioOk) return result;
  if (!raw_.Open(path, 1, share_mode)) return kAudioFileAccess;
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

std::uint64_t CMovFile::DeliveredBytes(int index) const {
  if (!ValidIndex(index)) return 0;
  const MovTrack& t = track(index);
  if (t.format.tag != kWaveTagAac || !t.HasSizeArray()) return t.dataSize;
  return SaturatingAdd(t.dataSize, SaturatingMul(t.stsz.entries.size(), kAdtsHeaderSize));
}

AudioErrorCode CMovFile::SeekToSample(std::int64_t sample, int index) {
  if (!ValidIndex(index)) return kAudioFileFormat;
  MovTrack& t = mutable_track(index);
  if (t.totalSamples == 0) return kAudioFileFormat;
  std::uint64_t s = sample < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(sample), t.totalSamples);
  if (t.format.tag == kWaveTagPcm && t.format.blockAlign) s -= s % t.format.blockAlign;
  const MovSampleDescription* d = t.first();
  const std::uint64_t spp = d && d->samplesPerPacket ? d->samplesPerPacket : 1;
  const std::uint64_t bpf = d ? d->bytesPerFrame : 0;
  const std::uint64_t packets = s / spp;
  std::uint64_t offset = 0;
  if (t.HasSizeArray()) {
    const std::uint64_t n = std::min<std::uint64_t>(packets, t.stsz.entries.size());
    for (std::uint64_t i = 0; i < n; ++i) offset = SaturatingAdd(offset, t.stsz.entries[static_cast<std::size_t>(i)]);
    t.sampleIndex = n;
  } else if (t.stsz.sampleSize >= 2) {
    // Each table sample is one packet of that size, as NextReadSize hands
    // them out; the description's bytes per frame may be 0 (ffmpeg's "ima4")
    // or another mode's size (a "samr" at 4.75 kbit/s).
    offset = SaturatingMul(packets, t.stsz.sampleSize);
  } else if (t.stsz.sampleSize != 0) {
    offset = SaturatingMul(packets, bpf) / t.stsz.sampleSize * t.stsz.sampleSize;
  } else {
    offset = SaturatingMul(packets, bpf);
  }
  std::uint64_t before = 0;
  std::size_t i = 0;
  for (; i < t.chunks.size(); ++i) {
    if (before + t.chunks[i].byteCount > offset) break;
    before += t.chunks[i].byteCount;
  }
  t.chunkIndex = i;
  t.offsetInChunk = i < t.chunks.size() ? offset - before : 0;
  t.position = offset;
  return kAudioOk;
}

AudioErrorCode CMovFile::ReadMovieTags(const std::string& path, AudioTags* tags) {
  CMovFileRaw raw;
  if (!raw.Open(path, 1, 0)) return kAudioFileAccess;
  WalkTags(raw, tags, 0);
  return kAudioOk;
}

void CMovFile::WalkTags(CMovFileRaw& raw, AudioTags* tags, int depth) {
  MovAtomHeader top;
  while (raw.ReadAtomHeader(&top, nullptr)) {
    if (top.type == MovType("moov")) {
      raw.Seek(top.dataStart);
      MovAtomHeader child;
      while (raw.ReadAtomHeader(&child, &top)) {
        if (child.type == MovType("cmov")) {
          InflateMovie(raw, child, depth, tags);
        } else if (child.type == MovType("udta")) {
          raw.Seek(child.dataStart);
          MovAtomHeader text;
          while (raw.ReadAtomHeader(&text, &child)) {
            std::vector<std::uint8_t> p;
            raw.ReadPayload(text, kMaxTagBytes, &p);
            std::u16string* field = nullptr;
            switch (text.type) {
              case MovType("\xA9nam"): field = &tags->Title; break;
              case MovType("name"):
                if (tags->Title.empty()) field = &tags->Title;
                break;
              case MovType("\xA9" "ART"): field = &tags->Artist; break;
              case MovType("\xA9" "alb"): field = &tags->Album; break;
              case MovType("\xA9" "cmt"): field = &tags->Comments; break;
              case MovType("\xA9" "com"): field = &tags->Composer; break;
              case MovType("\xA9url"): field = &tags->URL; break;
              case MovType("\xA9" "cpy"): field = &tags->Copyright; break;
              case MovType("\xA9" "enc"): field = &tags->EncodedBy; break;
              case MovType("\xA9gen"): field = &tags->Genre; break;
              case MovType("\xA9ope"): field = &tags->OriginalArtist; break;
              case MovType("\xA9" "day"): tags->Year = LeadingNumber(TagText(p)); break;
              case MovType("\xA9trk"): tags->Track = LeadingNumber(TagText(p)); break;
              default: break;
            }
            if (field) *field = TagText(p);
            if (!raw.SkipAtom(text)) break;
          }
        }
        if (!raw.SkipAtom(child)) break;
      }
    }
    if (!raw.SkipAtom(top)) break;
  }
}


// Writing.

namespace {

// Sample frames of a block of a format whose packets have a fixed number of
// frames; -1 for formats where only the caller knows.
std::int64_t BlockSamples(const WaveFormat& f, std::uint64_t bytes) {
  switch (f.tag) {
    case kWaveTagPcm:
    case 6:
    case 7:
      return f.blockAlign ? static_cast<std::int64_t>(bytes / f.blockAlign) : -1;
    case kMovTagQtIma:
      return f.channels ? static_cast<std::int64_t>(bytes / (34u * f.channels) * 64) : -1;
    default: return -1;
  }
}

void PutU32(CMovFileRaw& raw, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t v : values) raw.WriteU32be(v);
}

void PutMatrix(CMovFileRaw& raw) { PutU32(raw, {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000}); }

void PutHandler(CMovFileRaw& raw, const char* type, const char* subtype, std::uint32_t flags, std::uint32_t mask) {
  MovAtomHeader a;
  raw.BeginAtom(&a, MovType("hdlr"));
  raw.WriteU32be(0);
  raw.Write(type, 4, 1);
  raw.Write(subtype, 4, 1);
  raw.Write("KVQ ", 4, 1);
  PutU32(raw, {flags, mask});
  const std::uint8_t name[] = {13, 'M', 'e', 'd', 'i', 'a', ' ', 'H', 'a', 'n', 'd', 'l', 'e', 'r',
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  raw.Write(name, sizeof name, 1);
  raw.FinishAtom(&a);
}

}  // namespace

AudioErrorCode CMovFile::Create(const std::string& path, int brand_kind) {
  Close();
  last_track_ = -1;
  movie_time_scale_ = 0;
  path_ = path;
  if (!raw_.Open(path, 3, 0x40)) return kAudioFileAccess;
  brand_kind_ = brand_kind;
  if (brand_kind > 2) {
    MovAtomHeader ftyp;
    raw_.BeginAtom(&ftyp, MovType("ftyp"));
    if (brand_kind == 9) PutU32(raw_, {MovType("M4A "), 0, MovType("M4A "), MovType("mp42"), MovType("isom")});
    else PutU32(raw_, {MovType("mp42"), 0, MovType("mp42"), MovType("isom")});
    raw_.FinishAtom(&ftyp);
  }
  if (!raw_.BeginAtom(&mdat_, MovType("mdat"))) {
    raw_.Close();
    return kAudioFileAccess;
  }
  state_ = kWriting;
  return kAudioOk;
}

void CMovFile::SetTrackFormat(int index, int kind, const WaveFormat& format) {
  if (index < 0 || state_ != kWriting) return;
  if (index >= track_count()) tracks_.resize(static_cast<std::size_t>(index) + 1);
  MovTrack& t = mutable_track(index);
  t.trackKind = kind;
  t.format = format;
  if (t.format.extra.size() > kWaveFormatMaxExtra) t.format.extra.resize(kWaveFormatMaxExtra);
  t.mediaTimeScale = format.samplesPerSec;
}

std::uint32_t CMovFile::WriteData(int index, const void* data, std::uint32_t size, std::uint32_t samples, bool sync) {
  if (size == 0 || index < 0 || data == nullptr || state_ != kWriting) return 0;
  if (raw_.position() - mdat_.start + size > kMaxMediaBytes) return 0;
  if (index >= track_count()) tracks_.resize(static_cast<std::size_t>(index) + 1);
  MovTrack& t = mutable_track(index);
  if (index != last_track_) {
    t.chunks.push_back({raw_.position(), 0, 0});
    last_track_ = index;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (t.format.tag == kWaveTagAac) {
    WriteAacFrames(t, bytes, size);
    t.totalSamples += samples;
  } else {
    const std::int64_t written = raw_.Write(bytes, size, 1);
    const std::uint64_t put = written > 0 ? static_cast<std::uint64_t>(written) : 0;
    const std::int64_t counted = BlockSamples(t.format, put);
    const std::uint64_t frames = counted >= 0 ? static_cast<std::uint64_t>(counted) : samples;
    t.writtenSizes.push_back(static_cast<std::uint32_t>(put));
    t.chunks.back().byteCount += put;
    t.chunks.back().sampleCount += frames;
    t.dataSize += put;
    t.position += put;
    t.totalSamples += frames;
    t.largestBlock = std::max(t.largestBlock, static_cast<std::uint32_t>(put));
  }
  if (sync) t.syncSamples.push_back(static_cast<std::uint32_t>(t.totalSamples));
  return size;
}

// ADTS frames are found by their own length fields (a search for the header
// bytes could stop inside a payload that holds them); a frame cut by the end
// of a block waits for the next block.
void CMovFile::WriteAacFrames(MovTrack& t, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t>& buf = t.pendingAdts;
  buf.insert(buf.end(), data, data + size);
  std::size_t at = 0;
  while (buf.size() - at >= kAdtsHeaderSize) {
    const std::uint8_t* h = buf.data() + at;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) {
      ++at;  // not at a header: look for the next one
      continue;
    }
    const std::size_t header = (h[1] & 0x01) ? kAdtsHeaderSize : kAdtsHeaderSize + 2;  // with CRC
    const std::size_t length = (static_cast<std::size_t>(h[3] & 0x03) << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
    if (length <= header) {
      ++at;
      continue;
    }
    if (length > buf.size() - at) break;
    if (t.decoderSpecific.empty()) t.decoderSpecific = AdtsToAudioSpecificConfig(h, length);
    const std::uint32_t payload = static_cast<std::uint32_t>(length - header);
    const std::int64_t written = raw_.Write(h + header, payload, 1);
    const std::uint32_t put = written > 0 ? static_cast<std::uint32_t>(written) : 0;
    t.writtenSizes.push_back(put);
    t.chunks.back().byteCount += put;
    t.chunks.back().sampleCount += 1;
    t.dataSize += put;
    t.position += put;
    t.largestBlock = std::max(t.largestBlock, put);
    at += length;
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
}

void CMovFile::FinishWriting() {
  raw_.FinishAtom(&mdat_);
  WriteMovie();
  raw_.Close();
  state_ = kClosed;
}

void CMovFile::WriteMovie() {
  const std::uint32_t now = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)) + 2082758400u);
  if (movie_time_scale_ == 0) movie_time_scale_ = 600;
  std::uint64_t duration = 0;
  for (MovTrack& t : tracks_) {
    const std::uint32_t rate = t.format.samplesPerSec;
    // AAC units decode to 1024 frames each: the sample table and the
    // durations say the same.
    if (t.format.tag == kWaveTagAac) t.totalSamples = std::uint64_t{t.writtenSizes.size()} * 1024;
    if (rate) {
      t.durationMs = MulDivFloor(t.totalSamples, 1000, rate);
      t.movieDuration = static_cast<std::uint64_t>(MulDiv64(static_cast<std::int64_t>(t.totalSamples), movie_time_scale_, rate));
    }
    duration = std::max(duration, t.movieDuration);
  }
  movie_duration_ = duration;
  MovAtomHeader moov, mvhd;
  raw_.BeginAtom(&moov, MovType("moov"));
  raw_.BeginAtom(&mvhd, MovType("mvhd"));
  PutU32(raw_, {0, now, now, movie_time_scale_, static_cast<std::uint32_t>(duration), 0x00010000});
  raw_.WriteU16be(0x0100);
  const std::uint8_t zeros[10] = {};
  raw_.Write(zeros, sizeof zeros, 1);
  PutMatrix(raw_);
  PutU32(raw_, {0, 0, 0, 0, 0, 0, static_cast<std::uint32_t>(tracks_.size() + 1)});
  raw_.FinishAtom(&mvhd);
  for (int i = 0; i < track_count(); ++i) {
    const MovTrack& t = track(i);
    if (t.trackKind <= kMovKindSound && t.dataSize > 0) WriteTrack(i, now);
  }
  raw_.FinishAtom(&moov);
}

void CMovFile::WriteTrack(int index, std::uint32_t now) {
  MovTrack& t = mutable_track(index);
  CMovFileRaw& raw = raw_;
  const bool aac = t.format.tag == kWaveTagAac;
  const bool amr = t.format.tag == kWaveTagAmr;
  const std::uint32_t stts_duration = aac ? 1024 : (amr && brand_kind_ > 2) ? 160 : 1;
  const std::uint64_t stts_count = aac ? t.writtenSizes.size() : t.totalSamples / stts_duration;
  MovAtomHeader trak, tkhd, mdia, mdhd, minf, smhd, dinf, dref, stbl, a;
  raw.BeginAtom(&trak, MovType("trak"));
  raw.BeginAtom(&tkhd, MovType("tkhd"));
  PutU32(raw, {0x000007, now, now, static_cast<std::uint32_t>(index + 1), 0,
               static_cast<std::uint32_t>(t.movieDuration), 0, 0});
  PutU32(raw, {0, 0x01000000});  // layer, alternate group; volume, reserved
  PutMatrix(raw);
  PutU32(raw, {0, 0});
  raw.FinishAtom(&tkhd);
  raw.BeginAtom(&mdia, MovType("mdia"));
  raw.BeginAtom(&mdhd, MovType("mdhd"));
  PutU32(raw, {0, now, now, t.mediaTimeScale, static_cast<std::uint32_t>(t.totalSamples), 0});
  raw.FinishAtom(&mdhd);
  PutHandler(raw, "mhlr", "soun", 0, 0x0001001E);
  raw.BeginAtom(&minf, MovType("minf"));
  raw.BeginAtom(&smhd, MovType("smhd"));
  PutU32(raw, {0, 0});
  raw.FinishAtom(&smhd);
  if (brand_kind_ == 1) PutHandler(raw, "dhlr", "alis", 1, 0x0001002A);
  raw.BeginAtom(&dinf, MovType("dinf"));
  raw.BeginAtom(&dref, MovType("dref"));
  PutU32(raw, {0, 1, 12, brand_kind_ > 2 ? MovType("url ") : MovType("alis"), 0x000001});
  raw.FinishAtom(&dref);
  raw.FinishAtom(&dinf);
  raw.BeginAtom(&stbl, MovType("stbl"));
  raw.BeginAtom(&a, MovType("stsd"));
  PutU32(raw, {0, 1});
  std::vector<std::uint8_t> entry = BuildSampleDescription(t, brand_kind_, t.decoderSpecific);
  raw.Write(entry.data(), static_cast<std::int64_t>(entry.size()), 1);
  raw.FinishAtom(&a);
  raw.BeginAtom(&a, MovType("stts"));
  PutU32(raw, {0, 1, static_cast<std::uint32_t>(stts_count), stts_duration});
  raw.FinishAtom(&a);
  if (!t.syncSamples.empty()) {
    raw.BeginAtom(&a, MovType("stss"));
    PutU32(raw, {0, static_cast<std::uint32_t>(t.syncSamples.size())});
    for (std::uint32_t s : t.syncSamples) raw.WriteU32be(s);
    raw.FinishAtom(&a);
  }
  // One run, and a new one wherever a chunk holds another number of samples.
  std::vector<std::uint32_t> runs;
  for (std::size_t k = 0; k < t.chunks.size(); ++k) {
    const std::uint64_t per = aac ? t.chunks[k].sampleCount : t.chunks[k].sampleCount / stts_duration;
    if (k == 0 || t.chunks[k].sampleCount != t.chunks[k - 1].sampleCount)
      runs.insert(runs.end(), {static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(per), 1});
  }
  raw.BeginAtom(&a, MovType("stsc"));
  PutU32(raw, {0, static_cast<std::uint32_t>(runs.size() / 3)});
  for (std::uint32_t v : runs) raw.WriteU32be(v);
  raw.FinishAtom(&a);
  raw.BeginAtom(&a, MovType("stsz"));
  if (aac) {
    PutU32(raw, {0, 0, static_cast<std::uint32_t>(t.writtenSizes.size())});
    for (std::uint32_t s : t.writtenSizes) raw.WriteU32be(s);
  } else if (amr && brand_kind_ > 2) {
    const unsigned mode = t.format.extra.size() >= 2 ? (t.format.extra[0] | (t.format.extra[1] << 8)) : 0;
    static constexpr std::uint32_t kFrames[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    const std::uint32_t frame = mode < 8 ? kFrames[mode] : 0;
    PutU32(raw, {0, frame, frame ? static_cast<std::uint32_t>(t.dataSize / frame) : 0});
  } else {
    PutU32(raw, {0, 1, static_cast<std::uint32_t>(t.totalSamples)});
  }
  raw.FinishAtom(&a);
  raw.BeginAtom(&a, MovType("stco"));
  PutU32(raw, {0, static_cast<std::uint32_t>(t.chunks.size())});
  for (const MovChunk& c : t.chunks) raw.WriteU32be(static_cast<std::uint32_t>(c.offset));
  raw.FinishAtom(&a);
  raw.FinishAtom(&stbl);
  raw.FinishAtom(&minf);
  raw.FinishAtom(&mdia);
  raw.FinishAtom(&trak);
}

}  // namespace velmora3
