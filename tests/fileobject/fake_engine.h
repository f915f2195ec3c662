// A conversion engine that records what the file object asks of it, served
// under the engine's class identity for the scope of a test. Convert hands
// the input back unchanged (an empty input gives an empty array).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <velmora3/velmora3.h>

#include "outside/conversion_engine.h"
#include "support/test_support.h"

namespace velmora3::test {

// The channel between a test and the fakes: tests set the results and limits here, and the engines
// append their calls. Engines created under one scope share one log, so their calls stand in a
// single sequence.
struct EngineLog {
  std::vector<std::string> calls;
  // What StartConversion returns; a failure code plays an engine that refuses to start.
  HRESULT start_result = S_OK;
  // Engines that may still be created; no limit while negative.
  int creations_left = -1;
  // Figures of the output stream object; no object while `samples` < 0.
  LONGLONG samples = -1;
  // Matters only while `samples` is not negative, since the two are handed to the output object
  // together.
  LONGLONG duration = 0;
  // Calls whose text starts with `prefix`.
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // The latest call that starts with `prefix`, or an empty string when there is none. It searches
  // the whole log, so clear `calls` first if an older entry could be mistaken for the new one.
  std::string Last(const std::string& prefix) const {
    std::vector<std::string> m = Matching(prefix);
    return m.empty() ? std::string() : m.back();
  }
};

// Creates the fake engines. It is a member of FakeEngineScope and not a heap object, so its
// reference counts are fixed numbers and Release deletes nothing.
class FakeEngineFactory : public IClassFactory {
 public:
  explicit FakeEngineFactory(EngineLog* log) : log_(log) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = this;
      // No AddRef is needed before this return, because the count is not kept.
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  // Not owned; the log has to outlive the factory and the engines made by it, which write through
  // the same pointer.
  EngineLog* log_;
};

// Registers the fake for the scope.
class FakeEngineScope {
 public:
  FakeEngineScope();
  ~FakeEngineScope();
  EngineLog log;

 private:
  // `log` is declared above and so is constructed first and destroyed after the factory that
  // points to it.
  FakeEngineFactory factory_{&log};
  DWORD cookie_ = 0;
};

namespace fake_detail {

inline std::string Num(LONG v) { return std::to_string(v); }

// Reference counting and empty IDispatch members for the fakes below.
template <class I>
class FakeObject : public I {
 public:
  // The count starts at 0, so whoever creates an object must call AddRef once before handing it
  // out. The Release that brings the count back to 0 deletes the object.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  // Protected, so that outside code cannot delete an object past its count or put one on the
  // stack.
  virtual ~FakeObject() = default;

 private:
  ULONG refs_ = 0;
};

// Output figures for GetOutputInfo: the sample count and the duration come from the log, the rest
// are constants that tests can recognise.
class FakeOutputInfo final : public FakeObject<IOutputStreamInfo> {
 public:
  FakeOutputInfo(LONGLONG samples, LONGLONG duration) : samples_(samples), duration_(duration) {}
  // Refuses even IUnknown, so this object can be used just through the pointer that GetOutputInfo
  // returns.
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT get_ChannelsMask(VARIANT* v) override { return I4(v, 0x4); }
  HRESULT get_SampleRate(VARIANT* v) override { return I4(v, 44100); }
  HRESULT get_Bitrate(VARIANT* v) override { return I4(v, 128); }
  HRESULT get_Duration(VARIANT* v) override { return I8(v, duration_); }
  HRESULT get_Samples(VARIANT* v) override { return I8(v, samples_); }
  HRESULT get_Channels(LONG* v) override { return Set(v, 2); }
  HRESULT get_SampleSize(LONG* v) override { return Set(v, 16); }
  HRESULT get_FormatTag(LONG* v) override { return Set(v, 0x888); }
  HRESULT get_FormatString(BSTR* v) override {
    *v = SysAllocString(u"fake");
    return S_OK;
  }
  HRESULT get_BlockAlign(LONG* v) override { return Set(v, 1); }
  HRESULT get_CompressRate(double* v) override {
    *v = 11.0;
    return S_OK;
  }

 private:
  static HRESULT I4(VARIANT* v, LONG x) {
    v->vt = VT_I4;
    v->lVal = x;
    return S_OK;
  }
  static HRESULT I8(VARIANT* v, LONGLONG x) {
    v->vt = VT_I8;
    v->llVal = x;
    return S_OK;
  }
  static HRESULT Set(LONG* v, LONG x) {
    *v = x;
    return S_OK;
  }
  LONGLONG samples_, duration_;
};

// Plays the conversion engine. Format setters turn their arguments into text such as
// "PCM(44100,2,16,0)", add it to the log and succeed; no audio is converted.
class FakeEngine final : public FakeObject<IConversionEngine> {
 public:
  explicit FakeEngine(EngineLog* log) : log_(log) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IConversionEngine) {
      *object = static_cast<IConversionEngine*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT StartConversion(LONG kind) override {
    // Logged before the result is returned, so a refused start shows up in the log too.
    Log("StartConversion(" + Num(kind) + ")");
    return log_->start_result;
  }
  HRESULT Convert(SAFEARRAY** in, SAFEARRAY** out) override {
    // A null pointer or a null array counts as empty input and is logged as "Convert(0)".
    std::vector<std::uint8_t> bytes = in && *in ? ArrayBytes(*in) : std::vector<std::uint8_t>();
    Log("Convert(" + std::to_string(bytes.size()) + ")");
    *out = MakeByteArray(bytes);
    return S_OK;
  }
  HRESULT GetFormatText(BSTR* text) override {
    *text = SysAllocString(u"fake text");
    return S_OK;
  }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT SetFormatPCM(LONG a, LONG b, LONG c, LONG d) override {
    return Log("PCM(" + Num(a) + "," + Num(b) + "," + Num(c) + "," + Num(d) + ")");
  }
  HRESULT SetFormatGSM(LONG a) override { return Log("GSM(" + Num(a) + ")"); }
  HRESULT SetFormatMSADPCM(LONG a, LONG b) override { return Log("MSADPCM(" + Num(a) + "," + Num(b) + ")"); }
  HRESULT SetFormatIMAADPCM(LONG a, LONG b, LONG c) override {
    return Log("IMAADPCM(" + Num(a) + "," + Num(b) + "," + Num(c) + ")");
  }
  HRESULT SetFormatALAW(LONG a, LONG b) override { return Log("ALAW(" + Num(a) + "," + Num(b) + ")"); }
  HRESULT SetFormatULAW(LONG a, LONG b) override { return Log("ULAW(" + Num(a) + "," + Num(b) + ")"); }
  HRESULT SetFormatDSP() override { return Log("DSP()"); }
  HRESULT SetFormatOggVorbis(LONG a, LONG b, LONG c, LONG d, LONG e, LONG f) override {
    return Log("OGG(" + Num(a) + "," + Num(b) + "," + Num(c) + "," + Num(d) + "," + Num(e) + "," + Num(f) + ")");
  }
  HRESULT SetFormatG721(LONG a) override { return Log("G721(" + Num(a) + ")"); }
  HRESULT SetFormatG723(LONG a, LONG b) override { return Log("G723(" + Num(a) + "," + Num(b) + ")"); }
  HRESULT SetFormatG726(LONG a, LONG b) override { return Log("G726(" + Num(a) + "," + Num(b) + ")"); }
  HRESULT SetFormatG729(LONG a) override { return Log("G729(" + Num(a) + ")"); }
  HRESULT SetFormatVOX(LONG a) override { return Log("VOX(" + Num(a) + ")"); }
  HRESULT SetFormatMP2(LONG a, LONG b, LONG c) override {
    return Log("MP2(" + Num(a) + "," + Num(b) + "," + Num(c) + ")");
  }
  HRESULT SetFormatMP3(LONG a, LONG b, LONG c) override {
    return Log("MP3(" + Num(a) + "," + Num(b) + "," + Num(c) + ")");
  }
  // The format object is not looked at, so a test may pass null here, as with SetFormatAAC and
  // SetFormatAudio.
  HRESULT SetFormatMP3Ex(IAudioFormatMP3*) override { return Log("MP3Ex"); }
  // The float argument is left out of the text: (44100, 2, 5.0) is logged as "MPC(44100,2)".
  HRESULT SetFormatMPC(LONG a, LONG b, float) override { return Log("MPC(" + Num(a) + "," + Num(b) + ")"); }
  HRESULT SetFormatAC3(LONG a, LONG b, LONG c, LONG d) override {
    return Log("AC3(" + Num(a) + "," + Num(b) + "," + Num(c) + "," + Num(d) + ")");
  }
  HRESULT SetFormatAAC(IAudioFormatAAC*) override { return Log("AAC"); }
  HRESULT SetFormatAMR(LONG a, LONG b) override { return Log("AMR(" + Num(a) + "," + Num(b) + ")"); }
  HRESULT SetFormatAudio(IUnknown*) override { return Log("Audio"); }
  HRESULT GetOutputInfo(IOutputStreamInfo** info) override {
    *info = nullptr;
    // A negative count plays an engine without output figures; the caller then gets null and
    // E_NOTIMPL.
    if (log_->samples < 0) return E_NOTIMPL;
    *info = new FakeOutputInfo(log_->samples, log_->duration);
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT get_qtFormatEnabled(LONG* value) override {
    *value = qt_;
    return S_OK;
  }
  HRESULT put_qtFormatEnabled(LONG value) override {
    // Kept as it came in, so the getter returns the same LONG that the log shows.
    qt_ = value;
    return Log("qt(" + Num(value) + ")");
  }
  HRESULT Reserved36() override { return E_NOTIMPL; }
  HRESULT Reserved37() override { return E_NOTIMPL; }
  HRESULT SetParam(BSTR name, VARIANT value) override {
    std::string text = "SetParam(" + U8(name) + "=";
    // Anything but a string is read as a 32-bit integer, so tests should pass VT_I4 or VT_BSTR.
    text += value.vt == VT_BSTR ? U8(value.bstrVal) : Num(value.lVal);
    return Log(text + ")");
  }
  HRESULT GetParam(BSTR name, VARIANT* value) override {
    Log("GetParam(" + U8(name) + ")");
    value->vt = VT_I4;
    // A fixed mark: a test that reads 4242 knows that the value came from the engine.
    value->lVal = 4242;
    return S_OK;
  }

 private:
  // Returns S_OK so that a setter can log and succeed in one statement.
  HRESULT Log(const std::string& call) {
    log_->calls.push_back(call);
    return S_OK;
  }
  EngineLog* log_;
  LONG qt_ = 0;
};

}  // namespace fake_detail

inline HRESULT FakeEngineFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // With a limit of 1, the first call passes and lowers it to 0 and the second fails here. A
  // negative limit is neither tested against nor lowered.
  if (log_->creations_left == 0) return E_OUTOFMEMORY;
  if (log_->creations_left > 0) --log_->creations_left;
  auto* engine = new fake_detail::FakeEngine(log_);
  // This temporary reference keeps the engine alive during QueryInterface. On success the count
  // goes 1, 2, 1 and the caller holds the last one; on failure the Release below brings it to 0
  // and deletes the engine.
  engine->AddRef();
  HRESULT hr = engine->QueryInterface(riid, object);
  engine->Release();
  return hr;
}

inline FakeEngineScope::FakeEngineScope() {
  // REGCLS_MULTIPLEUSE lets one registration serve repeated creations, which tests with a second
  // engine or a second file object need.
  CoRegisterClassObject(CLSID_ConversionEngine, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                        &cookie_);
}
// Revoked before the members are destroyed, so COM no longer hands out the factory when it goes.
inline FakeEngineScope::~FakeEngineScope() { CoRevokeClassObject(cookie_); }

}  // namespace velmora3::test
