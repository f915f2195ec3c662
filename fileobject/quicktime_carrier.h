// The QuickTime carrier: one sound track of a QuickTime-family file. Read, its
// bytes are the track's read units (AAC units with their ADTS headers), so its
// size is the bytes those units deliver; written, the media bytes stored so
// far of track 0. It moves by sample frame, at the stream's bytes per second.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mov_file.h"
#include "containers/mov_writer.h"
#include "fileobject/carrier.h"
#include "information/audio_info_record.h"

namespace velmora3 {

class QuickTimeCarrier final : public Carrier {
 public:
  // `record` describes the open stream (its rate and bit rate scale seeks).
  QuickTimeCarrier(CMovFile& reader, CMovWriter& writer, const AudioInfoRecord& record)
      : file_(reader), writer_(writer), record_(record) {}
  ContainerKind kind() const override { return kCarrierMov; }

  // The track carried; -1 when none.
  int track() const { return track_; }
  void set_track(int index) { track_ = index; }

  std::int64_t Remaining() override;
  // One read unit of the track: a whole sample of a track with a size per
  // sample (an AAC or MP3 frame is never split), else at most `count` bytes
  // of the current chunk; 0 once the track is read.
  std::int64_t ReadCount(std::int64_t count) override;
  std::int32_t Read(void* buffer, std::int32_t size) override;
  int Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t samples) override;
  // The origin is not used; a stream without a byte rate goes to its start.
  void Seek(std::int64_t position, LONG origin) override;
  // A coded track of packets (AAC, AC-3, E-AC-3, MP3, DTS, Opus, ALAC,
  // FLAC, ALS), whose decoded frames the edit list, the gapless figures or the
  // codec's delay may leave out in front: moves to the packet holding frame
  // `sample` of what the track plays (0 … its Samples), or to the packets
  // before it its decoder needs, and sets *drop to the decoded frames at the
  // stored rate to drop before that frame. False for other tracks, which
  // seek by bytes.
  bool SeekPlayedSample(std::int64_t sample, std::uint64_t* drop);
  // After Seek, whether the frame the bytes landed on is known (not where
  // only the description's bytes per packet placed them); if so, the decoded
  // frames to drop first (what the track's start leaves out, when the bytes
  // landed before its end) and the frame of what the track plays (0 … its
  // Samples) that reading goes on from.
  bool seek_landed() const { return seek_landed_; }
  std::uint64_t seek_drop() const { return seek_drop_; }
  std::uint64_t seek_played() const { return seek_played_; }
  // Frames at the format's rate of silence that may end what the track
  // plays: its time table may state the last packet longer than the packet
  // decodes (ffmpeg's copy from a time stretches it to the edit's end). At
  // most the last table sample's span, and at most 100 ms.
  std::uint64_t EndPadFrames() const;
  std::int64_t Position() override;
  std::int64_t Size() override;
  bool Close(std::int64_t) override;

 private:
  bool HasTrack() const { return track_ >= 0 && track_ < file_.track_count(); }
  // Stores the whole MPEG audio frames of pending_ one sample each; a frame
  // cut by the end of a block waits for the next. False when a write failed.
  bool WriteMpegFrames(const WaveFormat& format);

  CMovFile& file_;
  CMovWriter& writer_;
  const AudioInfoRecord& record_;
  int track_ = -1;
  std::vector<std::uint8_t> pending_;  // MPEG audio bytes not yet stored
  bool seek_landed_ = false;
  std::uint64_t seek_drop_ = 0;
  std::uint64_t seek_played_ = 0;
};

}  // namespace velmora3
