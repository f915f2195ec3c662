// The ContainerKind switch: which owned object carries the current file's data.
// AVI files are read only. The QuickTime carrier is the sound track
// (qt_track_) of mov_: its bytes are the track's read units, AAC units with
// their ADTS headers, so its size is the bytes those units deliver.
#include <algorithm>

#include <cstring>
#include "fileobject/audio_file3_object.h"
#include "platform/variant.h"
#include "platform/audio_array.h"
#include "support/numeric_clamps.h"

namespace velmora3 {

std::int64_t CAudioFile3::MovPosition() const {
  if (mov_writer_.writing())
    return qt_track_ >= 0 && qt_track_ < mov_writer_.track_count() ? ClampToInt64(mov_writer_.track(qt_track_).position) : 0;
  if (qt_track_ < 0 || qt_track_ >= mov_.track_count()) return 0;
  return ClampToInt64(mov_.track(qt_track_).position);
}

// Reading: the bytes the track's units deliver; writing: the media bytes
// stored so far.
std::int64_t CAudioFile3::MovSize() const {
  if (mov_writer_.writing())
    return qt_track_ >= 0 && qt_track_ < mov_writer_.track_count() ? ClampToInt64(mov_writer_.track(qt_track_).dataSize) : 0;
  if (qt_track_ < 0 || qt_track_ >= mov_.track_count()) return 0;
  return ClampToInt64(mov_.DeliveredBytes(qt_track_));
}

// The track moves by sample: the byte position over the stream's bytes per
// second. The origin is not used; a stream without a byte rate goes to its
// start.
void CAudioFile3::MovSeek(std::int64_t position) {
  const std::int64_t bps = BytesPerSecond();
  std::int64_t sample = 0;
  if (bps > 0 && position > 0) sample = ClampToInt64(static_cast<__int128>(position) * rec().SampleRate / bps);
  mov_.SeekToSample(sample, qt_track_);
}

// One read unit of the sound track: a whole sample of a track with a size
// per sample (an AAC or MP3 frame is never split), else at most `count`
// bytes of the current chunk. Nothing once the track is read.
std::int64_t CAudioFile3::CarrierReadCount(std::int64_t count) {
  if (carrier_ != kCarrierMov) return count;
  if (count <= 0 || qt_track_ < 0 || qt_track_ >= mov_.track_count()) return 0;
  const bool units = mov_.track(qt_track_).HasSizeArray();
  const std::int32_t next = mov_.NextReadSize(qt_track_);
  if (next < 0) return 0;
  return units ? next : std::min<std::int64_t>(count, next);
}

std::int64_t CAudioFile3::WmaFigure(HRESULT (IAudioInfo::*get)(VARIANT*)) {
  IAudioInfo* info = nullptr;
  if (!wma_ || FAILED(wma_->GetInfo(&info)) || !info) return 0;
  VARIANT v;
  VariantInit(&v);
  const std::int64_t value = SUCCEEDED((info->*get)(&v)) ? VariantInt64(v) : 0;
  VariantClear(&v);
  info->Release();
  return value;
}

std::int64_t CAudioFile3::CarrierRemaining() {
  switch (carrier_) {
    case kCarrierWma:
      return WmaFigure(&IAudioInfo::get_Size) - WmaFigure(&IAudioInfo::get_Position);
    case kCarrierRiff:
      return riff_.data_size() - riff_.position();
    case kCarrierAiff:
      return aiff_.data_size() - aiff_.position();
    case kCarrierAvi:
      return avi_.data_size() - avi_.position();
    case kCarrierMov:
      return static_cast<std::int64_t>(mov_.DeliveredBytes(qt_track_)) - MovPosition();
    case kCarrierFlac:
      return flac_.file_size() - flac_.position();
    case kCarrierQcelp:
      return std::int64_t{qcelp_.data_size()} - qcelp_.position();
    case kCarrierAob:
      return aob_.data_size() - aob_.position();
    case kCarrierRaw:
      return raw_.file_size() - raw_.position() - raw_.data_offset();
    default:
      return 0;
  }
}

std::int32_t CAudioFile3::CarrierRead(void* buffer, std::int32_t size) {
  switch (carrier_) {
    case kCarrierWma: {
      // The component's array: its PCM header, then the PCM.
      SAFEARRAY* array = nullptr;
      if (!wma_ || FAILED(wma_->Read(size, &array)) || !array) return 0;
      std::int32_t got = 0;
      {
        ByteArrayView view(array);
        WaveFormat header;
        const std::uint8_t* data = nullptr;
        std::size_t n = 0;
        if (view.valid() && SplitAudioArray(view.data(), view.size(), &header, &data, &n)) {
          got = static_cast<std::int32_t>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(size, 0))));
          std::memcpy(buffer, data, static_cast<std::size_t>(got));
        }
      }
      SafeArrayDestroy(array);
      return got;
    }
    case kCarrierRiff:
      return riff_.Read(buffer, size);
    case kCarrierAiff:
      return aiff_.Read(buffer, size);
    case kCarrierAvi:
      return avi_.Read(buffer, size);
    case kCarrierMov:
      return size > 0 ? static_cast<std::int32_t>(mov_.ReadData(qt_track_, buffer, static_cast<std::uint32_t>(size))) : 0;
    case kCarrierFlac:
      return flac_.Read(buffer, size);
    case kCarrierQcelp:
      return qcelp_.Read(buffer, size);
    case kCarrierAob:
      return aob_.Read(buffer, size);
    case kCarrierRaw:
      return raw_.Read(buffer, size);
    default:
      return 0;
  }
}

std::int64_t CAudioFile3::CarrierPosition() {
  switch (carrier_) {
    case kCarrierWma:
      return WmaFigure(&IAudioInfo::get_Position);
    case kCarrierRiff:
      return riff_.position();
    case kCarrierAiff:
      return aiff_.position();
    case kCarrierAvi:
      return avi_.position();
    case kCarrierMov:
      return MovPosition();
    case kCarrierFlac:
      return flac_.position();
    case kCarrierQcelp:
      return qcelp_.position();
    case kCarrierTmp:
      return tmp_.position();
    case kCarrierAob:
      // Audio bytes read, or taken by the writer (carried bytes included).
      return aob_.position();
    case kCarrierRaw:
      return raw_.position();
    default:
      return 0;
  }
}

std::int64_t CAudioFile3::CarrierSize() {
  switch (carrier_) {
    case kCarrierWma:
      return WmaFigure(&IAudioInfo::get_Size);
    case kCarrierRiff:
      return riff_.data_size();
    case kCarrierAiff:
      return aiff_.data_size();
    case kCarrierAvi:
      return avi_.data_size();
    case kCarrierMov:
      return MovSize();
    case kCarrierFlac:
      return flac_.file_size();
    case kCarrierQcelp:
      return qcelp_.data_size();
    case kCarrierTmp:
      return tmp_.file_size();
    case kCarrierAob:
      return aob_.data_size();
    case kCarrierRaw:
      return raw_.file_size() - raw_.data_offset();
    default:
      return 0;
  }
}

void CAudioFile3::CarrierSeek(std::int64_t position, LONG origin) {
  switch (carrier_) {
    case kCarrierWma:
      if (wma_) {
        VARIANT at, reached;
        VariantInit(&at);
        VariantInit(&reached);
        at.vt = VT_I8;
        at.llVal = position;
        wma_->Seek(at, origin, &reached);
      }
      break;
    case kCarrierRiff:
      riff_.Seek(position, origin);
      break;
    case kCarrierAiff:
      aiff_.Seek(position, origin);
      break;
    case kCarrierAvi:
      avi_.Seek(position, origin);
      break;
    case kCarrierMov:
      MovSeek(position);
      break;
    case kCarrierFlac:
      flac_.Seek(position, origin);
      break;
    case kCarrierQcelp:
      qcelp_.Seek(position, origin);
      break;
    case kCarrierAob:
      aob_.Seek(position, origin);
      break;
    case kCarrierRaw:
      raw_.Seek(position, origin);
      break;
    default:
      break;
  }
}

void CAudioFile3::CarrierClose() {
  switch (carrier_) {
    case kCarrierWma:
      if (wma_) wma_->Close();
      break;
    case kCarrierRiff:
      riff_.Close(static_cast<std::uint32_t>(rec().Samples));
      break;
    case kCarrierAiff:
      aiff_.Close();
      break;
    case kCarrierAvi:
      avi_.Close();
      break;
    case kCarrierMov:
      mov_writer_.Close();
      mov_.Close();
      break;
    case kCarrierFlac:
      flac_.Close();
      break;
    case kCarrierQcelp:
      qcelp_.Close();
      break;
    case kCarrierTmp:
      tmp_.Close();
      break;
    case kCarrierAob:
      aob_.Close();
      break;
    default:
      raw_.Close();
      break;
  }
}

}  // namespace velmora3
