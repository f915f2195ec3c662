// Speech encoders: AMR narrow band (opencore) and wide band (vo-amrwbenc) in
// storage frames, G.729 (bcg729), GSM 6.10 in Microsoft framing (libgsm) and
// Dialogic ADPCM, all on fixed frames of 16-bit mono samples.
extern "C" {
#include <bcg729/encoder.h>
#include <gsm/gsm.h>
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>
}

#include <algorithm>

#include "engine/codecs/encode.h"

namespace velmora3::engine {
namespace {

// Bits per second of each AMR mode, narrow band then wide band.
constexpr int kAmrNbRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr int kAmrWbRates[9] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
// Storage frame sizes including the header byte.
constexpr int kAmrNbFrameBytes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
// Indexed by mode like the rate table, so both must keep the same order. A frame lasts 20 ms: mode
// 8 has 23850 * 0.02 = 477 bits, rounded up to 60 bytes, and the header byte makes 61.
constexpr int kAmrWbFrameBytes[9] = {18, 24, 33, 37, 41, 47, 51, 59, 61};

// Builds the output format for the encoders below. A requested format with the same tag is the
// base, so its extra bytes are kept; otherwise the record starts empty. The byte rate is
// truncated: 4750 bit/s becomes 593.
WaveFormat SpeechRecord(const EncoderRequest& r, std::uint16_t tag, int rate, int bitsPerSecond,
                        int blockAlign, int bits) {
  WaveFormat f = r.output.tag == tag ? r.output : WaveFormat{};
  f.tag = tag;
  f.channels = 1;
  f.samplesPerSec = static_cast<std::uint32_t>(rate);
  f.avgBytesPerSec = static_cast<std::uint32_t>(bitsPerSecond / 8);
  f.blockAlign = static_cast<std::uint16_t>(blockAlign);
  f.bitsPerSample = static_cast<std::uint16_t>(bits);
  return f;
}

// One class drives two libraries. Their states are both void pointers, so the compiler cannot
// catch a mix-up: wide_ must select the same library for creation, encoding and release.
class AmrEncoder : public FrameEncoder {
 public:
  AmrEncoder(const EncoderRequest& r, bool wide)
      : FrameEncoder(wide ? 16000 : 8000, 1, wide ? 320 : 160), wide_(wide) {
    // An out-of-range mode (the default 8 for narrow band) is the highest rate.
    long mode = Setting(r, "Mode", 8);
    // The clamp also keeps mode_ inside the tables read below. Setting 8 becomes 7 for narrow
    // band, 12200 bit/s, and stays 8 for wide band, 23850 bit/s.
    mode_ = static_cast<int>(std::clamp<long>(mode, 0, wide ? 8 : 7));
    // The zero switches off discontinuous transmission for narrow band; wide band gets the same
    // choice with each E_IF_encode call.
    state_ = wide ? E_IF_init() : Encoder_Interface_init(0);
    int bps = wide ? kAmrWbRates[mode_] : kAmrNbRates[mode_];
    int bytes = wide ? kAmrWbFrameBytes[mode_] : kAmrNbFrameBytes[mode_];
    output_ = SpeechRecord(r, kWaveTagAmr, rate_, bps, bytes, 0);
  }
  ~AmrEncoder() override {
    if (!state_) return;
    if (wide_) E_IF_exit(state_);
    else Encoder_Interface_exit(state_);
  }
  // A constructor cannot return a status, so Make asks here whether the library state was created.
  bool ok() const { return state_ != nullptr; }
  WaveFormat OutputFormat() const override { return output_; }

 protected:
  HRESULT EncodeFrame(const std::int16_t* samples, std::vector<std::uint8_t>& out) override {
    // The largest storage frame is 61 bytes, which fits.
    unsigned char frame[64];
    int n = wide_ ? E_IF_encode(state_, mode_, samples, frame, 0)
                  : Encoder_Interface_Encode(state_, static_cast<enum Mode>(mode_), samples, frame, 0);
    // Zero or a negative count is an error as well, so a frame is either appended whole or not at
    // all.
    if (n <= 0 || n > static_cast<int>(sizeof frame)) return kEncoderFailed;
    out.insert(out.end(), frame, frame + n);
    return S_OK;
  }

 private:
  bool wide_;
  int mode_ = 7;
  void* state_ = nullptr;
  WaveFormat output_;
};

class G729Encoder : public FrameEncoder {
 public:
  // 80 samples at 8000 Hz are 10 ms, and 10 bytes for each of them make the 8000 bit/s given
  // below.
  explicit G729Encoder(const EncoderRequest& r) : FrameEncoder(8000, 1, 80) {
    // The zero disables voice activity detection, which would otherwise allow shorter frames that
    // EncodeFrame rejects.
    ctx_ = initBcg729EncoderChannel(0);
    output_ = SpeechRecord(r, kWaveTagG729, 8000, 8000, 10, 0);
  }
  ~G729Encoder() override {
    if (ctx_) closeBcg729EncoderChannel(ctx_);
  }
  bool ok() const { return ctx_ != nullptr; }
  WaveFormat OutputFormat() const override { return output_; }

 protected:
  HRESULT EncodeFrame(const std::int16_t* samples, std::vector<std::uint8_t>& out) override {
    std::uint8_t bits[16];
    std::uint8_t length = 0;
    bcg729Encoder(ctx_, samples, bits, &length);
    if (length != 10) return kEncoderFailed;  // no VAD: always a full frame
    out.insert(out.end(), bits, bits + length);
    return S_OK;
  }

 private:
  bcg729EncoderChannelContextStruct* ctx_ = nullptr;
  WaveFormat output_;
};

// GSM 6.10 as WAVE carries it: two 160-sample frames packed into 65 bytes.
class GsmEncoder : public FrameEncoder {
 public:
  explicit GsmEncoder(const EncoderRequest& r) : FrameEncoder(8000, 1, 320) {
    gsm_ = gsm_create();
    if (gsm_) {
      int one = 1;
      // The option must be set before the first frame, because it changes how gsm_encode packs its
      // output and makes it alternate between the two halves of a block.
      gsm_option(gsm_, GSM_OPT_WAV49, &one);
    }
    output_ = SpeechRecord(r, kWaveTagGsm610, 8000, 13000, 65, 0);
    // 25 blocks of 320 samples a second, 65 bytes each, make 1625.
    output_.avgBytesPerSec = 1625;
    output_.extra = {0x40, 0x01};  // 320 samples per block
  }
  ~GsmEncoder() override {
    if (gsm_) gsm_destroy(gsm_);
  }
  bool ok() const { return gsm_ != nullptr; }
  WaveFormat OutputFormat() const override { return output_; }

 protected:
  HRESULT EncodeFrame(const std::int16_t* samples, std::vector<std::uint8_t>& out) override {
    gsm_signal block[320];
    // gsm_encode takes a pointer to non-const samples, so it works on a copy.
    std::copy(samples, samples + 320, block);
    gsm_byte frame[65];
    gsm_encode(gsm_, block, frame);
    // Each frame has 260 bits, or 32.5 bytes. The first call writes 32 bytes and keeps the odd 4
    // bits in the state; the second puts them in front of its own and writes 33. The calls must
    // therefore stay paired and in this order.
    gsm_encode(gsm_, block + 160, frame + 32);
    out.insert(out.end(), frame, frame + 65);
    return S_OK;
  }

 private:
  gsm gsm_ = nullptr;
  WaveFormat output_;
};

// Dialogic (OKI) ADPCM: 12-bit samples coded in 4 bits, high nibble first.
class VoxEncoder : public FrameEncoder {
 public:
  explicit VoxEncoder(const EncoderRequest& r)
      : FrameEncoder(static_cast<int>(Setting(r, "SampleRate", 8000) > 0 ? Setting(r, "SampleRate", 8000) : 8000), 1, 2) {
    output_ = SpeechRecord(r, kWaveTagVox, rate_, rate_ * 4, 1, 4);
  }
  WaveFormat OutputFormat() const override { return output_; }

 protected:
  HRESULT EncodeFrame(const std::int16_t* samples, std::vector<std::uint8_t>& out) override {
    // The shift brings 16-bit samples to the 12-bit range, -32768 to -2048. Code changes the
    // predictor, so the earlier sample must be coded first; separate statements fix that order.
    std::uint8_t hi = Code(samples[0] >> 4);
    std::uint8_t lo = Code(samples[1] >> 4);
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    return S_OK;
  }

 private:
  // Codes the difference from the prediction as a sign bit and three magnitude bits worth step,
  // step/2 and step/4. From the initial state, sample 100 gives step 16 and code 7. Delta is 2 +
  // 16 + 8 + 4 = 30, so the prediction becomes 30 and the index 8, which makes the next step 34.
  std::uint8_t Code(int sample) {
    static const int steps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,  50,
                                  55,  60,  66,  73,  80,  88,  97,  107, 118, 130, 143, 157, 173,
                                  190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598,
                                  658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
    static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    int step = steps[index_];
    int diff = sample - predicted_;
    std::uint8_t code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    int delta = step >> 3;
    if (diff >= step) { code |= 4; diff -= step; delta += step; }
    if (diff >= step >> 1) { code |= 2; diff -= step >> 1; delta += step >> 1; }
    if (diff >= step >> 2) { code |= 1; delta += step >> 2; }
    // The prediction moves by the quantized delta rather than the true difference. A decoder can
    // repeat this exactly, so rounding errors do not build up between the two.
    predicted_ += (code & 8) ? -delta : delta;
    predicted_ = std::clamp(predicted_, -2048, 2047);
    // Small codes shrink the step slowly and large ones raise it fast. The clamp keeps the index
    // within the 49 steps.
    index_ = std::clamp(index_ + adjust[code & 7], 0, 48);
    return code;
  }

  // Both values carry over from sample to sample, so one encoder serves one continuous stream.
  int predicted_ = 0;
  int index_ = 0;
  WaveFormat output_;
};

// Needs a type with ok(). On failure the half-built encoder is destroyed here, which is why the
// destructors above accept a null state.
template <class E, class... Args>
std::unique_ptr<Encoder> Make(HRESULT* status, Args&&... args) {
  auto e = std::make_unique<E>(std::forward<Args>(args)...);
  if (!e->ok()) {
    *status = kEncoderFailed;
    return nullptr;
  }
  *status = S_OK;
  return e;
}

}  // namespace

std::unique_ptr<Encoder> MakeAmrEncoder(const EncoderRequest& request, HRESULT* status) {
  // Narrow band up to 12 kHz, wide band above, as the file object chooses its magic.
  bool wide = RequestRate(request, 8000) > 12000;
  // The rate picks the codec but is not passed on as such: a request for 11025 Hz gets the
  // narrow-band encoder, which runs at 8000 Hz.
  return Make<AmrEncoder>(status, request, wide);
}

std::unique_ptr<Encoder> MakeG729Encoder(const EncoderRequest& request, HRESULT* status) {
  return Make<G729Encoder>(status, request);
}

std::unique_ptr<Encoder> MakeGsmEncoder(const EncoderRequest& request, HRESULT* status) {
  return Make<GsmEncoder>(status, request);
}

std::unique_ptr<Encoder> MakeVoxEncoder(const EncoderRequest& request, HRESULT* status) {
  // This encoder holds no library state that could fail to open and has no ok(), so Make is not
  // used.
  auto e = std::make_unique<VoxEncoder>(request);
  *status = S_OK;
  return e;
}

}  // namespace velmora3::engine
