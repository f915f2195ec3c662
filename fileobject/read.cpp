// Reading: ReadFile hands out stored bytes; ReadFileSample and ReadFileMs hand
// out PCM frames, through the reading engine when the stored data is not PCM
// or the audio array parameters ask for another PCM format. Every result is an
// audio array: WAVEFORMATEX, its extra bytes, then the data.
#include <algorithm>
#include <cstring>

#include "containers/acm_resize.h"
#include "containers/audio_error.h"
#include "fileobject/audio_file3_object.h"
#include "fileobject/error_table.h"
#include "platform/audio_array.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"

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

std::int64_t CAudioFile3::BytesPerSecond() const {
  // The WMA component's positions are bytes of the PCM it delivers, not of
  // the stored stream that the bit rate describes.
  if (carrier_ == kCarrierWma) return format_.avgBytesPerSec;
  std::int64_t bps = TruncToInt64(record_->AverageBitrate * 125);
  if (bps < 1) bps = TruncToInt64(record_->Bitrate * 125);
  return bps;
}

HRESULT CAudioFile3::CommonRead(std::int64_t count, SAFEARRAY** out) {
  *out = nullptr;
  std::int64_t remaining = std::max<std::int64_t>(CarrierRemaining(), 0);
  count = std::clamp<std::int64_t>(count, 0, std::min<std::int64_t>(remaining, 0x7FFFFFFF));
  count = std::clamp<std::int64_t>(CarrierReadCount(count), 0, 0x7FFFFFFF);
  std::vector<std::uint8_t> header = format_.Serialize();
  const std::size_t total = header.size() + static_cast<std::size_t>(count);
  if (total > 0xFFFFFFFFu) return ReportAudioError(kAudioMemory);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(total));
  void* p = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, &p)) || !p) {
    if (array) SafeArrayDestroy(array);
    return ReportAudioError(kAudioMemory);
  }
  auto* bytes = static_cast<std::uint8_t*>(p);
  std::memcpy(bytes, header.data(), header.size());
  std::int32_t got = count ? CarrierRead(bytes + header.size(), static_cast<std::int32_t>(count)) : 0;
  got = std::clamp<std::int32_t>(got, 0, static_cast<std::int32_t>(count));
  SafeArrayUnaccessData(array);
  if (got < count) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(header.size() + got), 0};
    SafeArrayRedim(array, &bound);
  }
  rec().Position = CarrierPosition();
  *out = array;
  return S_OK;
}

HRESULT CAudioFile3::ReadFile(LONG Size, SAFEARRAY** Array) {
  if (!Array) return E_POINTER;
  *Array = nullptr;
  if (status_ == kStatusClosed) {
    *Array = NewByteArray(nullptr, 0);
    return S_OK;
  }
  // Streams handed out as PCM frames even through ReadFile.
  if (carrier_ == kCarrierMov && format_.tag == 0xA106) return ReadFileSample(44100, Array);
  if (carrier_ == kCarrierRaw && format_.tag == 0x888) return ReadFileSample(441000, Array);
  return CommonRead(Size, Array);
}

HRESULT CAudioFile3::ReadFileMs(LONG Time, SAFEARRAY** Array) {
  return ReadFileSample(MulDiv(Time, rec().SampleRate, 1000), Array);
}

void CAudioFile3::DropPending() {
  has_pending_ = false;
  pending_.clear();
  pending_offset_ = 0;
}

void CAudioFile3::RestartReadConversion() {
  if (reader_ && read_conversion_) reader_->StartConversion(kKindPcm);
}

void CAudioFile3::KeepPending(SAFEARRAY* block) {
  DropPending();
  ByteArrayView view(block);
  if (!view.valid()) return;
  pending_.assign(view.data(), view.data() + view.size());
  has_pending_ = true;
}

bool CAudioFile3::TakePending(std::vector<std::uint8_t>* result, bool* started,
                              std::uint64_t wanted, std::uint64_t* filled) {
  const std::size_t header = BlockHeaderLength(pending_);
  if (!*started) {
    result->assign(pending_.begin(), pending_.begin() + header);
    result->reserve(header + std::min(wanted, kInitialReserve));
    *started = true;
  }
  if (pending_offset_ < header) pending_offset_ = static_cast<std::uint32_t>(header);
  std::uint64_t n = std::min<std::uint64_t>(pending_.size() - pending_offset_, wanted - *filled);
  result->insert(result->end(), pending_.begin() + pending_offset_,
                 pending_.begin() + pending_offset_ + n);
  pending_offset_ += static_cast<std::uint32_t>(n);
  *filled += n;
  bool had_data = pending_.size() > header;
  if (pending_offset_ >= pending_.size()) DropPending();
  return had_data;
}

void CAudioFile3::SetUpReadConversion() {
  read_conversion_ = false;
  const AudioInfoRecord& r = rec();
  const bool pcm = format_.tag == kWaveTagPcm || format_.tag == kWaveTagExtensible;
  if (pcm) {
    if (!audio_array_enabled_) return;
    if (audio_array_rate_ == r.SampleRate && audio_array_channels_ == r.Channels &&
        audio_array_size_ == r.SampleSize && audio_array_mask_ == r.ChannelsMask)
      return;
  }
  if (audio_array_enabled_ || pcm)
    reader_->SetFormatPCM(audio_array_rate_, audio_array_channels_, audio_array_size_,
                          static_cast<LONG>(audio_array_mask_));
  else
    reader_->SetFormatPCM(r.SampleRate, r.Channels, r.SampleSize, static_cast<LONG>(r.ChannelsMask));
  reader_->StartConversion(kKindPcm);
  read_conversion_ = true;
}

HRESULT CAudioFile3::ReadFileSample(LONG Sample, SAFEARRAY** Array) {
  if (!Array) return E_POINTER;
  *Array = nullptr;
  if (status_ == kStatusClosed) {
    *Array = NewByteArray(nullptr, 0);
    return S_OK;
  }
  if (!reader_ && (FAILED(CoCreateInstance(CLSID_ConversionEngine, nullptr, CLSCTX_ALL,
                                           IID_IConversionEngine, reinterpret_cast<void**>(&reader_))) ||
                   !reader_)) {
    reader_ = nullptr;
    return ReportAudioError(kAudioControlNotInstalled);
  }
  if (rec().Position <= 1) SetUpReadConversion();
  // A count of 0 (or a negative one) returns no array.
  if (Sample <= 0) return S_OK;

  // Stored bytes for the frames: the compression manager's figure for the
  // file object's own kinds, else from the bytes per second.
  std::int64_t read_size = -1;
  if (stream_kind_ == 1) read_size = CAcmResize().SamplesToBytes(format_, Sample, nullptr);
  if (read_size <= 0) read_size = MulDiv(Sample, ClampToInt32(BytesPerSecond()), rec().SampleRate);
  if (read_size < 1024) read_size = 1024;
  if (read_size > 0x7FFFFFFF) read_size = 0x7FFFFFFF;
  const __int128 wanted_bytes = static_cast<__int128>(Sample) * audio_array_channels_ * audio_array_size_ / 8;
  const std::uint64_t wanted = wanted_bytes > 0 ? static_cast<std::uint64_t>(ClampToInt64(wanted_bytes)) : 0;

  std::vector<std::uint8_t> result;
  bool started = false;
  std::uint64_t filled = 0;
  bool last_read_empty = false;
  for (;;) {
    bool block_had_data = false;
    if (has_pending_) {
      if (pending_.size() < kWaveFormatBaseSize) {
        DropPending();
        break;
      }
      block_had_data = TakePending(&result, &started, wanted, &filled);
    }
    if (started && filled >= wanted) break;
    const AudioInfoRecord& r = rec();
    // A read that brought no data bytes also ends the source, so a carrier
    // that stops short of its size cannot keep the loop going.
    bool exhausted = r.Position >= r.Size || last_read_empty;
    if (exhausted && !block_had_data) break;

    SAFEARRAY* read = nullptr;
    HRESULT hr;
    try {
      hr = CommonRead(read_size, &read);
    } catch (...) {
      return ReportAudioError(kAudioFileAccess);
    }
    if (FAILED(hr)) return hr;
    {
      ByteArrayView view(read);
      last_read_empty = view.size() <= kWaveFormatBaseSize + format_.extra.size();
    }
    if (read_conversion_) {
      SAFEARRAY* converted = nullptr;
      try {
        hr = reader_->Convert(&read, &converted);
      } catch (...) {
        SafeArrayDestroy(read);
        return ReportAudioError(kAudioInvalidOperation);
      }
      SafeArrayDestroy(read);
      if (FAILED(hr)) {
        if (converted) SafeArrayDestroy(converted);
        return hr;
      }
      KeepPending(converted);
      if (converted) SafeArrayDestroy(converted);
    } else {
      KeepPending(read);
      SafeArrayDestroy(read);
    }
  }

  // At the end of the data, whatever the reading engine still holds.
  if (filled < wanted && rec().Position >= rec().Size && read_conversion_) {
    SAFEARRAY* empty = NewByteArray(nullptr, 0);
    SAFEARRAY* converted = nullptr;
    HRESULT hr = empty ? reader_->Convert(&empty, &converted) : E_OUTOFMEMORY;
    if (empty) SafeArrayDestroy(empty);
    if (FAILED(hr)) {
      if (converted) SafeArrayDestroy(converted);
      return hr;
    }
    KeepPending(converted);
    if (converted) SafeArrayDestroy(converted);
    if (has_pending_ && pending_.size() >= kWaveFormatBaseSize)
      TakePending(&result, &started, wanted, &filled);
    else
      DropPending();
  }
  if (!started) result = format_.Serialize();
  *Array = NewByteArray(result);
  if (!*Array) return ReportAudioError(kAudioMemory);
  return S_OK;
}

}  // namespace velmora3
