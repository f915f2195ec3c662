/*
 * Measures, copies, cuts and builds byte SAFEARRAYs that hold a wave header, its extra bytes and
 * audio data. Slice relies on the size helpers to find where the header ends and how long a frame
 * is, while MakePcm lays out a new header itself. Each successful access to the raw bytes is
 * paired with an unaccess, and the arrays that Slice and MakePcm return belong to the caller.
 */
#include "audio_array.h"

#include <algorithm>
#include <cstring>

#include "host.h"

namespace velmora::cli {
namespace {

constexpr std::size_t kWaveFormatSize = 18;  // WAVEFORMATEX without extra bytes

// Writes the low byte first whatever the machine's own order: 44100 (0xAC44) in 4 bytes becomes 44
// AC 00 00.
void PutLe(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::size_t AudioArray::size() const {
  LONG lo = 0, hi = -1;
  if (!a_ || FAILED(SafeArrayGetLBound(a_, 1, &lo)) || FAILED(SafeArrayGetUBound(a_, 1, &hi)) ||
      hi < lo)
    return 0;
  // Widened to 64 bits before subtracting, because the distance between two LONG bounds may not
  // fit a LONG.
  return static_cast<std::size_t>(static_cast<std::int64_t>(hi) - lo + 1);
}

std::size_t AudioArray::data_size() const {
  std::size_t total = size();
  if (total < kWaveFormatSize) return 0;
  void* raw = nullptr;
  if (FAILED(SafeArrayAccessData(a_, &raw)) || !raw) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(raw);
  std::size_t extra = bytes[16] | (bytes[17] << 8);  // cbSize
  SafeArrayUnaccessData(a_);
  // An array of 1018 bytes with 22 extra bytes has a header of 40 and 978 bytes of data. If the
  // stated extra bytes reach or pass the end, the result is 0, so the subtraction cannot wrap.
  std::size_t header = kWaveFormatSize + extra;
  return total > header ? total - header : 0;
}

std::vector<std::uint8_t> AudioArray::bytes() const {
  std::vector<std::uint8_t> out(size());
  void* raw = nullptr;
  if (out.empty() || FAILED(SafeArrayAccessData(a_, &raw)) || !raw) return {};
  std::memcpy(out.data(), raw, out.size());
  SafeArrayUnaccessData(a_);
  return out;
}

std::size_t AudioArray::block_align() const {
  std::vector<std::uint8_t> b = bytes();
  return b.size() < kWaveFormatSize ? 0 : static_cast<std::size_t>(b[12] | (b[13] << 8));
}

SAFEARRAY* AudioArray::Slice(std::size_t first, std::size_t frames) const {
  std::vector<std::uint8_t> b = bytes();
  const std::size_t align = block_align();
  const std::size_t data = data_size();
  if (align == 0 || b.size() < data) throw Failure("a block without a PCM header");
  // Everything before the audio counts as header, extra bytes included. When there is no audio,
  // that is the whole array, and the slice becomes a plain copy of it.
  const std::size_t header = b.size() - data;
  // Rounds down, so an incomplete frame at the end is never copied.
  const std::size_t have = data / align;
  // The order matters: with `first` clamped, `have - first` cannot wrap below zero. Of 100 frames,
  // first 90 and 50 frames gives 10.
  first = std::min(first, have);
  frames = std::min(frames, have - first);
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(header + frames * align));
  void* raw = nullptr;
  if (!a || FAILED(SafeArrayAccessData(a, &raw)) || !raw) {
    // Covers both failures, since SafeArrayDestroy accepts null.
    SafeArrayDestroy(a);
    throw Failure("out of memory");
  }
  auto* p = static_cast<std::uint8_t*>(raw);
  std::memcpy(p, b.data(), header);
  std::memcpy(p + header, b.data() + header + first * align, frames * align);
  SafeArrayUnaccessData(a);
  return a;
}

SAFEARRAY* AudioArray::MakePcm(long rate, int channels, const std::vector<std::int16_t>& samples) {
  std::size_t data = samples.size() * 2;
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(kWaveFormatSize + data));
  if (!a) throw Failure("out of memory");
  void* raw = nullptr;
  if (FAILED(SafeArrayAccessData(a, &raw)) || !raw) {
    SafeArrayDestroy(a);
    throw Failure("out of memory");
  }
  auto* p = static_cast<std::uint8_t*>(raw);
  const std::uint32_t align = static_cast<std::uint32_t>(channels) * 2;
  PutLe(p + 0, 1, 2);  // PCM
  PutLe(p + 2, static_cast<std::uint32_t>(channels), 2);
  PutLe(p + 4, static_cast<std::uint32_t>(rate), 4);
  PutLe(p + 8, static_cast<std::uint32_t>(rate) * align, 4);
  PutLe(p + 12, align, 2);
  PutLe(p + 14, 16, 2);
  // No extra bytes, so the samples start right at offset 18.
  PutLe(p + 16, 0, 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    PutLe(p + kWaveFormatSize + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
  SafeArrayUnaccessData(a);
  return a;
}

}  // namespace velmora::cli
