/*
 * Decodes a hybrid WavPack file and its correction file into interleaved PCM and serves it by byte
 * position. Open hands libwavpack a table of callbacks over two platform files and accepts the
 * stream only after checking its figures. Read unpacks frames from the library's current place and
 * packs them into bytes, while the carrier's Seek turns byte offsets into frames for SeekSample.
 * The frame index ties them together: Read advances it, SeekSample sets it, and the carrier's byte
 * position is computed from it.
 */
#include "fileobject/wavpack_carrier.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "containers/container_access.h"
#include "support/checked.h"

namespace velmora3 {
namespace {

// Bounds the scratch buffer in Read: even at 255 channels it holds 4096 * 255 samples of 4 bytes,
// about 4 MB, however large the request.
constexpr std::int32_t kFramesPerUnpack = 4096;

// libwavpack's stream reader over a platform file (not owned).
platform::File& FileOf(void* id) { return *static_cast<platform::File*>(id); }

// A failed read is reported as 0 bytes, so libwavpack sees it as the end of the data.
int32_t ReadBytes(void* id, void* data, int32_t count) {
  if (count <= 0) return 0;
  const std::int64_t n = FileOf(id).Read(data, count);
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

int64_t GetPosition(void* id) { return FileOf(id).Tell(); }

// Landing anywhere but the requested position counts as failure, since the library would otherwise
// parse from the wrong byte.
int SetPositionAbsolute(void* id, int64_t position) { return FileOf(id).Seek(position) == position ? 0 : -1; }

int SetPositionRelative(void* id, int64_t delta, int mode) {
  const int origin = mode == SEEK_CUR ? platform::kFromCurrent : mode == SEEK_END ? platform::kFromEnd
                                                                                   : platform::kFromStart;
  return FileOf(id).Seek(delta, origin) < 0 ? -1 : 0;
}

// The byte just read goes back: the file is seekable, so one step back.
int PushBackByte(void* id, int c) { return FileOf(id).Seek(-1, platform::kFromCurrent) < 0 ? EOF : c; }

int64_t GetLength(void* id) { return FileOf(id).Size(); }

int CanSeek(void*) { return 1; }

// The null slots are write, truncate and close: the files are only read, and CWavPackCorrected
// closes them itself.
WavpackStreamReader64 kReader = {ReadBytes, nullptr,     GetPosition, SetPositionAbsolute, SetPositionRelative,
                                 PushBackByte, GetLength, CanSeek,     nullptr,             nullptr};

}  // namespace

bool CWavPackCorrected::Open(const std::string& path, const std::string& correction, int access, int share) {
  Close();
  if (correction.empty() || !wv_.Open(path, access, share, /*sequential=*/true) ||
      !wvc_.Open(correction, platform::kAccessRead, share, /*sequential=*/true)) {
    Close();
    return false;
  }
  char error[80] = {};
  // The context keeps the addresses of both file members, so they must stay open and in place
  // until it is closed. OPEN_NORMALIZE scales float samples to the range of +/-1.0.
  context_ = WavpackOpenFileInputEx64(&kReader, &wv_, &wvc_, error, OPEN_WVC | OPEN_NORMALIZE, 0);
  const int mode = context_ ? WavpackGetMode(context_) : 0;
  const int channels = context_ ? WavpackGetNumChannels(context_) : 0;
  const int bytes = context_ ? WavpackGetBytesPerSample(context_) : 0;
  const std::uint32_t rate = context_ ? WavpackGetSampleRate(context_) : 0;
  // A failed open yields mode 0 and total -1, so the single check below also covers a null
  // context. A stream of unknown length reports -1 too and is refused.
  const std::int64_t total = context_ ? WavpackGetNumSamples64(context_) : -1;
  // Only a hybrid stream that libwavpack really combines with the correction
  // file, of a size this carrier hands out; the rest stays with the raw path.
  if (!(mode & MODE_HYBRID) || !(mode & MODE_WVC) || channels < 1 || channels > 255 || bytes < 1 || bytes > 4 ||
      rate == 0 || total < 0) {
    Close();
    return false;
  }
  const bool floating = (mode & MODE_FLOAT) != 0;
  const auto bits = static_cast<std::uint16_t>(bytes * 8);
  // Stereo at 16 bits gets the plain header; stereo at 24 bits or six channels at 16 bits gets the
  // extensible one.
  const bool extensible = channels > 2 || bits > 16;
  const std::uint32_t mask = static_cast<std::uint32_t>(WavpackGetChannelMask(context_));
  format_ = extensible ? WaveFormat::Extensible(rate, static_cast<std::uint16_t>(channels), bits, mask, floating)
                       : WaveFormat::Pcm(rate, static_cast<std::uint16_t>(channels), bits, 0, floating);
  bytes_per_sample_ = bytes;
  total_samples_ = total;
  index_ = 0;
  correction_size_ = std::max<std::int64_t>(wvc_.Size(), 0);
  return true;
}

void CWavPackCorrected::Close() {
  // The context goes first because it reads through the two files closed after it.
  if (context_) WavpackCloseFile(context_);
  context_ = nullptr;
  wv_.Close();
  wvc_.Close();
  format_ = WaveFormat{};
  total_samples_ = index_ = correction_size_ = 0;
}

std::int32_t CWavPackCorrected::Read(void* buffer, std::int32_t size) {
  if (!context_ || size <= 0 || format_.blockAlign == 0 || index_ >= total_samples_) return 0;
  const int channels = format_.channels;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Only whole frames are delivered: with a blockAlign of 4, a size of 10 gives 2 frames, and a
  // size of 3 gives none.
  std::int64_t frames = std::min<std::int64_t>(size / format_.blockAlign, total_samples_ - index_);
  std::vector<std::int32_t> unpacked;
  std::int32_t written = 0;
  while (frames > 0) {
    const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, kFramesPerUnpack));
    unpacked.resize(static_cast<std::size_t>(want) * static_cast<std::size_t>(channels));
    const std::uint32_t got = WavpackUnpackSamples(context_, unpacked.data(), want);
    // Decoding can stop short of the announced total; what was written so far is returned, and the
    // index counts only frames really decoded.
    if (got == 0) break;
    // Samples come right-justified in 32 bits (float as its bits); stored
    // little-endian in their own size, 8-bit ones unsigned.
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) * static_cast<std::size_t>(channels); ++i) {
      // The offset moves signed 8-bit samples to unsigned: -128 becomes 0, 0 becomes 128, 127
      // becomes 255. The sum is unsigned so that the shifts below work on plain bits.
      const std::uint32_t v = static_cast<std::uint32_t>(unpacked[i]) + (bytes_per_sample_ == 1 ? 0x80u : 0u);
      for (int b = 0; b < bytes_per_sample_; ++b) *out++ = static_cast<std::uint8_t>(v >> (8 * b));
    }
    written += static_cast<std::int32_t>(got) * format_.blockAlign;
    index_ += got;
    frames -= got;
  }
  return written;
}

bool CWavPackCorrected::SeekSample(std::int64_t sample) {
  if (!context_) return false;
  sample = std::clamp<std::int64_t>(sample, 0, total_samples_);
  // libwavpack seeks to frames it can decode; the end has none, and Read
  // hands out nothing there.
  if (sample < total_samples_ && !WavpackSeekSample64(context_, sample)) return false;
  index_ = sample;
  return true;
}

void WavPackCarrier::Seek(std::int64_t position, LONG origin) {
  const std::int64_t align = file_.format().blockAlign;
  if (align <= 0) return;
  std::int64_t base;
  switch (origin) {
    case kSeekCurrent: base = Position(); break;
    case kSeekEnd: base = Size(); break;
    case kSeekData: base = 0; break;
    default: return;
  }
  std::int64_t target;
  // Both terms are cut to whole frames toward zero. With an align of 4, base 400 and position -6
  // give 100 + -1 = frame 99. An overflowing or negative target leaves the position alone; one
  // past the end is clamped by SeekSample.
  if (!CheckedAdd(base / align, position / align, &target) || target < 0) return;  // a refused seek
  file_.SeekSample(target);
}

}  // namespace velmora3
