// The conversion engine component: the host's calls onto the selected output
// format (FormatSelection), the parameters by name (EngineParams) and the
// running conversion (ConversionRun, which loads the codec back-end on first
// need). One object per conversion stream; host thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <velmora3/velmora3.h>

#include "engine/codec_loader.h"
#include "engine/conversion_run.h"
#include "engine/engine_params.h"
#include "engine/engine_status.h"
#include "engine/format_selection.h"
#include "engine/interface_ids.h"
#include "outside/conversion_engine.h"
#include "platform/com_base.h"

namespace velmora3::engine {

class ConversionEngine
    : public ComObject<ConversionEngine, VtableOnly<IConversionEngine>,
                       SupportErrorInfo<IConversionEngine>, ObjectWithSite<ConversionEngine>> {
 public:
  ConversionEngine();
  ~ConversionEngine() override;

  // Replaces how the codec back-end is found (tests hand in a fake one).
  void set_backend_loader(BackendLoader loader) { backend_.set_loader(std::move(loader)); }
  const Selection& selection() const { return selection_.current(); }
  OutputFigures Figures() const { return run_.Figures(selection_.current()); }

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
  // Sets the thread's error information from a failed step; its status.
  HRESULT Report(const EngineStatus& status);
  HRESULT Fail(HRESULT hr, const char16_t* message) { return Report(Failure(hr, message)); }

  FormatSelection selection_;
  EngineParams params_;
  BackendSlot backend_;
  ConversionRun run_{&backend_, &params_};
  LONG qt_format_enabled_ = 0;
  // The serialised PCM record the last "ProbeDecoder" found; empty when none.
  std::vector<std::uint8_t> probed_;
};

// The creator the engine module's class factory calls.
HRESULT CreateConversionEngine(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

}  // namespace velmora3::engine
