#include "fileobject/read_pipeline.h"

#include <algorithm>

#include "platform/audio_array.h"

namespace velmora3 {
namespace {

// Header length (18 + cbSize) of an audio array, cut to the array.
std::size_t BlockHeaderLength(const std::vector<std::uint8_t>& block) {
  if (block.size() < kWaveFormatBaseSize) return block.size();
  std::size_t cb = block[16] | (block[17] << 8);
  return std::min(block.size(), kWaveFormatBaseSize + cb);
}

// Room reserved up front for a result; larger results grow as data arrives,
// so a huge count asks for no memory the file cannot fill.
constexpr std::uint64_t kInitialReserve = 1 << 20;

}  // namespace

bool ReadPipeline::EnsureEngine() {
  if (engine_) return true;
  if (FAILED(CoCreateInstance(CLSID_ConversionEngine, nullptr, CLSCTX_ALL, IID_IConversionEngine,
                              engine_.OutVoid())))
    engine_.Reset();
  return static_cast<bool>(engine_);
}

void ReadPipeline::SetUp(const WaveFormat& stored, const AudioInfoRecord& r, const AudioArrayRequest& request) {
  converting_ = false;
  lead_bytes_left_ = 0;
  if (lead_frames_ && r.SampleRate > 0) {
    // In frames and bytes of the PCM handed out.
    const std::int64_t rate = request.enabled ? request.rate : r.SampleRate;
    const std::int64_t frame = request.enabled ? std::int64_t{request.channels} * request.size / 8
                                               : std::int64_t{r.Channels} * r.SampleSize / 8;
    const __int128 bytes = static_cast<__int128>(lead_frames_) * rate / r.SampleRate * frame;
    lead_bytes_left_ = bytes > 0 ? static_cast<std::uint64_t>(std::min<__int128>(bytes, INT64_MAX)) : 0;
  }
  const bool pcm = stored.tag == kWaveTagPcm || stored.tag == kWaveTagExtensible;
  if (pcm) {
    if (!request.enabled) return;
    if (request.rate == r.SampleRate && request.channels == r.Channels && request.size == r.SampleSize &&
        request.mask == r.ChannelsMask)
      return;
  }
  if (request.enabled || pcm)
    engine_->SetFormatPCM(request.rate, request.channels, request.size, static_cast<LONG>(request.mask));
  else
    engine_->SetFormatPCM(r.SampleRate, r.Channels, r.SampleSize, static_cast<LONG>(r.ChannelsMask));
  engine_->StartConversion(kKindPcm);
  converting_ = true;
}

void ReadPipeline::Restart() {
  if (engine_ && converting_) engine_->StartConversion(kKindPcm);
}

HRESULT ReadPipeline::Feed(SafeArrayPtr block) {
  if (!converting_) {
    Keep(block.get());
    return S_OK;
  }
  if (!block) block = SafeArrayPtr(NewByteArray(nullptr, 0));
  if (!block) return E_OUTOFMEMORY;
  SafeArrayPtr converted;
  HRESULT hr = engine_->Convert(block.InOut(), converted.Out());
  if (FAILED(hr)) return hr;
  Keep(converted.get());
  return S_OK;
}

void ReadPipeline::Drop() {
  has_pending_ = false;
  pending_.clear();
  pending_offset_ = 0;
}

void ReadPipeline::Keep(SAFEARRAY* block) {
  Drop();
  ByteArrayView view(block);
  if (!view.valid()) return;
  pending_.assign(view.data(), view.data() + view.size());
  has_pending_ = true;
}

bool ReadPipeline::Take(std::vector<std::uint8_t>* result, bool* started, std::uint64_t wanted,
                        std::uint64_t* filled) {
  const std::size_t header = BlockHeaderLength(pending_);
  if (!*started) {
    result->assign(pending_.begin(), pending_.begin() + header);
    result->reserve(header + std::min(wanted, kInitialReserve));
    *started = true;
  }
  if (pending_offset_ < header) pending_offset_ = static_cast<std::uint32_t>(header);
  if (lead_bytes_left_) {
    const std::uint64_t drop = std::min<std::uint64_t>(lead_bytes_left_, pending_.size() - pending_offset_);
    pending_offset_ += static_cast<std::uint32_t>(drop);
    lead_bytes_left_ -= drop;
  }
  std::uint64_t n = std::min<std::uint64_t>(pending_.size() - pending_offset_, wanted - *filled);
  result->insert(result->end(), pending_.begin() + pending_offset_, pending_.begin() + pending_offset_ + n);
  pending_offset_ += static_cast<std::uint32_t>(n);
  *filled += n;
  const bool had_data = pending_.size() > header;
  if (pending_offset_ >= pending_.size()) Drop();
  return had_data;
}

void ReadPipeline::Reset() {
  Drop();
  converting_ = false;
  lead_frames_ = 0;
  lead_bytes_left_ = 0;
  engine_.Reset();
}

}  // namespace velmora3
