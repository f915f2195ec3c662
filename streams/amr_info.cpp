#include "streams/amr_info.h"

#include <cmath>
#include <cstring>

#include "streams/stream_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

constexpr std::int64_t kMinFileSize = 100;  // smaller files are not taken as AMR
constexpr char kNarrowMagic[] = "#!AMR\n";
constexpr char kWideMagic[] = "#!AMR-WB\n";

// Payload bytes after each frame's header byte, by frame type (speech 0-7 or
// 0-8, comfort noise, then the reserved and no-data types with no payload),
// and kbit/s of the speech types.
constexpr std::int32_t kNarrowPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr float kNarrowRates[8] = {4.75f, 5.15f, 5.9f, 6.7f, 7.4f, 7.95f, 10.2f, 12.2f};
constexpr std::int32_t kWidePayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
constexpr float kWideRates[9] = {6.6f, 8.85f, 12.65f, 14.25f, 15.85f, 18.25f, 19.85f, 23.05f, 23.85f};

}  // namespace

bool CAmrInfo::Analyze(const std::string& path) {
  *this = CAmrInfo();
  StreamReader in;
  if (!in.OpenFile(path)) return false;
  return Analyze(in);
}

bool CAmrInfo::Analyze(StreamReader& in) {
  *this = CAmrInfo();
  if (!in.is_open()) return false;
  const std::int64_t size = in.size();
  if (size <= kMinFileSize) return false;
  std::uint8_t head[9];
  if (in.ReadAt(0, head, sizeof head) != static_cast<std::int64_t>(sizeof head)) return false;
  bool wide;
  if (std::memcmp(head, kWideMagic, 9) == 0) {
    wide = true;
  } else if (std::memcmp(head, kNarrowMagic, 6) == 0) {
    wide = false;
  } else {
    return false;
  }
  std::int64_t header = wide ? 9 : 6;
  int toc = in.ByteAt(header);
  if (toc < 0) return false;
  int type = (toc >> 3) & 15;
  // Only a speech frame describes the mode of the stream: types 0-7 in
  // narrow-band (8 is comfort noise), 0-8 in wide-band (9 is comfort noise).
  if (type > (wide ? 8 : 7)) return false;
  // Accepted only with the whole first frame present.
  const std::int32_t* payload = wide ? kWidePayload : kNarrowPayload;
  const std::int64_t first = 1 + payload[type];
  if (size - header < first) return false;

  header_length_ = header;
  sample_rate_ = wide ? 16000 : 8000;
  file_size_ = size;
  mode_ = type;
  frame_size_ = static_cast<std::int32_t>(first);  // stored bytes, header byte included
  bit_rate_ = wide ? kWideRates[type] : kNarrowRates[type];
  // Every frame, whatever its type, is 20 ms; its header byte gives its size,
  // so the walk counts frames of mixed modes, comfort noise and no-data
  // frames alike. A frame cut short by the end of the file is not counted.
  std::int64_t frames = 0;
  for (std::int64_t pos = header; pos < size;) {
    int h = in.ByteAt(pos);
    if (h < 0) break;
    std::int64_t next = pos + 1 + payload[(h >> 3) & 15];
    if (next > size) break;
    ++frames;
    pos = next;
  }
  frame_count_ = frames;
  total_samples_ = frames * (wide ? 320 : 160);
  return true;
}

WaveFormat CAmrInfo::Format() const {
  WaveFormat f;
  f.tag = kWaveTagAmr;
  f.channels = 1;
  f.samplesPerSec = static_cast<std::uint32_t>(sample_rate_);
  f.avgBytesPerSec = static_cast<std::uint32_t>(std::lround(bit_rate_ * 125.0));
  f.blockAlign = 64;
  f.bitsPerSample = 16;
  ByteWriter w(&f.extra);
  w.U16le(static_cast<std::uint16_t>(mode_));
  return f;
}

}  // namespace velmora3
