// The classes as a scripting host sees them: created by the runtime, called
// only through IDispatch by member name, with defaults, by-reference results
// and error information arriving in EXCEPINFO.
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"
#include "support/test_support.h"

namespace velmora3::test {
namespace {

VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// The variant owns the new BSTR. Call() frees it with VariantClear, so a variant made here serves
// one call and must not be cleared again by the test.
VARIANT Text(const std::string& s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(U16(s).c_str());
  return x;
}
// The array belongs to the variant, and VariantClear destroys it along with the variant.
VARIANT Bytes(const std::vector<std::uint8_t>& b) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_ARRAY | VT_UI1;
  x.parray = MakeByteArray(b);
  return x;
}
// VariantClear does not free what a VT_BYREF variant points at. The target therefore survives the
// clean-up in Call(), and the test that declared it has to clear it.
VARIANT RefTo(VARIANT* target) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BYREF | VT_VARIANT;
  x.pvarVal = target;
  return x;
}

// The result of one late-bound call; owns what came back.
struct Result {
  // Starts as a failure so that a Result never handed to Call() cannot pass for a success.
  HRESULT hr = E_FAIL;
  VARIANT value;
  EXCEPINFO excep{};
  Result() { VariantInit(&value); }
  // The strings in excep stay null unless a call raised an exception; SysFreeString accepts null,
  // so no check is needed.
  ~Result() {
    VariantClear(&value);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
  // A copy would hold the same BSTRs and the same variant contents, and both destructors would
  // free them.
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
};

// Looks `name` up and invokes it with `args` written first parameter first,
// as a script would; the arguments are released afterwards.
void Call(IDispatch* d, const std::string& name, WORD flags, std::vector<VARIANT> args, Result* r) {
  std::u16string n = U16(name);
  OLECHAR* names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  // If the name is unknown, Invoke is skipped and r->hr keeps the lookup's status. The arguments
  // are still released at the end.
  r->hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (SUCCEEDED(r->hr)) {
    // DISPPARAMS takes arguments last first: ReadFile's {Long(1000), RefTo(&array)} goes out as
    // {RefTo(&array), Long(1000)}. The reversed copies share their strings and arrays with args,
    // so only args may be cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    // A property put must pass its value as a named argument with the id DISPID_PROPERTYPUT;
    // without it the call is not a valid put. Every other kind of call passes no named arguments.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(),
                      flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    UINT arg_err = 0;
    r->hr = d->Invoke(id, IID_NULL, 0, flags, &params, &r->value, &r->excep, &arg_err);
  }
  for (VARIANT& v : args) VariantClear(&v);
}

// Converts whatever type the property returns to VT_I4, so one helper serves integer, boolean and
// wider results. The converted variant owns no memory and needs no clearing.
LONG GetLong(IDispatch* d, const std::string& name) {
  Result r;
  Call(d, name, DISPATCH_PROPERTYGET, {}, &r);
  EXPECT_EQ(r.hr, S_OK) << name;
  VARIANT as_long;
  VariantInit(&as_long);
  EXPECT_EQ(VariantChangeType(&as_long, &r.value, 0, VT_I4), S_OK) << name;
  return as_long.lVal;
}

// Members are destroyed in reverse order of declaration, so file_ goes before com_. Keep com_
// first, or the object would outlive the COM scope it was created in.
class DispatchHost : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use file_ without
  // checking it.
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               file_.void_out()),
              S_OK);
  }
  ComScope com_;
  Ref<IDispatch> file_;
  TempDir dir_;
};

TEST_F(DispatchHost, WritesAndReadsAFileByName) {
  const std::string path = dir_.File("tone.wav");
  // 22050 * 2 / 10 is 4410 bytes, or 2205 two-byte samples. At 22050 Hz that is exactly 100 ms,
  // the Duration expected further down.
  const std::vector<std::uint8_t> pcm = PcmBytes(22050 * 2 / 10);  // 0.1 s mono 16-bit
  Header header;
  header.rate = 22050;
  header.channels = 1;
  std::vector<std::uint8_t> block = header.Bytes();
  block.insert(block.end(), pcm.begin(), pcm.end());
  {
    Result r;
    // This name is all lower case and CREATEFILE below is all upper case, so the test also
    // requires the lookup to ignore case.
    Call(file_.get(), "setformatpcm", DISPATCH_METHOD, {Long(22050)}, &r);  // mono, 16 bits by default
    ASSERT_EQ(r.hr, S_OK);
  }
  // The steps depend on their order: the file is created, filled and closed before the same object
  // opens it again. Call() receives shallow copies of the variants and frees their contents, which
  // is why the list's own elements are never cleared here.
  for (auto [name, args] : {std::pair<const char*, std::vector<VARIANT>>{"CREATEFILE", {Text(path)}},
                            {"WriteFile", {Bytes(block)}},
                            {"CloseFile", {}}}) {
    Result r;
    Call(file_.get(), name, DISPATCH_METHOD, args, &r);
    ASSERT_EQ(r.hr, S_OK) << name << ": " << (r.excep.bstrDescription ? U8(r.excep.bstrDescription) : "");
  }
  if (HavePeer("ffprobe")) {
    EXPECT_EQ(FfprobeStream(path, "sample_rate"), "22050");
    EXPECT_EQ(FfprobeStream(path, "channels"), "1");
  }

  {
    Result r;
    Call(file_.get(), "OpenFile", DISPATCH_METHOD, {Text(path)}, &r);
    ASSERT_EQ(r.hr, S_OK);
  }
  // Status reads 1 while a file is open and 0 once it is closed, as the end of the test checks.
  EXPECT_EQ(GetLong(file_.get(), "status"), 1);
  Result info;
  // Script engines often cannot tell a property read from a method call without arguments, so they
  // set both flags. Call() compares flags for equality with DISPATCH_PROPERTYPUT, so no named
  // argument is added.
  Call(file_.get(), "AudioInfo", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &info);
  ASSERT_EQ(info.hr, S_OK);
  // The info result owns this interface pointer and releases it when destroyed, so the reads below
  // need info to stay in scope.
  ASSERT_EQ(info.value.vt, VT_DISPATCH);
  EXPECT_EQ(GetLong(info.value.pdispVal, "SampleRate"), 22050);
  EXPECT_EQ(GetLong(info.value.pdispVal, "channels"), 1);
  EXPECT_EQ(GetLong(info.value.pdispVal, "SampleSize"), 16);
  EXPECT_EQ(GetLong(info.value.pdispVal, "Duration"), 100);

  // ReadFile hands its array back through the variable passed by reference.
  VARIANT array;
  VariantInit(&array);
  {
    Result r;
    Call(file_.get(), "ReadFile", DISPATCH_METHOD, {Long(1000), RefTo(&array)}, &r);
    ASSERT_EQ(r.hr, S_OK);
  }
  ASSERT_EQ(array.vt, VT_ARRAY | VT_UI1);
  std::vector<std::uint8_t> got = ArrayBytes(array.parray);
  VariantClear(&array);
  // The array starts with a format header of at least 18 bytes. The comparison below counts back
  // from the end, so it finds the 1000 PCM bytes however long the header is.
  ASSERT_GE(got.size(), 18u + 1000u);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 1000, got.end() - 1000));

  // SeekFile's position comes back as the result; Origin defaults to the data start.
  {
    Result r;
    // 40 ms at 22050 Hz is exactly 882 samples, so the position can come back as 40 with no
    // rounding.
    Call(file_.get(), "SeekFileToMs", DISPATCH_METHOD, {Long(40)}, &r);
    ASSERT_EQ(r.hr, S_OK);
    VARIANT ms;
    VariantInit(&ms);
    ASSERT_EQ(VariantChangeType(&ms, &r.value, 0, VT_I4), S_OK);
    EXPECT_EQ(ms.lVal, 40);
  }
  Result closed;
  Call(file_.get(), "CloseFile", DISPATCH_METHOD, {}, &closed);
  EXPECT_EQ(closed.hr, S_OK);
  EXPECT_EQ(GetLong(file_.get(), "Status"), 0);
}

TEST_F(DispatchHost, FailuresArriveInExcepinfo) {
  const std::string missing = dir_.File("missing.wav");
  Result r;
  Call(file_.get(), "OpenFile", DISPATCH_METHOD, {Text(missing)}, &r);
  // Through Invoke the caller sees only this general status; the method's own status travels in
  // excep.scode, compared below.
  EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
  // The same failure through the vtable: its status and error object.
  Ref<IAudioFile3> direct;
  ASSERT_EQ(file_->QueryInterface(IID_IAudioFile3, direct.void_out()), S_OK);
  Bstr name(missing);
  const HRESULT hr = direct->OpenFile(name.get());
  ASSERT_TRUE(FAILED(hr));
  IErrorInfo* error = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so it is fetched straight
  // after the failing call, before another call can replace it.
  ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
  Bstr description, source;
  error->GetDescription(description.out());
  error->GetSource(source.out());
  error->Release();
  EXPECT_EQ(r.excep.scode, hr);
  ASSERT_NE(r.excep.bstrDescription, nullptr);
  EXPECT_EQ(U8(r.excep.bstrDescription), description.utf8());
  EXPECT_FALSE(description.utf8().empty());
  ASSERT_NE(r.excep.bstrSource, nullptr);
  EXPECT_EQ(U8(r.excep.bstrSource), "Velmora3.AudioFile3");
}

TEST_F(DispatchHost, PropertiesPutAndGetByName) {
  struct Case {
    const char* name;
    LONG value;
  };
  // VARIANT_TRUE is -1, so the last case must read back as -1 and not as 1.
  for (const Case& c : {Case{"FileShareMode", 0x20}, Case{"fileReadMode", 2},
                        Case{"VariantTypeRangeMode", 1}, Case{"qtFormatEnabled", VARIANT_TRUE}}) {
    SCOPED_TRACE(c.name);
    Result put;
    Call(file_.get(), c.name, DISPATCH_PROPERTYPUT, {Long(c.value)}, &put);
    ASSERT_EQ(put.hr, S_OK);
    EXPECT_EQ(GetLong(file_.get(), c.name), c.value);
  }
  Result status;
  // The name resolves, since Status can be read; it is the put that is refused. An unknown name
  // would fail earlier, in the lookup.
  Call(file_.get(), "Status", DISPATCH_PROPERTYPUT, {Long(1)}, &status);
  EXPECT_EQ(status.hr, DISP_E_MEMBERNOTFOUND);
}

TEST(DispatchHostInfo, StandAloneAudioInfoAnswersByName) {
  ComScope com;
  Ref<IDispatch> info;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             info.void_out()),
            S_OK);
  // Every figure by name gives what the vtable gives.
  Ref<IAudioInfo> direct;
  ASSERT_EQ(info->QueryInterface(IID_IAudioInfo, direct.void_out()), S_OK);
  // Takes over the variant it is given: converts it to a LONG, then clears it, so the table rows
  // below need no clean-up.
  auto whole = [](VARIANT v) {
    VARIANT x;
    VariantInit(&x);
    VariantChangeType(&x, &v, 0, VT_I4);
    VariantClear(&v);
    return x.lVal;
  };
  // One property read in two ways. The second parameter of vtable receives the converter above;
  // rows whose getter fills a VARIANT use it, while rows with a plain number ignore it. The
  // lambdas capture nothing, which lets them convert to function pointers.
  struct Figure {
    const char* name;
    LONG (*vtable)(IAudioInfo*, LONG (*)(VARIANT));
  };
  const Figure figures[] = {
      {"SampleRate", [](IAudioInfo* i, auto) { LONG v = -1; i->get_SampleRate(&v); return v; }},
      {"Bitrate", [](IAudioInfo* i, auto) { LONG v = -1; i->get_Bitrate(&v); return v; }},
      {"Duration", [](IAudioInfo* i, auto w) { VARIANT v; VariantInit(&v); i->get_Duration(&v); return w(v); }},
      {"Samples", [](IAudioInfo* i, auto w) { VARIANT v; VariantInit(&v); i->get_Samples(&v); return w(v); }},
      {"Channels", [](IAudioInfo* i, auto) { LONG v = -1; i->get_Channels(&v); return v; }},
      {"SampleSize", [](IAudioInfo* i, auto) { LONG v = -1; i->get_SampleSize(&v); return v; }},
      {"FormatTag", [](IAudioInfo* i, auto) { LONG v = -1; i->get_FormatTag(&v); return v; }},
      {"BlockAlign", [](IAudioInfo* i, auto) { LONG v = -1; i->get_BlockAlign(&v); return v; }},
      {"CompressRate", [](IAudioInfo* i, auto) { double v = -1; i->get_CompressRate(&v); return static_cast<LONG>(v); }},
      {"Size", [](IAudioInfo* i, auto w) { VARIANT v; VariantInit(&v); i->get_Size(&v); return w(v); }},
      {"Position", [](IAudioInfo* i, auto w) { VARIANT v; VariantInit(&v); i->get_Position(&v); return w(v); }},
      {"ChannelsMask", [](IAudioInfo* i, auto) { LONG v = -1; i->get_ChannelsMask(&v); return v; }},
  };
  for (const Figure& f : figures) {
    SCOPED_TRACE(f.name);
    // Both reads go to the same object, so a difference means that the name leads to another
    // member or that the value changes on the way.
    EXPECT_EQ(GetLong(info.get(), f.name), f.vtable(direct.get(), whole));
  }
  Result text;
  Call(info.get(), "FormatString", DISPATCH_PROPERTYGET, {}, &text);
  EXPECT_EQ(text.hr, S_OK);
  EXPECT_EQ(text.value.vt, VT_BSTR);
  Result put;
  Call(info.get(), "SampleRate", DISPATCH_PROPERTYPUT, {Long(8000)}, &put);
  EXPECT_EQ(put.hr, DISP_E_MEMBERNOTFOUND);

  UINT count = 0;
  ASSERT_EQ(info->GetTypeInfoCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  ITypeInfo* type = nullptr;
  ASSERT_EQ(info->GetTypeInfo(0, 0, &type), S_OK);
  Bstr name, doc;
  // The id 0x8 is fixed here as FormatString's, so renumbering the interface's members breaks this
  // check. Null is passed for the outputs that are not wanted.
  EXPECT_EQ(type->GetDocumentation(0x8, name.out(), doc.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.utf8(), "FormatString");
  EXPECT_EQ(doc.utf8(), "property FormatString");
  Bstr contract;
  // The longer text comes from GetDocumentation2 and is compared word for word, so changing the
  // description means changing this literal too.
  EXPECT_EQ(type->GetDocumentation2(0x8, 0, contract.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(contract.utf8(), "Readable text of the format, as \"PCM 44100 Hz, 16 Bit, Stereo\".");
  type->Release();
}

}  // namespace
}  // namespace velmora3::test
