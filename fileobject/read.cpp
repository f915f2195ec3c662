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
#include "platform/com_ptr.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"

namespace velmora3 {

std::int64_t CAudioFile3::BytesPerSecond() const {
  return carrier_->DeliversPcm() ? std::int64_t{format_.avgBytesPerSec} : StoredBytesPerSecond(*record_);
}

HRESULT CAudioFile3::ReadStoredBlock(std::int64_t count, SAFEARRAY** out) {
  *out = nullptr;
  std::int64_t remaining = std::max<std::int64_t>(carrier_->Remaining(), 0);
  count = std::clamp<std::int64_t>(count, 0, std::min<std::int64_t>(remaining, 0x7FFFFFFF));
  count = std::clamp<std::int64_t>(carrier_->ReadCount(count), 0, 0x7FFFFFFF);
  std::vector<std::uint8_t> header = format_.Serialize();
  const std::size_t total = header.size() + static_cast<std::size_t>(count);
  if (total > 0xFFFFFFFFu) return ReportAudioError(kAudioMemory);
  // Every byte is written below, or cut off when the carrier delivers fewer.
  SafeArrayPtr array(NewByteArrayToFill(total));
  void* p = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array.get(), &p)) || !p) return ReportAudioError(kAudioMemory);
  auto* bytes = static_cast<std::uint8_t*>(p);
  std::memcpy(bytes, header.data(), header.size());
  std::int32_t got = count ? carrier_->Read(bytes + header.size(), static_cast<std::int32_t>(count)) : 0;
  got = std::clamp<std::int32_t>(got, 0, static_cast<std::int32_t>(count));
  SafeArrayUnaccessData(array.get());
  if (got < count) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(header.size() + got), 0};
    if (FAILED(SafeArrayRedim(array.get(), &bound))) return ReportAudioError(kAudioMemory);
  }
  rec().Position = carrier_->Position();
  *out = array.Detach();
  return S_OK;
}

void CAudioFile3::PrimeReading() {
  if (pipeline_.set_up() || !pipeline_.EnsureEngine()) return;
  pipeline_.SetUp(format_, rec(), audio_array_);
  if (!pipeline_.converting()) return;
  // Stored bytes from the start: streams whose decoder needs their headers
  // (Ogg; HE-AAC's extension headers) get them before the first seek moves
  // past them. The position stays where it was, which a relative seek
  // counts from.
  constexpr std::int64_t kPrimeBytes = 256 * 1024;
  const std::int64_t position = carrier_->Position();
  SafeArrayPtr block;
  try {
    if (SUCCEEDED(ReadStoredBlock(kPrimeBytes, block.Out()))) pipeline_.Feed(std::move(block));
  } catch (...) {
  }
  pipeline_.Drop();
  carrier_->Seek(position, kSeekData);
  rec().Position = carrier_->Position();
}

HRESULT CAudioFile3::ReadFile(LONG Size, SAFEARRAY** Array) {
  if (!Array) return E_POINTER;
  *Array = nullptr;
  if (status_ == kStatusClosed) {
    *Array = NewByteArray(nullptr, 0);
    return S_OK;
  }
  // Streams handed out as PCM frames even through ReadFile.
  if (carrier_->kind() == kCarrierMov && format_.tag == kWaveTagAac) return ReadFileSample(44100, Array);
  if (carrier_->kind() == kCarrierRaw && format_.tag == kWaveTagMusepack) return ReadFileSample(441000, Array);
  ogg_frame_ = -1;  // stored bytes move on by no known number of frames
  return ReadStoredBlock(Size, Array);
}

HRESULT CAudioFile3::ReadFileMs(LONG Time, SAFEARRAY** Array) {
  return ReadFileSample(MulDiv(Time, rec().SampleRate, 1000), Array);
}

HRESULT CAudioFile3::ReadFileSample(LONG Sample, SAFEARRAY** Array) {
  if (!Array) return E_POINTER;
  *Array = nullptr;
  if (status_ == kStatusClosed) {
    *Array = NewByteArray(nullptr, 0);
    return S_OK;
  }
  if (!pipeline_.EnsureEngine()) return ReportAudioError(kAudioControlNotInstalled);
  if (rec().Position <= 1 || !pipeline_.set_up()) pipeline_.SetUp(format_, rec(), audio_array_);
  // A count of 0 (or a negative one) returns no array.
  if (Sample <= 0) return S_OK;

  // Stored bytes for the frames: the compression manager's figure for the
  // file object's own kinds, else from the bytes per second.
  std::int64_t read_size = -1;
  if (stream_kind_ == 1) read_size = CAcmResize().SamplesToBytes(format_, Sample, nullptr);
  if (read_size <= 0) read_size = MulDiv(Sample, ClampToInt32(BytesPerSecond()), rec().SampleRate);
  if (read_size < 1024) read_size = 1024;
  if (read_size > 0x7FFFFFFF) read_size = 0x7FFFFFFF;
  const __int128 wanted_bytes =
      static_cast<__int128>(Sample) * audio_array_.channels * audio_array_.size / 8;
  const std::uint64_t wanted = wanted_bytes > 0 ? static_cast<std::uint64_t>(ClampToInt64(wanted_bytes)) : 0;

  AudioArrayBuilder result;
  std::uint64_t filled = 0;
  bool last_read_empty = false;
  for (;;) {
    bool block_had_data = false;
    if (pipeline_.has_pending()) {
      if (!pipeline_.pending_usable()) {
        pipeline_.Drop();
        break;
      }
      block_had_data = pipeline_.Take(&result, wanted, &filled);
    }
    if (result.started() && (filled >= wanted || pipeline_.limit_reached())) break;
    const AudioInfoRecord& r = rec();
    // A read that brought no data bytes also ends the source, so a carrier
    // that stops short of its size cannot keep the loop going.
    bool exhausted = r.Position >= r.Size || last_read_empty;
    if (exhausted && !block_had_data) break;
    // Nothing past what the stream plays is handed out, so none of it is
    // decoded either (once a block said what the PCM handed out is).
    if (pipeline_.limit_reached() && !pipeline_.last_header().empty()) break;

    SafeArrayPtr read;
    HRESULT hr;
    try {
      hr = ReadStoredBlock(read_size, read.Out());
    } catch (...) {
      return ReportAudioError(kAudioFileAccess);
    }
    if (FAILED(hr)) return hr;
    {
      ByteArrayView view(read.get());
      last_read_empty = view.size() <= kWaveFormatBaseSize + format_.extra.size();
    }
    try {
      hr = pipeline_.Feed(std::move(read));
    } catch (...) {
      return ReportAudioError(kAudioInvalidOperation);
    }
    if (FAILED(hr)) return hr;
  }

  // At the end of the data, whatever the reading engine still holds.
  if (filled < wanted && rec().Position >= rec().Size && pipeline_.converting() && !pipeline_.limit_reached()) {
    HRESULT hr = pipeline_.Feed(SafeArrayPtr());
    if (FAILED(hr)) return hr;
    if (pipeline_.has_pending() && pipeline_.pending_usable())
      pipeline_.Take(&result, wanted, &filled);
    else
      pipeline_.Drop();
  }
  // A time table may state the last packet longer than it decodes: the
  // stream plays silence to its length.
  if (filled < wanted && rec().Position >= rec().Size && !pipeline_.limit_reached()) {
    const std::vector<std::uint8_t>& header = pipeline_.last_header();
    if (!result.started() && !header.empty()) result.Start(header.data(), header.size(), 0);
    pipeline_.PadToLimit(&result, wanted, &filled);
  }
  if (!result.started()) {
    // An empty result at the end of what the stream plays carries the
    // header of the PCM handed out before it.
    const std::vector<std::uint8_t> header =
        pipeline_.limit_reached() && !pipeline_.last_header().empty() ? pipeline_.last_header() : format_.Serialize();
    result.Start(header.data(), header.size(), 0);
  }
  *Array = result.Finish();
  if (!*Array) return ReportAudioError(kAudioMemory);
  return S_OK;
}

}  // namespace velmora3
