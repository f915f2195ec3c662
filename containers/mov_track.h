// The tracks of a QuickTime-family file: MovTrack is what the reader
// (containers/mov_file.h) parses from a "trak" and reads through;
// MovWrittenTrack is what the writer (containers/mov_writer.h) keeps of a
// track it is writing until the movie header goes out.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "containers/mov_file_raw.h"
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
  std::uint32_t trackId = 0;  // "tkhd": how fragments name the track
  std::uint32_t stsdVersionFlags = 0;
  std::vector<MovSampleDescription> descriptions;  // the first one is used
  MovSampleTable stss, stsc, stco, stsz, stts;
  // The wave format of a sound track; extra holds up to 194 bytes.
  WaveFormat format;
  std::vector<MovChunk> chunks;
  // Samples of the track come from movie fragments (CMovFragments).
  bool fragmented = false;
  std::uint64_t dataSize = 0;   // bytes of coded data
  std::uint64_t position = 0;   // bytes handed out by ReadData (ADTS headers included) or set by SeekToSample
  std::uint64_t durationMs = 0;
  std::uint64_t totalSamples = 0;  // at the format's sample rate
  std::uint64_t movieDuration = 0;  // movie time units
  std::uint32_t mediaTimeScale = 0;
  // The edit list: where the sound starts (media time units; -1 without an
  // edit list) and, from the first edit with media on, every edit as
  // {segment duration in movie time units, media time or -1 for an empty one}.
  std::int64_t editMediaTime = -1;
  std::vector<std::pair<std::uint64_t, std::int64_t>> edits;
  // At the format's rate: decoded frames to drop in front (the edit's media
  // time, or iTunes' priming) and the frames the track plays after them
  // (totalSamples when nothing says otherwise; with an edit list, what its
  // edits play without a break, within the media). Tracks of fixed-size
  // frames are cut in their chunks instead, leaving skipSamples 0.
  std::uint64_t skipSamples = 0;
  std::uint64_t playSamples = 0;
  // Frames at the format's rate in front of skipSamples that the codec's
  // stream itself leaves out: Opus' pre-skip. The reader drops
  // skipSamples + decoderDelay decoded frames in front (the decoder drops
  // none), so every packet decodes to the frames of its own media time,
  // whichever packet decoding starts on.
  std::uint64_t decoderDelay = 0;
  // Read cursors.
  std::uint64_t chunkIndex = 0;
  std::uint64_t offsetInChunk = 0;
  std::uint64_t sampleIndex = 0;
  // 1: bytes pass unchanged; 2 or more: samples of that width are reversed.
  unsigned swapWidth = 1;
  // 8-bit samples stored signed: ReadData hands them out unsigned.
  bool signedBytes = false;
  // Bytes handed out before the first unit, as the codec's own stream
  // starts (FLAC: "fLaC" and the metadata blocks), and how many of them are
  // still to come; a seek passes over them.
  std::vector<std::uint8_t> streamHeader;
  std::uint64_t headerLeft = 0;
  // An AAC track whose configuration leaves spectral band replication and
  // parametric stereo implicit (LC at a core rate of 24000 Hz or less): only
  // its decoder knows whether it plays at twice the core rate, a mono core in
  // stereo. decodedRate and decodedChannels are what the decoder delivers,
  // once someone decoded the first units (CMovFile::SetDecodedShape); 0
  // while unknown.
  bool shapeFromDecoder = false;
  std::uint32_t decodedRate = 0;
  std::uint16_t decodedChannels = 0;

  bool HasSizeArray() const { return stsz.sampleSize == 0 && !stsz.entries.empty(); }
  const MovSampleDescription* first() const { return descriptions.empty() ? nullptr : &descriptions[0]; }
};

// A track being written: its chunks as they were appended, and the sizes and
// sync samples its sample tables will list.
struct MovWrittenTrack {
  int trackKind = kMovKindNone;
  WaveFormat format;  // extra holds at most kWaveFormatMaxExtra bytes
  std::vector<MovChunk> chunks;
  std::uint64_t dataSize = 0;      // media bytes stored
  std::uint64_t position = 0;      // bytes stored so far, as dataSize
  std::uint64_t totalSamples = 0;  // at the format's sample rate
  std::uint64_t durationMs = 0;
  std::uint64_t movieDuration = 0;  // movie time units
  std::uint32_t mediaTimeScale = 0;
  std::vector<std::uint32_t> writtenSizes;  // one per block or AAC access unit
  std::vector<std::uint32_t> syncSamples;
  std::uint32_t largestBlock = 0;
  std::vector<std::uint8_t> pendingAdts;      // an ADTS frame not yet complete
  // Time-to-sample runs of a track stored one packet a block (MPEG audio):
  // {packets, frames each}.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> packetRuns;
  std::vector<std::uint8_t> decoderSpecific;  // AudioSpecificConfig of the first ADTS header
  // What the track plays (CMovWriter::SetTrackEdit), at the format's rate:
  // the encoder's priming in front and the frames encoded; playFrames 0
  // while nothing was said.
  std::uint64_t primingFrames = 0;
  std::uint64_t playFrames = 0;
  bool edited = false;  // the movie header carries an edit list for it
};

}  // namespace velmora3
