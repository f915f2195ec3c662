// The file object's read pipeline: the reading engine that turns stored blocks
// into the PCM that ReadFileSample hands out, and the converted block it has
// not handed out yet. One pipeline serves one open file; Reset forgets it.
#pragma once

#include <cstdint>
#include <vector>

#include <velmora3/velmora3.h>

#include "information/audio_info_record.h"
#include "outside/conversion_engine.h"
#include "platform/com_ptr.h"
#include "support/wave_format.h"

namespace velmora3 {

// The PCM format the host asks ReadFileSample for (the AudioArray...
// additional parameters); `enabled` 0 means "as stored".
struct AudioArrayRequest {
  SHORT enabled = 0;
  LONG rate = 0;
  LONG channels = 0;
  LONG size = 0;
  std::uint32_t mask = 0;
};

// An audio array built where the host receives it: a header, then data bytes
// appended into spare room that grows by doubling from a bounded first
// reservation, trimmed to its contents by Finish. Any failure to grow makes
// Finish return nullptr.
class AudioArrayBuilder {
 public:
  bool started() const { return static_cast<bool>(array_) || failed_; }
  // Starts the array with `size` header bytes and room for `reserve` data
  // bytes, of which at most kMaxFirstReserve are taken now.
  void Start(const std::uint8_t* header, std::size_t size, std::uint64_t reserve);
  void Append(const std::uint8_t* data, std::size_t size);
  // The array (caller owns it), or nullptr when memory ran out.
  SAFEARRAY* Finish();

  static constexpr std::uint64_t kMaxFirstReserve = 1 << 20;

 private:
  bool Grow(std::size_t needed);

  SafeArrayPtr array_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

class ReadPipeline {
 public:
  // Creates the reading engine on first use; false when it is not installed.
  bool EnsureEngine();

  // Decides whether blocks pass through the engine: PCM (integer or float)
  // stored in the asked format does not; everything else is converted to the asked PCM format
  // (the stored figures when the request is not enabled). Needs the engine.
  // SetUp also arms the drop of the stream's leading frames (set_lead_frames).
  void SetUp(const WaveFormat& stored, const AudioInfoRecord& record, const AudioArrayRequest& request);
  // Whether SetUp ran since the pipeline was made or Reset (a seek before
  // the first read still needs it).
  bool set_up() const { return set_up_; }
  // Decoded frames at the stored rate that the stream's own start does not
  // play (a movie's edit list: AAC priming, AC-3 delay): dropped whenever
  // decoding starts from the stream's start.
  void set_lead_frames(std::uint64_t frames) { lead_frames_ = drop_frames_ = frames; }
  bool converting() const { return converting_; }
  // After a seek: the engine drops what it holds and resynchronises on the
  // bytes from the new position; a return to the stream's start drops its
  // lead frames again.
  void Restart();
  // After a seek that landed before the frame asked for (on the packets a
  // decoder needs before it): the next `frames` decoded frames at the
  // stored rate are dropped. Call after Restart.
  void DropFrames(std::uint64_t frames);
  // The frames at the stored rate that the stream plays from its start: no
  // more are handed out, whatever its decoder delivers beyond them (a
  // lossless decoder restarted by a seek may decode a short last frame
  // whole). kNoLimit, the default, hands out all.
  void set_play_limit(std::uint64_t frames) { play_limit_ = frames; }
  // After a seek that reached frame `frame` of what the stream plays: the
  // play limit counts from there. Restart counts from the start, which a
  // seek of unknown frame never makes too tight. Call after Restart.
  void LimitFrom(std::uint64_t frame);
  // Frames at the stored rate handed out (by Take) since SetUp or Restart.
  std::uint64_t frames_handed_out() const;
  // Whether the play limit has been handed out.
  bool limit_reached() const { return play_limit_ != kNoLimit && limit_bytes_left_ == 0; }
  // Frames at the stored rate of silence that may make up the play limit
  // once the decoder has delivered all it holds (a time table that states
  // its last packet longer than it decodes); 0, the default, makes up none.
  void set_end_pad(std::uint64_t frames) { end_pad_ = frames; }
  // Appends that silence to *result (started) until *filled reaches
  // `wanted` or the play limit is handed out.
  void PadToLimit(AudioArrayBuilder* result, std::uint64_t wanted, std::uint64_t* filled);

  static constexpr std::uint64_t kNoLimit = UINT64_MAX;

  // Makes `block` (an audio array read from the carrier; empty asks the
  // engine for what it still holds) the pending block, through the engine
  // when converting. Returns the engine's failure; may throw what the engine
  // throws.
  HRESULT Feed(SafeArrayPtr block);

  bool has_pending() const { return has_pending_; }
  // A pending block too short for its header is no block.
  bool pending_usable() const { return pending_size_ >= kWaveFormatBaseSize; }
  // Takes data bytes of the pending block into *result (starting it with the
  // block's header when it has not started) until *filled reaches `wanted`;
  // returns whether the block held data beyond its header.
  bool Take(AudioArrayBuilder* result, std::uint64_t wanted, std::uint64_t* filled);
  void Drop();
  // The header of the last block Take took from: what the PCM handed out
  // looks like, for a result that holds no data. Empty before the first.
  const std::vector<std::uint8_t>& last_header() const { return last_header_; }

  // Drops the pending block, stops converting and releases the engine.
  void Reset();
  // After a seek back to the stream's start (call after Restart): releases
  // the engine, so the next read sets up a new one and decodes as the first
  // read after opening did; the frames to drop and the play limit stay. A
  // restarted decoder may keep state a flush leaves (libavcodec's AAC keeps
  // its SBR and parametric-stereo filters and headers): a seek inside the
  // stream needs the headers, and the packets decoded ahead of its frame
  // take the stale sound away, but at the start there are none ahead.
  void Renew();

 private:
  void Keep(SafeArrayPtr block);
  // Bytes of the PCM handed out for `frames` frames at the stored rate.
  std::uint64_t BytesOfFrames(std::uint64_t frames) const;
  // Sets limit_bytes_left_ from the play limit and limit_start_.
  void ArmLimit();

  ComPtr<IConversionEngine> engine_;
  bool converting_ = false;
  bool set_up_ = false;
  bool has_pending_ = false;
  // The pending block is the array the carrier or the engine handed over,
  // kept as it is; the pointer and size are its bytes.
  SafeArrayPtr pending_;
  const std::uint8_t* pending_data_ = nullptr;
  std::size_t pending_size_ = 0;
  std::size_t pending_offset_ = 0;
  std::vector<std::uint8_t> last_header_;
  std::uint64_t lead_frames_ = 0;
  std::uint64_t drop_frames_ = 0;      // what SetUp arms: the lead frames, or a seek's
  std::uint64_t lead_bytes_left_ = 0;  // of converted data still to drop
  std::uint64_t play_limit_ = kNoLimit;
  std::uint64_t limit_start_ = 0;  // the played frame reading goes on from
  std::uint64_t limit_bytes_left_ = UINT64_MAX;  // of data still to hand out
  std::uint64_t handed_bytes_ = 0;  // of data handed out since SetUp or Restart
  std::uint64_t end_pad_ = 0;
  std::uint64_t pad_bytes_left_ = 0;  // of silence still to make up
  // The PCM handed out, as SetUp last set it up: its rate and frame bytes,
  // and the stored rate.
  std::int64_t out_rate_ = 0;
  std::int64_t out_frame_bytes_ = 0;
  bool out_unsigned_ = false;  // 8-bit samples, whose silence is 0x80
  std::int64_t stored_rate_ = 0;
};

}  // namespace velmora3
