/*
 * Turns a PCM shape into sample sizes and a wave format, and cuts unwanted frames from a decoded
 * stream. Append applies the end limit, then the start skip, then the tail hold, with counters
 * that carry over between calls, so blocks must arrive in stream order.
 */
#include "engine/codecs/decode_pcm.h"

#include <algorithm>

namespace velmora3::engine {

int PcmShape::SampleBytes() const {
  switch (kind) {
    case SampleKind::kU8: return 1;
    case SampleKind::kS16: return 2;
    case SampleKind::kS24: return 3;
    case SampleKind::kS32:
    case SampleKind::kF32: return 4;
  }
  return 2;
}

WaveFormat PcmShape::Format() const {
  const std::uint32_t m = channels > 2 ? mask : 0;
  return WaveFormat::Pcm(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels),
                         static_cast<std::uint16_t>(SampleBytes() * 8), m, kind == SampleKind::kF32);
}

void PcmQueue::Append(const std::uint8_t* data, std::size_t frames, std::vector<std::uint8_t>& out) {
  const std::size_t fb = static_cast<std::size_t>(shape_.FrameBytes());
  // Runs before the skip because the limit counts skipped frames too: with skip 100 and limit
  // 1000, a first block of 1024 is cut to 1000 and hands out 900.
  if (limit_ >= 0) {
    const std::int64_t left = limit_ > position_ ? limit_ - position_ : 0;
    position_ += static_cast<std::int64_t>(frames);
    if (static_cast<std::int64_t>(frames) > left) frames = static_cast<std::size_t>(left);
  }
  if (skip_ > 0) {
    std::size_t drop = static_cast<std::size_t>(std::min<std::int64_t>(skip_, static_cast<std::int64_t>(frames)));
    skip_ -= static_cast<std::int64_t>(drop);
    data += drop * fb;
    frames -= drop;
  }
  if (!frames || !fb) return;
  if (hold_ == 0) {
    out.insert(out.end(), data, data + frames * fb);
    return;
  }
  held_.insert(held_.end(), data, data + frames * fb);
  const std::size_t keep = static_cast<std::size_t>(hold_) * fb;
  // Oldest frames leave first: with a hold of 1000, 600 held and 1024 new, 624 go out.
  if (held_.size() > keep) {
    const std::size_t release = held_.size() - keep;
    out.insert(out.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(release));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(release));
  }
}

}  // namespace velmora3::engine
