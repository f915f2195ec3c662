/*
 * Carries stored blocks into the PCM array a read returns. Feed makes a block the one pending
 * block, through the conversion engine or untouched, and Take moves its data into an
 * AudioArrayBuilder, which grows a SAFEARRAY and trims it at the end. Frame counts at the stored
 * rate (lead-in, play limit, end padding) become byte budgets of the output PCM, which Take and
 * PadToLimit use up. SetUp needs the engine from EnsureEngine; after a seek, Restart comes before
 * DropFrames and LimitFrom, since it overwrites what they set.
 */
#include "fileobject/read_pipeline.h"

#include <algorithm>
#include <cstring>

#include "platform/audio_array.h"

namespace velmora3 {
namespace {

// Header length (18 + cbSize) of an audio array, cut to the array.
std::size_t BlockHeaderLength(const std::uint8_t* block, std::size_t size) {
  if (size < kWaveFormatBaseSize) return size;
  // cbSize is the little-endian word at offset 16: a value of 22 gives a 40-byte header.
  std::size_t cb = block[16] | (block[17] << 8);
  return std::min(size, kWaveFormatBaseSize + cb);
}

std::uint8_t* BytesOf(SAFEARRAY* array) { return static_cast<std::uint8_t*>(array->pvData); }

}  // namespace

void AudioArrayBuilder::Start(const std::uint8_t* header, std::size_t size, std::uint64_t reserve) {
  array_.Reset();
  size_ = 0;
  capacity_ = 0;
  failed_ = false;
  // A huge count asks for no memory the file cannot fill: larger results
  // grow as data arrives.
  if (!Grow(size + static_cast<std::size_t>(std::min(reserve, kMaxFirstReserve)))) return;
  Append(header, size);
}

bool AudioArrayBuilder::Grow(std::size_t needed) {
  // A failure sticks until the next Start, so later appends do nothing.
  if (failed_) return false;
  if (needed <= capacity_) return true;
  // Doubling spares a copy on each append: a first room of 18 + 1048576 = 1048594 bytes grows to
  // 2097188 when one more byte is needed.
  std::size_t capacity = std::max(needed, capacity_ * 2);
  if (capacity > 0xFFFFFFFFu) capacity = 0xFFFFFFFFu;
  if (needed > capacity) {
    failed_ = true;
    return false;
  }
  // Every byte up to size_ is written before the array is handed out, and
  // Finish trims the rest.
  SafeArrayPtr grown(NewByteArrayToFill(capacity));
  if (!grown || (capacity && !grown.get()->pvData)) {
    failed_ = true;
    array_.Reset();
    return false;
  }
  if (size_) std::memcpy(BytesOf(grown.get()), BytesOf(array_.get()), size_);
  array_ = std::move(grown);
  capacity_ = capacity;
  return true;
}

void AudioArrayBuilder::Append(const std::uint8_t* data, std::size_t size) {
  if (!size || !Grow(size_ + size)) return;
  std::memcpy(BytesOf(array_.get()) + size_, data, size);
  size_ += size;
}

SAFEARRAY* AudioArrayBuilder::Finish() {
  if (failed_ || !array_) return nullptr;
  if (size_ < capacity_) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(size_), 0};
    if (FAILED(SafeArrayRedim(array_.get(), &bound))) return nullptr;
  }
  capacity_ = size_ = 0;
  return array_.Detach();
}

bool ReadPipeline::EnsureEngine() {
  if (engine_) return true;
  if (FAILED(CoCreateInstance(CLSID_ConversionEngine, nullptr, CLSCTX_ALL, IID_IConversionEngine,
                              engine_.OutVoid())))
    engine_.Reset();
  return static_cast<bool>(engine_);
}

void ReadPipeline::SetUp(const WaveFormat& stored, const AudioInfoRecord& r, const AudioArrayRequest& request) {
  converting_ = false;
  set_up_ = true;
  last_header_.clear();
  out_rate_ = request.enabled ? request.rate : r.SampleRate;
  out_unsigned_ = (request.enabled ? request.size : r.SampleSize) == 8;
  out_frame_bytes_ = request.enabled ? std::int64_t{request.channels} * request.size / 8
                                     : std::int64_t{r.Channels} * r.SampleSize / 8;
  stored_rate_ = r.SampleRate;
  handed_bytes_ = 0;
  // drop_frames_ rather than lead_frames_, so a drop set by a seek before the first read is kept.
  // The rates and frame size above must be set first, as BytesOfFrames computes with them.
  lead_bytes_left_ = BytesOfFrames(drop_frames_);
  ArmLimit();
  // IEEE float is handed out as stored, as the extensible record's float is.
  const bool pcm = stored.tag == kWaveTagPcm || stored.tag == kWaveTagExtensible ||
                   (stored.tag == kWaveTagFloat && stored.bitsPerSample == r.SampleSize);
  if (pcm) {
    // Leaves converting_ false, so Feed keeps stored blocks as they are.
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
  drop_frames_ = lead_frames_;
  // No drop is armed yet: DropFrames arms a seek's, while at the stream's start ReadFileSample
  // runs SetUp again, which arms drop_frames_.
  lead_bytes_left_ = 0;
  handed_bytes_ = 0;
  limit_start_ = 0;
  ArmLimit();
}

void ReadPipeline::LimitFrom(std::uint64_t frame) {
  limit_start_ = frame;
  ArmLimit();
}

void ReadPipeline::ArmLimit() {
  // A start past the limit leaves 0 bytes instead of wrapping. With a limit of 44100 frames, a
  // start of 44000, equal rates and 4-byte frames, 400 bytes are left.
  limit_bytes_left_ =
      play_limit_ == kNoLimit ? UINT64_MAX : BytesOfFrames(play_limit_ - std::min(play_limit_, limit_start_));
  pad_bytes_left_ = play_limit_ == kNoLimit ? 0 : BytesOfFrames(end_pad_);
}

void ReadPipeline::PadToLimit(AudioArrayBuilder* result, std::uint64_t wanted, std::uint64_t* filled) {
  if (out_frame_bytes_ <= 0 || !result->started()) return;
  // The smallest budget wins, cut to whole frames: 4000 bytes wanted, 1000 to the limit and 602 of
  // padding give 600 with 4-byte frames. Without a play limit the padding is 0, so the UINT64_MAX
  // mark stays intact below.
  std::uint64_t n = std::min({wanted - std::min(wanted, *filled), limit_bytes_left_, pad_bytes_left_});
  n -= n % static_cast<std::uint64_t>(out_frame_bytes_);
  const std::vector<std::uint8_t> silence(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 16)),
                                          out_unsigned_ ? 0x80 : 0);
  for (std::uint64_t left = n; left;) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, silence.size()));
    result->Append(silence.data(), k);
    left -= k;
  }
  *filled += n;
  handed_bytes_ += n;
  limit_bytes_left_ -= n;
  pad_bytes_left_ -= n;
}

void ReadPipeline::DropFrames(std::uint64_t frames) {
  drop_frames_ = frames;
  lead_bytes_left_ = BytesOfFrames(frames);
}

std::uint64_t ReadPipeline::frames_handed_out() const {
  if (out_frame_bytes_ <= 0 || out_rate_ <= 0) return 0;
  const __int128 frames = static_cast<__int128>(handed_bytes_ / static_cast<std::uint64_t>(out_frame_bytes_)) *
                          stored_rate_ / out_rate_;
  return frames > 0 ? static_cast<std::uint64_t>(std::min<__int128>(frames, INT64_MAX)) : 0;
}

std::uint64_t ReadPipeline::BytesOfFrames(std::uint64_t frames) const {
  if (frames == 0 || stored_rate_ <= 0) return 0;
  // Dividing before applying the frame size keeps the result at whole frames: 1000 frames from
  // 44100 to 48000 Hz give 1088, or 4352 bytes at 4 bytes each.
  const __int128 bytes = static_cast<__int128>(frames) * out_rate_ / stored_rate_ * out_frame_bytes_;
  return bytes > 0 ? static_cast<std::uint64_t>(std::min<__int128>(bytes, INT64_MAX)) : 0;
}

HRESULT ReadPipeline::Feed(SafeArrayPtr block) {
  if (!converting_) {
    Keep(std::move(block));
    return S_OK;
  }
  if (!block) block = SafeArrayPtr(NewByteArray(nullptr, 0));
  if (!block) return E_OUTOFMEMORY;
  SafeArrayPtr converted;
  HRESULT hr = engine_->Convert(block.InOut(), converted.Out());
  if (FAILED(hr)) return hr;
  Keep(std::move(converted));
  return S_OK;
}

void ReadPipeline::Drop() {
  has_pending_ = false;
  pending_.Reset();
  pending_data_ = nullptr;
  pending_size_ = 0;
  pending_offset_ = 0;
}

void ReadPipeline::Keep(SafeArrayPtr block) {
  Drop();
  std::size_t size = 0;
  {
    ByteArrayView view(block.get());
    if (!view.valid()) return;
    size = view.size();
  }
  pending_ = std::move(block);
  // An empty array still counts as pending, but pending_usable is false, so ReadFileSample drops
  // it and leaves its loop.
  pending_data_ = size ? BytesOf(pending_.get()) : nullptr;
  pending_size_ = size;
  has_pending_ = true;
}

bool ReadPipeline::Take(AudioArrayBuilder* result, std::uint64_t wanted, std::uint64_t* filled) {
  const std::size_t header = BlockHeaderLength(pending_data_, pending_size_);
  last_header_.assign(pending_data_, pending_data_ + header);
  if (!result->started()) result->Start(pending_data_, header, wanted);
  // A later Take of the same block goes on where the last one stopped. With an 18-byte header,
  // 1000 lead bytes and 2000 wanted, the first copies offsets 1018 to 3018 and the next starts at
  // 3018.
  if (pending_offset_ < header) pending_offset_ = header;
  if (lead_bytes_left_) {
    const std::uint64_t drop = std::min<std::uint64_t>(lead_bytes_left_, pending_size_ - pending_offset_);
    pending_offset_ += static_cast<std::size_t>(drop);
    lead_bytes_left_ -= drop;
  }
  // The unsigned subtraction needs *filled to be at most wanted on entry; n then keeps it so.
  const std::size_t n = static_cast<std::size_t>(
      std::min({std::uint64_t{pending_size_ - pending_offset_}, wanted - *filled, limit_bytes_left_}));
  result->Append(pending_data_ + pending_offset_, n);
  pending_offset_ += n;
  *filled += n;
  handed_bytes_ += n;
  if (limit_bytes_left_ != UINT64_MAX) limit_bytes_left_ -= n;
  // What the decoder delivers past the limit is never handed out.
  if (limit_reached()) pending_offset_ = pending_size_;
  // Worked out before Drop clears the size. It is true even when the lead drop took all the data,
  // so ReadFileSample makes another pass.
  const bool had_data = pending_size_ > header;
  if (pending_offset_ >= pending_size_) Drop();
  return had_data;
}

void ReadPipeline::Renew() {
  Drop();
  converting_ = false;
  // Makes the next ReadFileSample run SetUp, which arms the kept drop and limit.
  set_up_ = false;
  engine_.Reset();
}

void ReadPipeline::Reset() {
  Drop();
  last_header_.clear();
  converting_ = false;
  set_up_ = false;
  lead_frames_ = drop_frames_ = 0;
  lead_bytes_left_ = 0;
  play_limit_ = kNoLimit;
  end_pad_ = pad_bytes_left_ = 0;
  limit_start_ = 0;
  limit_bytes_left_ = UINT64_MAX;
  handed_bytes_ = 0;
  // With a stored rate of 0, BytesOfFrames returns 0 until the next SetUp.
  out_rate_ = out_frame_bytes_ = stored_rate_ = 0;
  engine_.Reset();
}

}  // namespace velmora3
