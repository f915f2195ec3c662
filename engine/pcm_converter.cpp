#include "engine/pcm_converter.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace velmora3::engine {
namespace {

// Bytes of one stored sample and the resampler's format for it (24-bit
// samples travel widened to 32 bits).
struct SampleKind {
  int bytes = 0;
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
};

SampleKind KindOf(const WaveFormat& f) {
  if (f.IsFloat()) {
    if (f.bitsPerSample == 32) return {4, AV_SAMPLE_FMT_FLT};
    if (f.bitsPerSample == 64) return {8, AV_SAMPLE_FMT_DBL};
    return {};
  }
  if (!f.IsPcm()) return {};
  switch (f.bitsPerSample) {
    case 8: return {1, AV_SAMPLE_FMT_U8};
    case 16: return {2, AV_SAMPLE_FMT_S16};
    case 24: return {3, AV_SAMPLE_FMT_S32};
    case 32: return {4, AV_SAMPLE_FMT_S32};
    default: return {};
  }
}

// With `by_mask`, the layout of the record's mask when it names as many
// speakers as there are channels; else the usual layout for the channel count.
AVChannelLayout LayoutOf(const WaveFormat& f, bool by_mask) {
  AVChannelLayout layout{};
  std::uint32_t mask = f.ChannelMask();
  if (by_mask && mask && std::popcount(mask) == f.channels && av_channel_layout_from_mask(&layout, mask) == 0)
    return layout;
  av_channel_layout_default(&layout, f.channels);
  return layout;
}

void Widen24(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
  for (std::size_t i = 0; i < samples; ++i, in += 3, out += 4) {
    std::uint32_t v = (std::uint32_t{in[0]} << 8) | (std::uint32_t{in[1]} << 16) |
                      (std::uint32_t{in[2]} << 24);
    std::memcpy(out, &v, 4);
  }
}

// 32-bit samples to 24 bits, rounded to nearest and saturated.
void Narrow24(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
  for (std::size_t i = 0; i < samples; ++i, in += 4, out += 3) {
    std::int32_t v;
    std::memcpy(&v, in, 4);
    std::int64_t r = (std::int64_t{v} + 128) >> 8;
    if (r > 0x7FFFFF) r = 0x7FFFFF;
    auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
    out[2] = static_cast<std::uint8_t>(u >> 16);
  }
}

}  // namespace

bool IsConvertiblePcm(const WaveFormat& f) {
  return KindOf(f).bytes > 0 && f.channels >= 1 && f.channels <= 32 && f.samplesPerSec >= 1 &&
         f.samplesPerSec <= 768000;
}

PcmConverter::~PcmConverter() { Close(); }

void PcmConverter::Close() {
  if (swr_) swr_free(&swr_);
  open_ = false;
  passthrough_ = false;
  carry_.clear();
}

bool PcmConverter::SameInput(const WaveFormat& in) const {
  return open_ && in.EffectiveTag() == in_.EffectiveTag() && in.channels == in_.channels &&
         in.samplesPerSec == in_.samplesPerSec && in.bitsPerSample == in_.bitsPerSample &&
         in.ChannelMask() == in_.ChannelMask();
}

HRESULT PcmConverter::Open(const WaveFormat& in, const WaveFormat& out, const PcmOptions& options) {
  Close();
  if (!IsConvertiblePcm(in) || !IsConvertiblePcm(out)) return E_INVALIDARG;
  in_ = in;
  out_ = out;
  options_ = options;
  SampleKind ik = KindOf(in), ok = KindOf(out);
  in_frame_ = static_cast<std::size_t>(ik.bytes) * in.channels;
  out_frame_ = static_cast<std::size_t>(ok.bytes) * out.channels;
  // An equal channel count passes the channels through in their order,
  // whatever the two masks say: the source's channels are what a host asked
  // for, and a mask the conversion cannot place must not stop the read.
  const bool same_count = in.channels == out.channels;
  passthrough_ = in.EffectiveTag() == out.EffectiveTag() && in.bitsPerSample == out.bitsPerSample &&
                 same_count && in.samplesPerSec == out.samplesPerSec;
  if (passthrough_) {
    open_ = true;
    return S_OK;
  }
  AVChannelLayout in_layout = LayoutOf(in, true);
  AVChannelLayout out_layout = same_count ? LayoutOf(in, true) : LayoutOf(out, true);
  HRESULT hr = OpenResampler(in_layout, ik.fmt, out_layout, ok.fmt);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (FAILED(hr) && !same_count) {
    // Masks naming speakers the mixer has no place for: mix by the usual
    // layouts of the two channel counts instead.
    in_layout = LayoutOf(in, false);
    out_layout = LayoutOf(out, false);
    hr = OpenResampler(in_layout, ik.fmt, out_layout, ok.fmt);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
  }
  if (FAILED(hr)) return hr;
  open_ = true;
  return S_OK;
}

HRESULT PcmConverter::OpenResampler(const AVChannelLayout& in_layout, int in_fmt,
                                    const AVChannelLayout& out_layout, int out_fmt) {
  if (swr_) swr_free(&swr_);
  // This FFmpeg takes the layouts through non-const pointers; it only reads them.
  int err = swr_alloc_set_opts2(&swr_, const_cast<AVChannelLayout*>(&out_layout),
                                static_cast<AVSampleFormat>(out_fmt), static_cast<int>(out_.samplesPerSec),
                                const_cast<AVChannelLayout*>(&in_layout),
                                static_cast<AVSampleFormat>(in_fmt), static_cast<int>(in_.samplesPerSec), 0,
                                nullptr);
  if (err < 0 || !swr_) return E_FAIL;
  if (options_.dither) {
    int method = SWR_DITHER_RECTANGULAR + std::clamp(options_.ditherType, 0, 2);
    if (options_.noiseShaping) method = SWR_DITHER_NS_LIPSHITZ + std::clamp(options_.noiseShapingType, 0, 6);
    av_opt_set_int(swr_, "dither_method", method, 0);
  }
  if (options_.highQuality) {
    av_opt_set_int(swr_, "resampler", SWR_ENGINE_SOXR, 0);
    av_opt_set_int(swr_, "precision", 28, 0);
  }
  // Stereo to mono is the average of the two sides, mono to stereo the same
  // signal on both: what sound editors do, and never louder than the source.
  if (in_.channels == 2 && out_.channels == 1) {
    const double m[2] = {0.5, 0.5};
    swr_set_matrix(swr_, m, 2);
  } else if (in_.channels == 1 && out_.channels == 2) {
    const double m[2] = {1.0, 1.0};
    swr_set_matrix(swr_, m, 1);
  }
  if (swr_init(swr_) < 0) {
    swr_free(&swr_);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT PcmConverter::Run(const std::uint8_t* frames, int count, std::vector<std::uint8_t>& out) {
  const std::uint8_t* input = frames;
  if (frames && in_.bitsPerSample == 24 && !in_.IsFloat()) {
    std::size_t samples = static_cast<std::size_t>(count) * in_.channels;
    scratch_.resize(samples * 4);
    Widen24(frames, samples, scratch_.data());
    input = scratch_.data();
  }
  const bool narrow = out_.bitsPerSample == 24 && !out_.IsFloat();
  const std::size_t resultFrame = narrow ? std::size_t{4} * out_.channels : out_frame_;
  for (;;) {
    int room = swr_get_out_samples(swr_, frames ? count : 0);
    if (room < 0) return E_FAIL;
    if (room == 0 && !frames) return S_OK;
    room += 16;
    const std::size_t base = out.size();
    // Output that needs no packing goes straight to the end of `out`, which
    // is then cut to what the resampler wrote.
    std::uint8_t* dst;
    if (narrow) {
      result_.resize(static_cast<std::size_t>(room) * resultFrame);
      dst = result_.data();
    } else {
      out.resize(base + static_cast<std::size_t>(room) * out_frame_);
      dst = out.data() + base;
    }
    const std::uint8_t* src = input;
    int got = swr_convert(swr_, &dst, room, frames ? &src : nullptr, frames ? count : 0);
    if (got < 0) {
      out.resize(base);
      return E_FAIL;
    }
    out.resize(base + static_cast<std::size_t>(got) * out_frame_);
    if (narrow) Narrow24(result_.data(), static_cast<std::size_t>(got) * out_.channels, out.data() + base);
    // With input, one call takes it all (the room covers it); a flush repeats
    // until the resampler is empty.
    if (frames || got == 0) return S_OK;
  }
}

HRESULT PcmConverter::Convert(const std::uint8_t* data, std::size_t size,
                              std::vector<std::uint8_t>& out) {
  if (!open_) return E_UNEXPECTED;
  if (size == 0) return S_OK;
  if (!data) return E_POINTER;
  if (passthrough_) {
    // Whole frames only, so that every output block holds complete frames. The
    // carried bytes are always less than a frame.
    std::size_t total = carry_.size() + size;
    std::size_t whole = total - total % in_frame_;
    if (whole == 0) {
      carry_.insert(carry_.end(), data, data + size);
      return S_OK;
    }
    std::size_t used = whole - carry_.size();
    out.insert(out.end(), carry_.begin(), carry_.end());
    out.insert(out.end(), data, data + used);
    carry_.assign(data + used, data + size);
    return S_OK;
  }
  // Complete the carried frame first, then run the whole frames of this block
  // in bounded chunks so the scratch buffers stay small.
  if (!carry_.empty()) {
    std::size_t need = in_frame_ - carry_.size();
    std::size_t take = std::min(need, size);
    carry_.insert(carry_.end(), data, data + take);
    data += take;
    size -= take;
    if (carry_.size() < in_frame_) return S_OK;
    HRESULT hr = Run(carry_.data(), 1, out);
    carry_.clear();
    if (FAILED(hr)) return hr;
  }
  constexpr std::size_t kChunkFrames = 1 << 16;
  std::size_t frames = size / in_frame_;
  for (std::size_t done = 0; done < frames;) {
    std::size_t n = std::min(kChunkFrames, frames - done);
    HRESULT hr = Run(data + done * in_frame_, static_cast<int>(n), out);
    if (FAILED(hr)) return hr;
    done += n;
  }
  carry_.assign(data + frames * in_frame_, data + size);
  return S_OK;
}

HRESULT PcmConverter::Flush(std::vector<std::uint8_t>& out) {
  if (!open_) return S_OK;
  carry_.clear();
  if (passthrough_) return S_OK;
  HRESULT hr = Run(nullptr, 0, out);
  // Start afresh for whatever follows: a new stream of the same formats.
  if (swr_init(swr_) < 0) return E_FAIL;
  return hr;
}

}  // namespace velmora3::engine
