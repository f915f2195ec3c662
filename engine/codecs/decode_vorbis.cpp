// Ogg Vorbis from the raw pages of the file: libogg finds the pages (skipping
// what is not a page), libvorbis reads the three headers of the first logical
// stream, and the audio packets decode through libavcodec's Vorbis decoder
// (about half again as fast as libvorbis's synthesis, which serves when
// libavcodec will not take the headers). A stream that starts again (a new
// first page) reads its headers anew.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "engine/codecs/decode.h"
#include "engine/codecs/decode_ogg.h"
#include "engine/codecs/decode_pcm.h"

namespace velmora3::engine {
namespace {

class VorbisDecoder final : public OggDecoder {
 public:
  explicit VorbisDecoder(bool libvorbisOnly) : libvorbis_only_(libvorbisOnly) {}
  ~VorbisDecoder() override { StartOver(); }

  void Reset() override {
    source_.Reset();
    if (headers_ == 3) {
      if (av_) avcodec_flush_buffers(av_);
      else vorbis_synthesis_restart(&dsp_);
    } else {
      StartOver();
      source_.Close();
    }
  }

  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 private:
  bool Opened() const override { return headers_ == 3; }

  bool HeaderDue() const override { return headers_ < 3; }
  bool KeepsStream(bool) const override { return headers_ < 3; }

  // The page's last packet ends at its granule position, and each packet but
  // the first (which only primes the decoder) adds a quarter of its own and
  // its predecessor's block sizes, so the first output starts where the
  // page's first packet ends.
  std::int64_t FirstFrameAt(std::int64_t granule, const std::vector<ogg_packet>& audio) override {
    std::int64_t start = granule;
    long previous = -1;
    for (const ogg_packet& p : audio) {
      const long block = vorbis_packet_blocksize(&info_, const_cast<ogg_packet*>(&p));
      if (block <= 0) return -1;  // a damaged packet: the next page's position serves
      if (previous > 0) start -= (previous + block) / 4;
      previous = block;
    }
    return start;
  }

  HRESULT Header(ogg_packet& packet) override {
    if (!info_open_) {
      vorbis_info_init(&info_);
      vorbis_comment_init(&comment_);
      info_open_ = true;
    }
    if (vorbis_synthesis_headerin(&info_, &comment_, &packet) < 0) return S_FALSE;  // not a Vorbis stream
    // Xiph lacing of the headers for libavcodec: the two first lengths,
    // then the three packets.
    for (long n = packet.bytes; headers_ < 2; n -= 255) {
      lacing_.push_back(static_cast<std::uint8_t>(n >= 255 ? 255 : n));
      if (n < 255) break;
    }
    header_bytes_.insert(header_bytes_.end(), packet.packet, packet.packet + packet.bytes);
    if (++headers_ == 3) {
      if (info_.channels < 1 || info_.channels > 255) return kDecoderBadFormat;
      if (libvorbis_only_ || !OpenAv()) {
        if (vorbis_synthesis_init(&dsp_, &info_) != 0) return kDecoderFailed;
        vorbis_block_init(&dsp_, &block_);
        dsp_open_ = true;
      }
      if (!queue_.shape().Valid()) {
        PcmShape s;
        s.rate = static_cast<int>(info_.rate);
        s.channels = info_.channels;
        s.kind = SampleKind::kF32;
        s.mask = info_.channels <= 8 ? kVorbisMask[info_.channels - 1] : 0;
        queue_.SetShape(s);
      }
    }
    return S_OK;
  }

  HRESULT Audio(ogg_packet& packet, std::vector<std::uint8_t>& pcm) override {
    if (av_) return DecodeAv(packet, pcm);
    if (vorbis_synthesis(&block_, &packet) == 0) vorbis_synthesis_blockin(&dsp_, &block_);
    float** channels = nullptr;
    int n;
    while ((n = vorbis_synthesis_pcmout(&dsp_, &channels)) > 0) {
      Emit(channels, n, true, pcm);
      vorbis_synthesis_read(&dsp_, n);
    }
    return S_OK;
  }

  bool OpenAv() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VORBIS);
    if (!codec || !(av_ = avcodec_alloc_context3(codec))) return false;
    std::vector<std::uint8_t> extra{2};
    extra.insert(extra.end(), lacing_.begin(), lacing_.end());
    extra.insert(extra.end(), header_bytes_.begin(), header_bytes_.end());
    av_->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (av_->extradata) {
      std::memcpy(av_->extradata, extra.data(), extra.size());
      av_->extradata_size = static_cast<int>(extra.size());
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!av_->extradata || !frame_ || !packet_ || avcodec_open2(av_, codec, nullptr) < 0 ||
        av_->ch_layout.nb_channels != info_.channels || av_->sample_fmt != AV_SAMPLE_FMT_FLTP) {
      CloseAv();
      return false;
    }
    return true;
  }

  void CloseAv() {
    avcodec_free_context(&av_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  HRESULT DecodeAv(const ogg_packet& packet, std::vector<std::uint8_t>& pcm) {
    if (packet.bytes <= 0 || packet.bytes > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return S_OK;
    if (av_new_packet(packet_, static_cast<int>(packet.bytes)) < 0) return E_OUTOFMEMORY;
    std::memcpy(packet_->data, packet.packet, static_cast<std::size_t>(packet.bytes));
    const int r = avcodec_send_packet(av_, packet_);  // a damaged packet is dropped
    av_packet_unref(packet_);
    if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    while (avcodec_receive_frame(av_, frame_) >= 0) {
      // libavcodec hands the channels out in WAVE order already.
      if (frame_->ch_layout.nb_channels == info_.channels && frame_->format == AV_SAMPLE_FMT_FLTP)
        Emit(reinterpret_cast<float**>(frame_->extended_data), frame_->nb_samples, false, pcm);
      av_frame_unref(frame_);
    }
    return S_OK;
  }

  // `n` frames of planar samples; `vorbisOrder` when they come in the order
  // of the Vorbis channel mapping.
  void Emit(float** in, int n, bool vorbisOrder, std::vector<std::uint8_t>& pcm) {
    OggPosition& at = source_.position();
    const int chs = info_.channels;
    std::int64_t frames = n;
    if (at.end >= 0 && at.next >= 0 && at.next + frames > at.end)
      frames = at.end > at.next ? at.end - at.next : 0;
    if (at.next >= 0) at.next += n;
    // A chained stream of another shape cannot follow in one PCM format.
    if (!frames || chs != queue_.shape().channels || info_.rate != queue_.shape().rate) return;
    scratch_.resize(static_cast<std::size_t>(frames) * chs);
    const int* order = vorbisOrder && chs <= 8 ? kVorbisOrder[chs - 1] : nullptr;
    for (int c = 0; c < chs; ++c) {
      const float* src = in[order ? order[c] : c];
      float* dst = scratch_.data() + c;
      for (std::int64_t i = 0; i < frames; ++i, dst += chs) *dst = src[i];
    }
    queue_.Append(reinterpret_cast<const std::uint8_t*>(scratch_.data()), static_cast<std::size_t>(frames), pcm);
  }

  void StartOver() override {
    CloseAv();
    lacing_.clear();
    header_bytes_.clear();
    if (dsp_open_) {
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
      dsp_open_ = false;
    }
    if (info_open_) {
      vorbis_comment_clear(&comment_);
      vorbis_info_clear(&info_);
      info_open_ = false;
    }
    headers_ = 0;
  }

  vorbis_info info_;  // set up by the first header packet
  vorbis_comment comment_;
  vorbis_dsp_state dsp_;
  vorbis_block block_;
  const bool libvorbis_only_;
  AVCodecContext* av_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::uint8_t> lacing_;       // the lengths of the first two headers
  std::vector<std::uint8_t> header_bytes_;  // the three headers
  bool info_open_ = false;
  bool dsp_open_ = false;
  int headers_ = 0;
  std::vector<float> scratch_;
  PcmQueue queue_;
};

}  // namespace

std::unique_ptr<Decoder> MakeVorbisDecoder(const WaveFormat&, HRESULT* status, bool libvorbisOnly) {
  *status = S_OK;
  return std::make_unique<VorbisDecoder>(libvorbisOnly);
}

}  // namespace velmora3::engine
