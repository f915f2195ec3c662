#include "fileobject/carrier.h"

#include "containers/audio_error.h"
#include "support/numeric_clamps.h"

namespace velmora3 {
namespace {

int Stored(std::int32_t written, std::int32_t size) { return written < size ? kAudioFileAccess : kAudioOk; }

// A created file whose header (written before the first block) needs the
// format of the data.
template <class File>
int WriteAfterHeader(File& file, const std::uint8_t* data, std::int32_t size, const WaveFormat& format) {
  if (file.data_offset() == 0) {
    file.set_format(format);
    if (!file.WriteHeader()) return kAudioFileAccess;
  }
  return Stored(file.Write(data, size), size);
}

}  // namespace

std::int64_t StoredBytesPerSecond(const AudioInfoRecord& record) {
  std::int64_t bps = TruncToInt64(record.AverageBitrate * 125);
  if (bps < 1) bps = TruncToInt64(record.Bitrate * 125);
  return bps;
}

int Carrier::Write(const std::uint8_t*, std::int32_t, const WaveFormat&, std::int64_t) { return kAudioFileAccess; }

int RawCarrier::Write(const std::uint8_t* data, std::int32_t size, const WaveFormat&, std::int64_t) {
  return Stored(file_.Write(data, size), size);
}

// The writer refuses a block that would pass the 32-bit RIFF sizes.
int RiffCarrier::Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t) {
  return WriteAfterHeader(file_, data, size, format);
}

int AiffCarrier::Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t) {
  return WriteAfterHeader(file_, data, size, format);
}

int TmpCarrier::Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t) {
  if (file_.header_size() == 0 && file_.position() == 0) {
    file_.set_format(format);
    if (!file_.WriteHeader()) return kAudioFileAccess;
  }
  return Stored(file_.Write(data, size), size);
}

// PCM that DVD-Audio cannot carry (rate, sample size, channels) is refused.
int AobCarrier::Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t) {
  if (!file_.has_data()) file_.SetFormat(format);
  if (!file_.format_accepted()) return kAudioFormatUnsupported;
  return Stored(file_.Write(data, size), size);
}

}  // namespace velmora3
