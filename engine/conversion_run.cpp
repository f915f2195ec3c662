/*
 * Moves each audio block through up to three stages: a decoder if the block is not PCM or float,
 * the PCM converter, and an encoder if the output is not plain PCM. Start settles the output side,
 * while the decoder and the converter are set up by the first block that needs them and again when
 * its format changes. Feed, ToTarget and Emit pass data down the chain into produced_, which
 * Convert empties at the start of each call. An empty block runs Flush, which drains the stages in
 * the same order. The buffers are shared between these steps, so a drain has to finish before new
 * data goes into them.
 */
#include "engine/conversion_run.h"

#include "engine/format_records.h"
#include "platform/audio_array.h"

namespace velmora3::engine {
namespace {

// The extra bytes count too, since they can carry setup data a decoder needs: two streams with
// equal figures but different extra bytes get separate decoders.
bool SameRecord(const WaveFormat& a, const WaveFormat& b) {
  return a.tag == b.tag && a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
         a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign &&
         a.bitsPerSample == b.bitsPerSample && a.extra == b.extra;
}

}  // namespace

// The decoder is only reset, so a next conversion from the same stored format can use it again.
// The encoder belongs to one output and is dropped.
void ConversionRun::Reset() {
  started_ = false;
  finished_ = false;
  encoder_.reset();
  if (decoder_) decoder_->Reset();
  converter_.Close();
  pcm_frames_ = 0;
  produced_bytes_ = 0;
}

EngineStatus ConversionRun::Start(LONG kind, Selection run) {
  Reset();
  // The options are read once here, so a dithering or resampling parameter changed later counts
  // from the next Start.
  options_ = PcmOptions{};
  options_.dither = params_->IsSet(u"DitheringEnabled");
  options_.ditherType = static_cast<int>(params_->Number(u"DitheringType", options_.ditherType));
  options_.noiseShaping = params_->IsSet(u"DitheringNoiseShapingEnabled");
  options_.noiseShapingType =
      static_cast<int>(params_->Number(u"DitheringNoiseShapingType", options_.noiseShapingType));
  options_.highQuality = params_->IsSet(u"HighQualityResampling");

  if (IsConvertiblePcm(run.record)) {
    // The frame size and byte rate follow from the samples, whatever a host's
    // format object said.
    target_ = run.record;
    // For 24-bit stereo at 44100 Hz this gives 2 * ((24 + 7) / 8) = 6 bytes a frame and 264600
    // bytes a second.
    target_.blockAlign = static_cast<std::uint16_t>(target_.channels * ((target_.bitsPerSample + 7) / 8));
    target_.avgBytesPerSec = target_.samplesPerSec * target_.blockAlign;
  } else {
    // kKindDsp names no codec of its own, so the kind comes from the record's tag. Plain PCM was
    // taken by the branch above, so a PCM kind here means a record the converter cannot make.
    LONG encoder_kind = kind == kKindDsp ? KindForTag(run.record.EffectiveTag()) : kind;
    if (encoder_kind == 0 || encoder_kind == kKindPcm)
      return Failure(kEngineNoEncoder, u"Nothing here encodes the selected format.");
    HRESULT hr;
    const CodecBackend* backend = backend_->Get(&hr);
    if (!backend) return Failure(hr, u"The codec back-end cannot be loaded.");
    EncoderRequest request;
    request.kind = encoder_kind;
    request.output = run.record;
    request.settings = run.settings;
    request.params = params_->ForBackend();
    hr = E_FAIL;
    std::unique_ptr<Encoder> encoder(backend->CreateEncoder(request, &hr));
    if (!encoder) return Failure(FAILED(hr) ? hr : kEngineNoEncoder, u"No encoder takes the selected format.");
    if (!IsConvertiblePcm(encoder->InputFormat()))
      return Failure(E_FAIL, u"The encoder asks for PCM the engine cannot make.");
    // The encoder's own record heads the output, not the requested one, as the encoder may have
    // settled details itself.
    target_ = encoder->OutputFormat();
    encoder_ = std::move(encoder);
  }
  run_ = std::move(run);
  // Set last: each failed return above leaves the run not started, and the engine then refuses
  // Convert.
  started_ = true;
  return {};
}

// Takes over the contents of stage and leaves it empty. Frames are counted here for PCM output
// only, 4096 bytes at 4 bytes a frame being 1024; an encoder keeps its own count.
EngineStatus ConversionRun::Emit(std::vector<std::uint8_t>& stage) {
  if (stage.empty()) return {};
  if (encoder_) {
    HRESULT hr = encoder_->Encode(stage.data(), stage.size(), produced_);
    stage.clear();
    return FAILED(hr) ? Failure(hr, u"The encoder failed.") : EngineStatus{};
  }
  if (target_.blockAlign) pcm_frames_ += static_cast<std::int64_t>(stage.size() / target_.blockAlign);
  // Swapped rather than copied, so that blocks of the same size reuse their
  // memory instead of growing anew.
  if (produced_.empty())
    produced_.swap(stage);
  else
    produced_.insert(produced_.end(), stage.begin(), stage.end());
  stage.clear();
  return {};
}

EngineStatus ConversionRun::DrainConverter() {
  if (!converter_.IsOpen()) return {};
  stage_.clear();
  HRESULT hr = converter_.Flush(stage_);
  if (FAILED(hr)) return Failure(hr, u"The PCM conversion failed.");
  return Emit(stage_);
}

// The tail takes the normal way through ToTarget, so it is still converted in the old decoder's
// PCM format.
EngineStatus ConversionRun::DrainDecoder() {
  if (!decoder_) return {};
  pcm_.clear();
  HRESULT hr = decoder_->Flush(pcm_);
  if (FAILED(hr)) return Failure(hr, u"The stored data cannot be decoded.");
  return ToTarget(decoder_->PcmFormat(), pcm_.data(), pcm_.size());
}

EngineStatus ConversionRun::ToTarget(const WaveFormat& pcm, const std::uint8_t* data, std::size_t size) {
  // The size test comes before the format test, so a decoder that has delivered nothing yet is not
  // judged by its PCM format.
  if (size == 0) return {};
  if (!IsConvertiblePcm(pcm)) return Failure(E_INVALIDARG, u"The PCM format of the block is not supported.");
  if (!converter_.SameInput(pcm)) {
    // A new input format: what the old one still holds goes first.
    EngineStatus drained = DrainConverter();
    if (!drained.ok()) return drained;
    const WaveFormat want = encoder_ ? encoder_->InputFormat() : target_;
    HRESULT hr = converter_.Open(pcm, want, options_);
    if (FAILED(hr)) return Failure(hr, u"The PCM conversion cannot be set up for these formats.");
  }
  // Cleared only now because DrainConverter above uses the same buffer.
  stage_.clear();
  HRESULT hr = converter_.Convert(data, size, stage_);
  if (FAILED(hr)) return Failure(hr, u"The PCM conversion failed.");
  return Emit(stage_);
}

EngineStatus ConversionRun::Feed(const WaveFormat& header, const std::uint8_t* data, std::size_t size) {
  if (header.IsPcmOrFloat()) return ToTarget(header, data, size);
  // The old decoder's tail goes out before the new decoder sees a byte, which keeps the audio in
  // order. If no new one can be made, decoder_ stays null and the next block tries again.
  if (!decoder_ || !SameRecord(header, decoder_input_)) {
    EngineStatus drained = DrainDecoder();
    if (!drained.ok()) return drained;
    decoder_.reset();
    HRESULT hr;
    const CodecBackend* backend = backend_->Get(&hr);
    if (!backend) return Failure(hr, u"The codec back-end cannot be loaded.");
    hr = E_FAIL;
    std::unique_ptr<Decoder> decoder(backend->CreateDecoder(header, params_->ForBackend(), &hr));
    if (!decoder) return Failure(FAILED(hr) ? hr : kEngineNoDecoder, u"No decoder reads the stored format.");
    decoder_ = std::move(decoder);
    decoder_input_ = header;
  }
  // A block with a header alone still gets this far, so a stored format that no decoder reads is
  // reported before any data arrives.
  if (size == 0) return {};
  // Stored bytes reach the decoder with zero padding after them.
  padded_.assign(data, data + size);
  padded_.resize(size + kDecoderInputPadding, 0);
  pcm_.clear();
  // The size passed leaves out the padding, so the zeros are not decoded as audio.
  HRESULT hr = decoder_->Decode(padded_.data(), size, pcm_);
  if (FAILED(hr)) return Failure(hr, u"The stored data cannot be decoded.");
  return ToTarget(decoder_->PcmFormat(), pcm_.data(), pcm_.size());
}

// The order follows the data: the decoder's tail can feed the converter, and the converter's tail
// the encoder. Flushing the encoder earlier would close the stream before its last samples.
EngineStatus ConversionRun::Flush() {
  EngineStatus st = DrainDecoder();
  if (!st.ok()) return st;
  // Ready for bytes from elsewhere in the stream (a seek after the end).
  if (decoder_) decoder_->Reset();
  st = DrainConverter();
  if (!st.ok()) return st;
  // The encoder is flushed once, so a second empty block adds no second tail. PCM output never
  // sets finished_ and takes more data after a flush.
  if (encoder_ && !finished_) {
    HRESULT hr = encoder_->Flush(produced_);
    if (FAILED(hr)) return Failure(hr, u"The encoder failed.");
    finished_ = true;
  }
  return {};
}

EngineStatus ConversionRun::Convert(const std::uint8_t* bytes, std::size_t size) {
  produced_.clear();
  EngineStatus st;
  if (size == 0) {
    st = Flush();
  } else {
    WaveFormat header;
    const std::uint8_t* data = nullptr;
    std::size_t data_size = 0;
    if (!SplitAudioArray(bytes, size, &header, &data, &data_size))
      return Failure(E_INVALIDARG, u"The audio array is shorter than its format header.");
    // Only data is refused after the end; an array with just a header still passes.
    if (encoder_ && finished_ && data_size > 0)
      return Failure(kEngineNotStarted, u"The encoded stream has ended; start a new conversion.");
    st = Feed(header, data, data_size);
  }
  if (!st.ok()) return st;
  produced_bytes_ += produced_.size();
  // An encoder may refine its record as it goes (figures only the stream shows).
  if (encoder_) target_ = encoder_->OutputFormat();
  return {};
}

OutputFigures ConversionRun::Figures(const Selection& selected) const {
  const Selection& s = started_ ? run_ : selected;
  const WaveFormat& f = started_ ? target_ : selected.record;
  OutputFigures o;
  o.mask = s.mask ? s.mask : RecordMask(f);
  o.rate = f.samplesPerSec;
  o.channels = f.channels;
  o.sampleSize = f.bitsPerSample;
  o.tag = f.tag;
  o.blockAlign = f.blockAlign;
  // Without a run both sources are at rest: there is no encoder and pcm_frames_ is 0, so the
  // duration is 0 and the bit rate comes from the record.
  o.samples = encoder_ ? encoder_->Samples() : pcm_frames_;
  o.durationMs = f.samplesPerSec ? o.samples * 1000 / f.samplesPerSec : 0;
  // The bit rate of what was produced once there is any; the record's before.
  double kbps = f.avgBytesPerSec * 8.0 / 1000.0;
  // Bits per millisecond equal kilobits per second: 160000 bytes over 10000 ms give 128.
  if (o.durationMs > 0 && produced_bytes_ > 0) kbps = static_cast<double>(produced_bytes_) * 8.0 / o.durationMs;
  o.kbps = static_cast<LONG>(kbps);
  // The yardstick is 16-bit PCM whatever the real sample size: 44100 Hz stereo is 1411.2 kbps, so
  // 128 kbps gives a rate of about 11.
  double pcm_kbps = f.samplesPerSec * 16.0 * f.channels / 1000.0;
  o.compressRate = kbps > 0 ? pcm_kbps / kbps : 1.0;
  o.text = FormatTextOf(f, o.mask);
  return o;
}

HRESULT ConversionRun::FinishFile(const std::string& path) {
  // The encoder outlives its flush so that this can follow it; the next Start or Reset drops it,
  // so the call has to come before.
  if (!encoder_) return S_FALSE;
  return encoder_->FinishFile(path);
}

}  // namespace velmora3::engine
