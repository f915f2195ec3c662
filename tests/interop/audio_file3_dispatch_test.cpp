// AudioFile3 by dispatch name, as a script host calls it.
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {
namespace {

// Drives the audio file object purely through IDispatch: each call looks a member up by its name,
// then invokes it with VARIANT arguments and reads the outcome from a VARIANT or an EXCEPINFO. The
// tests cover a method, a property read and a failing open.
class AudioFile3Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               disp_.void_out()),
              S_OK);
  }
  DISPID Id(const char* name) {
    std::u16string wide = U16(name);
    OLECHAR* names[] = {wide.data()};
    DISPID id = 0;
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name;
    return id;
  }
  // Arguments in call order (reversed into DISPPARAMS here).
  HRESULT Call(const char* name, WORD kind, std::vector<VARIANT> args, VARIANT* result,
               EXCEPINFO* excep = nullptr) {
    // DISPPARAMS holds its arguments last first, so {I4(1001), I4(3)} goes out as 3, 1001.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return disp_->Invoke(Id(name), IID_NULL, 0, kind, &params, result, excep, nullptr);
  }
  // The VARIANT borrows the string of `s`: `s` must outlive the call, and the VARIANT must not be
  // cleared.
  static VARIANT Str(const Bstr& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = s.get();
    return v;
  }
  // Declared before disp_, so that disp_ is released first on destruction.
  ComScope com_;
  TempDir dir_;
  Ref<IDispatch> disp_;
};

TEST_F(AudioFile3Dispatch, OpenReadAndStatusByName) {
  WaveFile w;
  w.data = PcmBytes(4000);
  std::string path = dir_.File("d.wav");
  WriteAll(path, w.Bytes());
  Bstr name(path);
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call("OpenFile", DISPATCH_METHOD, {Str(name)}, &result), S_OK);
  VariantClear(&result);
  ASSERT_EQ(Call("Status", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 1);
  VariantClear(&result);
  ASSERT_EQ(Call("ReadFile", DISPATCH_METHOD, {I4(100)}, &result), S_OK);
  ASSERT_TRUE(result.vt & VT_ARRAY);
  // The 100 bytes asked for follow an 18-byte format header.
  EXPECT_EQ(ArrayBytes(result.parray).size(), 118u);
  VariantClear(&result);
  ASSERT_EQ(Call("SeekFile", DISPATCH_METHOD, {I4(1001), I4(3)}, &result), S_OK);
  // 1001 falls inside a sample frame, so the seek lands on the frame start at 1000.
  EXPECT_EQ(result.lVal, 1000);
  VariantClear(&result);
}

TEST_F(AudioFile3Dispatch, FailureArrivesAsAnException) {
  Bstr name(dir_.File("missing.wav"));
  VARIANT result;
  VariantInit(&result);
  // Zeroed so that the frees below get null for any string Invoke leaves unset.
  EXCEPINFO excep{};
  HRESULT hr = Call("OpenFile", DISPATCH_METHOD, {Str(name)}, &result, &excep);
  // Invoke reports only that the method failed; the method's own HRESULT travels in scode.
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, static_cast<HRESULT>(0x80040304));
  EXPECT_EQ(U8(excep.bstrDescription), "File format error. (No such file or directory)");
  // The caller owns the EXCEPINFO strings.
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
}

}  // namespace
}  // namespace velmora3::test
