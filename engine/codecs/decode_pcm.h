// What every decoder of the back-end shares: the shape of the PCM it hands out
// and the queue that trims encoder delay and padding on the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/decode.h"

namespace velmora3::engine {

enum class SampleKind { kU8, kS16, kS24, kS32, kF32 };

// Interleaved little-endian PCM: rate, channels, sample kind, speaker mask.
struct PcmShape {
  int rate = 0;
  int channels = 0;
  SampleKind kind = SampleKind::kS16;
  std::uint32_t mask = 0;

  int SampleBytes() const;
  int FrameBytes() const { return SampleBytes() * channels; }
  bool Valid() const { return rate > 0 && channels > 0; }
  // Tag 1 or 3, extensible with the mask for more than two channels.
  WaveFormat Format() const;
};

// Passes decoded frames on to the caller's buffer, dropping the first `skip`
// frames and the stream's padding at its end: everything from frame `limit`
// on (counted from the first frame, skipped ones included) when the stream's
// length is known, otherwise the last `hold` frames, which are held back
// until later frames release them and dropped by Finish.
class PcmQueue {
 public:
  void SetShape(const PcmShape& shape) { shape_ = shape; }
  const PcmShape& shape() const { return shape_; }
  void Trim(std::int64_t skip, std::int64_t hold, std::int64_t limit = -1) {
    skip_ = skip > 0 ? skip : 0;
    tail_hold_ = hold > 0 ? hold : 0;
    limit_ = limit;
    hold_ = limit >= 0 ? 0 : tail_hold_;
    position_ = 0;
  }
  // `frames` whole frames of the queue's shape.
  void Append(const std::uint8_t* data, std::size_t frames, std::vector<std::uint8_t>& out);
  // End of stream: hands out nothing more and forgets the held tail.
  void Finish() { held_.clear(); }
  // A seek: forgets held frames, the start trim and the stream position; the
  // padding at the end is still ahead, now held back.
  void Reset() {
    held_.clear();
    skip_ = 0;
    limit_ = -1;
    hold_ = tail_hold_;
  }

 private:
  PcmShape shape_;
  std::int64_t skip_ = 0;
  std::int64_t hold_ = 0;
  std::int64_t tail_hold_ = 0;
  std::int64_t limit_ = -1;
  std::int64_t position_ = 0;  // frames appended since Trim
  std::vector<std::uint8_t> held_;
};

// Base of the decoders on libraries that pull their bytes (libFLAC,
// libmpcdec): Decode holds the bytes in `in_` and lets Run work on them; Flush
// runs to the end of the stream, then Restart readies the decoder for a
// stream from its start.
class PullDecoder : public Decoder {
 public:
  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    if (size && !data) return E_POINTER;
    in_.insert(in_.end(), data, data + size);
    return Run(pcm, false);
  }
  HRESULT Flush(std::vector<std::uint8_t>& pcm) override {
    HRESULT hr = Run(pcm, true);
    Restart();
    return hr;
  }
  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 protected:
  virtual HRESULT Run(std::vector<std::uint8_t>& pcm, bool end) = 0;
  virtual void Restart() = 0;

  std::vector<std::uint8_t> in_;
  PcmQueue queue_;
};

}  // namespace velmora3::engine
