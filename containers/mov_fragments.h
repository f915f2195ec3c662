// Fragmented movies: a "moov" whose "mvex" holds each track's defaults
// ("trex"), then any number of movie fragments ("moof" with one "traf" per
// track: "tfhd" defaults and base offset, "trun" runs of samples). The runs
// are gathered per track while the file is walked and then turned into the
// same sample tables a plain movie has (stsz, stco, stsc, stts), so that
// chunks, reading and seeking need nothing of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mov_file_raw.h"
#include "containers/mov_track.h"

namespace velmora3 {

// "trex": the defaults of one track's samples in its fragments.
struct MovTrackExtends {
  std::uint32_t trackId = 0;
  std::uint32_t duration = 0;  // media time units per sample
  std::uint32_t size = 0;      // bytes per sample
};

// One "trun" as stored: where its samples lie and how large and long they
// are. Uniform runs keep one size and one duration; others keep a value per
// sample.
struct MovFragmentRun {
  std::uint64_t offset = 0;  // file offset of the first sample
  std::uint64_t count = 0;
  std::uint32_t size = 0;  // every sample, when sizes is empty
  std::uint32_t duration = 0;  // every sample, when durations is empty
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> durations;
};

// The runs of every track, by track index, and the limits that keep them in
// proportion to the file.
class CMovFragments {
 public:
  // The file's size bounds what the runs may claim: no run reaches past the
  // file and the samples of all runs together are at most one per 4 bytes.
  void set_file_size(std::uint64_t size) { file_size_ = size; }

  // Reads an "mvex" (its "trex" atoms) at raw's position.
  void ReadMvex(CMovFileRaw& raw, const MovAtomHeader& mvex);
  // Reads a "moof": every "traf" whose track id one of `tracks` has adds its
  // runs to that track.
  void ReadMoof(CMovFileRaw& raw, const MovAtomHeader& moof, const std::vector<MovTrack>& tracks);
  // Appends the runs gathered for each track to its sample tables.
  void AppendToTables(std::vector<MovTrack>& tracks) const;

  bool empty() const { return runs_.empty(); }

  // Fragments read before the walk stops reading them.
  static constexpr std::uint64_t kMaxFragments = 1u << 20;

 private:
  void ReadTraf(CMovFileRaw& raw, const MovAtomHeader& traf, std::uint64_t moof_start,
                const std::vector<MovTrack>& tracks);
  const MovTrackExtends* Extends(std::uint32_t track_id) const;

  std::uint64_t file_size_ = 0;
  std::uint64_t samples_ = 0;    // in all runs so far
  std::uint64_t fragments_ = 0;  // "moof" atoms read
  std::vector<MovTrackExtends> extends_;
  std::vector<std::vector<MovFragmentRun>> runs_;  // by track index
};

}  // namespace velmora3
