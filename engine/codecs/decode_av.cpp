#include "engine/codecs/decode_av.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "engine/codecs/decode_pcm.h"
#include "support/byte_reader.h"

namespace velmora3::engine {
namespace {

// Storage-frame sizes (table-of-contents byte included) by frame type; 0 marks
// a type that does not occur in a stored stream, so that byte is skipped.
constexpr int kAmrNbSize[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
constexpr int kAmrWbSize[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1};
// QCELP packets by their rate byte (blank, eighth, quarter, half, full), the
// rate byte included.
constexpr int kQcelpSize[5] = {1, 4, 8, 17, 35};
// G.723.1 frames: 6.3 kbit/s, 5.3 kbit/s, silence description, untransmitted.
constexpr int kG7231Size[4] = {24, 20, 4, 1};

bool IsMpegHeader(const std::uint8_t* p) {
  const std::uint32_t h = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) != 0 &&
         ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3;
}

SampleKind KindOf(int format) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_U8: return SampleKind::kU8;
    case AV_SAMPLE_FMT_S16: return SampleKind::kS16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64: return SampleKind::kS32;
    default: return SampleKind::kF32;
  }
}

// One sample of `frame` as a value in [-1, 1) (integers scaled by their range).
double SampleAt(const AVFrame* f, int channel, int index) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int chs = f->ch_layout.nb_channels;
  const std::uint8_t* base = planar ? f->extended_data[channel] : f->extended_data[0];
  const int at = planar ? index : index * chs + channel;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (base[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: {
      std::int16_t v;
      std::memcpy(&v, base + 2 * at, 2);
      return v / 32768.0;
    }
    case AV_SAMPLE_FMT_S32: {
      std::int32_t v;
      std::memcpy(&v, base + 4 * at, 4);
      return v / 2147483648.0;
    }
    case AV_SAMPLE_FMT_S64: {
      std::int64_t v;
      std::memcpy(&v, base + 8 * at, 8);
      return static_cast<double>(v) / 9223372036854775808.0;
    }
    case AV_SAMPLE_FMT_FLT: {
      float v;
      std::memcpy(&v, base + 4 * at, 4);
      return v;
    }
    case AV_SAMPLE_FMT_DBL: {
      double v;
      std::memcpy(&v, base + 8 * at, 8);
      return v;
    }
    default: return 0.0;
  }
}

void StoreSample(double v, SampleKind kind, std::uint8_t* out) {
  auto clip = [](double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); };
  switch (kind) {
    case SampleKind::kU8: out[0] = static_cast<std::uint8_t>(std::lrint(clip(v * 128.0, -128, 127)) + 128); break;
    case SampleKind::kS16: {
      auto s = static_cast<std::int16_t>(std::lrint(clip(v * 32768.0, -32768, 32767)));
      std::memcpy(out, &s, 2);
      break;
    }
    case SampleKind::kS24: {
      auto s = static_cast<std::int32_t>(std::lrint(clip(v * 8388608.0, -8388608, 8388607)));
      out[0] = static_cast<std::uint8_t>(s);
      out[1] = static_cast<std::uint8_t>(s >> 8);
      out[2] = static_cast<std::uint8_t>(s >> 16);
      break;
    }
    case SampleKind::kS32: {
      auto s = static_cast<std::int32_t>(std::llrint(clip(v * 2147483648.0, -2147483648.0, 2147483647.0)));
      std::memcpy(out, &s, 4);
      break;
    }
    case SampleKind::kF32: {
      float s = static_cast<float>(v);
      std::memcpy(out, &s, 4);
      break;
    }
  }
}

class AvDecoder final : public Decoder {
 public:
  explicit AvDecoder(const AvDecoderSetup& s) : setup_(s) {}
  ~AvDecoder() override {
    if (parser_) av_parser_close(parser_);
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  HRESULT Open() {
    const AVCodec* codec = setup_.name ? avcodec_find_decoder_by_name(setup_.name)
                                       : avcodec_find_decoder(static_cast<AVCodecID>(setup_.codecId));
    if (!codec) return kDecoderMissing;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    if (setup_.rate > 0) ctx_->sample_rate = setup_.rate;
    if (setup_.channels > 0) av_channel_layout_default(&ctx_->ch_layout, setup_.channels);
    ctx_->block_align = setup_.blockAlign;
    // MPEG audio decoders can interleave their float output themselves, which
    // saves a pass over every sample here; the values are the same.
    if (codec->id == AV_CODEC_ID_MP1 || codec->id == AV_CODEC_ID_MP2 || codec->id == AV_CODEC_ID_MP3)
      ctx_->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    ctx_->bits_per_coded_sample = setup_.bitsPerCodedSample;
    ctx_->bit_rate = setup_.bitRate;
    if (!setup_.extradata.empty()) {
      ctx_->extradata = static_cast<std::uint8_t*>(
          av_mallocz(setup_.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ctx_->extradata) return E_OUTOFMEMORY;
      std::memcpy(ctx_->extradata, setup_.extradata.data(), setup_.extradata.size());
      ctx_->extradata_size = static_cast<int>(setup_.extradata.size());
    }
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return kDecoderFailed;
    if (setup_.framing == AvFraming::kParser) {
      parser_ = av_parser_init(codec->id);
      if (!parser_) setup_.framing = AvFraming::kBlocks;  // no parser: units of one byte
    }
    if (setup_.unit < 1) setup_.unit = 1;
    if (setup_.unitsPerPacket < 1) setup_.unitsPerPacket = 1;
    return S_OK;
  }

  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    if (size && !data) return E_POINTER;
    if (!size) return S_OK;
    if (setup_.framing == AvFraming::kParser) return Parse(data, size, pcm);
    if (setup_.framing == AvFraming::kPackets) return Send(data, size, pcm);
    pending_.insert(pending_.end(), data, data + size);
    return Split(pcm, false);
  }

  HRESULT Flush(std::vector<std::uint8_t>& pcm) override {
    HRESULT hr = setup_.framing == AvFraming::kParser ? Parse(nullptr, 0, pcm) : Split(pcm, true);
    if (FAILED(hr)) return hr;
    // Drain the codec, then make it ready for a new stream.
    if (avcodec_send_packet(ctx_, nullptr) >= 0) Receive(pcm);
    avcodec_flush_buffers(ctx_);
    queue_.Finish();
    Restart();
    return S_OK;
  }

  void Reset() override {
    avcodec_flush_buffers(ctx_);
    queue_.Reset();
    Restart();
  }

  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 private:
  // Forgets the bytes held before the codec; the next frame is a first frame.
  void Restart() {
    pending_.clear();
    pending_start_ = 0;
    first_ = true;
    if (parser_) {
      av_parser_close(parser_);
      parser_ = av_parser_init(ctx_->codec_id);
      if (!parser_) setup_.framing = AvFraming::kBlocks;
    }
  }

  HRESULT Parse(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) {
    const bool flushing = size == 0;
    constexpr int kMaxFlushPackets = 4096;
    int flushed = 0;
    // Parsers read a little past their input: they get a copy with zeroed
    // padding behind it.
    if (size) {
      parse_buf_.assign(data, data + size);
      parse_buf_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      data = parse_buf_.data();
    }
    do {
      std::uint8_t* out = nullptr;
      int outSize = 0;
      const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
      int used = av_parser_parse2(parser_, ctx_, &out, &outSize, data, chunk, AV_NOPTS_VALUE,
                                  AV_NOPTS_VALUE, 0);
      if (used < 0) return kDecoderFailed;
      data += used;
      size -= static_cast<std::size_t>(used);
      if (outSize > 0) {
        HRESULT hr = Send(out, static_cast<std::size_t>(outSize), pcm);
        if (FAILED(hr)) return hr;
      } else if (used == 0 && !flushing) {
        break;  // the parser took nothing and gave nothing: wait for more bytes
      }
      // At the end a parser may still hold several frames (FLAC's looks
      // ahead): it is asked again until it gives nothing more.
      if (flushing && (outSize <= 0 || ++flushed >= kMaxFlushPackets)) break;
    } while (size > 0 || flushing);
    return S_OK;
  }

  // Hands the held bytes to the codec in the framing's packets. At the end of
  // the stream a partial unit is still offered to the codec.
  HRESULT Split(std::vector<std::uint8_t>& pcm, bool end) {
    for (;;) {
      const std::size_t avail = pending_.size() - pending_start_;
      const std::uint8_t* p = pending_.data() + pending_start_;
      if (!avail) break;
      std::size_t take = 0;
      switch (setup_.framing) {
        case AvFraming::kBlocks: {
          const std::size_t unit = static_cast<std::size_t>(setup_.unit);
          const std::size_t units = std::min<std::size_t>(avail / unit, static_cast<std::size_t>(setup_.unitsPerPacket));
          take = units ? units * unit : (end ? avail : 0);
          break;
        }
        case AvFraming::kAmrNb:
        case AvFraming::kAmrWb: {
          // A "#!AMR\n" or "#!AMR-WB\n" file header in front of the frames is skipped.
          if (p[0] == '#') {
            static const char kNb[] = "#!AMR\n", kWb[] = "#!AMR-WB\n";
            const char* magic = setup_.framing == AvFraming::kAmrNb ? kNb : kWb;
            const std::size_t len = std::strlen(magic);
            if (avail < len && !end && std::memcmp(p, magic, avail) == 0) return S_OK;
            if (avail >= len && std::memcmp(p, magic, len) == 0) {
              pending_start_ += len;
              continue;
            }
          }
          const int* sizes = setup_.framing == AvFraming::kAmrNb ? kAmrNbSize : kAmrWbSize;
          const int ft = (p[0] >> 3) & 0x0F;
          // Padding bits of a storage frame header are zero.
          const int size = (p[0] & 0x83) ? 0 : sizes[ft];
          if (!size) {
            ++pending_start_;
            continue;
          }
          take = avail >= static_cast<std::size_t>(size) ? static_cast<std::size_t>(size) : 0;
          break;
        }
        case AvFraming::kQcelp: {
          if (p[0] > 4) {
            ++pending_start_;
            continue;
          }
          const std::size_t size = static_cast<std::size_t>(kQcelpSize[p[0]]);
          take = avail >= size ? size : 0;
          break;
        }
        case AvFraming::kG7231: {
          const std::size_t size = static_cast<std::size_t>(kG7231Size[p[0] & 3]);
          take = avail >= size ? size : 0;
          break;
        }
        case AvFraming::kWavPack: {
          // Block header: "wvpk", size of the rest (4), version (2), two
          // index bytes, total samples (4), block index (4), block samples
          // (4), flags (4), CRC (4); bit 11 of the flags starts a frame, bit
          // 12 ends it. Bytes before a block header are skipped.
          constexpr std::size_t kHeader = 32;
          if (avail < 4 || std::memcmp(p, "wvpk", 4) != 0) {
            if (avail < 4 && !end) return S_OK;
            ++pending_start_;
            continue;
          }
          std::size_t at = 0;
          bool whole = false, bad = false;
          while (at + kHeader <= avail) {
            if (std::memcmp(p + at, "wvpk", 4) != 0) {
              bad = true;
              break;
            }
            const std::uint32_t rest = p[at + 4] | (p[at + 5] << 8) | (p[at + 6] << 16) | (std::uint32_t{p[at + 7]} << 24);
            const std::uint32_t flags = p[at + 24] | (p[at + 25] << 8) | (p[at + 26] << 16) | (std::uint32_t{p[at + 27]} << 24);
            // At most a megabyte per block: a larger size is no block.
            if (rest < kHeader - 8 || rest > (1u << 20) || (at == 0) != ((flags & 0x800) != 0)) {
              bad = true;
              break;
            }
            if (avail - at < std::size_t{rest} + 8) break;
            at += std::size_t{rest} + 8;
            if (flags & 0x1000) {
              whole = true;
              break;
            }
          }
          if (bad && !whole) {
            ++pending_start_;  // no frame starts here
            continue;
          }
          take = whole ? at : 0;
          break;
        }
        case AvFraming::kParser:
        case AvFraming::kPackets: break;
      }
      if (!take) {
        if (end) pending_start_ = pending_.size();  // an incomplete last frame
        break;
      }
      pending_start_ += take;
      HRESULT hr = Send(p, take, pcm);
      if (FAILED(hr)) return hr;
    }
    if (pending_start_ > 0 && (pending_start_ == pending_.size() || pending_start_ > (1u << 16))) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
      pending_start_ = 0;
    }
    return S_OK;
  }

  HRESULT Send(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) {
    if (setup_.mpegGapless) {
      // The parser hands skipped bytes over in front of the next frame; the
      // codec would drop that frame with them.
      std::size_t i = 0;
      while (i + 4 <= size && !IsMpegHeader(data + i)) ++i;
      if (i + 4 > size) return S_OK;
      data += i;
      size -= i;
    }
    if (first_) {
      first_ = false;
      if (setup_.mpegGapless) {
        MpegGapless g = ParseMpegInfoFrame(data, size);
        if (g.infoFrame) {
          queue_.Trim(g.skip, g.hold, g.limit);
          return S_OK;
        }
      }
    }
    if (size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return kDecoderFailed;
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) return E_OUTOFMEMORY;
    std::memcpy(packet_->data, data, size);
    int r = avcodec_send_packet(ctx_, packet_);
    if (r == AVERROR(EAGAIN)) {
      Receive(pcm);
      r = avcodec_send_packet(ctx_, packet_);
    }
    av_packet_unref(packet_);
    // A packet the codec refuses is damaged data: it is dropped and decoding
    // goes on with the next one.
    if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    Receive(pcm);
    return S_OK;
  }

  void Receive(std::vector<std::uint8_t>& pcm) {
    while (avcodec_receive_frame(ctx_, frame_) >= 0) {
      Append(frame_, pcm);
      av_frame_unref(frame_);
    }
  }

  void Append(const AVFrame* f, std::vector<std::uint8_t>& pcm) {
    const int chs = f->ch_layout.nb_channels;
    if (f->nb_samples <= 0 || chs <= 0) return;
    if (!queue_.shape().Valid()) {
      PcmShape s;
      s.rate = f->sample_rate > 0 ? f->sample_rate : setup_.rate;
      s.channels = chs;
      s.kind = KindOf(f->format);
      if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        s.mask = static_cast<std::uint32_t>(f->ch_layout.u.mask & 0xFFFFFFFFu);
      queue_.SetShape(s);
    }
    const PcmShape& s = queue_.shape();
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const int n = f->nb_samples;
    const int sb = s.SampleBytes();
    const bool same = chs == s.channels && KindOf(fmt) == s.kind &&
                      av_get_bytes_per_sample(fmt) == sb;
    if (same && !av_sample_fmt_is_planar(fmt)) {
      // Already the stream's interleaved shape: straight from the frame.
      queue_.Append(f->extended_data[0], static_cast<std::size_t>(n), pcm);
      return;
    }
    scratch_.resize(static_cast<std::size_t>(n) * s.FrameBytes());
    std::uint8_t* out = scratch_.data();
    if (same && sb == 4) {
      Interleave<4>(f, n, chs, out);
    } else if (same && sb == 2) {
      Interleave<2>(f, n, chs, out);
    } else {
      // A frame that differs from the first (sample format or channel count):
      // converted to the stream's shape, missing channels repeat the last one.
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < s.channels; ++c)
          StoreSample(SampleAt(f, std::min(c, chs - 1), i), s.kind,
                      out + (static_cast<std::size_t>(i) * s.channels + c) * sb);
    }
    queue_.Append(out, static_cast<std::size_t>(n), pcm);
  }

  template <int B>
  static void Interleave(const AVFrame* f, int n, int chs, std::uint8_t* out) {
    if (chs == 2) {
      // Stereo, by far the most common: one pass that writes whole frames in
      // order (the compiler vectorises it) instead of two strided ones.
      const std::uint8_t* left = f->extended_data[0];
      const std::uint8_t* right = f->extended_data[1];
      for (int i = 0; i < n; ++i) {
        std::memcpy(out + 2 * B * i, left + B * i, B);
        std::memcpy(out + 2 * B * i + B, right + B * i, B);
      }
      return;
    }
    for (int c = 0; c < chs; ++c) {
      const std::uint8_t* src = f->extended_data[c];
      std::uint8_t* dst = out + c * B;
      for (int i = 0; i < n; ++i, src += B, dst += B * chs) std::memcpy(dst, src, B);
    }
  }

  AvDecoderSetup setup_;
  AVCodecContext* ctx_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_start_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> parse_buf_;
  PcmQueue queue_;
  bool first_ = true;
};

}  // namespace

MpegGapless ParseMpegInfoFrame(const std::uint8_t* frame, std::size_t size) {
  MpegGapless g;
  ByteReader r(frame, size);
  const std::uint32_t h = r.U32be();
  if (!r || (h & 0xFFE00000u) != 0xFFE00000u) return g;
  const int version = (h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer = (h >> 17) & 3;    // 1 layer III
  const bool mono = ((h >> 6) & 3) == 3;
  if (layer != 1 || version == 1) return g;
  const std::size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  auto tagAt = [&](std::size_t at, const char* tag) {
    return at + 4 <= size && std::memcmp(frame + at, tag, 4) == 0;
  };
  if (tagAt(4 + 32, "VBRI")) {
    g.infoFrame = true;  // Fraunhofer's header frame: no delay figures used
    return g;
  }
  const std::size_t at = 4 + side;
  if (!tagAt(at, "Xing") && !tagAt(at, "Info")) return g;
  g.infoFrame = true;
  r.Seek(at + 4);
  const std::uint32_t flags = r.U32be();
  const std::int64_t frames = (flags & 1) ? static_cast<std::int64_t>(r.U32be()) : -1;
  if (flags & 2) r.Skip(4);    // bytes
  if (flags & 4) r.Skip(100);  // seek table
  if (flags & 8) r.Skip(4);    // quality
  // The LAME extension: encoder version (9 bytes), revision and method,
  // low-pass, peak (4), two gains (2 each), flags, bit rate, then 12 bits of
  // encoder delay and 12 of padding.
  const std::uint8_t* version9 = r.Take(9);
  r.Skip(1 + 1 + 4 + 2 + 2 + 1 + 1);
  const std::uint32_t pads = r.U24be();
  if (!r || !version9) return g;
  if (std::memcmp(version9, "LAME", 4) != 0 && std::memcmp(version9, "Lavf", 4) != 0 &&
      std::memcmp(version9, "Lavc", 4) != 0)
    return g;
  // The decoder itself adds 529 frames of delay in front of the encoder's.
  constexpr std::int64_t kDecoderDelay = 529;
  g.skip = static_cast<std::int64_t>(pads >> 12) + kDecoderDelay;
  g.hold = static_cast<std::int64_t>(pads & 0xFFF) - kDecoderDelay;
  const std::int64_t perFrame = version == 3 ? 1152 : 576;
  if (frames > 0) g.limit = frames * perFrame - g.hold;
  return g;
}

std::unique_ptr<Decoder> MakeAvDecoder(const AvDecoderSetup& setup, HRESULT* status) {
  // The library prints nothing: libavcodec's messages are silenced once.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  auto d = std::make_unique<AvDecoder>(setup);
  HRESULT hr = d->Open();
  if (status) *status = hr;
  if (FAILED(hr)) return nullptr;
  return d;
}

}  // namespace velmora3::engine
