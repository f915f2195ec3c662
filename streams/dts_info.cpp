/*
 * Finds the first DTS frame by offering libdca a short window at each byte offset of the probe
 * until it accepts a header. The path overload opens a StreamReader and passes it on. Each
 * analysis clears the earlier results first, so a failure leaves zeros.
 */
#include "streams/dts_info.h"

#include <cstring>

extern "C" {
#include <dca.h>
}

#include "streams/stream_reader.h"

namespace velmora3 {
namespace {

constexpr std::size_t kWorkSize = 24576;
constexpr std::size_t kSyncWindow = 14;
// libdca reads whole aligned 32-bit words around the header; the window is
// copied to an aligned spot with zeros after it.
constexpr std::size_t kWindowAt = 16;

struct Layout {
  int channels;
  std::uint32_t mask;
};
// By audio channel arrangement (amode) 0-15; user-defined ones are unknown.
constexpr Layout kLayouts[16] = {
    {1, 0x4},   {2, 0x3},   {2, 0x3},  {2, 0x3},   {2, 0x3},   {3, 0x7}, {3, 0x103}, {4, 0x107},
    {4, 0x33},  {5, 0x37},  {6, 0},    {7, 0},     {8, 0},     {8, 0},   {8, 0},     {8, 0},
};

// Frees the decoder state on every way out of Analyze; a null state is left alone.
struct DcaState {
  dca_state_t* state = dca_init(0);
  ~DcaState() {
    if (state) dca_free(state);
  }
};

}  // namespace

CDtsInfo::CDtsInfo() : work_(kWorkSize, 0) {}
CDtsInfo::~CDtsInfo() = default;

bool CDtsInfo::Analyze(const std::string& path) {
  StreamReader in;
  if (!in.OpenFile(path)) return false;
  return Analyze(in);
}

bool CDtsInfo::Analyze(StreamReader& in) {
  first_frame_length_ = bytes_before_ = 0;
  sample_rate_ = bit_rate_ = channels_ = samples_per_frame_ = 0;
  channel_mask_ = 0;
  sample_count_ = 0;
  if (!in.is_open()) return false;
  std::uint8_t probe[kProbeSize];
  std::int64_t n = in.ReadAt(0, probe, kProbeSize);
  if (n <= 0) return false;
  DcaState dca;
  if (!dca.state) return false;

  // The last offset tried still has 14 bytes after it: 4082 for a full probe.
  for (std::int64_t at = 0; at + static_cast<std::int64_t>(kSyncWindow) <= n; ++at) {
    std::memset(work_.data(), 0, kWindowAt + 64);
    std::memcpy(work_.data() + kWindowAt, probe + at, kSyncWindow);
    int flags = 0, rate = 0, bitrate = 0, samples = 0;
    int size = dca_syncinfo(dca.state, work_.data() + kWindowAt, &flags, &rate, &bitrate, &samples);
    if (size <= 0) {
      // Counts one rejected offset, so at a match it equals `at`.
      ++bytes_before_;
      continue;
    }
    first_frame_length_ = static_cast<std::uint32_t>(size);
    sample_rate_ = rate;
    bit_rate_ = bitrate;
    samples_per_frame_ = samples;
    int amode = flags & DCA_CHANNEL_MASK;
    if (amode < 16) {
      channels_ = kLayouts[amode].channels;
      channel_mask_ = kLayouts[amode].mask;
    }
    // The low-frequency channel comes on top of the arrangement: 5 channels with mask 0x37 become
    // 6 with 0x3F. A zero mask means unknown and stays zero.
    if (flags & DCA_LFE) {
      ++channels_;
      if (channel_mask_) channel_mask_ |= 0x8;
    }
    // Whole frames only: 10500 bytes left at 1000 a frame give 10 frames, and at 512 samples each
    // 5120 samples.
    std::int64_t frames = (in.size() - at) / size;
    sample_count_ = frames * samples;
    return true;
  }
  // Without a frame the count of skipped bytes has no meaning.
  bytes_before_ = 0;
  return false;
}

WaveFormat CDtsInfo::Format() {
  WaveFormat f;
  f.tag = kWaveTagDts;
  f.channels = 6;
  f.samplesPerSec = 44100;
  f.avgBytesPerSec = 16000;
  f.blockAlign = 1;
  f.bitsPerSample = 16;
  // The u16 0x3F, low byte first.
  f.extra = {0x3F, 0x00};
  return f;
}

}  // namespace velmora3
