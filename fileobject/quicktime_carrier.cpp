#include "fileobject/quicktime_carrier.h"

#include <algorithm>

#include "containers/audio_error.h"
#include "support/numeric_clamps.h"

namespace velmora3 {

std::int64_t QuickTimeCarrier::Position() {
  if (writer_.writing())
    return track_ >= 0 && track_ < writer_.track_count() ? ClampToInt64(writer_.track(track_).position) : 0;
  return HasTrack() ? ClampToInt64(file_.track(track_).position) : 0;
}

std::int64_t QuickTimeCarrier::Size() {
  if (writer_.writing())
    return track_ >= 0 && track_ < writer_.track_count() ? ClampToInt64(writer_.track(track_).dataSize) : 0;
  return HasTrack() ? ClampToInt64(file_.DeliveredBytes(track_)) : 0;
}

std::int64_t QuickTimeCarrier::Remaining() {
  return static_cast<std::int64_t>(file_.DeliveredBytes(track_)) - Position();
}

std::int64_t QuickTimeCarrier::ReadCount(std::int64_t count) {
  if (count <= 0 || !HasTrack()) return 0;
  const bool units = file_.track(track_).HasSizeArray();
  const std::int32_t next = file_.NextReadSize(track_);
  if (next < 0) return 0;
  return units ? next : std::min<std::int64_t>(count, next);
}

std::int32_t QuickTimeCarrier::Read(void* buffer, std::int32_t size) {
  if (size <= 0) return 0;
  return static_cast<std::int32_t>(file_.ReadData(track_, buffer, static_cast<std::uint32_t>(size)));
}

int QuickTimeCarrier::Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format,
                            std::int64_t samples) {
  if (writer_.track_count() == 0 || writer_.track(0).format.tag == 0) writer_.SetTrackFormat(0, kMovKindSound, format);
  const std::uint32_t written = writer_.WriteData(0, data, static_cast<std::uint32_t>(size),
                                                static_cast<std::uint32_t>(std::clamp<std::int64_t>(samples, 0, 0xFFFFFFFF)), false);
  return written < static_cast<std::uint32_t>(size) ? kAudioFileAccess : kAudioOk;
}

bool QuickTimeCarrier::Close(std::int64_t) {
  const bool ok = writer_.Close();
  file_.Close();
  return ok;
}

void QuickTimeCarrier::Seek(std::int64_t position, LONG) {
  const std::int64_t bps = StoredBytesPerSecond(record_);
  std::int64_t sample = 0;
  if (bps > 0 && position > 0) sample = ClampToInt64(static_cast<__int128>(position) * record_.SampleRate / bps);
  file_.SeekToSample(sample, track_);
}

}  // namespace velmora3
