// CMovFile reads QuickTime movies (.mov), MPEG-4 files (.mp4, .m4v, .m4a) and
// 3GPP/3GPP2 files (.3gp, .3g2); CMovWriter (containers/mov_writer.h) writes
// them. Reading walks the atom tree once, keeps one MovTrack per "trak" with
// its sample tables and a list of chunks (containers/mov_chunk_table.h),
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
// Probes: IsMovie(path) and HasSoundTrack(). Information object: the figures
// as above and ReadMovieTags(path, tags) (containers/mov_tags.h).
//
// Not thread-safe; an object belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/audio_error.h"
#include "containers/mov_file_raw.h"
#include "containers/mov_fragments.h"
#include "containers/mov_track.h"
#include "support/audio_tags.h"
#include "support/wave_format.h"

namespace velmora3 {

// How far ahead of the packet that holds a frame a decoder starts so that the
// frame comes out as it does when the stream is decoded from its start: at
// least `packets` packets, and further back until those start `frames` frames
// (at the format's rate) before the frame and the packets ahead of the
// nearest `packets` hold `bytes` bytes (a bit reservoir the nearest ones
// reach back into). Never before the first packet, and at most
// CMovFile::kMaxPrerollPackets packets.
struct MovPreroll {
  unsigned packets = 0;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
};

class CMovFile {
 public:
  enum State : int { kClosed = 0, kReading = 1 };

  CMovFile() = default;
  virtual ~CMovFile();  // Close()
  CMovFile(const CMovFile&) = delete;
  CMovFile& operator=(const CMovFile&) = delete;

  // Parses the file, builds every track's chunks, prepares the sound tracks
  // and keeps the file open for reading. kAudioFileAccess when it cannot be
  // opened, kAudioFileFormat when no track was found.
  AudioErrorCode Open(const std::string& path, int share_mode);
  // Closes the file and forgets every track.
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
  // Moves a track's cursors to the chunk and byte that hold `sample` of the
  // media's time line (clamped to 0 … totalSamples + decoderDelay): a PCM
  // track lands on that very frame. A track with a size per sample lands on
  // the start of the table sample that holds the frame, or on the earlier
  // one `preroll` asks for (a decoder that needs the packets before, as
  // AAC's overlap does). *landed, when given, is the media frame at the
  // format's rate where the bytes the cursors reached start: that table
  // sample's first, or the frame itself for a PCM track; kUnknownFrame where
  // only the description's bytes per packet place the cursors (they may be
  // another mode's).
  AudioErrorCode SeekToSample(std::int64_t sample, int index, const MovPreroll& preroll = {},
                              std::uint64_t* landed = nullptr);

  // Up to `count` read units from the start of a track (as ReadData hands
  // them out), appended to *out; the read cursors stay where they were. A
  // unit larger than kMaxPeekUnit ends the peek.
  void PeekFirstUnits(int index, std::size_t count, std::vector<std::uint8_t>* out);
  static constexpr std::int32_t kMaxPeekUnit = 1 << 16;
  // What the decoder delivers for a track whose description leaves it open
  // (MovTrack::shapeFromDecoder): the track's format and figures follow.
  AudioErrorCode SetDecodedShape(int index, std::uint32_t rate, std::uint16_t channels);

  // ReadMovTags (containers/mov_tags.h): the user-data texts of every
  // "moov"/"udta" into tags (fields without a matching atom keep their values).
  AudioErrorCode ReadMovieTags(const std::string& path, AudioTags* tags);

  // Sound description helpers (containers/mov_sound_format.h) on a track.
  void FillPacketDefaults(int index);
  void BuildSoundFormat(int index);

  int track_count() const { return static_cast<int>(tracks_.size()); }
  const MovTrack& track(int index) const { return tracks_[static_cast<std::size_t>(index)]; }
  MovTrack& mutable_track(int index) { return tracks_[static_cast<std::size_t>(index)]; }
  int brand_kind() const { return brand_kind_; }
  int state() const { return state_; }
  std::uint32_t movie_time_scale() const { return movie_time_scale_; }
  std::uint64_t movie_duration() const { return movie_duration_; }
  const MovAtomHeader& mdat() const { return mdat_; }
  const std::string& path() const { return path_; }

  // Tracks kept of a movie; an empty "trak" (no child atom) holds no track.
  static constexpr std::size_t kMaxTracks = 1024;
  static constexpr std::uint64_t kMinTrakPayload = 8;
  // Freeform items larger than this are no gapless figures.
  static constexpr std::uint64_t kMaxFreeformBytes = 4096;
  // Edit-list entries read of a track.
  static constexpr std::uint32_t kMaxEditEntries = 64;
  static constexpr std::uint64_t kUnknownFrame = UINT64_MAX;
  // Packets a seek decodes ahead of the one that holds its frame at most:
  // 320 ms of Opus in 2.5 ms packets is 128 of them.
  static constexpr std::uint64_t kMaxPrerollPackets = 160;

 private:
  bool ValidIndex(int index) const { return index >= 0 && index < track_count(); }
  AudioErrorCode Walk(const std::string& path, int depth);
  void WalkMoov(CMovFileRaw& raw, const MovAtomHeader& moov, int depth);
  void WalkTrak(CMovFileRaw& raw, const MovAtomHeader& trak);
  void WalkMdia(CMovFileRaw& raw, const MovAtomHeader& mdia, MovTrack& track);
  void WalkMinf(CMovFileRaw& raw, const MovAtomHeader& minf, MovTrack& track);
  void WalkStbl(CMovFileRaw& raw, const MovAtomHeader& stbl, MovTrack& track);
  void ReadStsd(CMovFileRaw& raw, const MovAtomHeader& stsd, MovTrack& track);
  void InflateMovie(CMovFileRaw& raw, const MovAtomHeader& cmov, int depth);
  void ReadEditList(CMovFileRaw& raw, const MovAtomHeader& elst, MovTrack& track);
  void ReadGapless(CMovFileRaw& raw, const MovAtomHeader& udta);

  std::vector<MovTrack> tracks_;
  CMovFragments* fragments_ = nullptr;  // the runs gathered while ParseFile walks
  // iTunes' gapless figures of the movie ("iTunSMPB"), when it has them.
  bool gapless_ = false;
  std::uint64_t gapless_priming_ = 0;
  std::uint64_t gapless_frames_ = 0;
  int brand_kind_ = 0;
  std::uint32_t movie_time_scale_ = 0;
  std::uint64_t movie_duration_ = 0;
  MovAtomHeader mdat_;
  std::string path_;
  int state_ = kClosed;
  CMovFileRaw raw_;
};

}  // namespace velmora3
