// The encoders of the codec back-end. Each factory checks the request, opens
// its codec and returns nullptr with *status set when it cannot encode it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec_backend.h"

namespace velmora3::engine {

// Status of a request whose parameters the codec cannot honour (an unsupported
// rate, channel count, bit rate or mode).
inline constexpr HRESULT kEncoderBadParameters = static_cast<HRESULT>(0x80040350);
// Status of a codec library that failed to open or to encode.
inline constexpr HRESULT kEncoderFailed = static_cast<HRESULT>(0x80040351);
// Status of an output kind that nothing here encodes: the engine's own.
inline constexpr HRESULT kEncoderMissing = kEngineNoEncoder;

std::unique_ptr<Encoder> MakeAvEncoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeMp3Encoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeVorbisEncoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeAmrEncoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeG729Encoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeGsmEncoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeVoxEncoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeFlacEncoder(const EncoderRequest& request, HRESULT* status);
std::unique_ptr<Encoder> MakeOpusEncoder(const EncoderRequest& request, HRESULT* status);

// A new encoder of class E (default-constructed, with an
// `HRESULT Open(const EncoderRequest&)`) opened on `request`; nullptr with
// *status set to Open's failure.
template <class E>
std::unique_ptr<Encoder> OpenEncoder(const EncoderRequest& request, HRESULT* status) {
  auto e = std::make_unique<E>();
  *status = e->Open(request);
  if (FAILED(*status)) return nullptr;
  return e;
}

// An integer setting of the request (SetFormat parameter or format-object
// property), or `fallback`.
inline long Setting(const EncoderRequest& r, const char* name, long fallback) {
  return static_cast<long>(r.settings.Number(name, static_cast<double>(fallback)));
}

// The request's rate and channel count: the SetFormat parameters, else the
// output record the engine described.
inline long RequestRate(const EncoderRequest& r, long fallback) {
  long v = Setting(r, "SampleRate", r.output.samplesPerSec ? long(r.output.samplesPerSec) : fallback);
  return v > 0 ? v : fallback;
}
inline long RequestChannels(const EncoderRequest& r, long fallback) {
  long v = Setting(r, "Channels", r.output.channels ? long(r.output.channels) : fallback);
  return v > 0 ? v : fallback;
}
// A bit rate in kbps; values above 8000 are taken as bits per second.
inline long RequestKbps(const EncoderRequest& r, const char* name, long fallback) {
  long v = Setting(r, name, fallback);
  if (v > 8000) v /= 1000;
  return v;
}

// Base of the encoders that code fixed frames of 16-bit samples: buffers the
// input, hands out whole frames, pads the last one with silence on Flush.
class FrameEncoder : public Encoder {
 public:
  FrameEncoder(int rate, int channels, int frameSamples)
      : rate_(rate), channels_(channels), frame_samples_(frameSamples) {}

  WaveFormat InputFormat() const override {
    return WaveFormat::Pcm(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_), 16);
  }
  HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) override;
  HRESULT Flush(std::vector<std::uint8_t>& out) override;
  std::int64_t Samples() const override { return samples_; }

 protected:
  // Codes one frame of frameSamples × channels interleaved samples.
  virtual HRESULT EncodeFrame(const std::int16_t* samples, std::vector<std::uint8_t>& out) = 0;

  int rate_;
  int channels_;
  int frame_samples_;

 private:
  std::vector<std::int16_t> pending_;
  std::vector<std::uint8_t> partial_;  // an odd byte of a sample split between calls
  std::int64_t samples_ = 0;
};

}  // namespace velmora3::engine
