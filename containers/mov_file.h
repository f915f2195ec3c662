// CMovFile reads QuickTime movies (.mov), MPEG-4 files (.mp4, .m4v, .m4a) and
// 3GPP/3GPP2 files (.3gp, .3g2), and writes movies with one sound track
// (.mov, .mp4, .m4a). Reading walks the atom tree once, keeps one MovTrack per
// "trak" with its sample tables and a list of chunks (file offset, bytes),
// turns each sound track's first sample description into a wave format
// (containers/mov_sound_format.h) and then hands out a track's coded data one
// read unit at a time. AAC access units come out with a 7-byte ADTS header in
// front, as in an ADTS file.
//
// What the file object calls:
//   open:   Open(path, FileShareMode); FirstSoundTrack() (-1: no sound track);
//           track(i).format (its first 180 bytes: header and 162 extra bytes),
//           track(i).totalSamples, track(i).dataSize, and
//           track(i).descriptions[0].format == MovType("drms") for protected
//           content.
//   read:   n = NextReadSize(i) (-1: nothing left); ReadData(i, buf, n) with a
//           buffer of at least n bytes; track(i).position is the byte position
//           (ADTS headers included). Reading ends when NextReadSize answers -1
//           or the position reaches DeliveredBytes(i); dataSize, which counts
//           no ADTS headers, would stop an AAC track before its last units.
//   seek:   SeekToSample(sample, i), sample at the format's rate.
//   create: Create(path, brandKind) (1 .mov, 5 .mp4/.m4v, 9 .m4a);
//           SetTrackFormat(0, 2, format) before the first block.
//   write:  WriteData(0, data, size, samples, false): PCM and other formats
//           as they are, AAC as runs of ADTS frames.
//   close:  Close() completes a created movie ("mdat" size, "moov").
// Probes: IsMovie(path) and HasSoundTrack(). Information object: the figures
// as above and ReadMovieTags(path, tags).
//
// Not thread-safe; an object belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/audio_error.h"
#include "containers/mov_file_raw.h"
#include "support/audio_tags.h"
#include "support/wave_format.h"

namespace velmora3 {

// The parsed form of one sample-table atom ("stts", "stsc", "stco"/"co64",
// "stss", "stsz"). Entries hold only what the atom holds: a count larger than
// the atom is cut to it.
struct MovSampleTable {
  std::uint32_t versionFlags = 0;
  std::uint32_t count = 0;                 // entries present
  std::vector<std::uint64_t> entries;      // count × fields-per-entry values
  // "stsz" only: non-zero sampleSize means every sample has that size; the
  // per-sample sizes are in `entries` only when sampleSize is 0.
  std::uint32_t sampleSize = 0;
  std::uint64_t sampleCount = 0;
  bool present = false;
  MovAtomHeader header;
};

// One "stsd" entry.
struct MovSampleDescription {
  std::uint32_t size = 0;
  std::uint32_t format = 0;  // MovType of the format code
  std::uint16_t dataReferenceIndex = 0;
  // Sound part.
  std::uint16_t version = 0;
  std::uint16_t revision = 0;
  std::uint32_t vendor = 0;
  std::uint16_t channels = 0;
  std::uint16_t sampleSize = 0;  // bits
  std::int16_t compressionId = 0;
  std::uint16_t packetSize = 0;
  std::uint32_t sampleRate = 0;  // integer part of the 16.16 rate
  // Packet fields: from a version-1 description or FillPacketDefaults.
  std::uint32_t samplesPerPacket = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t bytesPerSample = 0;
  // Video part.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t frameCount = 0;
  std::uint16_t depth = 0;
  // Everything after the fixed parts up to the entry's end; for a sound entry
  // that starts with a "wave" atom, the contents of that atom.
  std::vector<std::uint8_t> extension;
};

// One chunk of a track: where its bytes lie and how many there are.
struct MovChunk {
  std::uint64_t offset = 0;
  std::uint64_t byteCount = 0;
  std::uint64_t sampleCount = 0;  // samples per chunk (written files, estimates)
};

enum MovTrackKind : int { kMovKindNone = 0, kMovKindVideo = 1, kMovKindSound = 2, kMovKindGeneric = 3, kMovKindMpeg = 4 };

struct MovTrack {
  int trackKind = kMovKindNone;
  std::uint32_t stsdVersionFlags = 0;
  std::vector<MovSampleDescription> descriptions;  // the first one is used
  MovSampleTable stss, stsc, stco, stsz, stts;
  // The wave format of a sound track; extra holds up to 194 bytes.
  WaveFormat format;
  std::vector<MovChunk> chunks;
  std::uint64_t dataSize = 0;   // bytes of coded data
  std::uint64_t position = 0;   // bytes handed out by ReadData (ADTS headers included) or set by SeekToSample
  std::uint64_t durationMs = 0;
  std::uint64_t totalSamples = 0;  // at the format's sample rate
  std::uint64_t movieDuration = 0;  // movie time units
  std::uint32_t mediaTimeScale = 0;
  // Read cursors.
  std::uint64_t chunkIndex = 0;
  std::uint64_t offsetInChunk = 0;
  std::uint64_t sampleIndex = 0;
  // 1: bytes pass unchanged; 2 or more: samples of that width are reversed.
  unsigned swapWidth = 1;
  // Writing: one size per block or AAC access unit, sync samples, largest block.
  std::vector<std::uint32_t> writtenSizes;
  std::vector<std::uint32_t> syncSamples;
  std::uint32_t largestBlock = 0;
  std::vector<std::uint8_t> pendingAdts;      // an ADTS frame not yet complete
  std::vector<std::uint8_t> decoderSpecific;  // AudioSpecificConfig of the first ADTS header

  bool HasSizeArray() const { return stsz.sampleSize == 0 && !stsz.entries.empty(); }
  const MovSampleDescription* first() const { return descriptions.empty() ? nullptr : &descriptions[0]; }
};

class CMovFile {
 public:
  enum State : int { kClosed = 0, kReading = 1, kWriting = 3 };

  CMovFile() = default;
  virtual ~CMovFile();  // Close()
  CMovFile(const CMovFile&) = delete;
  CMovFile& operator=(const CMovFile&) = delete;

  // Parses the file, builds every track's chunks, prepares the sound tracks
  // and keeps the file open for reading. kAudioFileAccess when it cannot be
  // opened, kAudioFileFormat when no track was found.
  AudioErrorCode Open(const std::string& path, int share_mode);
  // Completes a file being written, closes, and forgets every track.
  bool Close();

  // True when the file parses with at least one track (tracks stay in the
  // object until Close).
  bool IsMovie(const std::string& path);
  // True when one of the parsed tracks is a sound track.
  bool HasSoundTrack() const { return FirstSoundTrack() >= 0; }
  int FirstSoundTrack() const;

  AudioErrorCode ParseFile(const std::string& path);
  void BuildChunkTables();
  AudioErrorCode PrepareSoundTrack(int index);

  // Bytes of the next read unit of a track: one sample (AAC: + 7 for its
  // ADTS header) or the rest of the current chunk; -1 when the index is
  // outside the list, the track has no samples or every chunk was read.
  std::int32_t NextReadSize(int index);
  // Reads at most `size` bytes of the track into buffer (which holds `size`
  // bytes); returns the bytes delivered.
  std::uint32_t ReadData(int index, void* buffer, std::uint32_t size);
  // The bytes ReadData hands out for the whole track: dataSize, and for AAC
  // the 7-byte ADTS header of every unit besides; 0 for an index outside the
  // list.
  std::uint64_t DeliveredBytes(int index) const;
  // Moves a track's cursors to the chunk and byte that hold `sample`
  // (clamped to 0 … totalSamples; PCM rounded down to whole blocks).
  AudioErrorCode SeekToSample(std::int64_t sample, int index);

  // The user-data texts of every "moov"/"udta" into tags (fields without a
  // matching atom keep their values).
  AudioErrorCode ReadMovieTags(const std::string& path, AudioTags* tags);

  // Sound description helpers (containers/mov_sound_format.h) on a track.
  void FillPacketDefaults(int index);
  void BuildSoundFormat(int index);

  // Writing.
  AudioErrorCode Create(const std::string& path, int brand_kind);
  void SetTrackFormat(int index, int kind, const WaveFormat& format);
  std::uint32_t WriteData(int index, const void* data, std::uint32_t size, std::uint32_t samples, bool sync);

  int track_count() const { return static_cast<int>(tracks_.size()); }
  const MovTrack& track(int index) const { return tracks_[static_cast<std::size_t>(index)]; }
  MovTrack& mutable_track(int index) { return tracks_[static_cast<std::size_t>(index)]; }
  int brand_kind() const { return brand_kind_; }
  int state() const { return state_; }
  std::uint32_t movie_time_scale() const { return movie_time_scale_; }
  std::uint64_t movie_duration() const { return movie_duration_; }
  const MovAtomHeader& mdat() const { return mdat_; }
  const std::string& path() const { return path_; }

  // Media data stop before the 32-bit "mdat" size would overflow: a block
  // that would pass it is refused (WriteData answers 0).
  static constexpr std::uint64_t kMaxMediaBytes = 0xFFFFFFFFu - 16;
  // Compressed movie headers inflate to at most this many bytes.
  static constexpr std::uint64_t kMaxInflatedMovie = 64u << 20;

 private:
  bool ValidIndex(int index) const { return index >= 0 && index < track_count(); }
  AudioErrorCode Walk(const std::string& path, int depth);
  void WalkMoov(CMovFileRaw& raw, const MovAtomHeader& moov, int depth);
  void WalkTrak(CMovFileRaw& raw, const MovAtomHeader& trak);
  void WalkMdia(CMovFileRaw& raw, const MovAtomHeader& mdia, MovTrack& track);
  void WalkMinf(CMovFileRaw& raw, const MovAtomHeader& minf, MovTrack& track);
  void WalkStbl(CMovFileRaw& raw, const MovAtomHeader& stbl, MovTrack& track);
  void ReadStsd(CMovFileRaw& raw, const MovAtomHeader& stsd, MovTrack& track);
  void InflateMovie(CMovFileRaw& raw, const MovAtomHeader& cmov, int depth, AudioTags* tags);
  void BuildTrackChunks(MovTrack& track);
  void WalkTags(CMovFileRaw& raw, AudioTags* tags, int depth);
  void FinishWriting();
  void WriteAacFrames(MovTrack& track, const std::uint8_t* data, std::size_t size);
  void WriteMovie();
  void WriteTrack(int index, std::uint32_t now);

  std::vector<MovTrack> tracks_;
  int brand_kind_ = 0;
  std::uint32_t movie_time_scale_ = 0;
  std::uint64_t movie_duration_ = 0;
  MovAtomHeader mdat_;
  std::string path_;
  int state_ = kClosed;
  int last_track_ = -1;
  CMovFileRaw raw_;
};

}  // namespace velmora3
