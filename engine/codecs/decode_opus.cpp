// Ogg Opus from the raw pages of the file: libogg finds the pages of the first
// logical stream, "OpusHead" gives the channels, the pre-skip and the channel
// mapping, and libopus decodes the packets at 48 kHz. The pre-skip is dropped
// at the start and, once the last page is seen, what decodes past its granule
// position (the padding of the last packet) at the end. A stream that starts
// again (a new first page: the next link of a chain) reads its headers anew,
// and its pre-skip and end are trimmed by its own positions.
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

// The source's position counts the pre-skip.
class OpusDecoder final : public OggDecoder {
 public:
  ~OpusDecoder() override { StartOver(); }

  void Reset() override {
    source_.Reset();
    if (decoder_) {
      opus_multistream_decoder_ctl(decoder_, OPUS_RESET_STATE);
    } else {
      StartOver();
      source_.Close();
    }
  }

  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 private:
  bool Opened() const override { return decoder_ != nullptr; }

  bool HeaderDue() const override { return headers_ < 2; }

  // Every stream of a multiplexed file begins before any page goes on:
  // another stream's first page then is another stream; after pages of this
  // one, it is the next link of a chain.
  bool KeepsStream(bool past_first_page) const override { return !past_first_page; }

  // The page's packets end at its granule position, so the first starts
  // their lengths before it, and the pre-skip and end trimming stay exact.
  std::int64_t FirstFrameAt(std::int64_t granule, const std::vector<ogg_packet>& audio) override {
    std::int64_t start = granule;
    for (const ogg_packet& p : audio) {
      if (p.bytes <= 0 || p.bytes > 0x7FFFFFFF) continue;
      const int n = opus_packet_get_nb_samples(p.packet, static_cast<opus_int32>(p.bytes), kRate);
      if (n > 0) start -= n;
    }
    return std::max<std::int64_t>(start, 0);
  }

  HRESULT Header(ogg_packet& packet) override {
    if (headers_ == 0) {
      HRESULT hr = OpenDecoder(packet);
      if (hr != S_OK) return hr;  // S_FALSE: not an Opus stream
    }
    ++headers_;  // the second packet is OpusTags
    return S_OK;
  }

  HRESULT Audio(ogg_packet& packet, std::vector<std::uint8_t>& pcm) override {
    if (packet.bytes <= 0 || packet.bytes > 0x7FFFFFFF) return S_OK;
    decoded_.resize(static_cast<std::size_t>(kMaxFrame) * channels_);
    const int n = opus_multistream_decode_float(decoder_, packet.packet, static_cast<opus_int32>(packet.bytes),
                                                decoded_.data(), kMaxFrame, 0);
    if (n > 0) Emit(n, pcm);  // a damaged packet decodes to nothing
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
    // A chain plays at its first link's channel count: a later link of one
    // or two channels in one coded stream decodes at one or two (a mono
    // decoder mixes stereo packets down; two outputs of one mono stream
    // duplicate it), as opusdec plays such chains.
    const int out = queue_.shape().Valid() ? queue_.shape().channels : channels;
    int decoded_channels = channels;
    if (out != channels && out <= 2 && channels <= 2 && streams == 1) {
      decoded_channels = out;
      coupled = 0;
      mapping[0] = mapping[1] = 0;
    }
    int error = OPUS_OK;
    decoder_ = opus_multistream_decoder_create(kRate, decoded_channels, streams, coupled, mapping, &error);
    if (!decoder_ || error != OPUS_OK) {
      decoder_ = nullptr;
      return S_FALSE;
    }
    opus_multistream_decoder_ctl(decoder_, OPUS_SET_GAIN(gain));
    channels_ = decoded_channels;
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
    OggPosition& at = source_.position();
    std::int64_t first = 0;
    std::int64_t frames = n;
    if (at.next >= 0) {
      if (at.next < pre_skip_) first = std::min<std::int64_t>(pre_skip_ - at.next, n);
      if (at.end >= 0 && at.next + frames > at.end) frames = at.end > at.next ? at.end - at.next : 0;
      at.next += n;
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

  void StartOver() override {
    if (decoder_) opus_multistream_decoder_destroy(decoder_);
    decoder_ = nullptr;
    headers_ = 0;
  }

  OpusMSDecoder* decoder_ = nullptr;
  bool vorbis_order_ = false;
  int headers_ = 0;
  int channels_ = 0;
  std::int64_t pre_skip_ = 0;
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
