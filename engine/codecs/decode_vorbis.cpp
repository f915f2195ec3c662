// Ogg Vorbis from the raw pages of the file: libogg finds the pages (skipping
// what is not a page), libvorbis decodes the packets of the first logical
// stream. A stream that starts again (a new first page) reads its headers anew.
#include <cstring>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "engine/codecs/decode.h"
#include "engine/codecs/decode_pcm.h"

namespace velmora3::engine {
namespace {

// Vorbis channel order → WAVE order, and the WAVE speaker mask, for 1 to 8
// channels: out[c] = in[kVorbisOrder[n - 1][c]].
constexpr int kVorbisOrder[8][8] = {
    {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4}};
constexpr std::uint32_t kVorbisMask[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

class VorbisDecoder final : public Decoder {
 public:
  VorbisDecoder() { ogg_sync_init(&sync_); }
  ~VorbisDecoder() override {
    DropStream();
    ogg_sync_clear(&sync_);
  }

  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    if (size && !data) return E_POINTER;
    while (size > 0) {
      const std::size_t chunk = size < (1u << 20) ? size : (1u << 20);
      char* buf = ogg_sync_buffer(&sync_, static_cast<long>(chunk));
      if (!buf) return E_OUTOFMEMORY;
      std::memcpy(buf, data, chunk);
      ogg_sync_wrote(&sync_, static_cast<long>(chunk));
      data += chunk;
      size -= chunk;
      HRESULT hr = Pages(pcm);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Flush(std::vector<std::uint8_t>&) override {
    // Everything a complete page held has been handed out; a partial page is
    // not audio.
    ogg_sync_reset(&sync_);
    return S_OK;
  }

  void Reset() override {
    ogg_sync_reset(&sync_);
    if (streamOpen_) ogg_stream_reset(&stream_);
    if (headers_ == 3) {
      vorbis_synthesis_restart(&dsp_);
    } else {
      DropStream();
    }
    fromStart_ = false;
    limit_ = -1;
  }

  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 private:
  HRESULT Pages(std::vector<std::uint8_t>& pcm) {
    ogg_page page;
    for (;;) {
      const int r = ogg_sync_pageout(&sync_, &page);
      if (r == 0) return S_OK;
      if (r < 0) continue;  // bytes skipped to the next page
      const int serial = ogg_page_serialno(&page);
      if (ogg_page_bos(&page)) {
        if (streamOpen_ && headers_ < 3 && serial != serial_) continue;  // another logical stream
        // A new stream (or the same one from its start): read its headers.
        DropStream();
        if (ogg_stream_init(&stream_, serial) != 0) return E_OUTOFMEMORY;
        streamOpen_ = true;
        serial_ = serial;
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
        infoOpen_ = true;
        fromStart_ = true;
        emitted_ = 0;
        limit_ = -1;
      }
      if (!streamOpen_ || serial != serial_) continue;
      if (ogg_stream_pagein(&stream_, &page) != 0) continue;
      // The last page's granule position is the stream's length: what the
      // final packets decode beyond it is padding.
      if (ogg_page_eos(&page) && fromStart_ && ogg_page_granulepos(&page) >= 0)
        limit_ = ogg_page_granulepos(&page);
      HRESULT hr = Packets(pcm);
      if (FAILED(hr)) return hr;
    }
  }

  HRESULT Packets(std::vector<std::uint8_t>& pcm) {
    ogg_packet packet;
    for (;;) {
      const int r = ogg_stream_packetout(&stream_, &packet);
      if (r == 0) return S_OK;
      if (r < 0) continue;  // a gap in the packets (after a seek)
      if (headers_ < 3) {
        if (vorbis_synthesis_headerin(&info_, &comment_, &packet) < 0) {
          DropStream();  // not a Vorbis stream: wait for another
          return S_OK;
        }
        if (++headers_ == 3) {
          if (vorbis_synthesis_init(&dsp_, &info_) != 0) return kDecoderFailed;
          vorbis_block_init(&dsp_, &block_);
          dspOpen_ = true;
          if (info_.channels < 1 || info_.channels > 255) return kDecoderBadFormat;
          if (!queue_.shape().Valid()) {
            PcmShape s;
            s.rate = static_cast<int>(info_.rate);
            s.channels = info_.channels;
            s.kind = SampleKind::kF32;
            s.mask = info_.channels <= 8 ? kVorbisMask[info_.channels - 1] : 0;
            queue_.SetShape(s);
          }
        }
        continue;
      }
      if (vorbis_synthesis(&block_, &packet) == 0) vorbis_synthesis_blockin(&dsp_, &block_);
      float** channels = nullptr;
      int n;
      while ((n = vorbis_synthesis_pcmout(&dsp_, &channels)) > 0) {
        Emit(channels, n, pcm);
        vorbis_synthesis_read(&dsp_, n);
      }
    }
  }

  void Emit(float** in, int n, std::vector<std::uint8_t>& pcm) {
    const int chs = info_.channels;
    std::int64_t frames = n;
    if (limit_ >= 0 && emitted_ + frames > limit_) frames = limit_ > emitted_ ? limit_ - emitted_ : 0;
    emitted_ += n;
    // A chained stream of another shape cannot follow in one PCM format.
    if (!frames || chs != queue_.shape().channels || info_.rate != queue_.shape().rate) return;
    scratch_.resize(static_cast<std::size_t>(frames) * chs);
    const int* order = chs <= 8 ? kVorbisOrder[chs - 1] : nullptr;
    for (int c = 0; c < chs; ++c) {
      const float* src = in[order ? order[c] : c];
      float* dst = scratch_.data() + c;
      for (std::int64_t i = 0; i < frames; ++i, dst += chs) *dst = src[i];
    }
    queue_.Append(reinterpret_cast<const std::uint8_t*>(scratch_.data()), static_cast<std::size_t>(frames), pcm);
  }

  void DropStream() {
    if (dspOpen_) {
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
      dspOpen_ = false;
    }
    if (infoOpen_) {
      vorbis_comment_clear(&comment_);
      vorbis_info_clear(&info_);
      infoOpen_ = false;
    }
    if (streamOpen_) {
      ogg_stream_clear(&stream_);
      streamOpen_ = false;
    }
    headers_ = 0;
  }

  ogg_sync_state sync_;
  ogg_stream_state stream_;
  vorbis_info info_;
  vorbis_comment comment_;
  vorbis_dsp_state dsp_;
  vorbis_block block_;
  bool streamOpen_ = false;
  bool infoOpen_ = false;
  bool dspOpen_ = false;
  int serial_ = 0;
  int headers_ = 0;
  bool fromStart_ = false;     // decoding since the stream's first page
  std::int64_t emitted_ = 0;   // frames decoded since then
  std::int64_t limit_ = -1;    // the stream's length once its last page is seen
  std::vector<float> scratch_;
  PcmQueue queue_;
};

}  // namespace

std::unique_ptr<Decoder> MakeVorbisDecoder(const WaveFormat&, HRESULT* status) {
  *status = S_OK;
  return std::make_unique<VorbisDecoder>();
}

}  // namespace velmora3::engine
