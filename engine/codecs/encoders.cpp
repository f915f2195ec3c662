// The encoder table: output kind → encoder.
#include <algorithm>
#include <cstring>

#include "engine/codecs/codecs.h"
#include "engine/codecs/encode.h"
#include "outside/conversion_engine.h"

namespace velmora3::engine {

// The raw pointer belongs to the caller, and ConversionRun::Start puts it into a unique_ptr at
// once.
Encoder* CreateEncoderFor(const EncoderRequest& request, HRESULT* status) {
  HRESULT local = S_OK;
  // The factories and the check after the switch both go through status, so a caller's null is
  // replaced by a local here.
  if (!status) status = &local;
  *status = S_OK;
  std::unique_ptr<Encoder> e;
  switch (request.kind) {
    case kKindMp3: e = MakeMp3Encoder(request, status); break;
    case kKindOggVorbis: e = MakeVorbisEncoder(request, status); break;
    case kKindAmr: e = MakeAmrEncoder(request, status); break;
    case kKindG729: e = MakeG729Encoder(request, status); break;
    case kKindGsm: e = MakeGsmEncoder(request, status); break;
    case kKindVox: e = MakeVoxEncoder(request, status); break;
    case kKindFlac: e = MakeFlacEncoder(request, status); break;
    case kKindOpus: e = MakeOpusEncoder(request, status); break;
    case kKindMp2:
    case kKindG721:
    case kKindG723:
    case kKindG726:
    case kKindAc3:
    case kKindMsAdpcm:
    case kKindImaAdpcm:
    case kKindAlaw:
    case kKindUlaw:
    case kKindAac: e = MakeAvEncoder(request, status); break;
    default: *status = kEncoderMissing; return nullptr;  // DSP, Musepack, WMA, unknown
  }
  // A factory that gives back null while status still reads as success would look like a working
  // call, so that pair becomes kEncoderFailed.
  if (!e && SUCCEEDED(*status)) *status = kEncoderFailed;
  return e.release();
}

HRESULT FrameEncoder::Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) {
  if (size && !pcm) return E_POINTER;
  // Gather whole 16-bit samples, keeping a split byte for the next call.
  std::size_t i = 0;
  // The carried byte is the low half of a sample: 0x34 kept from the last call and 0x12 arriving
  // now make 0x1234. The rest of the block is then read from offset 1.
  if (!partial_.empty() && size) {
    partial_.push_back(pcm[0]);
    pending_.push_back(static_cast<std::int16_t>(partial_[0] | (partial_[1] << 8)));
    partial_.clear();
    i = 1;
  }
  std::size_t whole = (size - i) / 2;
  std::size_t base = pending_.size();
  pending_.resize(base + whole);
  for (std::size_t k = 0; k < whole; ++k, i += 2)
    pending_[base + k] = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
  if (i < size) partial_.push_back(pcm[i]);

  const std::size_t frame = static_cast<std::size_t>(frame_samples_) * channels_;
  std::size_t used = 0;
  // With mono frames of 160 samples and 350 pending, two frames are encoded and 30 samples wait
  // for the next call.
  while (pending_.size() - used >= frame) {
    HRESULT hr = EncodeFrame(pending_.data() + used, out);
    if (FAILED(hr)) return hr;
    used += frame;
    samples_ += frame_samples_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return S_OK;
}

// The frame count is taken before the zero padding, so samples_ grows by the real audio alone: 100
// stereo samples left over count as 50, however long the frame is. A lone split byte is dropped.
HRESULT FrameEncoder::Flush(std::vector<std::uint8_t>& out) {
  partial_.clear();
  if (pending_.empty()) return S_OK;
  const std::size_t frame = static_cast<std::size_t>(frame_samples_) * channels_;
  std::int64_t real = static_cast<std::int64_t>(pending_.size() / channels_);
  pending_.resize(frame, 0);
  HRESULT hr = EncodeFrame(pending_.data(), out);
  pending_.clear();
  if (SUCCEEDED(hr)) samples_ += real;
  return hr;
}

}  // namespace velmora3::engine
