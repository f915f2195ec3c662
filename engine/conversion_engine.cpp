/*
 * Takes the host's COM calls and turns them into work on three members: the selected output
 * format, the named parameters and the running conversion. The SetFormat calls change only the
 * selection, and StartConversion derives from it a separate Selection that the run keeps. Convert
 * then passes each input array through the run and wraps what was produced, with the run's record,
 * in a new array. SetParam and GetParam mostly store and read values, but a few names are actions
 * or queries answered on the spot. Failed steps mostly go through Report, which leaves the message
 * in the thread's error information.
 */
#include "engine/conversion_engine.h"

#include <string>

#include "engine/decoder_probe.h"
#include "engine/format_objects.h"
#include "engine/output_stream_info.h"
#include "platform/audio_array.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/variant.h"

namespace velmora3::engine {
namespace {

// Takes the length from the BSTR itself and not from a terminator, so embedded zero characters
// stay in the name. Callers check for null first.
std::u16string Name(BSTR name) { return std::u16string(name, SysStringLen(name)); }

}  // namespace

ConversionEngine::ConversionEngine() = default;

ConversionEngine::~ConversionEngine() = default;

// The code in status comes back unchanged in every case. Building the error object is a best
// effort: if one of its steps fails, the host still gets the code, just without the text. A status
// that is ok leaves the thread's error information as it was.
HRESULT ConversionEngine::Report(const EngineStatus& status) {
  if (status.ok()) return status.hr;
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.Out())) && create) {
    create->SetGUID(IID_IConversionEngine);
    create->SetSource(const_cast<LPOLESTR>(u"Velmora3.ConversionEngine"));
    create->SetDescription(const_cast<LPOLESTR>(status.message));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.OutVoid())) && info) SetErrorInfo(0, info.get());
  }
  return status.hr;
}

// ------------------------------------------------------------ selection

HRESULT ConversionEngine::SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize,
                                       LONG ChannelsMask) {
  // As in the other SetFormat calls, the figures go to the selection unchecked, and its verdict
  // goes back through Report. A conversion already running keeps the selection it started with, so
  // a new format counts from the next StartConversion.
  return Report(selection_.Pcm(SampleRate, Channels, SampleSize, ChannelsMask));
}

HRESULT ConversionEngine::SetFormatGSM(LONG SampleRate) { return Report(selection_.Gsm(SampleRate)); }

HRESULT ConversionEngine::SetFormatMSADPCM(LONG SampleRate, LONG Channels) {
  return Report(selection_.MsAdpcm(SampleRate, Channels));
}

HRESULT ConversionEngine::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) {
  return Report(selection_.ImaAdpcm(SampleRate, Channels, Platform));
}

HRESULT ConversionEngine::SetFormatALAW(LONG SampleRate, LONG Channels) {
  return Report(selection_.Alaw(SampleRate, Channels));
}

HRESULT ConversionEngine::SetFormatULAW(LONG SampleRate, LONG Channels) {
  return Report(selection_.Ulaw(SampleRate, Channels));
}

HRESULT ConversionEngine::SetFormatDSP() { return Report(selection_.Dsp()); }

HRESULT ConversionEngine::SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate,
                                             LONG MinBitrate, LONG MaxBitrate, LONG Quality) {
  return Report(selection_.OggVorbis(SampleRate, Channels, NominalBitrate, MinBitrate, MaxBitrate, Quality));
}

HRESULT ConversionEngine::SetFormatG721(LONG SampleRate) { return Report(selection_.G721(SampleRate)); }

HRESULT ConversionEngine::SetFormatG723(LONG SampleRate, LONG SampleSize) {
  return Report(selection_.G723(SampleRate, SampleSize));
}

HRESULT ConversionEngine::SetFormatG726(LONG SampleRate, LONG SampleSize) {
  return Report(selection_.G726(SampleRate, SampleSize));
}

HRESULT ConversionEngine::SetFormatG729(LONG SampleRate) { return Report(selection_.G729(SampleRate)); }

HRESULT ConversionEngine::SetFormatVOX(LONG SampleRate) { return Report(selection_.Vox(SampleRate)); }

HRESULT ConversionEngine::SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) {
  return Report(selection_.Mp2(SampleRate, Bitrate, Channels));
}

HRESULT ConversionEngine::SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) {
  return Report(selection_.Mp3(SampleRate, Bitrate, Channels));
}

HRESULT ConversionEngine::SetFormatMP3Ex(IAudioFormatMP3* Format) { return Report(selection_.Mp3(Format)); }

HRESULT ConversionEngine::SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) {
  return Report(selection_.Mpc(SampleRate, Channels, Quality));
}

HRESULT ConversionEngine::SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels,
                                       LONG ChannelsMask) {
  return Report(selection_.Ac3(SampleRate, Bitrate, Channels, ChannelsMask));
}

HRESULT ConversionEngine::SetFormatAAC(IAudioFormatAAC* Format) { return Report(selection_.Aac(Format)); }

HRESULT ConversionEngine::SetFormatAMR(LONG SampleRate, LONG Mode) {
  return Report(selection_.Amr(SampleRate, Mode));
}

HRESULT ConversionEngine::SetFormatAudio(IUnknown* Format) { return Report(selection_.FromObject(Format)); }

// ------------------------------------------------------------ text and figures

HRESULT ConversionEngine::GetFormatText(BSTR* text) {
  if (!text) return E_POINTER;
  // Reads the selection and not the run, so after a SetFormat call in mid-conversion this text
  // already names the new format, while GetOutputInfo still describes the running one.
  std::u16string s = FormatTextOf(selection_.current().record, selection_.current().mask);
  *text = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  // An empty text still gives a valid zero-length string, so null here means that the allocation
  // failed.
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConversionEngine::GetOutputInfo(IOutputStreamInfo** info) {
  if (!info) return E_POINTER;
  return NewOutputStreamInfo(Figures(), info);
}

HRESULT ConversionEngine::get_qtFormatEnabled(LONG* value) {
  if (!value) return E_POINTER;
  *value = qt_format_enabled_;
  return S_OK;
}

HRESULT ConversionEngine::put_qtFormatEnabled(LONG value) {
  qt_format_enabled_ = value;
  return S_OK;
}

// ------------------------------------------------------------ parameters

HRESULT ConversionEngine::SetParam(BSTR name, VARIANT value) {
  if (!name) return Fail(E_INVALIDARG, u"A parameter needs a name.");
  // Names are compared exactly, including case. The action names below return before the store, so
  // they are never kept as parameters.
  std::u16string key = Name(name);
  if (key == u"WriteMpeg3VbrHeader" || key == u"CompleteStreamHeader") {
    // An action, not a setting: the closed file gets what only the end of the
    // stream knows (the MP3 VBR frame; FLAC's STREAMINFO and seek table).
    VariantValue path;
    // The value is converted into a string of its own, leaving the host's variant untouched. A
    // string variant may hold a null pointer, which the second test refuses.
    if (FAILED(VariantChangeType(&path.value, &value, 0, VT_BSTR)) || !path.value.bstrVal)
      return Fail(E_INVALIDARG, u"Completing the stream header needs the file name.");
    // The result goes back without Report, so a failure here sets no error text; S_FALSE means
    // that no encoder is running.
    return run_.FinishFile(platform::WideToUtf8(Name(path.value.bstrVal)));
  }
  if (key == u"ProbeDecoder") {
    // An action too: the value is an audio array of a stored record and the
    // stream's first bytes; what its decoder delivers is then "ProbedFormat".
    probed_.clear();
    // The previous result is already cleared at this point, so a refused or failed probe leaves
    // "ProbedFormat" empty instead of showing an older stream's record. The type must match
    // exactly, so an array passed by reference is refused.
    if (value.vt != (VT_ARRAY | VT_UI1)) return Fail(E_INVALIDARG, u"Probing a decoder needs an audio array.");
    ByteArrayView bytes(value.parray);
    if (!bytes.valid()) return Fail(E_INVALIDARG, u"Probing a decoder needs an audio array.");
    WaveFormat decoded;
    EngineStatus st = ProbeDecodedFormat(&backend_, params_.ForBackend(), bytes.data(), bytes.size(), &decoded);
    // S_FALSE means that the first bytes gave no usable PCM. The host gets that code and probed_
    // stays empty. For an array that already holds PCM the probe gives back the stored record
    // itself.
    if (st.ok() && st.hr == S_OK) probed_ = decoded.Serialize();
    return Report(st);
  }
  // The store comes first because it can refuse the value; the selection then never sees a value
  // that GetParam could not return.
  HRESULT hr = params_.Set(key, value);
  if (FAILED(hr)) return Fail(hr, u"The parameter value cannot be kept.");
  selection_.TakeParam(key, value);
  return S_OK;
}

// The result variant is initialised and not cleared, so whatever it held before is not released.
// From then on it is empty unless a branch fills it, also when the call fails or returns S_FALSE.
HRESULT ConversionEngine::GetParam(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  if (!name) return Fail(E_INVALIDARG, u"A parameter needs a name.");
  std::u16string key = Name(name);
  if (key == u"GetAudioFormat") {
    // The selected output record as an IAudioFormat object.
    IAudioFormat* format = nullptr;
    HRESULT hr = NewAudioFormat(selection_.current().record, &format);
    if (FAILED(hr)) return hr;
    // The reference from NewAudioFormat moves into the variant without an AddRef, so the host's
    // VariantClear releases it.
    value->vt = VT_DISPATCH;
    value->pdispVal = format;
    return S_OK;
  }
  if (key == u"ProbedFormat") {
    // The PCM record (18 bytes and its extra bytes) of the last probe.
    if (probed_.empty()) return S_FALSE;
    // The type is set only once the array exists. If the allocation fails, the variant still reads
    // as empty and clearing it touches no array.
    value->parray = NewByteArray(probed_);
    if (!value->parray) return Fail(E_OUTOFMEMORY, u"The format array cannot be made.");
    value->vt = VT_ARRAY | VT_UI1;
    return S_OK;
  }
  if (key == u"EncoderDelay") {
    // The running encoder's priming in output frames, which a container
    // that can leave them out (a movie's edit list) needs.
    value->vt = VT_I8;
    value->llVal = run_.EncoderDelay();
    return S_OK;
  }
  return params_.Get(key, value);
}

// ------------------------------------------------------------ conversion

HRESULT ConversionEngine::StartConversion(LONG kind) {
  Selection run;
  // A kind that cannot be served also ends the conversion that was running, so a later Convert
  // reports that nothing was started instead of going on in the old format.
  if (!selection_.ForKind(kind, &run)) {
    run_.Reset();
    return Fail(kEngineNoEncoder, u"Nothing here converts to this output kind.");
  }
  return Report(run_.Start(kind, std::move(run)));
}

// out is set to null before the other checks, so each later failure leaves the host with no array
// to free. A null input array is not refused here; with no bytes to read, the run takes it as the
// end of the stream.
HRESULT ConversionEngine::Convert(SAFEARRAY** in, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!in) return E_POINTER;
  if (!run_.started()) return Fail(kEngineNotStarted, u"The conversion has not been started.");
  {
    ByteArrayView bytes(*in);
    if (*in && !bytes.valid()) return Fail(E_INVALIDARG, u"The audio array is not an array of bytes.");
    EngineStatus st = run_.Convert(bytes.data(), bytes.size());
    if (!st.ok()) return Report(st);
  }
  *out = NewAudioArray(run_.target(), run_.produced().data(), run_.produced().size());
  // An array is made even when the block produced nothing, for instance while an encoder still
  // waits for a full frame. Null therefore means only that the allocation failed.
  return *out ? S_OK : Fail(E_OUTOFMEMORY, u"The output array cannot be made.");
}

HRESULT CreateConversionEngine(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  return CreateComObject<ConversionEngine>(outer, riid, object, module);
}

}  // namespace velmora3::engine
