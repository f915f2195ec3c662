#include "streams/mpeg_info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/file.h"
#include "streams/frame_header.h"
#include "streams/stream_reader.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

constexpr std::int64_t kScanLimit = 1048576;   // the fast pass looks at the first MiB only
constexpr std::int64_t kWindowBytes = 100000;  // bytes per scan window
constexpr std::size_t kMaxRecorded = 500;      // frames recorded by the fast pass
constexpr int kSearchSpan = 100000;            // resynchronisation span of the exact walk
constexpr int kMaxPlausibleLength = 2048;      // longer "frames" come from false sync words

// The longest frame a valid header gives, padding included.
constexpr int MaxFrameLength() {
  int longest = 0;
  for (std::uint16_t length : frame_header_tables::kTables.length) longest = std::max<int>(longest, length);
  return longest + 4;
}
constexpr int kMaxFrameLength = MaxFrameLength();

// One buffer per thread for the scan windows and the exact walk's search
// spans that the reader cannot hand out in place: allocating and freeing it
// for each file cost more than the scan of a small file. Only the bytes a
// read filled are looked at, so it is never zeroed.
constexpr std::int64_t kScanBufferBytes = std::max<std::int64_t>(kWindowBytes, kSearchSpan + 4);
std::uint8_t* ScanBuffer() {
  thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kScanBufferBytes]);
  return buffer.get();
}

// The first position at or after `i` (below `end`) of a byte that can begin
// a frame header, or `end`.
std::int64_t NextSync(const std::uint8_t* bytes, std::int64_t i, std::int64_t end) {
  if (i >= end) return end;
  const void* sync = std::memchr(bytes + i, 0xFF, static_cast<std::size_t>(end - i));
  return sync ? static_cast<const std::uint8_t*>(sync) - bytes : end;
}

constexpr int kVoteRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

struct Recorded {
  int bitrate;
  int rate;
  int version;
  int layer;
  int channels;
  std::int64_t offset;
};

// The index of `rate` in kVoteRates, or -1.
constexpr int RateIndex(int rate) {
  switch (rate) {
    case 8000: return 0;
    case 11025: return 1;
    case 12000: return 2;
    case 16000: return 3;
    case 22050: return 4;
    case 24000: return 5;
    case 32000: return 6;
    case 44100: return 7;
    case 48000: return 8;
  }
  return -1;
}
constexpr bool RateIndexFindsEveryRate() {
  for (int i = 0; i < 9; ++i)
    if (RateIndex(kVoteRates[i]) != i) return false;
  return true;
}
static_assert(RateIndexFindsEveryRate());

// The bit-rate extreme that moves only on the fourth frame beyond it, so a
// stray frame never shifts it.
struct Hysteresis {
  int value;
  int pending = 0;
  template <typename Beyond>
  void Offer(int bitrate, Beyond beyond) {
    if (!beyond(bitrate, value)) return;
    if (pending == 3) {
      value = bitrate;
      pending = 0;
    } else {
      ++pending;
    }
  }
};

// The bit rates the exact walk lists, kept as running figures: the first one
// apart (encoders put their information header there), the last two held back
// because a walk of more than five frames leaves them out.
struct BitRateList {
  std::int64_t count = 0;
  int first = 0;
  int lag[2] = {};
  int low = 0, high = 0;
  double sum = 0;
  std::int64_t used = 0;

  void Append(int bitrate) {
    if (count == 0) {
      first = bitrate;
    } else {
      if (count >= 3) Take(lag[(count - 1) & 1]);  // the rate two places back
      lag[(count - 1) & 1] = bitrate;
    }
    ++count;
  }
  // Adds the held-back rates (list entries count - 2 and count - 1).
  void FlushLag() {
    for (std::int64_t k = std::max<std::int64_t>(1, count - 2); k < count; ++k) Take(lag[(k - 1) & 1]);
  }
  void Take(int bitrate) {
    if (used == 0) low = high = bitrate;
    low = std::min(low, bitrate);
    high = std::max(high, bitrate);
    sum += bitrate;
    ++used;
  }
};

}  // namespace

namespace {

// A kept analysis (platform::SharedReadScope::KeptMemo): whether it found a
// stream, and the figures then.
struct KeptFigures {
  bool found;
  CMpegInfo figures;
};
// Keys of the kept analyses: the state after the fast pass, the result of an
// exact analysis. Addresses only.
constexpr char kKeptKeys[2] = {};

}  // namespace

bool CMpegInfo::Analyze(const std::string& path, int mode) {
  *this = CMpegInfo();
  StreamReader in;
  if (!in.OpenFile(path)) return false;
  // The file object and then the information object analyse the same file,
  // one often with the fast pass only and the other exactly: the second
  // takes what the first worked out from the file's head, kept with it.
  std::shared_ptr<void>* fast = platform::SharedReadScope::KeptMemo(path, &kKeptKeys[0]);
  std::shared_ptr<void>* exact = mode != kModeFast ? platform::SharedReadScope::KeptMemo(path, &kKeptKeys[1]) : nullptr;
  const auto take = [this](const std::shared_ptr<void>& slot) {
    const auto& kept = *static_cast<const KeptFigures*>(slot.get());
    *this = kept.figures;
    return kept.found;
  };
  const auto keep = [&](std::shared_ptr<void>* slot, bool found) {
    if (slot && !in.read_failed()) *slot = std::make_shared<KeptFigures>(KeptFigures{found, *this});
  };
  if (exact && *exact) return take(*exact);
  bool found = false;
  if (fast && *fast) {
    found = take(*fast);
  } else {
    found = FastPass(in);
    keep(fast, found);
  }
  if (found) Finish(in, mode);
  keep(exact, found);
  return found;
}

bool CMpegInfo::Analyze(StreamReader& in, int mode) {
  *this = CMpegInfo();
  if (!in.is_open()) return false;
  if (!FastPass(in)) return false;
  Finish(in, mode);
  return true;
}

void CMpegInfo::Finish(StreamReader& in, int mode) {
  if (mode != kModeFast) ExactPass(in);
  // An encoder's count of the frames is exact where the passes estimate.
  std::int64_t frames = InformationFrameCount(in);
  if (frames > 0) frame_count_ = frames;
}

std::int64_t CMpegInfo::InformationFrameCount(StreamReader& in) const {
  if (layer_ != 3 || first_frame_offset_ < 0) return 0;
  // The header and what follows it up to the end of a VBRI header.
  std::uint8_t scratch[4 + 32 + 18];
  const ByteView b = in.Read(first_frame_offset_, sizeof scratch, scratch);
  if (b.size != static_cast<std::int64_t>(sizeof scratch)) return 0;
  const CFrameHeader h = CFrameHeader::FromBytes(b.data);
  if (!h.IsValid() || h.Layer() != 3) return 0;
  ByteReader r(b.data, sizeof scratch);
  // A Xing or Info header sits where the side information ends: 32 or 17
  // bytes after the header for MPEG-1 (stereo, mono), 17 or 9 for the others.
  const bool mono = h.ChannelMode() == 3;
  const std::size_t side = h.Version() == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  constexpr std::uint32_t kFramesFlag = 1;
  r.Seek(4 + side);
  const std::string id = r.FourCc();
  if (id == "Xing" || id == "Info") {
    const std::uint32_t flags = r.U32be();
    const std::uint32_t frames = r.U32be();
    return r && (flags & kFramesFlag) ? frames : 0;
  }
  // VBRI: 32 bytes after the header whatever the mode; version, delay and
  // quality (u16 each), bytes (u32), then frames (u32).
  r.Seek(4 + 32);
  if (r.FourCc() != "VBRI") return 0;
  r.Skip(2 + 2 + 2 + 4);
  const std::uint32_t frames = r.U32be();
  return r ? frames : 0;
}

// The first frame at or after `from` that has the voted layer, version, rate
// and channel code and whose length leads to another such header: a stray
// sync word (in a cut frame, in junk, or a false one before the stream) lets
// the scan skip past the first frames, so the scan's first match is checked
// from `from` on. `found` (the scan's match, at most a scan limit after
// `from`) stands when nothing before it chains.
std::int64_t CMpegInfo::FirstChainedFrame(StreamReader& in, std::int64_t from, std::int64_t found) const {
  const auto matches = [&](const CFrameHeader& h) {
    return h.IsValid() && h.SampleRate() == sample_rate_ && h.Layer() == layer_ && h.Version() == version_;
  };
  if (found <= from || found - from > kScanLimit) return found;
  // Where the reader holds every byte the search looks at (each candidate
  // and the header its length leads to) in one piece, it looks there.
  const std::int64_t span = found - from + 4;
  const std::int64_t reach = std::min(span + kMaxFrameLength, in.size() - from);
  const ByteView all = in.View(from, reach);
  if (all.size == reach) {
    const std::int64_t n = std::min(span, reach);
    for (std::int64_t i = NextSync(all.data, 0, n - 3); i + 4 <= n && from + i < found;
         i = NextSync(all.data, i + 1, n - 3)) {
      const CFrameHeader h = CFrameHeader::FromBytes(all.data + i);
      if (!matches(h) || h.ChannelCode() != channels_) continue;
      const std::int64_t next = i + h.FrameLength();
      if (next + 4 <= reach && matches(CFrameHeader::FromBytes(all.data + next))) return from + i;
    }
    return found;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(found - from + 4));
  const std::int64_t n = in.ReadAt(from, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  for (std::int64_t i = 0; i + 4 <= n && from + i < found; ++i) {
    const CFrameHeader h = CFrameHeader::FromBytes(&bytes[static_cast<std::size_t>(i)]);
    if (!matches(h) || h.ChannelCode() != channels_) continue;
    std::uint8_t next[4];
    if (in.ReadAt(from + i + h.FrameLength(), next, 4) == 4 && matches(CFrameHeader::FromBytes(next)))
      return from + i;
  }
  return found;
}

bool CMpegInfo::FastPass(StreamReader& in) {
  const std::int64_t file_size = in.size();
  first_frame_offset_ = -1;
  stream_size_ = file_size;
  // The scan starts after the ID3v2 tags, however large: cover art is often
  // more than the mebibyte the scan looks at.
  const std::int64_t start = Id3v2TagsLength(in);
  stream_size_ = std::max<std::int64_t>(0, file_size - start);

  // The frames recorded; the scan stops at one more than kMaxRecorded.
  Recorded recorded[kMaxRecorded + 1];
  std::size_t recorded_count = 0;
  std::int64_t window_start = start;
  while (window_start < file_size && recorded_count <= kMaxRecorded) {
    const ByteView window = in.Read(window_start, kWindowBytes, ScanBuffer());
    const std::int64_t n = window.size;
    if (n < 6 || window_start - start + n > kScanLimit) break;
    // A header begins with a byte of sync bits: the bytes before the next
    // 0xFF hold none.
    for (std::int64_t i = NextSync(window.data, 0, n - 4); i < n - 4 && recorded_count <= kMaxRecorded;
         i = NextSync(window.data, i, n - 4)) {
      const CFrameHeader h = CFrameHeader::FromBytes(window.data + i);
      if (!h.IsValid()) {
        ++i;
        continue;
      }
      recorded[recorded_count++] = {h.BitRate(), h.SampleRate(), h.Version(), h.Layer(), h.ChannelCode(), window_start + i};
      // Look for the next header from 9 bytes before where it should be.
      i += std::max(1, h.NominalLength() - 9);
    }
    window_start += n - 4;
  }
  if (recorded_count > 0) --recorded_count;  // the last may be cut by the window
  if (recorded_count == 0) return false;
  const std::span<const Recorded> frames(recorded, recorded_count);

  // Vote on rate, layer, version and channel code.
  int votes[9][3][3][3] = {};
  for (const Recorded& f : frames) {
    int r = RateIndex(f.rate);
    if (r < 0 || f.layer < 1 || f.layer > 3 || f.version < 1 || f.version > 3 || f.channels < 1 ||
        f.channels > 3)
      continue;
    ++votes[r][f.layer - 1][f.version - 1][f.channels - 1];
  }
  int best = 0;
  for (int r = 0; r < 9; ++r)
    for (int l = 0; l < 3; ++l)
      for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
          if (votes[r][l][v][c] > best) {
            best = votes[r][l][v][c];
            sample_rate_ = kVoteRates[r];
            layer_ = l + 1;
            version_ = v + 1;
            channels_ = c + 1;
          }
  if (best == 0) return false;

  auto first = std::find_if(frames.begin(), frames.end(), [&](const Recorded& f) {
    return f.rate == sample_rate_ && f.channels == channels_ && f.layer == layer_;
  });
  first_frame_offset_ = FirstChainedFrame(in, start, first->offset);
  Hysteresis low{first->bitrate}, high{first->bitrate};
  std::int64_t sum = 0, count = 0;
  for (const Recorded& f : frames) {
    if (f.rate != sample_rate_ || f.version != version_ || f.layer != layer_) continue;
    sum += f.bitrate;
    ++count;
    low.Offer(f.bitrate, [](int b, int v) { return b < v; });
    high.Offer(f.bitrate, [](int b, int v) { return b > v; });
  }
  min_bitrate_ = static_cast<std::int16_t>(low.value);
  max_bitrate_ = static_cast<std::int16_t>(high.value);
  int average = count ? static_cast<int>(sum / count) : first->bitrate;
  frame_length_ = MpegNominalFrameLength(version_, layer_, average, sample_rate_);
  frame_count_ = frame_length_ > 0 ? (file_size - first_frame_offset_) / frame_length_ : 0;
  if (std::abs(average - min_bitrate_) <= 5) {
    average = min_bitrate_;
    max_bitrate_ = min_bitrate_;
  }
  if (std::abs(average - max_bitrate_) <= 5) {
    average = max_bitrate_;
    min_bitrate_ = max_bitrate_;
  }
  avg_bitrate_ = static_cast<std::int16_t>(average);
  channels_ = std::min(channels_, 2);
  return true;
}

void CMpegInfo::ExactPass(StreamReader& in) {
  const std::int64_t file_size = in.size();
  stream_size_ = file_size - first_frame_offset_;
  std::uint8_t b[4];
  ByteView head = in.Read(first_frame_offset_, 4, b);
  if (head.size != 4) return;
  CFrameHeader current = CFrameHeader::FromBytes(head.data);
  sample_rate_ = current.SampleRate();
  channels_ = current.ChannelCode();
  layer_ = current.Layer();
  version_ = current.Version();

  BitRateList rates;
  std::int64_t pos = first_frame_offset_;
  for (;;) {
    if (current.Layer() == layer_ && current.SampleRate() == sample_rate_)
      rates.Append(current.BitRate());
    int length = current.FrameLength();
    pos += length;
    head = in.Read(pos, 4, b);
    if (head.size != 4 || (head.data[0] == 'T' && head.data[1] == 'A' && head.data[2] == 'G')) break;
    CFrameHeader next = CFrameHeader::FromBytes(head.data);
    if (!next.IsValid() || length > kMaxPlausibleLength) {
      // Lost the stream: search again from half a frame back.
      const std::int64_t from = pos - length / 2;
      const ByteView span = in.Read(from, kSearchSpan + 4, ScanBuffer());
      const std::int64_t n = span.size;
      std::int64_t found = -1;
      for (std::int64_t i = NextSync(span.data, 0, n - 3); i + 4 <= n; i = NextSync(span.data, i + 1, n - 3)) {
        if (CFrameHeader::FromBytes(span.data + i).IsValid()) {
          found = i;
          break;
        }
      }
      if (found < 0) break;
      pos = from + found;
      next = CFrameHeader::FromBytes(span.data + found);
    }
    current = next;
  }

  const std::int64_t counted = rates.count;
  if (counted < 2) {
    // A single frame: its own bit rate is every figure.
    if (counted == 1) {
      frame_count_ = 1;
      min_bitrate_ = max_bitrate_ = avg_bitrate_ = static_cast<std::int16_t>(rates.first);
    }
    return;
  }
  // Every frame walked is audio, as decoders and ffprobe count it.
  frame_count_ = counted;
  if (counted <= 5) rates.FlushLag();
  min_bitrate_ = static_cast<std::int16_t>(rates.low);
  max_bitrate_ = static_cast<std::int16_t>(rates.high);
  avg_bitrate_ = static_cast<std::int16_t>(rates.sum / static_cast<double>(rates.used) + 0.5);
  if (std::abs(rates.first - avg_bitrate_) > 100) --frame_count_;
}

std::int32_t CMpegInfo::SamplesPerFrame() const { return MpegSamplesPerFrame(version_, layer_); }

std::int64_t CMpegInfo::SampleCount() const { return frame_count_ * SamplesPerFrame(); }

WaveFormat CMpegInfo::Format() const {
  WaveFormat f;
  f.channels = static_cast<std::uint16_t>(std::min(channels_, 2));
  f.samplesPerSec = static_cast<std::uint32_t>(sample_rate_);
  f.avgBytesPerSec = static_cast<std::uint32_t>(std::max<int>(min_bitrate_, 0) * 125);
  f.blockAlign = 1;
  f.bitsPerSample = 0;
  ByteWriter w(&f.extra);
  if (layer_ == 3) {
    f.tag = 0x55;
    int block = sample_rate_ > 0 ? min_bitrate_ * 144000 / sample_rate_ : 0;
    if (sample_rate_ < 32000) block /= 2;
    w.U16le(1);       // identifier: MPEG layer 3
    w.U32le(2);       // flags: no padding
    w.U16le(static_cast<std::uint16_t>(block));
    w.U16le(1);       // frames per block
    w.U16le(1393);    // codec delay
  } else {
    f.tag = 0x50;
    w.U16le(layer_ == 1 ? 1 : 2);
    w.U32le(static_cast<std::uint32_t>(std::max<int>(min_bitrate_, 0)) * 1000);
    w.U16le(f.channels == 2 ? 1 : 8);  // stereo, else single channel
    w.U16le(1);                          // mode extension
    w.U16le(1);                          // emphasis
    w.U16le(0);                          // flags
    w.U32le(0);                          // PTS low and high
    w.U32le(0);
  }
  return f;
}

}  // namespace velmora3
