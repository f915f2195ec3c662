// The conversion engine component: holds the selected output format, converts
// audio arrays into it (PCM through the resampler; other formats through the
// codec back-end, loaded on first need), keeps the figures of what it produced
// and parameters by name. One object per conversion stream; host thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <velmora3/velmora3.h>

#include "engine/codec_backend.h"
#include "engine/codec_loader.h"
#include "engine/pcm_converter.h"
#include "outside/conversion_engine.h"
#include "platform/com_base.h"
#include "support/wave_format.h"

namespace velmora3 {
template <> struct InterfaceId<IConversionEngine> {
  static constexpr const IID& value = IID_IConversionEngine;
};
template <> struct InterfaceId<IOutputStreamInfo> {
  static constexpr const IID& value = IID_IOutputStreamInfo;
};
}  // namespace velmora3

namespace velmora3::engine {

// Status of Convert before StartConversion, or after an encoded stream was
// finished by its flush.
inline constexpr HRESULT kEngineNotStarted = E_UNEXPECTED;

// What a selection asks for: the output kind it records, the record that
// describes it, its parameters by name (for the encoder) and its speaker mask.
struct Selection {
  LONG kind = kKindPcm;
  WaveFormat record;
  Params settings;
  std::uint32_t mask = 0;
};

// The output stream figures at one moment.
struct OutputFigures {
  std::uint32_t mask = 0;
  std::uint32_t rate = 0;
  LONG kbps = 0;
  std::int64_t durationMs = 0;
  std::int64_t samples = 0;
  LONG channels = 0;
  LONG sampleSize = 0;
  LONG tag = 0;
  LONG blockAlign = 0;
  double compressRate = 1.0;
  std::u16string text;
};

class ConversionEngine
    : public ComObject<ConversionEngine, VtableOnly<IConversionEngine>,
                       SupportErrorInfo<IConversionEngine>> {
 public:
  ConversionEngine();
  ~ConversionEngine() override;

  // Replaces how the codec back-end is found (tests hand in a fake one).
  void set_backend_loader(BackendLoader loader) { loader_ = std::move(loader); }
  const Selection& selection() const { return selection_; }
  OutputFigures Figures() const;

  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT StartConversion(LONG kind) override;
  HRESULT Convert(SAFEARRAY** in, SAFEARRAY** out) override;
  HRESULT GetFormatText(BSTR* text) override;
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask) override;
  HRESULT SetFormatGSM(LONG SampleRate) override;
  HRESULT SetFormatMSADPCM(LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) override;
  HRESULT SetFormatALAW(LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatULAW(LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatDSP() override;
  HRESULT SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate, LONG MinBitrate,
                             LONG MaxBitrate, LONG Quality) override;
  HRESULT SetFormatG721(LONG SampleRate) override;
  HRESULT SetFormatG723(LONG SampleRate, LONG SampleSize) override;
  HRESULT SetFormatG726(LONG SampleRate, LONG SampleSize) override;
  HRESULT SetFormatG729(LONG SampleRate) override;
  HRESULT SetFormatVOX(LONG SampleRate) override;
  HRESULT SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) override;
  HRESULT SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) override;
  HRESULT SetFormatMP3Ex(IAudioFormatMP3* Format) override;
  HRESULT SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) override;
  HRESULT SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask) override;
  HRESULT SetFormatAAC(IAudioFormatAAC* Format) override;
  HRESULT SetFormatAMR(LONG SampleRate, LONG Mode) override;
  HRESULT SetFormatAudio(IUnknown* Format) override;
  HRESULT GetOutputInfo(IOutputStreamInfo** info) override;
  HRESULT get_qtFormatEnabled(LONG* value) override;
  HRESULT put_qtFormatEnabled(LONG value) override;
  HRESULT Reserved36() override { return E_NOTIMPL; }
  HRESULT Reserved37() override { return E_NOTIMPL; }
  HRESULT SetParam(BSTR name, VARIANT value) override;
  HRESULT GetParam(BSTR name, VARIANT* value) override;

 private:
  struct Stored;  // a parameter's variant, owned

  HRESULT Choose(LONG kind, bool ok, WaveFormat record, Params settings, std::uint32_t mask);
  HRESULT Fail(HRESULT hr, const char16_t* message);
  const CodecBackend* Backend(HRESULT* status);
  Params BackendParams() const;
  // A parameter as a 32-bit number (`fallback` when unset or not a number);
  // set means non-zero.
  LONG ParamNumber(const char16_t* name, LONG fallback) const;
  bool ParamSet(const char16_t* name) const;
  void ResetRun();
  HRESULT Feed(const WaveFormat& header, const std::uint8_t* data, std::size_t size,
               std::vector<std::uint8_t>& produced);
  HRESULT ToTarget(const WaveFormat& pcm, const std::uint8_t* data, std::size_t size,
                   std::vector<std::uint8_t>& produced);
  HRESULT Flush(std::vector<std::uint8_t>& produced);
  // Hand out what the converter or the decoder still holds.
  HRESULT DrainConverter(std::vector<std::uint8_t>& produced);
  HRESULT DrainDecoder(std::vector<std::uint8_t>& produced);
  HRESULT Emit(std::vector<std::uint8_t>& stage, std::vector<std::uint8_t>& produced);

  Selection selection_;
  std::map<std::u16string, std::unique_ptr<Stored>> params_;
  BackendLoader loader_;
  const CodecBackend* backend_ = nullptr;
  LONG qtFormatEnabled_ = 0;

  // The running conversion.
  bool started_ = false;
  bool finished_ = false;  // an encoded stream got its tail
  Selection run_;          // the selection the conversion started with
  WaveFormat target_;      // the record heading every output array
  PcmOptions options_;
  std::unique_ptr<Encoder> encoder_;
  std::unique_ptr<Decoder> decoder_;
  WaveFormat decoderInput_;  // the stored format the decoder was made for
  PcmConverter converter_;
  std::vector<std::uint8_t> pcm_, stage_, padded_, produced_;  // reused between blocks
  std::int64_t pcmFrames_ = 0;             // PCM frames produced (PCM output)
  std::uint64_t producedBytes_ = 0;        // data bytes handed out
};

// The creator the engine module's class factory calls.
HRESULT CreateConversionEngine(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

}  // namespace velmora3::engine
