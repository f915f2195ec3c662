#include "streams/ac3_info.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <a52dec/a52.h>
}

#include "streams/stream_reader.h"

namespace velmora3 {
namespace {

constexpr int kFramesPerPass = 5;
constexpr std::size_t kSyncInfoSize = 7;
// Bytes a search for the next sync frame passes over before it gives up: a
// stream has a frame every few kilobytes, so a mebibyte without one is no
// AC-3 stream (ten megabytes of zeros are not searched to their end).
constexpr std::int64_t kMaxSyncSearch = 1 << 20;

// Channels and speaker mask by audio coding mode; LFE adds one and 0x8.
constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr std::uint32_t kMasks[8] = {0x3, 0x1, 0x3, 0x7, 0x103, 0xF, 0x33, 0x37};

// CRC-16 with the polynomial x^16 + x^15 + x^2 + 1, most significant bit first.
std::uint16_t Crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

// Both check words of a sync frame hold when the CRC over everything after
// the sync word leaves no remainder. This is what tells a frame whose bytes
// were cut by program stream packet headers from a whole one.
bool FrameCrcHolds(const std::uint8_t* frame, std::size_t size) {
  return size > 2 && Crc16(frame + 2, size - 2) == 0;
}

}  // namespace

// --- Program stream demultiplexer -------------------------------------------

std::size_t ProgramStreamDemuxer::Process(std::uint8_t* block, std::size_t size) {
  std::size_t out = 0;
  std::size_t i = 0;
  while (i < size) {
    if (mode_ == kPayload || mode_ == kSkip) {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count_, size - i));
      if (mode_ == kPayload) {
        std::memmove(block + out, block + i, take);
        out += take;
      }
      i += take;
      count_ -= take;
      if (count_ == 0) {
        mode_ = then_copy_ ? kPayload : kSeek;
        count_ = then_copy_;
        then_copy_ = 0;
      }
      continue;
    }
    if (header_fill_ == sizeof header_) header_fill_ = 0;  // cannot happen: headers are shorter
    header_[header_fill_++] = block[i++];
    // Drop leading bytes until what is held can begin 00 00 01.
    for (;;) {
      bool prefix = true;
      for (std::size_t k = 0; k < std::min<std::size_t>(header_fill_, 3); ++k)
        if (header_[k] != (k < 2 ? 0 : 1)) prefix = false;
      if (prefix) break;
      std::memmove(header_, header_ + 1, --header_fill_);
    }
    if (header_fill_ < 4) continue;

    const std::uint8_t code = header_[3];
    std::size_t consumed = header_fill_;
    auto skip_total = [&](std::uint64_t total) {
      header_fill_ = 0;
      if (total > consumed) {
        count_ = total - consumed;
        mode_ = kSkip;
      } else {
        mode_ = kSeek;
      }
    };
    auto move_on = [&] {  // not a packet here: look again from the next byte
      ++stream_errors_;
      std::memmove(header_, header_ + 1, --header_fill_);
      while (header_fill_ > 0 && header_[0] != 0) std::memmove(header_, header_ + 1, --header_fill_);
    };
    const std::uint64_t packet_total =
        header_fill_ >= 6 ? 6 + ((std::uint64_t{header_[4]} << 8) | header_[5]) : 0;

    if (code == 0xB9) {  // end code: the rest of this block is not looked at
      header_fill_ = 0;
      mode_ = kSeek;
      return out;
    }
    if (code == 0xBA) {  // pack header
      if (header_fill_ < 5) continue;
      if ((header_[4] >> 6) == 1) {
        if (header_fill_ < 14) continue;
        skip_total(14 + (header_[13] & 7));
      } else if ((header_[4] >> 4) == 2) {
        skip_total(12);
      } else {
        move_on();
      }
      continue;
    }
    if (code == 0xBD) {  // private stream 1: AC-3 behind a 4-byte sub-stream header
      if (header_fill_ < 7) continue;
      std::size_t measured = 0;  // header bytes up to and including the sub-stream number
      if ((header_[6] >> 6) == 2) {
        if (header_fill_ < 9) continue;
        measured = 10 + header_[8];
      } else {
        std::size_t q = 6;
        while (q < header_fill_ && header_[q] == 0xFF && q < 6 + 16) ++q;
        if (q == header_fill_) continue;
        if (q == 6 + 16) {
          move_on();
          continue;
        }
        if ((header_[q] >> 6) == 1) {
          q += 2;
          if (q >= header_fill_) continue;
        }
        int nibble = header_[q] >> 4;
        measured = q + (nibble == 2 ? 4 : nibble == 3 ? 9 : 0) + 2;
      }
      if (header_fill_ < measured) continue;
      if (packet_total < measured + 3) {
        ++stream_errors_;
        skip_total(packet_total);
        continue;
      }
      // Skip the rest of the sub-stream header, then copy the payload.
      header_fill_ = 0;
      count_ = measured + 3 - consumed;
      then_copy_ = packet_total - measured - 3;
      mode_ = kSkip;
      continue;
    }
    if (code > 0xBA) {  // any other stream: skipped whole
      if (header_fill_ < 6) continue;
      skip_total(packet_total);
      continue;
    }
    move_on();
  }
  return out;
}

// --- CAc3Info -------------------------------------------------------------------

bool CAc3Info::Analyze(const std::string& path) {
  *this = CAc3Info();
  StreamReader in;
  if (!in.OpenFile(path)) return false;
  return Analyze(in);
}

std::int64_t CAc3Info::Fill(StreamReader& in, std::uint8_t* out, std::size_t n) {
  std::int64_t got = in.ReadAt(offset_, out, static_cast<std::int64_t>(n));
  if (got <= 0) return got;
  offset_ += got;
  if (!demultiplex_) return got;
  return static_cast<std::int64_t>(demuxer_.Process(out, static_cast<std::size_t>(got)));
}

namespace {
// The liba52 state for one analysis.
struct A52State {
  a52_state_t* state = a52_init(0);
  ~A52State() {
    if (state) a52_free(state);
  }
};
}  // namespace

bool CAc3Info::Analyze(StreamReader& in) {
  *this = CAc3Info();
  if (!in.is_open()) return false;
  file_size_ = static_cast<std::uint64_t>(in.size());
  A52State a52;
  if (!a52.state) return false;
  frame_.assign(kMaxFrameSize, 0);
  for (;;) {
    error_count_ = 0;
    offset_ = 0;
    demuxer_.Reset();
    for (int k = 0; k < kFramesPerPass; ++k)
      if (!ReadFrame(in, a52.state)) break;
    bool retry = static_cast<std::uint64_t>(offset_) < file_size_ / 2 && !demultiplex_ && error_count_ > 0;
    if (!retry) break;
    demultiplex_ = true;
  }
  if (demultiplex_) first_frame_offset_ = 0;
  return error_count_ == 0 && frame_count_ > 0;
}

bool CAc3Info::ReadFrame(StreamReader& in, void* a52_state) {
  auto* state = static_cast<a52_state_t*>(a52_state);
  std::uint8_t* buf = frame_.data();
  std::size_t fill = 0;
  std::size_t target = kSyncInfoSize;
  std::int64_t skipped = 0;
  for (;;) {
    if (fill < target) {
      std::int64_t got = Fill(in, buf + fill, target - fill);
      if (got < 0) return false;
      if (got == 0 && offset_ >= static_cast<std::int64_t>(file_size_)) return false;
      fill += static_cast<std::size_t>(got);
      continue;
    }
    int flags = 0, rate = 0, bitrate = 0;
    if (target == kSyncInfoSize) {
      int length = a52_syncinfo(buf, &flags, &rate, &bitrate);
      if (length <= 0 || static_cast<std::size_t>(length) > kMaxFrameSize) {
        // Not a sync frame: on to the next byte that could begin one.
        const void* next = std::memchr(buf + 1, 0x0B, fill - 1);
        const std::size_t step = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - buf) : fill;
        std::memmove(buf, buf + step, fill - step);
        fill -= step;
        skipped += static_cast<std::int64_t>(step);
        if (skipped > kMaxSyncSearch) return false;
        continue;
      }
      target = static_cast<std::size_t>(length);
      continue;
    }
    // A whole frame: parse its bit stream information.
    a52_syncinfo(buf, &flags, &rate, &bitrate);
    flags = A52_3F2R | A52_LFE;
    sample_t level = 1;
    if (!FrameCrcHolds(buf, fill) || a52_frame(state, buf, &flags, &level, 0) != 0) {
      ++error_count_;
      fill = 0;
      target = kSyncInfoSize;
      continue;
    }
    ++frame_count_;
    if (first_frame_offset_ < 0 && !demultiplex_) first_frame_offset_ = offset_ - static_cast<std::int64_t>(fill);
    int acmod = state->acmod & 7;
    if (sample_rate_ == 0) sample_rate_ = rate;
    if (channels_ == 0) channels_ = kChannels[acmod] + (state->lfeon ? 1 : 0);
    if (channel_mask_ == 0) channel_mask_ = kMasks[acmod] | (state->lfeon ? 0x8u : 0u);
    auto kbps = static_cast<std::int16_t>(bitrate / 1000);
    if (min_bitrate_ == 0 || min_bitrate_ > kbps) min_bitrate_ = kbps;
    if (max_bitrate_ == 0 || max_bitrate_ < kbps) max_bitrate_ = kbps;
    return true;
  }
}

std::int64_t CAc3Info::EstimatedSampleCount() const {
  if (min_bitrate_ <= 0 || sample_rate_ <= 0 || frame_count_ == 0) return 0;
  std::uint64_t start = first_frame_offset_ > 0 ? static_cast<std::uint64_t>(first_frame_offset_) : 0;
  if (start >= file_size_) return 0;
  // bytes x 8 / (kbit/s x 1000) seconds, times the rate.
  unsigned __int128 bits = static_cast<unsigned __int128>(file_size_ - start) * 8 * static_cast<unsigned>(sample_rate_);
  return static_cast<std::int64_t>(bits / (static_cast<unsigned>(min_bitrate_) * 1000u));
}

WaveFormat CAc3Info::Format() const {
  WaveFormat f;
  f.tag = kWaveTagAc3;
  f.channels = static_cast<std::uint16_t>(channels_);
  f.samplesPerSec = static_cast<std::uint32_t>(sample_rate_);
  f.avgBytesPerSec = static_cast<std::uint32_t>(std::max<int>(min_bitrate_, 0) * 125);
  f.blockAlign = 1;
  f.bitsPerSample = 16;
  return f;
}

}  // namespace velmora3
