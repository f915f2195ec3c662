#include "wma/wma_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace velmora3::wma {
namespace {

// A decoder that runs this many packets without a frame is taken as stuck.
constexpr int kMaxPacketsWithoutFrame = 4096;

// v x 32768 rounded to nearest (ties to even) and clipped, as lrintf and a
// clip give it (NaN becomes -32768). Clipping first keeps the value below
// 2^22, where adding 1.5 x 2^23 leaves whole numbers only, so the addition
// rounds: no library call, and the loops around it vectorise.
inline std::int16_t ToS16(float v) {
  // In this operand order NaN takes the lower bound.
  const float y = std::min(32767.0f, std::max(-32768.0f, v * 32768.0f));
  constexpr float kRound = 12582912.0f;  // 1.5 x 2^23
  return static_cast<std::int16_t>(static_cast<std::int32_t>(y + kRound) - 12582912);
}

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::int32_t DefaultChannelMask(int channels) {
  if (channels <= 0 || channels > 32) return 0;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  const std::int32_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<std::int32_t>(layout.u.mask) : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

CWmaReader::CWmaReader() = default;
CWmaReader::~CWmaReader() { Close(); }

void CWmaReader::Close() {
  Stop();
  source_.reset();
  figures_ = WmaFigures{};
}

bool CWmaReader::Open(std::unique_ptr<ByteSource> source) {
  Close();
  source_ = std::move(source);
  if (!Start()) return Close(), false;
  return true;
}

void CWmaReader::Stop() {
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  if (format_) avformat_close_input(&format_);
  FreeIoContext(&io_);
  stream_ = -1;
  draining_ = ended_ = false;
  pending_.clear();
  pending_start_ = 0;
  position_ = 0;
}

bool CWmaReader::Start() {
  Stop();
  if (!source_ || source_->Seek(0, platform::kFromStart) != 0) return false;
  if (!(io_ = MakeIoContext(source_.get(), false))) return false;
  format_ = avformat_alloc_context();
  if (!format_) return false;
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Only the ASF demuxer: no content of the file chooses another one.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);  // the library prints nothing
  (void)quiet;
  const AVInputFormat* asf = av_find_input_format("asf");
  if (!asf || avformat_open_input(&format_, nullptr, asf, nullptr) < 0) {
    format_ = nullptr;  // freed by the failed open
    return false;
  }
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  for (unsigned i = 0; stream_ >= 0 && i < format_->nb_streams; ++i)
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      stream_ = static_cast<int>(i);  // the first audio stream, as the file lists them
      break;
    }
  if (stream_ < 0) return false;
  AVStream* st = format_->streams[stream_];
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0 ||
      par->ch_layout.nb_channels > 32)
    return false;
  codec_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!codec_ || !packet_ || !frame_ || avcodec_parameters_to_context(codec_, par) < 0 ||
      avcodec_open2(codec_, decoder, nullptr) < 0)
    return false;

  WmaFigures& f = figures_;
  f.sampleRate = par->sample_rate;
  f.channels = par->ch_layout.nb_channels;
  f.sampleSize = par->bits_per_raw_sample > 16 || codec_->bits_per_raw_sample > 16 ? 24 : 16;
  f.formatTag = static_cast<std::int32_t>(par->codec_tag & 0xFFFF);
  f.blockAlign = par->block_align;
  f.bitrate = static_cast<std::int32_t>(std::clamp<std::int64_t>(par->bit_rate / 1000, 0, INT32_MAX));
  f.channelsMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                       ? static_cast<std::int32_t>(par->ch_layout.u.mask)
                       : DefaultChannelMask(f.channels);
  std::int64_t duration_ms = 0;
  if (st->duration > 0 && st->time_base.den > 0)
    duration_ms = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
  else if (format_->duration > 0)
    duration_ms = format_->duration / (AV_TIME_BASE / 1000);
  f.durationMs = std::max<std::int64_t>(duration_ms, 0);
  f.samples = av_rescale(f.durationMs, f.sampleRate, 1000);
  f.size = f.samples * frame_bytes();
  f.formatText = Ascii(decoder->long_name ? decoder->long_name : decoder->name) + u", " +
                 Ascii(std::to_string(f.sampleRate)) + u" Hz, " + Ascii(std::to_string(f.bitrate)) +
                 u" kbps";
  return true;
}

namespace {

// Writes the frame's samples interleaved as little-endian kBytes-byte PCM;
// `get(plane, index)` gives one sample as a 32-bit value (its bits at the
// top). One instance per sample format, so the loop holds no format test.
template <int kBytes, class Get>
void Interleave(const AVFrame* frame, int channels, bool planar, Get get, std::uint8_t* out) {
  const int n = frame->nb_samples;
  const int stride = channels * kBytes;
  for (int c = 0; c < channels; ++c) {
    const std::uint8_t* plane = frame->extended_data[planar ? c : 0];
    const int first = planar ? 0 : c, step = planar ? 1 : channels;
    std::uint8_t* o = out + c * kBytes;
    for (int i = 0; i < n; ++i, o += stride) {
      const auto v = static_cast<std::uint32_t>(get(plane, first + i * step));
      if (kBytes == 2) {
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 24);
      } else {
        o[0] = static_cast<std::uint8_t>(v >> 8);
        o[1] = static_cast<std::uint8_t>(v >> 16);
        o[2] = static_cast<std::uint8_t>(v >> 24);
      }
    }
  }
}

template <int kBytes>
void InterleaveAny(const AVFrame* frame, int channels, std::uint8_t* out) {
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  auto s16 = [](const std::uint8_t* p, int i) {
    return std::int32_t{reinterpret_cast<const std::int16_t*>(p)[i]} * 65536;
  };
  auto s32 = [](const std::uint8_t* p, int i) { return reinterpret_cast<const std::int32_t*>(p)[i]; };
  auto flt = [](const std::uint8_t* p, int i) {
    const float x = reinterpret_cast<const float*>(p)[i];
    if (kBytes == 2) return std::int32_t{ToS16(x)} * 65536;
    return static_cast<std::int32_t>(std::clamp<double>(std::lrint(double(x) * 8388608.0), -8388608.0, 8388607.0)) *
           256;
  };
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_S16: Interleave<kBytes>(frame, channels, planar, s16, out); break;
    case AV_SAMPLE_FMT_S32: Interleave<kBytes>(frame, channels, planar, s32, out); break;
    case AV_SAMPLE_FMT_FLT: Interleave<kBytes>(frame, channels, planar, flt, out); break;
    default: std::fill_n(out, std::size_t(frame->nb_samples) * channels * kBytes, std::uint8_t{0}); break;
  }
}

}  // namespace

void CWmaReader::Append(const AVFrame* frame) {
  const int channels = figures_.channels;
  if (frame->ch_layout.nb_channels != channels || frame->nb_samples <= 0) return;
  const int bytes = figures_.sampleSize / 8;
  const std::size_t at = pending_.size();
  pending_.resize(at + std::size_t(frame->nb_samples) * channels * bytes);
  std::uint8_t* out = pending_.data() + at;
  if (bytes == 2) InterleaveAny<2>(frame, channels, out);
  else InterleaveAny<3>(frame, channels, out);
}

bool CWmaReader::DecodeMore() {
  if (!codec_ || ended_) return false;
  for (int idle = 0; idle < kMaxPacketsWithoutFrame; ++idle) {
    int r = avcodec_receive_frame(codec_, frame_);
    if (r == 0) {
      Append(frame_);
      av_frame_unref(frame_);
      return true;
    }
    if (r == AVERROR_EOF) break;
    if (r != AVERROR(EAGAIN)) break;
    if (draining_) break;
    r = av_read_frame(format_, packet_);
    if (r < 0) {
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) {
      // A packet the decoder refuses is skipped, as a player skips a damaged one.
      avcodec_send_packet(codec_, packet_);
    }
    av_packet_unref(packet_);
  }
  ended_ = true;
  return false;
}

bool CWmaReader::Read(std::int64_t size, std::vector<std::uint8_t>* out) {
  const int fb = frame_bytes();
  if (!codec_ || fb <= 0 || size <= 0) return codec_ != nullptr;
  const std::size_t want = static_cast<std::size_t>(size / fb) * fb;
  std::size_t given = 0;
  while (given < want) {
    if (pending_start_ >= pending_.size()) {
      pending_.clear();
      pending_start_ = 0;
      if (!DecodeMore()) break;
      continue;
    }
    const std::size_t n = std::min(want - given, pending_.size() - pending_start_);
    out->insert(out->end(), pending_.begin() + pending_start_, pending_.begin() + pending_start_ + n);
    pending_start_ += n;
    given += n;
  }
  position_ += static_cast<std::int64_t>(given / fb);
  figures_.position = position_ * fb;
  return true;
}

// The demuxer and decoder start again from the first byte: a decoder reset
// mid-stream would not give the samples a first decode gives.
bool CWmaReader::Rewind() {
  const WmaFigures figures = figures_;
  const bool ok = Start();
  figures_ = figures;
  figures_.position = 0;
  return ok;
}

bool CWmaReader::SeekToSample(std::int64_t sample) {
  if (!codec_) return false;
  sample = std::max<std::int64_t>(sample, 0);
  if (sample < position_ && !Rewind()) return false;
  const int fb = frame_bytes();
  // Forward by decoding: WMA frames carry no exact sample positions in ASF
  // (packet times are whole milliseconds), so counting is what lands exactly.
  while (position_ < sample) {
    if (pending_start_ >= pending_.size()) {
      pending_.clear();
      pending_start_ = 0;
      if (!DecodeMore()) break;
      continue;
    }
    const std::int64_t available = static_cast<std::int64_t>((pending_.size() - pending_start_) / fb);
    const std::int64_t skip = std::min(available, sample - position_);
    pending_start_ += static_cast<std::size_t>(skip * fb);
    position_ += skip;
  }
  figures_.position = position_ * fb;
  return true;
}

}  // namespace velmora3::wma
