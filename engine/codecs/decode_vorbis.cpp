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

class VorbisDecoder final : public Decoder {
 public:
  explicit VorbisDecoder(bool libvorbisOnly) : libvorbis_only_(libvorbisOnly) {}
  ~VorbisDecoder() override { DropStream(); }

  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    return sync_.Feed(data, size, [&](ogg_page& page) { return Page(page, pcm); });
  }

  HRESULT Flush(std::vector<std::uint8_t>&) override {
    // Everything a complete page held has been handed out; a partial page is
    // not audio.
    sync_.Reset();
    return S_OK;
  }

  void Reset() override {
    sync_.Reset();
    if (stream_open_) ogg_stream_reset(&stream_);
    if (headers_ == 3) {
      if (av_) avcodec_flush_buffers(av_);
      else vorbis_synthesis_restart(&dsp_);
    } else {
      DropStream();
    }
    emitted_ = -1;
    limit_ = -1;
  }

  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 private:
  HRESULT Page(ogg_page& page, std::vector<std::uint8_t>& pcm) {
    const int serial = ogg_page_serialno(&page);
    if (ogg_page_bos(&page)) {
      if (stream_open_ && headers_ < 3 && serial != serial_) return S_OK;  // another logical stream
      // A new stream (or the same one from its start): read its headers.
      DropStream();
      if (ogg_stream_init(&stream_, serial) != 0) return E_OUTOFMEMORY;
      stream_open_ = true;
      serial_ = serial;
      vorbis_info_init(&info_);
      vorbis_comment_init(&comment_);
      info_open_ = true;
      emitted_ = 0;
      limit_ = -1;
    }
    if (!stream_open_ || serial != serial_) return S_OK;
    if (ogg_stream_pagein(&stream_, &page) != 0) return S_OK;
    // The last page's granule position is the stream's length: what the
    // final packets decode beyond it is padding. Every page's position says
    // where its last packet ends, which places the count again after a seek.
    const std::int64_t granule = ogg_page_granulepos(&page);
    if (ogg_page_eos(&page) && granule >= 0) limit_ = granule;
    HRESULT hr = Packets(granule, pcm);
    if (FAILED(hr)) return hr;
    if (granule >= 0 && headers_ == 3) emitted_ = granule;
    return S_OK;
  }

  // The packets the page completes. The first page after a seek places the
  // count: its last packet ends at its granule position, and each packet
  // but the first (which only primes the decoder) adds a quarter of its
  // own and its predecessor's block sizes, so the first output starts where
  // the page's first packet ends.
  HRESULT Packets(std::int64_t granule, std::vector<std::uint8_t>& pcm) {
    ogg_packet packet;
    audio_.clear();
    for (;;) {
      const int r = ogg_stream_packetout(&stream_, &packet);
      if (r == 0) break;
      if (r < 0) continue;  // a gap in the packets (after a seek)
      if (headers_ == 3) {
        audio_.push_back(packet);  // valid until the next page goes in
        continue;
      }
      if (vorbis_synthesis_headerin(&info_, &comment_, &packet) < 0) {
        DropStream();  // not a Vorbis stream: wait for another
        return S_OK;
      }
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
    }
    if (emitted_ < 0 && granule >= 0 && !audio_.empty()) {
      std::int64_t start = granule;
      long previous = -1;
      for (const ogg_packet& p : audio_) {
        const long block = vorbis_packet_blocksize(&info_, const_cast<ogg_packet*>(&p));
        if (block <= 0) {
          start = -1;  // a damaged packet: the next page's position serves
          break;
        }
        if (previous > 0) start -= (previous + block) / 4;
        previous = block;
      }
      emitted_ = start;
    }
    for (const ogg_packet& p : audio_) {
      if (av_) {
        HRESULT hr = DecodeAv(p, pcm);
        if (FAILED(hr)) return hr;
        continue;
      }
      if (vorbis_synthesis(&block_, const_cast<ogg_packet*>(&p)) == 0) vorbis_synthesis_blockin(&dsp_, &block_);
      float** channels = nullptr;
      int n;
      while ((n = vorbis_synthesis_pcmout(&dsp_, &channels)) > 0) {
        Emit(channels, n, true, pcm);
        vorbis_synthesis_read(&dsp_, n);
      }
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
    const int chs = info_.channels;
    std::int64_t frames = n;
    if (limit_ >= 0 && emitted_ >= 0 && emitted_ + frames > limit_)
      frames = limit_ > emitted_ ? limit_ - emitted_ : 0;
    if (emitted_ >= 0) emitted_ += n;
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

  void DropStream() {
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
    if (stream_open_) {
      ogg_stream_clear(&stream_);
      stream_open_ = false;
    }
    headers_ = 0;
  }

  OggPageSync sync_;
  ogg_stream_state stream_;
  vorbis_info info_;
  vorbis_comment comment_;
  vorbis_dsp_state dsp_;
  vorbis_block block_;
  const bool libvorbis_only_;
  AVCodecContext* av_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::uint8_t> lacing_;       // the lengths of the first two headers
  std::vector<std::uint8_t> header_bytes_;  // the three headers
  bool stream_open_ = false;
  bool info_open_ = false;
  bool dsp_open_ = false;
  int serial_ = 0;
  int headers_ = 0;
  std::int64_t emitted_ = 0;   // stream position of the next frame, -1 unknown (after a seek)
  std::int64_t limit_ = -1;    // the stream's length once its last page is seen
  std::vector<ogg_packet> audio_;  // of the page going through Packets
  std::vector<float> scratch_;
  PcmQueue queue_;
};

}  // namespace

std::unique_ptr<Decoder> MakeVorbisDecoder(const WaveFormat&, HRESULT* status, bool libvorbisOnly) {
  *status = S_OK;
  return std::make_unique<VorbisDecoder>(libvorbisOnly);
}

}  // namespace velmora3::engine
