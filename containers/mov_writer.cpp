/*
 * Writes a movie front to back: Create puts down the brand and opens the "mdat" atom, WriteData
 * appends media to it, and Close patches its size and adds "moov" behind it. While media arrives,
 * each track gathers in tracks_ the chunks, sizes and counts that WriteMovie and WriteTrack later
 * turn into tables, so nothing of the header reaches the file before Close. SetTrackFormat has to
 * come before a track's first block, because the format decides how WriteData counts and stores
 * it. movie_time_scale_ and last_track_ are shared across tracks and belong to one file.
 */
#include "containers/mov_writer.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>

#include "containers/mov_sound_format.h"
#include "support/checked.h"

namespace velmora3 {

namespace {

// MPEG audio frames are stored one sample each, a block a frame (the caller
// splits the stream on its frame headers).
bool OnePacketPerBlock(const WaveFormat& f) { return f.tag == kWaveTagMpeg || f.tag == kWaveTagMpegLayer3; }

// Sample frames of a block of a format whose packets have a fixed number of
// frames; -1 for formats where only the caller knows.
std::int64_t BlockSamples(const WaveFormat& f, std::uint64_t bytes) {
  // The divisions come before the multiplications, so a trailing partial packet counts for
  // nothing. Stereo 16-bit PCM with a block alignment of 4 turns 4096 bytes into 1024 frames;
  // stereo kWaveTagQtIma turns 6800 bytes into 100 packets of 68 bytes, or 6400 frames. A result
  // of -1 makes WriteData take the caller's figure.
  switch (f.tag) {
    case kWaveTagPcm:
    case kWaveTagAlaw:
    case kWaveTagMulaw:
      return f.blockAlign ? static_cast<std::int64_t>(bytes / f.blockAlign) : -1;
    case kWaveTagQtIma:
      return f.channels ? static_cast<std::int64_t>(bytes / (34u * f.channels) * 64) : -1;
    case kWaveTagMsAdpcm:
    case kWaveTagImaAdpcm:
    case kWaveTagGsm610: {
      // Whole blocks of the frames per block the format states.
      const std::uint32_t per_block = WaveBlockFrames(f);
      return per_block ? static_cast<std::int64_t>(bytes / f.blockAlign * per_block) : -1;
    }
    default: return -1;
  }
}

void PutU32(CMovFileRaw& raw, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t v : values) raw.WriteU32be(v);
}

// The identity matrix: the first two ones are 16.16 fixed point, the last is 2.30, hence
// 0x40000000.
void PutMatrix(CMovFileRaw& raw) { PutU32(raw, {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000}); }

void PutHandler(CMovFileRaw& raw, const char* type, const char* subtype, std::uint32_t flags, std::uint32_t mask) {
  MovAtomHeader a;
  raw.BeginAtom(&a, MovType("hdlr"));
  raw.WriteU32be(0);
  raw.Write(type, 4, 1);
  raw.Write(subtype, 4, 1);
  raw.Write("KVQ ", 4, 1);
  PutU32(raw, {flags, mask});
  // A Pascal string: the length byte 13, the 13 letters, then zero padding.
  const std::uint8_t name[] = {13, 'M', 'e', 'd', 'i', 'a', ' ', 'H', 'a', 'n', 'd', 'l', 'e', 'r',
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  raw.Write(name, sizeof name, 1);
  raw.FinishAtom(&a);
}

}  // namespace

// The result of Close is lost here; a caller that must know whether the movie is complete has to
// call Close itself.
CMovWriter::~CMovWriter() { Close(); }

bool CMovWriter::Close() {
  bool ok = true;
  if (writing_) {
    // "mdat" has to be finished before WriteMovie starts, or "moov" would be counted as media
    // data.
    ok = raw_.FinishAtom(&mdat_);
    WriteMovie();
    // WriteMovie ignores the results of its writes, so the failure flag is read only after it has
    // run; it also covers earlier failures in WriteData.
    ok = !raw_.write_failed() && ok;
    ok = raw_.Close() && ok;
  }
  writing_ = false;
  tracks_.clear();
  path_.clear();
  brand_kind_ = 0;
  // WriteMovie picks a time scale only while this is 0, so a value left over would carry into the
  // next file.
  movie_time_scale_ = 0;
  movie_duration_ = 0;
  mdat_ = MovAtomHeader{};
  // Makes the next file's first block open a chunk; WriteData relies on chunks.back() existing.
  last_track_ = -1;
  return ok;
}

AudioErrorCode CMovWriter::Create(const std::string& path, int brand_kind) {
  // Completes a movie still being written, whose result is dropped here.
  Close();
  path_ = path;
  if (!raw_.Open(path, kOpenCreate, 0x40)) return kAudioFileAccess;
  brand_kind_ = brand_kind;
  if (brand_kind > 2) {
    MovAtomHeader ftyp;
    raw_.BeginAtom(&ftyp, MovType("ftyp"));
    // Major brand, minor version 0, then the compatible brands.
    if (brand_kind == 9) PutU32(raw_, {MovType("M4A "), 0, MovType("M4A "), MovType("mp42"), MovType("isom")});
    else PutU32(raw_, {MovType("mp42"), 0, MovType("mp42"), MovType("isom")});
    raw_.FinishAtom(&ftyp);
  }
  if (!raw_.BeginAtom(&mdat_, MovType("mdat")) || raw_.write_failed()) {
    raw_.Close();
    return kAudioFileAccess;
  }
  // Set only once "mdat" is open: after a failed Create, Close then writes no movie header and the
  // other calls do nothing.
  writing_ = true;
  return kAudioOk;
}

void CMovWriter::SetTrackFormat(int index, int kind, const WaveFormat& format) {
  if (index < 0 || !writing_) return;
  // Indexes skipped by the growth hold default tracks with no data, which WriteMovie leaves out.
  if (index >= track_count()) tracks_.resize(static_cast<std::size_t>(index) + 1);
  MovWrittenTrack& t = tracks_[static_cast<std::size_t>(index)];
  t.trackKind = kind;
  t.format = format;
  if (t.format.extra.size() > kWaveFormatMaxExtra) t.format.extra.resize(kWaveFormatMaxExtra);
  // Media time counts sample frames, so the durations in "stts" are plain frame counts.
  t.mediaTimeScale = format.samplesPerSec;
}

std::uint32_t CMovWriter::WriteData(int index, const void* data, std::uint32_t size, std::uint32_t samples, bool sync) {
  if (size == 0 || index < 0 || data == nullptr || !writing_) return 0;
  if (raw_.position() - mdat_.start + size > kMaxMediaBytes) return 0;
  if (index >= track_count()) tracks_.resize(static_cast<std::size_t>(index) + 1);
  MovWrittenTrack& t = tracks_[static_cast<std::size_t>(index)];
  // Blocks for tracks 0, 0, 1, 0 give track 0 two chunks and track 1 one. With a single track the
  // whole media is one chunk, however many blocks it came in.
  if (index != last_track_) {
    t.chunks.push_back({raw_.position(), 0, 0});
    last_track_ = index;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (t.format.tag == kWaveTagAac) {
    if (!WriteAacFrames(t, bytes, size)) return 0;
    // Provisional: WriteMovie replaces the sum with 1024 frames for each unit stored. The call
    // succeeds even if the block only added to an unfinished frame.
    t.totalSamples += samples;
  } else {
    const std::int64_t written = raw_.Write(bytes, size, 1);
    if (written != static_cast<std::int64_t>(size)) return 0;
    const auto put = static_cast<std::uint64_t>(written);
    const std::int64_t counted = BlockSamples(t.format, put);
    const std::uint64_t frames = counted >= 0 ? static_cast<std::uint64_t>(counted) : samples;
    t.writtenSizes.push_back(static_cast<std::uint32_t>(put));
    t.chunks.back().byteCount += put;
    // The chunk counts packets here, not frames, as each packet is one sample in the tables.
    // Packets of 1152, 1152, 1152 and 576 frames make the runs {3, 1152} and {1, 576}.
    if (OnePacketPerBlock(t.format)) {
      t.chunks.back().sampleCount += 1;
      if (t.packetRuns.empty() || t.packetRuns.back().second != samples) t.packetRuns.push_back({0, samples});
      ++t.packetRuns.back().first;
    } else {
      t.chunks.back().sampleCount += frames;
    }
    t.dataSize += put;
    t.position += put;
    t.totalSamples += frames;
    t.largestBlock = std::max(t.largestBlock, static_cast<std::uint32_t>(put));
  }
  if (sync) t.syncSamples.push_back(static_cast<std::uint32_t>(t.totalSamples));
  return size;
}

void CMovWriter::SetTrackEdit(int index, std::uint64_t priming, std::uint64_t frames) {
  // The track must already exist, through SetTrackFormat or WriteData; otherwise the edit is
  // dropped. The figures are only checked against the media in WriteMovie.
  if (index < 0 || index >= track_count() || !writing_) return;
  MovWrittenTrack& t = tracks_[static_cast<std::size_t>(index)];
  t.primingFrames = priming;
  t.playFrames = frames;
}

// ADTS frames are found by their own length fields (a search for the header
// bytes could stop inside a payload that holds them); a frame cut by the end
// of a block waits for the next block.
bool CMovWriter::WriteAacFrames(MovWrittenTrack& t, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t>& buf = t.pendingAdts;
  buf.insert(buf.end(), data, data + size);
  std::size_t at = 0;
  while (buf.size() - at >= kAdtsHeaderSize) {
    const std::uint8_t* h = buf.data() + at;
    // Twelve sync bits and two zero layer bits; the mask leaves the MPEG version and CRC bits
    // free, so both FF F1 and FF F9 pass.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) {
      ++at;  // not at a header: look for the next one
      continue;
    }
    const std::size_t header = (h[1] & 0x01) ? kAdtsHeaderSize : kAdtsHeaderSize + 2;  // with CRC
    // A 13-bit length spread over three bytes, header included: low bits 0 in h[3], 0x2E in h[4]
    // and 0x7F in h[5] give 368 + 3 = 371 bytes.
    const std::size_t length = (static_cast<std::size_t>(h[3] & 0x03) << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
    // Not a real header. Going on would wrap the payload size below zero, and a length of 0 would
    // never advance the loop.
    if (length <= header) {
      ++at;
      continue;
    }
    if (length > buf.size() - at) break;
    if (t.decoderSpecific.empty()) t.decoderSpecific = AdtsToAudioSpecificConfig(h, length);
    const std::uint32_t payload = static_cast<std::uint32_t>(length - header);
    if (raw_.Write(h + header, payload, 1) != payload) return false;
    const std::uint32_t put = payload;
    t.writtenSizes.push_back(put);
    t.chunks.back().byteCount += put;
    t.chunks.back().sampleCount += 1;
    t.dataSize += put;
    t.position += put;
    t.largestBlock = std::max(t.largestBlock, put);
    at += length;
  }
  // Keeps the unfinished tail for the next block; whatever still waits at Close is not stored.
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

void CMovWriter::WriteMovie() {
  const std::uint32_t now = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)) + 2082758400u);
  for (MovWrittenTrack& t : tracks_) {
    // AAC units decode to 1024 frames each: the sample table and the
    // durations say the same.
    if (t.format.tag == kWaveTagAac) t.totalSamples = std::uint64_t{t.writtenSizes.size()} * 1024;
    // An edit needs media for all it plays; the first edited track's rate
    // times the movie, so that its edit counts whole frames, unless the
    // movie's 32-bit durations could then not hold it (past about a day).
    t.edited = (t.format.tag == kWaveTagAac || OnePacketPerBlock(t.format)) && t.format.samplesPerSec && t.playFrames > 0 &&
               t.trackKind <= kMovKindSound && t.dataSize > 0 && t.primingFrames <= t.totalSamples &&
               t.playFrames <= t.totalSamples - t.primingFrames;
    // For example, 100 units at 44100 Hz hold 102400 frames; with priming 2112 and 100000 frames
    // to play the edit fits, and the movie runs at 44100 units a second for exactly 100000 units.
    if (t.edited && movie_time_scale_ == 0 && t.playFrames <= 0xFFFFFFFFu) movie_time_scale_ = t.format.samplesPerSec;
  }
  if (movie_time_scale_ == 0) movie_time_scale_ = 600;
  std::uint64_t duration = 0;
  // A second pass, because the scale chosen from a later track also measures the earlier ones. At
  // 600 units a second, 44100 frames at 44100 Hz last 600 units.
  for (MovWrittenTrack& t : tracks_) {
    const std::uint32_t rate = t.format.samplesPerSec;
    // An edited track lasts what its edit plays.
    const std::uint64_t plays = t.edited ? t.playFrames : t.totalSamples;
    // Without a rate the durations stay 0 instead of dividing by zero.
    if (rate) {
      t.durationMs = MulDivFloor(plays, 1000, rate);
      t.movieDuration = static_cast<std::uint64_t>(MulDiv64(static_cast<std::int64_t>(plays), movie_time_scale_, rate));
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
  // Six unused preview, poster and selection times, then the next free track ID; IDs are index +
  // 1, so this lies above them all even where empty tracks are left out.
  PutU32(raw_, {0, 0, 0, 0, 0, 0, static_cast<std::uint32_t>(tracks_.size() + 1)});
  raw_.FinishAtom(&mvhd);
  for (int i = 0; i < track_count(); ++i) {
    const MovWrittenTrack& t = track(i);
    if (t.trackKind <= kMovKindSound && t.dataSize > 0) WriteTrack(i, now);
  }
  raw_.FinishAtom(&moov);
}

void CMovWriter::WriteTrack(int index, std::uint32_t now) {
  MovWrittenTrack& t = tracks_[static_cast<std::size_t>(index)];
  CMovFileRaw& raw = raw_;
  const bool packets = OnePacketPerBlock(t.format);
  const bool aac = t.format.tag == kWaveTagAac;
  const bool amr = t.format.tag == kWaveTagAmr;
  // Frames per table sample: an access unit, an AMR frame, or a single sample frame for the rest.
  // 1600 AMR frames of sound thus make 10 samples.
  const std::uint32_t stts_duration = aac ? 1024 : amr ? 160 : 1;
  const std::uint64_t stts_count = aac ? t.writtenSizes.size() : t.totalSamples / stts_duration;
  // Atoms nest, so each is finished before its parent; `a` serves the leaf atoms in turn and must
  // be finished before it is begun again.
  MovAtomHeader trak, tkhd, mdia, mdhd, minf, smhd, dinf, dref, stbl, a;
  raw.BeginAtom(&trak, MovType("trak"));
  raw.BeginAtom(&tkhd, MovType("tkhd"));
  // Flags 7: enabled, used in the movie and in its preview.
  PutU32(raw, {0x000007, now, now, static_cast<std::uint32_t>(index + 1), 0,
               static_cast<std::uint32_t>(t.movieDuration), 0, 0});
  PutU32(raw, {0, 0x01000000});  // layer, alternate group; volume, reserved
  PutMatrix(raw);
  PutU32(raw, {0, 0});
  raw.FinishAtom(&tkhd);
  if (t.edited) {
    // One edit: the media from the end of the priming, for the frames
    // written (movie time units), at the normal rate. Version 1 only where a
    // figure needs 64 bits.
    MovAtomHeader edts;
    raw.BeginAtom(&edts, MovType("edts"));
    raw.BeginAtom(&a, MovType("elst"));
    // The media time is signed in version 0, because -1 marks an empty edit, so its limit is half
    // that of the duration.
    const bool wide = t.movieDuration > 0xFFFFFFFFu || t.primingFrames > 0x7FFFFFFFu;
    PutU32(raw, {wide ? 0x01000000u : 0u, 1});
    if (wide) {
      PutU32(raw, {static_cast<std::uint32_t>(t.movieDuration >> 32), static_cast<std::uint32_t>(t.movieDuration),
                   static_cast<std::uint32_t>(t.primingFrames >> 32), static_cast<std::uint32_t>(t.primingFrames)});
    } else {
      PutU32(raw, {static_cast<std::uint32_t>(t.movieDuration), static_cast<std::uint32_t>(t.primingFrames)});
    }
    raw.WriteU32be(0x00010000);
    raw.FinishAtom(&a);
    raw.FinishAtom(&edts);
  }
  raw.BeginAtom(&mdia, MovType("mdia"));
  raw.BeginAtom(&mdhd, MovType("mdhd"));
  // The whole media, priming included, unlike the duration in "tkhd", which is what the edit
  // plays.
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
  // One 12-byte entry whose flag 1 says the media lies in this same file.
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
  if (packets) {
    PutU32(raw, {0, static_cast<std::uint32_t>(t.packetRuns.size())});
    for (const auto& [count, frames] : t.packetRuns) PutU32(raw, {count, frames});
  } else {
    PutU32(raw, {0, 1, static_cast<std::uint32_t>(stts_count), stts_duration});
  }
  raw.FinishAtom(&a);
  // Without an "stss" atom readers take every sample as a sync sample, so an empty one would mean
  // something else.
  if (!t.syncSamples.empty()) {
    raw.BeginAtom(&a, MovType("stss"));
    PutU32(raw, {0, static_cast<std::uint32_t>(t.syncSamples.size())});
    for (std::uint32_t s : t.syncSamples) raw.WriteU32be(s);
    raw.FinishAtom(&a);
  }
  // One run, and a new one wherever a chunk holds another number of samples.
  std::vector<std::uint32_t> runs;
  for (std::size_t k = 0; k < t.chunks.size(); ++k) {
    const std::uint64_t per = aac || packets ? t.chunks[k].sampleCount : t.chunks[k].sampleCount / stts_duration;
    // Runs are triples of first chunk (from 1), samples per chunk and description number. PCM
    // chunks of 4096, 4096 and 1024 frames give {1, 4096, 1} and {3, 1024, 1}.
    if (k == 0 || t.chunks[k].sampleCount != t.chunks[k - 1].sampleCount)
      runs.insert(runs.end(), {static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(per), 1});
  }
  raw.BeginAtom(&a, MovType("stsc"));
  PutU32(raw, {0, static_cast<std::uint32_t>(runs.size() / 3)});
  for (std::uint32_t v : runs) raw.WriteU32be(v);
  raw.FinishAtom(&a);
  raw.BeginAtom(&a, MovType("stsz"));
  // A common size of 0 announces a table with one size for each sample.
  if (aac || packets) {
    PutU32(raw, {0, 0, static_cast<std::uint32_t>(t.writtenSizes.size())});
    for (std::uint32_t s : t.writtenSizes) raw.WriteU32be(s);
  } else if (amr) {
    // The mode is a little-endian value in the first two extra bytes. Mode 7 means 32-byte frames,
    // so 3200 bytes list 100 samples; a mode above 7 lists none and avoids the division by zero.
    const unsigned mode = t.format.extra.size() >= 2 ? (t.format.extra[0] | (t.format.extra[1] << 8)) : 0;
    static constexpr std::uint32_t kFrames[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    const std::uint32_t frame = mode < 8 ? kFrames[mode] : 0;
    PutU32(raw, {0, frame, frame ? static_cast<std::uint32_t>(t.dataSize / frame) : 0});
  } else {
    // A sample is a whole frame here and the size 1 is nominal: 44100 frames of 16-bit stereo list
    // 44100 samples, not 176400 bytes.
    PutU32(raw, {0, 1, static_cast<std::uint32_t>(t.totalSamples)});
  }
  raw.FinishAtom(&a);
  raw.BeginAtom(&a, MovType("stco"));
  PutU32(raw, {0, static_cast<std::uint32_t>(t.chunks.size())});
  // Offsets count from the start of the file, not from "mdat".
  for (const MovChunk& c : t.chunks) raw.WriteU32be(static_cast<std::uint32_t>(c.offset));
  raw.FinishAtom(&a);
  raw.FinishAtom(&stbl);
  raw.FinishAtom(&minf);
  raw.FinishAtom(&mdia);
  raw.FinishAtom(&trak);
}

}  // namespace velmora3
