// Ogg Opus from the raw pages of the file: libogg finds the pages of the first
// logical stream, "OpusHead" gives the channels, the pre-skip and the channel
// mapping, and libopus decodes the packets at 48 kHz. The pre-skip is dropped
// at the start and, once the last page is seen, what decodes past its granule
// position (the padding of the last packet) at the end. A stream that starts
// again (a new first page) reads its headers anew.
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <cstring>

#include "engine/codecs/decode.h"
#include "engine/codecs/decode_ogg.h"
#include "engine/codecs/decode_pcm.h"
#include "support/byte_reader.h"

namespace velmora3::engine {
namespace {

constexpr int kRate = 48000;
constexpr int kMaxFrame = 5760;  // 120 ms at 48 kHz, the longest Opus packet

class OpusDecoder final : public Decoder {
 public:
  ~OpusDecoder() override { DropStream(); }

  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    return sync_.Feed(data, size, [&](ogg_page& page) { return Page(page, pcm); });
  }

  // Every complete page has been handed out; a partial page is not audio.
  HRESULT Flush(std::vector<std::uint8_t>&) override {
    sync_.Reset();
    return S_OK;
  }

  void Reset() override {
    sync_.Reset();
    if (stream_open_) ogg_stream_reset(&stream_);
    if (decoder_) opus_multistream_decoder_ctl(decoder_, OPUS_RESET_STATE);
    else DropStream();
    emitted_ = -1;
    limit_ = -1;
  }

  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 private:
  HRESULT Page(ogg_page& page, std::vector<std::uint8_t>& pcm) {
    const int serial = ogg_page_serialno(&page);
    if (ogg_page_bos(&page)) {
      // Every stream of a multiplexed file begins before any page goes on:
      // another stream's first page then is another stream; after pages
      // of this one, it is the next link of a chain.
      if (stream_open_ && serial != serial_ && !past_first_page_) return S_OK;
      DropStream();
      past_first_page_ = false;
      if (ogg_stream_init(&stream_, serial) != 0) return E_OUTOFMEMORY;
      stream_open_ = true;
      serial_ = serial;
      emitted_ = 0;
      limit_ = -1;
    }
    if (!stream_open_ || serial != serial_) return S_OK;
    if (ogg_stream_pagein(&stream_, &page) != 0) return S_OK;
    if (!ogg_page_bos(&page)) past_first_page_ = true;
    // The last page's granule position ends the stream; every page's says
    // where its last packet ends, which places the count again after a seek.
    const std::int64_t granule = ogg_page_granulepos(&page);
    if (ogg_page_eos(&page) && granule >= 0) limit_ = granule;
    HRESULT hr = Packets(granule, pcm);
    if (FAILED(hr)) return hr;
    if (granule >= 0 && decoder_) emitted_ = granule;
    return S_OK;
  }

  // The packets the page completes. The first page after a seek places the
  // count: its packets end at its granule position, so the first starts
  // their lengths before it, and the pre-skip and end trimming stay exact.
  HRESULT Packets(std::int64_t granule, std::vector<std::uint8_t>& pcm) {
    HRESULT hr = Headers();
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    audio_.clear();
    ogg_packet packet;
    for (int r; (r = ogg_stream_packetout(&stream_, &packet)) != 0;)
      if (r > 0) audio_.push_back(packet);  // valid until the next page goes in
    if (emitted_ < 0 && granule >= 0) {
      std::int64_t start = granule;
      for (const ogg_packet& p : audio_) {
        if (p.bytes <= 0 || p.bytes > 0x7FFFFFFF) continue;
        const int n = opus_packet_get_nb_samples(p.packet, static_cast<opus_int32>(p.bytes), kRate);
        if (n > 0) start -= n;
      }
      emitted_ = std::max<std::int64_t>(start, 0);
    }
    for (const ogg_packet& p : audio_) {
      if (p.bytes <= 0 || p.bytes > 0x7FFFFFFF) continue;
      decoded_.resize(static_cast<std::size_t>(kMaxFrame) * channels_);
      const int n = opus_multistream_decode_float(decoder_, p.packet, static_cast<opus_int32>(p.bytes),
                                                  decoded_.data(), kMaxFrame, 0);
      if (n > 0) Emit(n, pcm);  // a damaged packet decodes to nothing
    }
    return S_OK;
  }

  // Takes OpusHead and OpusTags while they are due: S_OK once the audio
  // packets follow, S_FALSE while they do not (or the stream is no Opus).
  HRESULT Headers() {
    ogg_packet packet;
    while (headers_ < 2) {
      const int r = ogg_stream_packetout(&stream_, &packet);
      if (r == 0) return S_FALSE;
      if (r < 0) continue;
      if (headers_ == 0) {
        HRESULT hr = OpenDecoder(packet);
        if (hr == S_FALSE) {
          DropStream();  // not an Opus stream: wait for another
          return S_FALSE;
        }
        if (FAILED(hr)) return hr;
      }
      ++headers_;  // the second packet is OpusTags
    }
    return S_OK;
  }

  // S_FALSE when the packet is no OpusHead this decoder can take.
  HRESULT OpenDecoder(const ogg_packet& packet) {
    if (packet.bytes < 19 || std::memcmp(packet.packet, "OpusHead", 8) != 0) return S_FALSE;
    ByteReader r(packet.packet, static_cast<std::size_t>(packet.bytes));
    r.Skip(8);
    const std::uint8_t version = r.U8();
    const int channels = r.U8();
    pre_skip_ = r.U16le();
    r.Skip(4);  // the input's rate
    const auto gain = static_cast<std::int16_t>(r.U16le());
    const std::uint8_t family = r.U8();
    if (!r || version > 15 || channels < 1 || channels > 8) return S_FALSE;
    int streams = 1, coupled = channels - 1;
    unsigned char mapping[8] = {0, 1};
    if (family == 0) {
      if (channels > 2) return S_FALSE;
    } else {
      streams = r.U8();
      coupled = r.U8();
      if (!r.Read(mapping, static_cast<std::size_t>(channels)) || streams < 1 || coupled > streams) return S_FALSE;
    }
    int error = OPUS_OK;
    decoder_ = opus_multistream_decoder_create(kRate, channels, streams, coupled, mapping, &error);
    if (!decoder_ || error != OPUS_OK) {
      decoder_ = nullptr;
      return S_FALSE;
    }
    opus_multistream_decoder_ctl(decoder_, OPUS_SET_GAIN(gain));
    channels_ = channels;
    vorbis_order_ = family == 1;
    if (!queue_.shape().Valid()) {
      PcmShape s;
      s.rate = kRate;
      s.channels = channels;
      s.kind = SampleKind::kF32;
      s.mask = channels > 2 ? kVorbisMask[channels - 1] : 0;
      queue_.SetShape(s);
    }
    return S_OK;
  }

  // `n` decoded frames in decoded_: the pre-skip and what passes the end
  // trimmed, the channels put in WAVE order.
  void Emit(int n, std::vector<std::uint8_t>& pcm) {
    std::int64_t first = 0;
    std::int64_t frames = n;
    if (emitted_ >= 0) {
      if (emitted_ < pre_skip_) first = std::min<std::int64_t>(pre_skip_ - emitted_, n);
      if (limit_ >= 0 && emitted_ + frames > limit_) frames = limit_ > emitted_ ? limit_ - emitted_ : 0;
      emitted_ += n;
    }
    // A chained stream of another shape cannot follow in one PCM format.
    if (frames <= first || channels_ != queue_.shape().channels) return;
    const int chs = channels_;
    const int* order = vorbis_order_ ? kVorbisOrder[chs - 1] : nullptr;
    scratch_.resize(static_cast<std::size_t>(frames - first) * chs);
    for (std::int64_t i = first; i < frames; ++i)
      for (int c = 0; c < chs; ++c)
        scratch_[static_cast<std::size_t>((i - first) * chs + c)] = decoded_[static_cast<std::size_t>(i * chs + (order ? order[c] : c))];
    queue_.Append(reinterpret_cast<const std::uint8_t*>(scratch_.data()), static_cast<std::size_t>(frames - first), pcm);
  }

  void DropStream() {
    if (decoder_) opus_multistream_decoder_destroy(decoder_);
    decoder_ = nullptr;
    if (stream_open_) ogg_stream_clear(&stream_);
    stream_open_ = false;
    headers_ = 0;
  }

  OggPageSync sync_;
  ogg_stream_state stream_;
  OpusMSDecoder* decoder_ = nullptr;
  bool stream_open_ = false;
  bool past_first_page_ = false;  // a page after the stream's first went in
  bool vorbis_order_ = false;
  int serial_ = 0;
  int headers_ = 0;
  int channels_ = 0;
  std::int64_t pre_skip_ = 0;
  std::int64_t emitted_ = 0;  // stream position (pre-skip included) of the next frame, -1 unknown
  std::int64_t limit_ = -1;   // the stream's end once its last page is seen
  std::vector<ogg_packet> audio_;  // of the page going through Packets
  std::vector<float> decoded_;
  std::vector<float> scratch_;
  PcmQueue queue_;
};

}  // namespace

std::unique_ptr<Decoder> MakeOpusDecoder(const WaveFormat&, HRESULT* status) {
  *status = S_OK;
  return std::make_unique<OpusDecoder>();
}

}  // namespace velmora3::engine
