// Encoders on libavcodec: MPEG layer 2, AC-3, AAC (ADTS), Microsoft and IMA
// ADPCM (both flavours), G.721/G.723/G.726, A-law and u-law.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/codecs/encode.h"
#include "outside/conversion_engine.h"
#include "support/byte_writer.h"

namespace velmora3::engine {
namespace {

// Codes interleaved PCM into libavcodec packets and appends the bytes to the caller's vector.
// Choose maps the request kind to a codec and its limits, and Open settles rate, channels and
// sample layout, which InputFormat then reports for the caller to feed. Encode gathers bytes into
// whole frames for SendFrame, which hands each one to the codec and has Drain collect whatever is
// ready. Flush comes last: it sends the remainder and puts the codec into draining, after which it
// takes no more frames.
struct CodecChoice {
  AVCodecID id;
  std::uint16_t tag;  // the wave format tag of the output
  int maxChannels;
  int fixedRate;      // 0: any supported rate
  int codedBits;      // ADPCM bits per sample (G.72x), else 0
};

// Returns false, leaving *c untouched, for a kind that libavcodec does not serve here;
// MakeAvEncoder turns that into kEncoderMissing.
bool Choose(const EncoderRequest& r, CodecChoice* c) {
  switch (r.kind) {
    case kKindMp2: *c = {AV_CODEC_ID_MP2, kWaveTagMpeg, 2, 0, 0}; return true;
    case kKindAc3: *c = {AV_CODEC_ID_AC3, kWaveTagAc3, 6, 0, 0}; return true;
    case kKindAac: *c = {AV_CODEC_ID_AAC, kWaveTagAac, 8, 0, 0}; return true;
    case kKindMsAdpcm: *c = {AV_CODEC_ID_ADPCM_MS, kWaveTagMsAdpcm, 2, 0, 0}; return true;
    case kKindImaAdpcm: {
      // Platform 2 is the Microsoft flavour (tag 0x11); 1 the QuickTime one.
      bool qt = r.output.tag ? r.output.tag == kWaveTagQtIma : Setting(r, "Platform", 1) != 2;
      *c = qt ? CodecChoice{AV_CODEC_ID_ADPCM_IMA_QT, kWaveTagQtIma, 2, 0, 0}
              : CodecChoice{AV_CODEC_ID_ADPCM_IMA_WAV, kWaveTagImaAdpcm, 2, 0, 0};
      return true;
    }
    case kKindAlaw: *c = {AV_CODEC_ID_PCM_ALAW, kWaveTagAlaw, 8, 0, 0}; return true;
    case kKindUlaw: *c = {AV_CODEC_ID_PCM_MULAW, kWaveTagMulaw, 8, 0, 0}; return true;
    case kKindG721: *c = {AV_CODEC_ID_ADPCM_G726, kWaveTagG721, 1, 8000, 4}; return true;
    case kKindG723: {
      // Only 5 selects five-bit codes; a SampleSize of 4, for example, ends up as 3.
      long bits = Setting(r, "SampleSize", 3);
      *c = {AV_CODEC_ID_ADPCM_G726, kWaveTagG723, 1, 8000, bits == 5 ? 5 : 3};
      return true;
    }
    case kKindG726: {
      // Out-of-range sizes are pulled in rather than refused: 8 becomes 5 and 1 becomes 2.
      long bits = std::clamp(Setting(r, "SampleSize", 4), 2L, 5L);
      *c = {AV_CODEC_ID_ADPCM_G726, kWaveTagG726, 1, 8000, static_cast<int>(bits)};
      return true;
    }
    default: return false;
  }
}

// A codec without a rate list gets the wanted rate unchanged. A tie goes to the higher rate: with
// 44100 and 48000 listed, 46050 is 1950 away from both and yields 48000.
int NearestRate(const AVCodec* codec, int want) {
  if (!codec->supported_samplerates) return want;
  int best = 0;
  for (const int* p = codec->supported_samplerates; *p; ++p)
    if (!best || std::abs(*p - want) < std::abs(best - want) ||
        (std::abs(*p - want) == std::abs(best - want) && *p > best))
      best = *p;
  return best ? best : want;
}

// The codec's preferred sample layout among the ones we can feed.
AVSampleFormat PickFormat(const AVCodec* codec) {
  static const AVSampleFormat order[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP,
                                         AV_SAMPLE_FMT_FLT};
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
  // The outer loop walks our order, so a 16-bit layout wins over float even when the codec lists
  // float first.
  for (AVSampleFormat want : order)
    for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
      if (*p == want) return want;
  return AV_SAMPLE_FMT_NONE;
}

// The position in the table is the frequency index an ADTS header carries, so the order must not
// change: 44100 gives 4. A rate outside the table gives -1.
int AdtsFrequencyIndex(int rate) {
  static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (rates[i] == rate) return i;
  return -1;
}

// The block sizes libavcodec's ADPCM encoders take: a power of two from 32
// to 8192 bytes.
bool AdpcmBlockSizeOk(unsigned bytes) { return bytes >= 32 && bytes <= 8192 && (bytes & (bytes - 1)) == 0; }

class AvEncoder : public Encoder {
 public:
  // The three free calls accept null pointers, so an object whose Open stopped half way is
  // released the same way.
  ~AvEncoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }

  HRESULT Open(const EncoderRequest& r, const CodecChoice& c) {
    choice_ = c;
    const AVCodec* codec = avcodec_find_encoder(c.id);
    if (!codec) return kEncoderMissing;
    format_ = PickFormat(codec);
    if (format_ == AV_SAMPLE_FMT_NONE) return kEncoderMissing;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) return E_OUTOFMEMORY;

    int rate = c.fixedRate ? c.fixedRate : NearestRate(codec, static_cast<int>(RequestRate(r, 44100)));
    // Excess channels are clamped, not rejected: six requested for MPEG layer 2 become two. The
    // caller has to convert to what InputFormat states.
    int channels = static_cast<int>(std::clamp<long>(RequestChannels(r, 2), 1, c.maxChannels));
    // AppendAdtsHeader has no way to write a rate without an index, so such a rate is replaced
    // before the codec opens.
    if (c.id == AV_CODEC_ID_AAC && AdtsFrequencyIndex(rate) < 0) rate = 44100;
    std::uint32_t mask = static_cast<std::uint32_t>(Setting(r, "ChannelsMask", 0));
    // The mask counts only if it has one bit per channel. Mask 0x3F fits six channels; with two it
    // is ignored and the default stereo layout is used.
    if (mask && __builtin_popcount(mask) == channels)
      av_channel_layout_from_mask(&ctx_->ch_layout, mask);
    else
      av_channel_layout_default(&ctx_->ch_layout, channels);
    ctx_->sample_rate = rate;
    ctx_->sample_fmt = format_;
    // One tick per sample, so the pts set in SendFrame is simply a sample count.
    ctx_->time_base = AVRational{1, rate};
    if (c.codedBits) {
      ctx_->bits_per_coded_sample = c.codedBits;
      // Code size times rate, so 4 bits at 8000 Hz give 32000 bit/s.
      ctx_->bit_rate = static_cast<int64_t>(c.codedBits) * rate;
    } else if (c.id == AV_CODEC_ID_MP2 || c.id == AV_CODEC_ID_AC3 || c.id == AV_CODEC_ID_AAC) {
      long fallback = c.id == AV_CODEC_ID_AC3 ? 192 : 128;
      long kbps = RequestKbps(r, "Bitrate", fallback);
      if (kbps <= 0) kbps = fallback;
      ctx_->bit_rate = static_cast<int64_t>(kbps) * 1000;
    }
    if (c.id == AV_CODEC_ID_AAC) ctx_->profile = FF_PROFILE_AAC_LOW;
    // The record's block size is taken only if it describes this same format and channel count and
    // the size is one the encoder accepts; otherwise the library default stands.
    if ((c.id == AV_CODEC_ID_ADPCM_MS || c.id == AV_CODEC_ID_ADPCM_IMA_WAV) && r.output.tag == c.tag &&
        r.output.channels == channels && AdpcmBlockSizeOk(r.output.blockAlign)) {
      // Blocks of the size the engine's record states (libavcodec's own
      // default is 1024 bytes whatever the rate and channels).
      av_opt_set_int(ctx_->priv_data, "block_size", r.output.blockAlign, 0);
    }
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return kEncoderBadParameters;

    rate_ = rate;
    channels_ = ctx_->ch_layout.nb_channels;
    // Read after avcodec_open2 because the codec sets its frame size while opening. Zero means it
    // takes any length, and the input is then cut into pieces of 1024 samples per channel.
    frame_size_ = ctx_->frame_size > 0 ? ctx_->frame_size : 1024;
    variable_ = ctx_->frame_size <= 0 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    floating_ = format_ == AV_SAMPLE_FMT_FLT || format_ == AV_SAMPLE_FMT_FLTP;
    bytes_per_sample_ = floating_ ? 4 : 2;
    BuildOutputFormat(r);
    return S_OK;
  }

  // The samples are interleaved even when the codec wants planes; SendFrame separates them.
  WaveFormat InputFormat() const override {
    return WaveFormat::Pcm(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_),
                           static_cast<std::uint16_t>(bytes_per_sample_ * 8), 0, floating_);
  }
  WaveFormat OutputFormat() const override { return output_; }
  std::int64_t Samples() const override { return samples_; }
  std::int64_t Delay() const override { return ctx_ ? std::max(ctx_->initial_padding, 0) : 0; }

  HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) override {
    if (size && !pcm) return E_POINTER;
    pending_.insert(pending_.end(), pcm, pcm + size);
    // For 1024 stereo float samples this is 1024 × 2 × 4 = 8192 bytes; a shorter rest waits in
    // pending_ for the next call.
    const std::size_t frameBytes = static_cast<std::size_t>(frame_size_) * channels_ * bytes_per_sample_;
    std::size_t used = 0;
    while (pending_.size() - used >= frameBytes) {
      HRESULT hr = SendFrame(pending_.data() + used, frame_size_, out);
      if (FAILED(hr)) return hr;
      used += frameBytes;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return S_OK;
  }

  HRESULT Flush(std::vector<std::uint8_t>& out) override {
    const std::size_t sampleBytes = static_cast<std::size_t>(channels_) * bytes_per_sample_;
    // Counts whole samples across all channels; the bytes of an incomplete one are dropped by the
    // clear below.
    int left = static_cast<int>(pending_.size() / sampleBytes);
    if (left > 0) {
      std::int64_t real = left;
      std::vector<std::uint8_t> last(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(left * sampleBytes));
      int count = left;
      // A codec with a fixed frame size that does not accept a short last frame needs a full one.
      if (!variable_ && !(ctx_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        count = frame_size_;  // pad the last block with silence
        last.resize(static_cast<std::size_t>(count) * sampleBytes, 0);
      }
      HRESULT hr = SendFrame(last.data(), count, out);
      if (FAILED(hr)) return hr;
      // SendFrame counted the padding too. With 300 samples left and frames of 1024 it added 1024,
      // and taking off 724 leaves the 300 real ones.
      samples_ -= count - real;
    }
    pending_.clear();
    if (avcodec_send_frame(ctx_, nullptr) < 0) return S_OK;  // already flushed
    return Drain(out);
  }

 private:
  HRESULT SendFrame(const std::uint8_t* data, int count, std::vector<std::uint8_t>& out) {
    // Unref also resets the frame's fields, so they are set anew for every frame. Format, layout
    // and sample count must be in place before av_frame_get_buffer, which sizes the planes from
    // them.
    av_frame_unref(frame_);
    frame_->nb_samples = count;
    frame_->format = format_;
    frame_->sample_rate = rate_;
    if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0) return E_OUTOFMEMORY;
    if (av_frame_get_buffer(frame_, 0) < 0) return E_OUTOFMEMORY;
    if (av_sample_fmt_is_planar(format_)) {
      for (int ch = 0; ch < channels_; ++ch) {
        std::uint8_t* dst = frame_->extended_data[ch];
        // For 16-bit stereo, sample 3 of channel 1 is copied from byte (3 × 2 + 1) × 2 = 14 to
        // byte 6 of its plane.
        for (int i = 0; i < count; ++i)
          std::memcpy(dst + static_cast<std::size_t>(i) * bytes_per_sample_,
                      data + (static_cast<std::size_t>(i) * channels_ + ch) * bytes_per_sample_, bytes_per_sample_);
      }
    } else {
      std::memcpy(frame_->data[0], data, static_cast<std::size_t>(count) * channels_ * bytes_per_sample_);
    }
    frame_->pts = samples_;
    samples_ += count;
    if (avcodec_send_frame(ctx_, frame_) < 0) return kEncoderFailed;
    // Emptying the codec after each frame keeps it ready to accept the next one.
    return Drain(out);
  }

  HRESULT Drain(std::vector<std::uint8_t>& out) {
    for (;;) {
      int rc = avcodec_receive_packet(ctx_, packet_);
      // EAGAIN means the codec wants more input, EOF that draining is complete; neither is an
      // error.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return S_OK;
      if (rc < 0) return kEncoderFailed;
      // The header must precede its packet and states the packet's size, so it is written once
      // that size is known.
      if (choice_.id == AV_CODEC_ID_AAC) AppendAdtsHeader(packet_->size, out);
      out.insert(out.end(), packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_);
    }
  }

  void AppendAdtsHeader(int payload, std::vector<std::uint8_t>& out) const {
    // The length field includes the 7 header bytes. A 400-byte payload at 44100 Hz stereo gives
    // 407 and the header FF F1 50 80 32 FF FC.
    unsigned len = static_cast<unsigned>(payload) + 7;
    unsigned freq = static_cast<unsigned>(AdtsFrequencyIndex(rate_));
    unsigned chan = channels_ == 8 ? 7 : static_cast<unsigned>(channels_);
    unsigned profile = 1;  // LC: object type 2, coded as 1
    out.push_back(0xFF);
    out.push_back(0xF1);  // MPEG-4, layer 0, no CRC
    out.push_back(static_cast<std::uint8_t>((profile << 6) | (freq << 2) | (chan >> 2)));
    out.push_back(static_cast<std::uint8_t>(((chan & 3) << 6) | (len >> 11)));
    out.push_back(static_cast<std::uint8_t>((len >> 3) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(((len & 7) << 5) | 0x1F));
    out.push_back(0xFC);  // buffer fullness 0x7FF (VBR), one raw data block
  }

  // Runs after the codec is open, since block size, extradata and bit rate are read from the
  // context. A record with another tag is ignored and the format starts blank.
  void BuildOutputFormat(const EncoderRequest& r) {
    WaveFormat f;
    if (r.output.tag == choice_.tag) f = r.output;  // the engine's record for the selection
    f.tag = choice_.tag;
    f.channels = static_cast<std::uint16_t>(channels_);
    f.samplesPerSec = static_cast<std::uint32_t>(rate_);
    switch (choice_.id) {
      case AV_CODEC_ID_ADPCM_MS:
      case AV_CODEC_ID_ADPCM_IMA_WAV:
      case AV_CODEC_ID_ADPCM_IMA_QT:
        // Block size and samples per block (and the MS coefficients) as coded.
        f.bitsPerSample = 4;
        f.blockAlign = static_cast<std::uint16_t>(ctx_->block_align);
        // Without usable extradata, the Microsoft flavour keeps the extra bytes of the engine's
        // record, while the QuickTime one has them cleared.
        if (ctx_->extradata_size > 0 && ctx_->extradata_size <= 162)
          f.extra.assign(ctx_->extradata, ctx_->extradata + ctx_->extradata_size);
        else if (choice_.id == AV_CODEC_ID_ADPCM_IMA_QT)
          f.extra.clear();
        if (choice_.id == AV_CODEC_ID_ADPCM_IMA_WAV) {
          // Samples per block as the blocks are coded, never the record's
          // figure for another block size.
          f.extra.clear();
          ByteWriter w(&f.extra);
          w.U16le(static_cast<std::uint16_t>(frame_size_));
        }
        // Bytes per block times blocks per second, in 64 bits so the product cannot overflow. A
        // 1024-byte block of 1017 samples at 44100 Hz gives 44403.
        f.avgBytesPerSec = static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(f.blockAlign) * rate_ / std::max(1, frame_size_));
        break;
      case AV_CODEC_ID_PCM_ALAW:
      case AV_CODEC_ID_PCM_MULAW:
        f.bitsPerSample = 8;
        f.blockAlign = static_cast<std::uint16_t>(channels_);
        f.avgBytesPerSec = static_cast<std::uint32_t>(rate_ * channels_);
        break;
      case AV_CODEC_ID_ADPCM_G726:
        f.bitsPerSample = static_cast<std::uint16_t>(choice_.codedBits);
        // Eight samples fill a whole number of bytes: 3 and 5-bit codes
        // come in groups of 3 and 5 bytes.
        f.blockAlign = static_cast<std::uint16_t>(choice_.codedBits % 2 ? choice_.codedBits : 1);
        f.avgBytesPerSec = static_cast<std::uint32_t>(rate_ * choice_.codedBits / 8);
        break;
      default:
        // Compressed frames: the engine's record keeps its extra bytes; the
        // figures follow what is coded.
        f.avgBytesPerSec = static_cast<std::uint32_t>(ctx_->bit_rate / 8);
        if (!f.blockAlign) f.blockAlign = 1;
        break;
    }
    output_ = f;
  }

  CodecChoice choice_{};
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVSampleFormat format_ = AV_SAMPLE_FMT_S16;
  int rate_ = 0;
  int channels_ = 0;
  int frame_size_ = 1024;
  bool variable_ = false;
  bool floating_ = false;
  int bytes_per_sample_ = 2;
  // Interleaved input bytes not yet sent to the codec.
  std::vector<std::uint8_t> pending_;
  // Samples per channel sent so far, which also serves as the next frame's pts.
  std::int64_t samples_ = 0;
  WaveFormat output_;
};

}  // namespace

std::unique_ptr<Encoder> MakeAvEncoder(const EncoderRequest& request, HRESULT* status) {
  CodecChoice c{};
  if (!Choose(request, &c)) {
    *status = kEncoderMissing;
    return nullptr;
  }
  // OpenEncoder does not fit here because this Open also takes the codec choice.
  auto e = std::make_unique<AvEncoder>();
  *status = e->Open(request, c);
  if (FAILED(*status)) return nullptr;
  return e;
}

}  // namespace velmora3::engine
