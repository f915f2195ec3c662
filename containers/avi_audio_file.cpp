/*
 * Presents the audio stream of an AVI file as one run of stored bytes with a read position. Open
 * parses the stream's format and works out the data size, read unit and frame count; Read and Seek
 * then use those figures to keep the position they share within the data. Until Open succeeds, and
 * again after Close, both return 0.
 */
#include "containers/avi_audio_file.h"

#include <algorithm>

#include "containers/acm_resize.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"

namespace velmora3 {

CAviAudioFile::~CAviAudioFile() { Close(); }

bool CAviAudioFile::Open(const std::string& path, int /*access_mode*/, int share_mode) {
  if (open_) Close();
  if (!avi_.Open(path, share_mode)) return false;
  WaveFormat f;
  if (!WaveFormat::ParseChunk(avi_.format().data(), avi_.format().size(), f)) {
    avi_.Close();
    return false;
  }
  // These formats carry no extra bytes, whatever the record says.
  if (f.tag == kWaveTagPcm || f.tag == kWaveTagAlaw || f.tag == kWaveTagMulaw) f.extra.clear();
  format_ = std::move(f);
  stream_length_ = avi_.header().length;
  data_size_ = avi_.data_size();
  read_unit_ = avi_.header().sample_size != 0 && format_.blockAlign != 0 ? format_.blockAlign : 1;
  frame_count_ = -1;
  const platform::AviStreamHeader& h = avi_.header();
  if (!format_.IsPcmOrFloat()) {
    // With length 100, scale 1152 and both rates 44100 this gives 100 * 1152 * 44100 / 44100 =
    // 115200 frames; the product is widened to 128 bits before the division.
    if (h.sample_size == 0 && h.rate != 0 && h.scale != 0) {
      // length frames of scale / rate seconds each.
      frame_count_ = ClampToInt64(static_cast<__int128>(h.length) * h.scale * format_.samplesPerSec / h.rate);
    } else {
      frame_count_ = AdpcmBlockFrames(format_, data_size_);
    }
  }
  position_ = 0;
  open_ = true;
  return true;
}

std::int64_t CAviAudioFile::frame_count() const { return frame_count_; }

std::int32_t CAviAudioFile::Read(void* buffer, std::int32_t length) {
  if (!open_ || !buffer || length <= 0 || position_ >= data_size_) return 0;
  std::int64_t want = length / read_unit_ * read_unit_;
  // Applied after the rounding, so a short last block still comes out: with a unit of 4, length 10
  // becomes 8, then 2 if only 2 bytes remain.
  want = std::min(want, data_size_ - position_);
  if (want <= 0) return 0;
  const std::int64_t got = avi_.Read(position_, buffer, want);
  if (got <= 0) return 0;
  position_ += got;
  return static_cast<std::int32_t>(got);
}

std::int64_t CAviAudioFile::Seek(std::int64_t offset, int origin) {
  if (!open_) return 0;
  std::int64_t from = 0;
  if (origin == kSeekCurrent) from = position_;
  if (origin == kSeekEnd) from = data_size_;
  std::int64_t target;
  // A sum that overflows is refused like any other target outside the data.
  if (!CheckedAdd(from, offset, &target) || target < 0 || target >= data_size_) return 0;
  position_ = target;
  return position_;
}

void CAviAudioFile::Close() {
  avi_.Close();
  format_ = WaveFormat{};
  stream_length_ = data_size_ = position_ = 0;
  read_unit_ = 1;
  frame_count_ = -1;
  open_ = false;
}

}  // namespace velmora3
