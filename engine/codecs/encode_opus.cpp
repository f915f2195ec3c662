// Ogg Opus encoding with libopusenc: it writes OpusHead and OpusTags, resamples
// input of any rate to Opus's 48 kHz, and sets the granule positions so that
// a decoder trims the encoder's delay (pre-skip) at the start and the padding
// of the last packet at the end: the decoded length is the input's.
#include <opus/opusenc.h>

#include <algorithm>

#include "engine/codecs/encode.h"

namespace velmora3::engine {
namespace {

// FrameSize setting (tenths of a millisecond) → libopus's frame duration.
int FrameDuration(long tenths) {
  switch (tenths) {
    case 25: return OPUS_FRAMESIZE_2_5_MS;
    case 50: return OPUS_FRAMESIZE_5_MS;
    case 100: return OPUS_FRAMESIZE_10_MS;
    case 200: return OPUS_FRAMESIZE_20_MS;
    case 400: return OPUS_FRAMESIZE_40_MS;
    case 600: return OPUS_FRAMESIZE_60_MS;
    default: return 0;
  }
}

class OpusEncoder : public Encoder {
 public:
  ~OpusEncoder() override {
    if (encoder_) ope_encoder_destroy(encoder_);
    if (comments_) ope_comments_destroy(comments_);
  }

  HRESULT Open(const EncoderRequest& r) {
    rate_ = static_cast<int>(RequestRate(r, 48000));
    channels_ = static_cast<int>(RequestChannels(r, 2));
    const long kbps = RequestKbps(r, "Bitrate", 96);
    const long vbr = Setting(r, "VBR", 1);
    const long application = Setting(r, "Application", OPUS_APPLICATION_AUDIO);
    const long complexity = Setting(r, "Complexity", 10);
    const int frame = FrameDuration(Setting(r, "FrameSize", 200));
    if (rate_ < 8000 || rate_ > 192000 || channels_ < 1 || channels_ > 8 || kbps < 6 || kbps > 512 || vbr < 0 ||
        vbr > 2 || complexity < 0 || complexity > 10 || frame == 0 ||
        (application != OPUS_APPLICATION_VOIP && application != OPUS_APPLICATION_AUDIO &&
         application != OPUS_APPLICATION_RESTRICTED_LOWDELAY))
      return kEncoderBadParameters;
    comments_ = ope_comments_create();
    if (!comments_) return kEncoderFailed;
    OpusEncCallbacks callbacks = {&OpusEncoder::Write, &OpusEncoder::Close};
    int error = OPE_OK;
    // Family 0 carries one or two channels, family 1 up to eight in Vorbis order.
    encoder_ = ope_encoder_create_callbacks(&callbacks, this, comments_, rate_, channels_, channels_ > 2 ? 1 : 0,
                                           &error);
    if (!encoder_ || error != OPE_OK) return kEncoderBadParameters;
    if (ope_encoder_ctl(encoder_, OPUS_SET_BITRATE(static_cast<opus_int32>(kbps * 1000))) != OPE_OK ||
        ope_encoder_ctl(encoder_, OPUS_SET_VBR(vbr != 0 ? 1 : 0)) != OPE_OK ||
        ope_encoder_ctl(encoder_, OPUS_SET_VBR_CONSTRAINT(vbr == 2 ? 1 : 0)) != OPE_OK ||
        ope_encoder_ctl(encoder_, OPUS_SET_APPLICATION(static_cast<opus_int32>(application))) != OPE_OK ||
        ope_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(static_cast<opus_int32>(complexity))) != OPE_OK ||
        ope_encoder_ctl(encoder_, OPUS_SET_EXPERT_FRAME_DURATION(frame)) != OPE_OK)
      return kEncoderBadParameters;
    output_ = WaveFormat{};
    output_.tag = kWaveTagOpus;
    output_.channels = static_cast<std::uint16_t>(channels_);
    output_.samplesPerSec = 48000;
    output_.avgBytesPerSec = static_cast<std::uint32_t>(kbps * 125);
    output_.blockAlign = 1;
    output_.bitsPerSample = 16;
    return S_OK;
  }

  WaveFormat InputFormat() const override {
    return WaveFormat::Pcm(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_), 32, 0, true);
  }
  WaveFormat OutputFormat() const override { return output_; }
  std::int64_t Samples() const override { return samples_; }

  HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) override {
    if (size && !pcm) return E_POINTER;
    if (drained_) return S_OK;
    pending_.insert(pending_.end(), pcm, pcm + size);
    const std::size_t frame_bytes = static_cast<std::size_t>(channels_) * sizeof(float);
    const std::size_t frames = pending_.size() / frame_bytes;
    if (frames == 0) return S_OK;
    floats_.resize(frames * static_cast<std::size_t>(channels_));
    std::copy_n(pending_.data(), frames * frame_bytes, reinterpret_cast<std::uint8_t*>(floats_.data()));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
    sink_ = &out;
    const int rc = ope_encoder_write_float(encoder_, floats_.data(), static_cast<int>(frames));
    sink_ = nullptr;
    if (rc != OPE_OK || failed_) return kEncoderFailed;
    samples_ += static_cast<std::int64_t>(frames);
    return S_OK;
  }

  HRESULT Flush(std::vector<std::uint8_t>& out) override {
    if (drained_) return S_OK;
    pending_.clear();
    sink_ = &out;
    // libopusenc asserts in its drain when not one frame was written at
    // 48 kHz (no resampler pads the stream then): an empty input gets the
    // two header pages alone, which decoders read as a stream of no audio.
    const int rc = samples_ == 0 ? ope_encoder_flush_header(encoder_) : ope_encoder_drain(encoder_);
    sink_ = nullptr;
    drained_ = true;
    return rc == OPE_OK && !failed_ ? S_OK : kEncoderFailed;
  }

 private:
  static int Write(void* user, const unsigned char* data, opus_int32 len) {
    auto* self = static_cast<OpusEncoder*>(user);
    if (!self->sink_ || len < 0) {
      self->failed_ = true;
      return 1;
    }
    self->sink_->insert(self->sink_->end(), data, data + len);
    return 0;
  }
  static int Close(void*) { return 0; }

  OggOpusEnc* encoder_ = nullptr;
  OggOpusComments* comments_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  WaveFormat output_;
  std::vector<std::uint8_t>* sink_ = nullptr;  // where the write callback appends
  std::vector<std::uint8_t> pending_;          // bytes of a frame split between calls
  std::vector<float> floats_;
  std::int64_t samples_ = 0;
  bool drained_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Encoder> MakeOpusEncoder(const EncoderRequest& request, HRESULT* status) {
  return OpenEncoder<OpusEncoder>(request, status);
}

}  // namespace velmora3::engine
