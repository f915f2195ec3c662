// CMovWriter writes movies with one sound track (.mov, .mp4, .m4a): the media
// data first, in one "mdat" whose size is patched at the end, then the movie
// header ("moov") with each track's sample tables.
//   CMovWriter w;
//   w.Create(path, brand_kind);          // 1 .mov, 5 .mp4/.m4v, 9 .m4a
//   w.SetTrackFormat(0, kMovKindSound, format);
//   w.WriteData(0, data, size, samples, false);  // as often as needed
//   w.Close();                           // "mdat" size, "moov"
// PCM and other formats are stored as they come; AAC comes in as runs of
// ADTS frames and is stored as raw access units, one sample each, with the
// first header's AudioSpecificConfig in the description; an edit list
// (SetTrackEdit) leaves out the encoder's priming and the last unit's
// padding.
//
// Not thread-safe; an object belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/audio_error.h"
#include "containers/mov_file_raw.h"
#include "containers/mov_track.h"
#include "support/wave_format.h"

namespace velmora3 {

class CMovWriter {
 public:
  CMovWriter() = default;
  ~CMovWriter();  // Close()
  CMovWriter(const CMovWriter&) = delete;
  CMovWriter& operator=(const CMovWriter&) = delete;

  // Creates or truncates the file and writes the brand ("ftyp", for brand
  // kinds above 2) and the "mdat" header. kAudioFileAccess when the file
  // cannot be created.
  AudioErrorCode Create(const std::string& path, int brand_kind);
  // Sets a track's kind and format before its first block; the track list
  // grows to hold `index`. Nothing happens unless a file is being written.
  void SetTrackFormat(int index, int kind, const WaveFormat& format);
  // Appends a block of a track: `samples` frames when the format does not
  // say (PCM and the fixed-packet formats count their own). A block of
  // another track than the last one starts a chunk; sync adds a sync sample.
  // Returns size, or 0 when nothing was written (no file, no data, a negative
  // index, or the media data would pass kMaxMediaBytes) and when the file
  // write failed (the movie can then no longer be completed: Close fails).
  std::uint32_t WriteData(int index, const void* data, std::uint32_t size, std::uint32_t samples, bool sync);
  // Says what an AAC track plays: `frames` frames after the first `priming`
  // frames its decoder hands out (the encoder's delay). Close writes an edit
  // list saying so, in a movie whose time scale is then the track's rate so
  // that the length is exact (600 a second for lengths past 32 bits), when
  // the media hold them all; tracks of other formats get none (PCM plays as
  // stored).
  void SetTrackEdit(int index, std::uint64_t priming, std::uint64_t frames);
  // Completes a file being written ("mdat" size, "moov"), closes it and
  // forgets every track. False when a write since Create failed, when the
  // movie header could not be written whole or the close failed: the file
  // is then not a complete movie. True when nothing was being written.
  bool Close();

  bool writing() const { return writing_; }
  int track_count() const { return static_cast<int>(tracks_.size()); }
  const MovWrittenTrack& track(int index) const { return tracks_[static_cast<std::size_t>(index)]; }
  int brand_kind() const { return brand_kind_; }
  const MovAtomHeader& mdat() const { return mdat_; }
  const std::string& path() const { return path_; }

  // Media data stop before the 32-bit "mdat" size would overflow: a block
  // that would pass it is refused (WriteData answers 0).
  static constexpr std::uint64_t kMaxMediaBytes = 0xFFFFFFFFu - 16;

 private:
  // False when the file write failed.
  bool WriteAacFrames(MovWrittenTrack& track, const std::uint8_t* data, std::size_t size);
  void WriteMovie();
  void WriteTrack(int index, std::uint32_t now);

  std::vector<MovWrittenTrack> tracks_;
  int brand_kind_ = 0;
  std::uint32_t movie_time_scale_ = 0;
  std::uint64_t movie_duration_ = 0;
  MovAtomHeader mdat_;
  std::string path_;
  bool writing_ = false;
  int last_track_ = -1;  // the track of the open chunk
  CMovFileRaw raw_;
};

}  // namespace velmora3
