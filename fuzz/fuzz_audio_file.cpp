// Drives AudioFile3 over arbitrary file content: the first input byte picks an
// extension of the extension table, the rest becomes the file. Each input is
// opened, read in bytes, samples and milliseconds, sought in every unit and
// origin, and closed.
#include <cstdint>
#include <string>

#include <velmora3/velmora3.h>

#include "fileobject/audio_file3.h"
#include "fuzz/fuzz_store.h"
#include "outside/conversion_engine.h"

namespace {

// The first input byte modulo 46 indexes this table, so 0 and 46 both give ".wav" and 47 gives
// ".tlt". Reordering or inserting entries changes which extension an already saved input selects,
// and entries past the 256th could not be reached by one byte.
const char* const kExtensions[] = {
    ".wav", ".tlt",  ".mp3", ".mp2", ".mp1",  ".mpeg", ".ogg", ".vox", ".g721", ".g723", ".g726",
    ".g7231", ".g729", ".spx", ".mpc", ".mp+", ".ac3",  ".dts", ".avi", ".pcm", ".raw",  ".dat",
    ".gsm", ".adpcm", ".aiff", ".aif", ".aifc", ".au",  ".mov", ".3gp", ".3g2", ".mp4",  ".m4v",
    ".m4a", ".aac",  ".amr", ".awb", ".wma",  ".wmv",  ".qcp", ".tmp", ".flac", ".lpcm", ".aob",
    ".opus", ".wv",
};
constexpr std::size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

// The variant holds a plain 64-bit integer and owns no memory, so callers can pass the result as a
// temporary without VariantClear.
VARIANT I8(long long v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I8;
  x.llVal = v;
  return x;
}

// Takes the pointer by reference so that it is null again afterwards: the next read starts with an
// empty output, and a second Drop does nothing. Null is accepted because a read may hand back no
// array.
void Drop(SAFEARRAY*& a) {
  if (a) SafeArrayDestroy(a);
  a = nullptr;
}

// Stands in for the conversion engine when its module cannot be loaded next to
// the runtime (a build without the engine): selections succeed and Convert
// hands its input back, so opening, reading and seeking are still driven.
class PassThroughEngine final : public IConversionEngine {
 public:
  // Hands out the object without AddRef, which is sound here because the reference counts are
  // constants and the engine lives inside a factory that is never destroyed.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IConversionEngine) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  // The count never reaches zero and nothing is deleted, so a client's final Release leaves the
  // engine usable for the next file object.
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT Reserved7() override { return S_OK; }
  HRESULT StartConversion(LONG) override { return S_OK; }
  // Returns a copy, never the input array itself, because caller and callee sides each destroy
  // their own array; sharing one would free it twice. The output is cleared first, so it holds a
  // defined value whatever the copy returns.
  HRESULT Convert(SAFEARRAY** in, SAFEARRAY** out) override {
    *out = nullptr;
    if (!in || !*in) return SafeArrayCopy(nullptr, out);
    return SafeArrayCopy(*in, out);
  }
  // Gives a newly allocated empty string, which the caller owns and frees.
  HRESULT GetFormatText(BSTR* text) override {
    *text = SysAllocString(u"");
    return S_OK;
  }
  HRESULT Reserved11() override { return S_OK; }
  HRESULT SetFormatPCM(LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT SetFormatGSM(LONG) override { return S_OK; }
  HRESULT SetFormatMSADPCM(LONG, LONG) override { return S_OK; }
  HRESULT SetFormatIMAADPCM(LONG, LONG, LONG) override { return S_OK; }
  HRESULT SetFormatALAW(LONG, LONG) override { return S_OK; }
  HRESULT SetFormatULAW(LONG, LONG) override { return S_OK; }
  HRESULT SetFormatDSP() override { return S_OK; }
  HRESULT SetFormatOggVorbis(LONG, LONG, LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT SetFormatG721(LONG) override { return S_OK; }
  HRESULT SetFormatG723(LONG, LONG) override { return S_OK; }
  HRESULT SetFormatG726(LONG, LONG) override { return S_OK; }
  HRESULT SetFormatG729(LONG) override { return S_OK; }
  HRESULT SetFormatVOX(LONG) override { return S_OK; }
  HRESULT SetFormatMP2(LONG, LONG, LONG) override { return S_OK; }
  HRESULT SetFormatMP3(LONG, LONG, LONG) override { return S_OK; }
  HRESULT SetFormatMP3Ex(IAudioFormatMP3*) override { return S_OK; }
  HRESULT SetFormatMPC(LONG, LONG, float) override { return S_OK; }
  HRESULT SetFormatAC3(LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT SetFormatAAC(IAudioFormatAAC*) override { return S_OK; }
  HRESULT SetFormatAMR(LONG, LONG) override { return S_OK; }
  HRESULT SetFormatAudio(IUnknown*) override { return S_OK; }
  // Clears the output before refusing, so a caller that ignores the result doesn't use a stray
  // pointer.
  HRESULT GetOutputInfo(IOutputStreamInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_qtFormatEnabled(LONG* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT put_qtFormatEnabled(LONG) override { return S_OK; }
  HRESULT Reserved36() override { return S_OK; }
  HRESULT Reserved37() override { return S_OK; }
  HRESULT SetParam(BSTR, VARIANT) override { return S_OK; }
  HRESULT GetParam(BSTR, VARIANT*) override { return S_OK; }
};

class PassThroughFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Every request gets the same engine_ member. That works because the engine has no fields, so
  // file objects sharing it cannot disturb one another.
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override {
    return engine_.QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  PassThroughEngine engine_;
};

// Tries the regular creation first and falls back to the pass-through engine only when that fails,
// registering its factory and then trying once more. Returns null if the second attempt fails too;
// otherwise the caller owns one reference and must release it.
IAudioFile3* NewFileObject() {
  IAudioFile3* file = nullptr;
  if (SUCCEEDED(velmora3::CreateAudioFile3Object(nullptr, IID_IAudioFile3,
                                                 reinterpret_cast<void**>(&file), nullptr)))
    return file;
  // Static because the registration is never revoked: COM keeps the factory's address after this
  // function returns. The cookie, nonzero once registration has succeeded, stops later inputs from
  // registering again.
  static PassThroughFactory factory;
  static DWORD cookie = 0;
  if (!cookie)
    CoRegisterClassObject(CLSID_ConversionEngine, &factory, CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(velmora3::CreateAudioFile3Object(nullptr, IID_IAudioFile3,
                                              reinterpret_cast<void**>(&file), nullptr)))
    return nullptr;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Runs once per process, on the first non-empty input, and has to come before any object is
  // created or class registered. The comma expression makes the flag true whatever CoInitialize
  // returns.
  static const bool initialised = (CoInitialize(nullptr), true);
  (void)initialised;
  // The selector byte is not part of the file, so a one-byte input opens an empty file under the
  // chosen extension.
  const velmora3::fuzz::MemoryInput input(data + 1, size - 1,
                                          std::string("input") + kExtensions[data[0] % kExtensionCount]);
  const std::string& path = input.path();
  IAudioFile3* file = NewFileObject();
  if (!file) return 0;
  // Memory names are ASCII: each byte is one UTF-16 unit.
  std::u16string wide(path.begin(), path.end());
  BSTR name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  // Return codes inside this block are ignored on purpose: a failed read or seek must leave the
  // object fit for the next call, and that is part of what is exercised.
  if (SUCCEEDED(file->OpenFile(name))) {
    SAFEARRAY* a = nullptr;
    VARIANT at;
    VariantInit(&at);
    file->ReadFile(4096, &a);
    Drop(a);
    file->ReadFileSample(1000, &a);
    Drop(a);
    file->ReadFileMs(20, &a);
    Drop(a);
    // The position set by each seek is where the next read starts, so reads and seeks alternate.
    // The targets are fixed while the file length varies, so for short files they can lie beyond
    // the end.
    file->SeekFile(I8(100), 3, &at);
    // A negative count here and a zero count further down exercise sizes that are not ordinary
    // lengths.
    file->ReadFile(-1, &a);
    Drop(a);
    file->SeekFileToSample(I8(500), 1, &at);
    file->ReadFileSample(100000, &a);
    Drop(a);
    file->SeekFileToMs(I8(-10), 2, &at);
    file->ReadFileSample(0, &a);
    Drop(a);
    file->SeekFileToMs(I8(0), 3, &at);
    // Four reads in a row, up to 32768 samples together, make the object carry its conversion
    // state from one call to the next. The 1 MiB request after them continues from there.
    for (int i = 0; i < 4; ++i) {
      file->ReadFileSample(8192, &a);
      Drop(a);
    }
    file->ReadFile(1 << 20, &a);
    Drop(a);
  }
  // Called even when OpenFile failed, so closing an object that holds no open file is covered as
  // well. The name is freed last, after the object is gone.
  file->CloseFile();
  file->Release();
  SysFreeString(name);
  return 0;
}
