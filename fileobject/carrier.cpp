// The ContainerKind switch: which owned object carries the current file's data.
// Carriers that this build has no class for (QuickTime) are never selected:
// opening and creating those kinds fail before a carrier is chosen. AVI files
// are read only.
#include "fileobject/audio_file3_object.h"

namespace velmora3 {

std::int64_t CAudioFile3::CarrierRemaining() {
  switch (carrier_) {
    case kCarrierRiff:
      return riff_.data_size() - riff_.position();
    case kCarrierAiff:
      return aiff_.data_size() - aiff_.position();
    case kCarrierAvi:
      return avi_.data_size() - avi_.position();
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
    case kCarrierRiff:
      return riff_.Read(buffer, size);
    case kCarrierAiff:
      return aiff_.Read(buffer, size);
    case kCarrierAvi:
      return avi_.Read(buffer, size);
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
    case kCarrierRiff:
      return riff_.position();
    case kCarrierAiff:
      return aiff_.position();
    case kCarrierAvi:
      return avi_.position();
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
    case kCarrierRiff:
      return riff_.data_size();
    case kCarrierAiff:
      return aiff_.data_size();
    case kCarrierAvi:
      return avi_.data_size();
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
    case kCarrierRiff:
      riff_.Seek(position, origin);
      break;
    case kCarrierAiff:
      aiff_.Seek(position, origin);
      break;
    case kCarrierAvi:
      avi_.Seek(position, origin);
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
    case kCarrierRiff:
      riff_.Close(static_cast<std::uint32_t>(rec().Samples));
      break;
    case kCarrierAiff:
      aiff_.Close();
      break;
    case kCarrierAvi:
      avi_.Close();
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
