// Dispatch through the interface descriptions, against objects that record
// every call with its arguments and hand back fixed values.
#include "platform/dispatch.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com_base.h"
#include "platform/dispatch_desc.h"
#include "support/test_support.h"

namespace velmora3::platform {
namespace {

using test::Bstr;
using test::U16;
using test::U8;

// ------------------------------------------------------------ call recording
std::string Show(LONG v) { return std::to_string(v); }
// %g drops trailing zeros, so the expected texts can say 5, 0.5 or 7.5 without a fixed number of
// decimals.
std::string Show(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
// A null string shows as the word null and an empty one as nothing, so the records keep the two
// apart.
std::string Show(BSTR v) { return v ? U8(v) : "null"; }
// The leading v marks an argument that arrived wrapped in a VARIANT: 5 shows as v5 for a VARIANT
// parameter and as plain 5 for a LONG one. A type without a case shows its number, so an
// unexpected type is visible in the record.
std::string Show(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return "v" + Show(v.lVal);
    case VT_I8: return "v" + std::to_string(v.llVal);
    case VT_BSTR: return "v'" + Show(v.bstrVal) + "'";
    case VT_EMPTY: return "vempty";
    default: return "vt" + std::to_string(v.vt);
  }
}
// Shows the byte count, not the contents: four bytes give a4. The slot itself must not be null,
// while the array in it may be, which gives anull.
std::string Show(SAFEARRAY** v) {
  return *v ? "a" + std::to_string(test::ArrayBytes(*v).size()) : "anull";
}
std::string Show(IUnknown* v) { return v ? "obj" : "null"; }

// An empty last part still gets its comma, which is how InsertMarker(10,20,intro,) shows an empty
// fourth argument.
std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : ",") + p;
  return s;
}

// Fixed values that the recording objects give for each out type.
constexpr LONG kLong = 7;
// Exact in binary, so the tests can compare it with plain equality.
constexpr double kDouble = 2.5;
const char kText[] = "text";

// Gives a VT_I4 of 42. ExpectGiven looks for it as a result, and the by-reference test sees it
// converted to the double 42.0.
void GiveVariant(VARIANT* v) {
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = 42;
}

// Base of the recording objects that keeps the log and decides how a call ends. A test sets next,
// and error if it wants a description, and then makes the call. The status serves for one logged
// call and falls back to S_OK, while error stays set until the test clears it.
class Recorder {
 public:
  std::vector<std::string> calls;
  HRESULT next = S_OK;       // what the next call returns
  std::u16string error;      // set as error information with a failing `next`

 protected:
  HRESULT Log(const char* name, std::vector<std::string> args) {
    // Recorded before the status is looked at, so a call that is made to fail still appears in the
    // log.
    calls.push_back(std::string(name) + "(" + Join(args) + ")");
    HRESULT hr = next;
    next = S_OK;
    // Error information is set only for a failing status with a text to go with it. With an empty
    // error, whatever error object was set earlier stays in place, so a test that wants none has
    // to clear it first.
    if (FAILED(hr) && !error.empty()) {
      ICreateErrorInfo* create = nullptr;
      if (SUCCEEDED(CreateErrorInfo(&create))) {
        create->SetDescription(error.data());
        create->SetSource(const_cast<OLECHAR*>(u"Velmora3.AudioFile3"));
        IErrorInfo* info = nullptr;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        SetErrorInfo(0, info);
        // SetErrorInfo keeps its own reference, as COM reference rules ask, so both pointers
        // obtained here are given back.
        info->Release();
        create->Release();
      }
    }
    return hr;
  }
  // The overload is chosen by the type of the slot, so the getter macro needs no switch over
  // types. A null slot gives E_POINTER. Strings and arrays are fresh allocations that the caller
  // must free. The SHORT overload also serves VARIANT_BOOL, which is the same C++ type, so both
  // get VARIANT_TRUE.
  static HRESULT Out(LONG* v) { return v ? (*v = kLong, S_OK) : E_POINTER; }
  static HRESULT Out(SHORT* v) { return v ? (*v = VARIANT_TRUE, S_OK) : E_POINTER; }
  static HRESULT Out(double* v) { return v ? (*v = kDouble, S_OK) : E_POINTER; }
  static HRESULT Out(BSTR* v) { return v ? (*v = SysAllocString(U16(kText).c_str()), S_OK) : E_POINTER; }
  static HRESULT Out(VARIANT* v) { return v ? (GiveVariant(v), S_OK) : E_POINTER; }
  static HRESULT Out(SAFEARRAY** v) { return v ? (*v = test::MakeByteArray({1, 2, 3}), S_OK) : E_POINTER; }
};

// __func__ is the name of the method the macro is expanded in, so the record of get_Status starts
// with get_Status without the name being written twice.
#define V3_LOG(...) Log(__func__, {__VA_ARGS__})
// The status from Log is dropped here: a getter uses up next but still returns its fixed value, so
// a test cannot make a getter fail by setting next.
#define V3_GETTER(T, Name) \
  HRESULT get_##Name(T* v) override { V3_LOG(); return Out(v); }
// Unlike the getter, the setter returns the status from Log, so next can make it fail.
#define V3_ACCESSORS(T, Name) \
  V3_GETTER(T, Name)          \
  HRESULT put_##Name(T v) override { return V3_LOG(Show(v)); }

// Has getters alone. Besides being tested itself, it is the object that the AudioInfo properties
// of the other two recording classes hand out, so a test can call dispatch on an object it got
// through dispatch.
class RecordingInfo : public ComObject<RecordingInfo, Dual<IAudioInfo>>, public Recorder {
 public:
  V3_GETTER(LONG, SampleRate)
  V3_GETTER(LONG, Bitrate)
  V3_GETTER(VARIANT, Duration)
  V3_GETTER(VARIANT, Samples)
  V3_GETTER(LONG, Channels)
  V3_GETTER(LONG, SampleSize)
  V3_GETTER(LONG, FormatTag)
  V3_GETTER(BSTR, FormatString)
  V3_GETTER(LONG, BlockAlign)
  V3_GETTER(double, CompressRate)
  V3_GETTER(VARIANT, Size)
  V3_GETTER(VARIANT, Position)
  V3_GETTER(LONG, ChannelsMask)
};

// A Windows Media profile object: only its identity matters here.
class StubFormatWMA : public ComObject<StubFormatWMA, Dual<IAudioFormatWMA>> {
 public:
  HRESULT get_ProfilesFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_ProfilesFile(BSTR) override { return E_NOTIMPL; }
  HRESULT get_ProfileCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_ProfileName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_ProfileNum(LONG*) override { return E_NOTIMPL; }
  HRESULT put_ProfileNum(LONG) override { return E_NOTIMPL; }
  HRESULT get_ProfileData(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetAudioFormat(IAudioFormat**) override { return E_NOTIMPL; }
};

// Methods with an out-parameter log just their in-parameters and then fill the slot with the fixed
// value, so the recorded text never mentions an out-parameter. Methods without one return the
// status from Log directly.
class RecordingFile : public ComObject<RecordingFile, Dual<IAudioFile3>>, public Recorder {
 public:
  IUnknown* last_object = nullptr;  // not held

  HRESULT OpenFile(BSTR FileName) override { return V3_LOG(Show(FileName)); }
  HRESULT CreateFile(BSTR FileName, LONG ReConvertFormat) override {
    return V3_LOG(Show(FileName), Show(ReConvertFormat));
  }
  HRESULT CloseFile() override { return V3_LOG(); }
  HRESULT WriteFile(SAFEARRAY** Array) override { return V3_LOG(Show(Array)); }
  HRESULT ReadFile(LONG Size, SAFEARRAY** Array) override {
    V3_LOG(Show(Size));
    return Out(Array);
  }
  HRESULT ReadFileSample(LONG Sample, SAFEARRAY** Array) override {
    V3_LOG(Show(Sample));
    return Out(Array);
  }
  HRESULT ReadFileMs(LONG Time, SAFEARRAY** Array) override {
    V3_LOG(Show(Time));
    return Out(Array);
  }
  // The one method of this class that both has an out value and passes on a failing status from
  // Log. The error tests use it to make such a call fail, and the slot is then left untouched.
  HRESULT SeekFile(VARIANT Position, LONG Origin, VARIANT* Current) override {
    HRESULT hr = V3_LOG(Show(Position), Show(Origin));
    return FAILED(hr) ? hr : Out(Current);
  }
  HRESULT SeekFileToMs(VARIANT Time, LONG Origin, VARIANT* Current) override {
    V3_LOG(Show(Time), Show(Origin));
    return Out(Current);
  }
  HRESULT SeekFileToSample(VARIANT Sample, LONG Origin, VARIANT* Current) override {
    V3_LOG(Show(Sample), Show(Origin));
    return Out(Current);
  }
  V3_GETTER(LONG, Status)
  HRESULT get_AudioInfo(IAudioInfo** info) override {
    V3_LOG();
    // Each call makes a new object whose single reference goes to the caller. It has no tie to
    // this file object and may outlive it.
    return CreateComObject<RecordingInfo>(nullptr, IID_IAudioInfo, reinterpret_cast<void**>(info));
  }
  HRESULT SetFormatAudio(IUnknown* Format) override {
    // Stored before the call is logged, for comparing addresses afterwards. No reference is taken,
    // so the pointer must not be used once the caller has let go of the object.
    last_object = Format;
    return V3_LOG(Show(Format));
  }
  HRESULT SetFormatPCM(LONG a, LONG b, LONG c, LONG d) override {
    return V3_LOG(Show(a), Show(b), Show(c), Show(d));
  }
  HRESULT SetFormatGSM(LONG a) override { return V3_LOG(Show(a)); }
  HRESULT SetFormatMSADPCM(LONG a, LONG b) override { return V3_LOG(Show(a), Show(b)); }
  HRESULT SetFormatIMAADPCM(LONG a, LONG b, LONG c) override {
    return V3_LOG(Show(a), Show(b), Show(c));
  }
  HRESULT SetFormatALAW(LONG a, LONG b) override { return V3_LOG(Show(a), Show(b)); }
  HRESULT SetFormatULAW(LONG a, LONG b) override { return V3_LOG(Show(a), Show(b)); }
  HRESULT SetFormatDSP() override { return V3_LOG(); }
  HRESULT SetFormatOggVorbis(LONG a, LONG b, LONG c, LONG d, LONG e, LONG f) override {
    return V3_LOG(Show(a), Show(b), Show(c), Show(d), Show(e), Show(f));
  }
  HRESULT SetFormatG721(LONG a) override { return V3_LOG(Show(a)); }
  HRESULT SetFormatG723(LONG a, LONG b) override { return V3_LOG(Show(a), Show(b)); }
  HRESULT SetFormatG726(LONG a, LONG b) override { return V3_LOG(Show(a), Show(b)); }
  HRESULT SetFormatG729(LONG a) override { return V3_LOG(Show(a)); }
  HRESULT SetFormatVOX(LONG a) override { return V3_LOG(Show(a)); }
  HRESULT SetFormatMP2(LONG a, LONG b, LONG c) override { return V3_LOG(Show(a), Show(b), Show(c)); }
  HRESULT SetFormatMP3(LONG a, LONG b, LONG c) override { return V3_LOG(Show(a), Show(b), Show(c)); }
  HRESULT SetFormatMP3Ex(IAudioFormatMP3* f) override { return V3_LOG(Show(f)); }
  HRESULT SetFormatMPC(LONG a, LONG b, float q) override { return V3_LOG(Show(a), Show(b), Show(q)); }
  HRESULT SetFormatCompressedRAW(LONG a, LONG b, LONG c) override {
    return V3_LOG(Show(a), Show(b), Show(c));
  }
  HRESULT SetFormatCompressedAIFC(LONG a, LONG b, LONG c) override {
    return V3_LOG(Show(a), Show(b), Show(c));
  }
  HRESULT SetFormatUncompressedRAW(LONG a, LONG b, LONG c, LONG d, LONG e) override {
    return V3_LOG(Show(a), Show(b), Show(c), Show(d), Show(e));
  }
  HRESULT SetFormatUncompressedAIFC(LONG a, LONG b, LONG c, LONG d, LONG e) override {
    return V3_LOG(Show(a), Show(b), Show(c), Show(d), Show(e));
  }
  HRESULT SetFormatAC3(LONG a, LONG b, LONG c, LONG d) override {
    return V3_LOG(Show(a), Show(b), Show(c), Show(d));
  }
  HRESULT SetFormatAAC(IAudioFormatAAC* f) override { return V3_LOG(Show(f)); }
  HRESULT SetFormatAMR(LONG a, LONG b) override { return V3_LOG(Show(a), Show(b)); }
  HRESULT SetFormatWMA(IAudioFormatWMA* f) override {
    last_object = f;
    return V3_LOG(Show(f));
  }
  V3_ACCESSORS(VARIANT_BOOL, wmaFormatEnabled)
  V3_ACCESSORS(VARIANT_BOOL, qtFormatEnabled)
  V3_ACCESSORS(LONG, FileShareMode)
  V3_ACCESSORS(LONG, FileReadMode)
  V3_ACCESSORS(LONG, VariantTypeRangeMode)
  HRESULT SetAddParam(BSTR name, VARIANT value) override { return V3_LOG(Show(name), Show(value)); }
  HRESULT GetAddParam(BSTR name, VARIANT* value) override {
    V3_LOG(Show(name));
    return Out(value);
  }
};

// Follows the pattern of RecordingFile for tags and markers. GetAudioInformation and
// SetAudioInformation report through a VARIANT_BOOL slot next to their HRESULT, and dispatch has
// to turn that slot into the result of the call.
class RecordingInformation
    : public ComObject<RecordingInformation, Dual<IAudioFileInformation3>>, public Recorder {
 public:
  HRESULT GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) override {
    V3_LOG(Show(FileName));
    return Out(Result);
  }
  HRESULT SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) override {
    V3_LOG(Show(FileName));
    return Out(Result);
  }
  HRESULT get_AudioInfo(IAudioInfo** info) override {
    V3_LOG();
    return CreateComObject<RecordingInfo>(nullptr, IID_IAudioInfo, reinterpret_cast<void**>(info));
  }
  V3_ACCESSORS(SHORT, mp3TagInfoVersion)
  V3_ACCESSORS(VARIANT_BOOL, mp3FastAnalysis)
  V3_ACCESSORS(VARIANT_BOOL, wmaFormatEnabled)
  V3_ACCESSORS(BSTR, Album)
  V3_ACCESSORS(BSTR, Artist)
  V3_ACCESSORS(BSTR, Comments)
  V3_ACCESSORS(BSTR, Copyright)
  V3_ACCESSORS(BSTR, Title)
  V3_ACCESSORS(LONG, Year)
  V3_ACCESSORS(BSTR, URL)
  V3_ACCESSORS(LONG, Track)
  V3_ACCESSORS(BSTR, EncodedBy)
  V3_ACCESSORS(BSTR, Composer)
  V3_ACCESSORS(BSTR, Genre)
  V3_ACCESSORS(BSTR, OriginalArtist)
  HRESULT InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note) override {
    return V3_LOG(Show(Position), Show(Length), Show(Label), Show(Note));
  }
  HRESULT DeleteMarker() override { return V3_LOG(); }
  V3_GETTER(LONG, MarkerCount)
  V3_ACCESSORS(LONG, MarkerNum)
  V3_ACCESSORS(LONG, MarkerPosition)
  V3_ACCESSORS(LONG, MarkerLength)
  V3_ACCESSORS(BSTR, MarkerLabel)
  V3_ACCESSORS(BSTR, MarkerNote)
  V3_ACCESSORS(LONG, VariantTypeRangeMode)
  HRESULT SetAddParam(BSTR name, VARIANT value) override { return V3_LOG(Show(name), Show(value)); }
  HRESULT GetAddParam(BSTR name, VARIANT* value) override {
    V3_LOG(Show(name));
    return Out(value);
  }
};

// Creates the object through IUnknown and casts that pointer back down by way of T::Default, since
// T has several bases. The object starts with one reference, which belongs to the caller and must
// be given back with Release.
template <class T>
T* Make() {
  T* object = nullptr;
  IUnknown* unknown = nullptr;
  EXPECT_EQ(CreateComObject<T>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  object = static_cast<T*>(static_cast<typename T::Default*>(unknown));
  return object;
}

// ------------------------------------------------------------ argument helpers
// Owns the arguments of one call, in the order they are written (first
// parameter first); Params() hands them over last-first as dispatch wants.
class Args {
 public:
  // Clears values_ alone. The entries of ordered_ are shallow copies that point to the same
  // strings, arrays and objects, so clearing them too would free everything twice.
  ~Args() {
    for (auto& v : values_) VariantClear(&v);
  }
  Args& Long(LONG x) { return Push(VT_I4, [&](VARIANT& v) { v.lVal = x; }); }
  Args& Short(SHORT x) { return Push(VT_I2, [&](VARIANT& v) { v.iVal = x; }); }
  Args& Double(double x) { return Push(VT_R8, [&](VARIANT& v) { v.dblVal = x; }); }
  Args& Bool(bool x) { return Push(VT_BOOL, [&](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; }); }
  Args& Text(const std::string& s) {
    return Push(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocString(U16(s).c_str()); });
  }
  Args& Bytes(std::vector<std::uint8_t> b) {
    return Push(VT_ARRAY | VT_UI1, [&](VARIANT& v) { v.parray = test::MakeByteArray(b); });
  }
  Args& Object(IUnknown* p) {
    // VariantClear will release the pointer when Args is destroyed, so the VARIANT needs a
    // reference of its own. A null pointer is passed on as VT_UNKNOWN without an object.
    if (p) p->AddRef();
    return Push(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = p; });
  }
  Args& Empty() {
    return Push(VT_EMPTY, [](VARIANT&) {});
  }
  Args& Missing() {
    // This error value is how Automation marks an argument that is left out while later ones
    // follow. It differs from Empty, which is a value in its own right and is passed to the
    // member.
    return Push(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; });
  }
  // A by-reference argument to `target` (a variable of the caller).
  Args& Ref(VARTYPE vt, void* target) {
    // The VARIANT merely points at the caller's variable, which must outlive the call.
    // VariantClear does not free by-reference data, so whatever dispatch stores in the variable is
    // the caller's to free.
    values_.emplace_back();
    VariantInit(&values_.back());
    values_.back().vt = vt | VT_BYREF;
    values_.back().byref = target;
    return *this;
  }
  // The value of a property put.
  Args& Named(DISPID id) {
    // The ids belong to the values pushed last, in the order they were pushed, so there must be at
    // least as many values as names.
    named_.push_back(id);
    return *this;
  }
  // Arguments of a call: named ones (marked by Named) first, then the rest last-first.
  DISPPARAMS* Params() {
    // The result points into this object, so Args has to stay alive and unchanged until the call
    // has returned. Building from scratch allows Params to be called again.
    ordered_.clear();
    const size_t named = named_.size();
    // For the values 22050, 8, 2 with two names, this loop takes 8 and 2, and the next one adds
    // 22050. Dispatch pairs the first name with the first entry, so the named values keep their
    // order while the positional ones are reversed.
    for (size_t i = 0; i < named; ++i) ordered_.push_back(values_[values_.size() - named + i]);
    // The test comes before the decrement, so the unsigned index stops at 0 and a call with named
    // values alone adds nothing here.
    for (size_t i = values_.size() - named; i-- > 0;) ordered_.push_back(values_[i]);
    // The pointers are taken after the last push_back, which may move the buffer. An empty list is
    // passed as a null pointer with a count of 0.
    params_ = {ordered_.empty() ? nullptr : ordered_.data(), named_.empty() ? nullptr : named_.data(),
               static_cast<UINT>(ordered_.size()), static_cast<UINT>(named_.size())};
    return &params_;
  }

 private:
  // The type is set before fill writes the union member that goes with it, and fill gets the
  // element only after the vector has grown, so its reference is good. Returning the object lets
  // calls be chained in parameter order.
  template <class F>
  Args& Push(VARTYPE vt, F fill) {
    values_.emplace_back();
    VariantInit(&values_.back());
    values_.back().vt = vt;
    fill(values_.back());
    return *this;
  }
  std::vector<VARIANT> values_;
  std::vector<VARIANT> ordered_;  // shallow copies
  std::vector<DISPID> named_;
  DISPPARAMS params_{};
};

// Names are passed as writable characters, hence the local copy. An unknown name is reported as a
// failure but does not end the test, and the caller goes on with DISPID_UNKNOWN.
DISPID IdOf(IDispatch* d, const std::string& name) {
  std::u16string n = U16(name);
  OLECHAR* names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name;
  return id;
}

// Outcome of one dispatch call. The result is initialized by Invoke and not here, so a Call has to
// be passed to Invoke before its destructor clears the result.
struct Call {
  HRESULT hr;
  VARIANT result;
  // No argument has this position, so a test can tell that dispatch left the field alone.
  UINT arg_err = ~0u;
  ~Call() { VariantClear(&result); }
};

void Invoke(IDispatch* d, DISPID id, WORD flags, DISPPARAMS* params, Call* call,
            EXCEPINFO* excep = nullptr) {
  // Done before the call so that the destructor of Call finds a valid VARIANT even when dispatch
  // fails without writing a result.
  VariantInit(&call->result);
  call->hr = d->Invoke(id, IID_NULL, 0, flags, params, &call->result, excep, &call->arg_err);
}

// A test value for a parameter of type vt, and how the recording object shows it.
void PushValue(Args& args, const ParamDesc& p, int k, std::string* shown) {
  // The position k goes into the numbers and strings, so arguments that dispatch delivers in the
  // wrong order change the record: LONG parameters at positions 0 and 1 get 100 and 101.
  switch (p.vt) {
    case VT_I4: args.Long(100 + k); *shown = Show(LONG(100 + k)); break;
    // Passed as a LONG on purpose: dispatch has to narrow it to the SHORT that the member takes.
    case VT_I2: args.Long(10 + k); *shown = Show(LONG(10 + k)); break;
    // VARIANT_TRUE is -1, and Show prints it as a number.
    case VT_BOOL: args.Bool(true); *shown = "-1"; break;
    // Goes in as a double and reaches the member as a float. 0.5 is exact in both, so the text
    // does not depend on rounding.
    case VT_R4: args.Double(0.5); *shown = "0.5"; break;
    case VT_BSTR: args.Text("s" + std::to_string(k)); *shown = "s" + std::to_string(k); break;
    // The LONG stays wrapped in its VARIANT on the way to the member, which the v in the expected
    // text confirms.
    case VT_VARIANT: args.Long(200 + k); *shown = "v" + Show(LONG(200 + k)); break;
    case VT_ARRAY | VT_UI1: args.Bytes({9, 9}); *shown = "a2"; break;
    default: args.Object(nullptr); *shown = "null"; break;  // objects: see their own tests
  }
}

// What the recording objects hand back for an out value of type vt.
void ExpectGiven(const ParamDesc& p, const VARIANT& v) {
  // The type is checked as well as the value, because dispatch must label the result with the
  // declared type and not just copy the bits.
  switch (p.vt) {
    case VT_I4: EXPECT_EQ(v.vt, VT_I4); EXPECT_EQ(v.lVal, kLong); break;
    case VT_I2: EXPECT_EQ(v.vt, VT_I2); EXPECT_EQ(v.iVal, VARIANT_TRUE); break;
    case VT_BOOL: EXPECT_EQ(v.vt, VT_BOOL); EXPECT_EQ(v.boolVal, VARIANT_TRUE); break;
    case VT_R8: EXPECT_EQ(v.vt, VT_R8); EXPECT_EQ(v.dblVal, kDouble); break;
    // ASSERT ends the check before a pointer is read from a VARIANT of the wrong type. The cases
    // that compare plain numbers can go on with EXPECT.
    case VT_BSTR: ASSERT_EQ(v.vt, VT_BSTR); EXPECT_EQ(U8(v.bstrVal), kText); break;
    // The result takes on the type of the value inside: it is a VT_I4, not a VARIANT that holds
    // another VARIANT.
    case VT_VARIANT: EXPECT_EQ(v.vt, VT_I4); EXPECT_EQ(v.lVal, 42); break;
    case VT_ARRAY | VT_UI1:
      ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
      EXPECT_EQ(test::ArrayBytes(v.parray), (std::vector<std::uint8_t>{1, 2, 3}));
      break;
    case VT_DISPATCH: ASSERT_EQ(v.vt, VT_DISPATCH); EXPECT_NE(v.pdispVal, nullptr); break;
    default: ADD_FAILURE() << "unexpected out type " << p.vt;
  }
}

std::string Mixed(const OLECHAR* name) {
  // Alternate the case so that lookup has to ignore it.
  std::string s = U8(name);
  // Even positions become lower case and odd ones upper case, so Status turns into sTaTuS.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>(i % 2 ? std::toupper(s[i]) : std::tolower(s[i]));
  return s;
}

// Builds the text that Log should have stored. The description has the bare property name while
// the C++ method has a prefix, so reading Status is expected as get_Status().
std::string Recorded(const MemberDesc& m, const std::vector<std::string>& shown) {
  std::string prefix = m.kind == DISPATCH_PROPERTYGET ? "get_" : m.kind == DISPATCH_PROPERTYPUT ? "put_" : "";
  return prefix + U8(m.name) + "(" + Join(shown) + ")";
}

// Every member of the description, reached by its name in mixed case, with a
// value for each in-parameter; out-values come back as the result.
template <class T>
void CallEveryMember(REFIID iid) {
  const InterfaceDesc* desc = FindInterfaceDesc(iid);
  ASSERT_NE(desc, nullptr);
  T* object = Make<T>();
  IDispatch* d = static_cast<IDispatch*>(static_cast<typename T::Default*>(object));
  // The description itself drives the loop, so a member added to it is called here as well. The
  // recording object must implement it, and PushValue and ExpectGiven need a case for each type it
  // uses.
  for (unsigned i = 0; i < desc->member_count; ++i) {
    const MemberDesc& m = desc->members[i];
    SCOPED_TRACE(U8(m.name) + " kind " + std::to_string(m.kind));
    EXPECT_EQ(IdOf(d, Mixed(m.name)), m.id);
    Args args;
    std::vector<std::string> shown;
    const ParamDesc* out = nullptr;
    for (unsigned k = 0; k < m.param_count; ++k) {
      // No argument is passed for an out-parameter, so dispatch has to supply the slot and return
      // the value as the result. One pointer is enough as long as a member has a single
      // out-parameter.
      if (m.params[k].out()) {
        out = &m.params[k];
        continue;
      }
      shown.emplace_back();
      PushValue(args, m.params[k], static_cast<int>(k), &shown.back());
    }
    // Automation requires the value of a property put to be a named argument with this id.
    if (m.kind == DISPATCH_PROPERTYPUT) args.Named(DISPID_PROPERTYPUT);
    Call call;
    Invoke(d, m.id, m.kind, args.Params(), &call);
    ASSERT_EQ(call.hr, S_OK);
    // Stops here if nothing was logged, since back() must not be called on an empty vector.
    ASSERT_FALSE(object->calls.empty());
    EXPECT_EQ(object->calls.back(), Recorded(m, shown));
    if (out)
      ExpectGiven(*out, call.result);
    else
      EXPECT_EQ(call.result.vt, VT_EMPTY);
  }
  object->Release();
}

TEST(DispatchTest, EveryMemberOfTheFileObjectByName) { CallEveryMember<RecordingFile>(IID_IAudioFile3); }
TEST(DispatchTest, EveryMemberOfTheInfoObjectByName) { CallEveryMember<RecordingInfo>(IID_IAudioInfo); }
TEST(DispatchTest, EveryMemberOfTheInformationObjectByName) {
  CallEveryMember<RecordingInformation>(IID_IAudioFileInformation3);
}

// Optional parameters take the defaults hosts rely on.
TEST(DispatchTest, OmittedParametersTakeTheirDefaults) {
  struct Case {
    const char* member;
    std::function<void(Args&)> args;
    const char* recorded;
  };
  // Arguments left off at the end take their defaults: SetFormatPCM with 44100 and 2 still gets 16
  // and 0. A Missing in front does the same for its own place, so the first parameter becomes 8000
  // while the 2 after it is kept. The trailing 5 of SetFormatMPC is a float printed without
  // decimals.
  const Case cases[] = {
      {"CreateFile", [](Args& a) { a.Text("out.wav"); }, "CreateFile(out.wav,0)"},
      {"SeekFile", [](Args& a) { a.Long(5); }, "SeekFile(v5,3)"},
      {"SeekFileToMs", [](Args& a) { a.Long(5); }, "SeekFileToMs(v5,3)"},
      {"SeekFileToSample", [](Args& a) { a.Long(5); }, "SeekFileToSample(v5,3)"},
      {"SetFormatPCM", [](Args&) {}, "SetFormatPCM(8000,1,16,0)"},
      {"SetFormatPCM", [](Args& a) { a.Long(44100).Long(2); }, "SetFormatPCM(44100,2,16,0)"},
      {"SetFormatPCM", [](Args& a) { a.Missing().Long(2); }, "SetFormatPCM(8000,2,16,0)"},
      {"SetFormatGSM", [](Args&) {}, "SetFormatGSM(8000)"},
      {"SetFormatMSADPCM", [](Args&) {}, "SetFormatMSADPCM(44100,2)"},
      {"SetFormatIMAADPCM", [](Args&) {}, "SetFormatIMAADPCM(44100,2,1)"},
      {"SetFormatALAW", [](Args&) {}, "SetFormatALAW(8000,1)"},
      {"SetFormatULAW", [](Args&) {}, "SetFormatULAW(8000,1)"},
      {"SetFormatOggVorbis", [](Args&) {}, "SetFormatOggVorbis(44100,2,128,0,0,-1)"},
      {"SetFormatG721", [](Args&) {}, "SetFormatG721(8000)"},
      {"SetFormatG723", [](Args&) {}, "SetFormatG723(8000,3)"},
      {"SetFormatG726", [](Args&) {}, "SetFormatG726(8000,4)"},
      {"SetFormatG729", [](Args&) {}, "SetFormatG729(8000)"},
      {"SetFormatVOX", [](Args&) {}, "SetFormatVOX(8000)"},
      {"SetFormatMP2", [](Args&) {}, "SetFormatMP2(44100,128,2)"},
      {"SetFormatMP3", [](Args&) {}, "SetFormatMP3(44100,128,2)"},
      {"SetFormatMPC", [](Args&) {}, "SetFormatMPC(44100,2,5)"},
      {"SetFormatCompressedRAW", [](Args&) {}, "SetFormatCompressedRAW(1,44100,2)"},
      {"SetFormatCompressedAIFC", [](Args&) {}, "SetFormatCompressedAIFC(1,44100,2)"},
      {"SetFormatUncompressedRAW", [](Args&) {}, "SetFormatUncompressedRAW(44100,2,16,0,1)"},
      {"SetFormatUncompressedAIFC", [](Args&) {}, "SetFormatUncompressedAIFC(44100,2,16,0,1)"},
      {"SetFormatAC3", [](Args&) {}, "SetFormatAC3(44100,192,2,0)"},
      {"SetFormatAMR", [](Args&) {}, "SetFormatAMR(8000,8)"},
  };
  RecordingInformation* information = Make<RecordingInformation>();
  {
    Args args;
    args.Long(10).Long(20).Text("intro");
    Call call;
    Invoke(information, IdOf(information, "InsertMarker"), DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, S_OK);
    // The omitted fourth argument arrives as an empty string. A null one would have been recorded
    // as null.
    EXPECT_EQ(information->calls.back(), "InsertMarker(10,20,intro,)");
  }
  information->Release();
  RecordingFile* file = Make<RecordingFile>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    Args args;
    c.args(args);
    Call call;
    Invoke(file, IdOf(file, c.member), DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, S_OK);
    ASSERT_FALSE(file->calls.empty());
    EXPECT_EQ(file->calls.back(), c.recorded);
  }
  file->Release();
}

// Arguments are converted to the parameter's type; what cannot be converted
// is refused with the position of the argument (counted as dispatch passes
// them, last first).
TEST(DispatchTest, ArgumentsAreConvertedOrRefused) {
  struct Case {
    const char* member;
    std::function<void(Args&)> args;
    HRESULT hr;
    // Position of the refused argument. It stays ~0u where no single argument is to blame: on
    // success and when the number of arguments is wrong.
    UINT arg_err;
    // Null when the call must be refused before it reaches the object.
    const char* recorded;
  };
  // Positions count from the last argument: SetFormatMSADPCM with 1 and x fails at 0, with x and 1
  // it fails at 1. The double 8000.4 is rounded to 8000, while 1e12 is a number too large for a
  // LONG and so gives an overflow, not a type mismatch.
  const Case cases[] = {
      {"SetFormatGSM", [](Args& a) { a.Text("22050"); }, S_OK, ~0u, "SetFormatGSM(22050)"},
      {"SetFormatGSM", [](Args& a) { a.Double(8000.4); }, S_OK, ~0u, "SetFormatGSM(8000)"},
      {"SetFormatGSM", [](Args& a) { a.Short(11); }, S_OK, ~0u, "SetFormatGSM(11)"},
      {"OpenFile", [](Args& a) { a.Long(12); }, S_OK, ~0u, "OpenFile(12)"},
      {"SetFormatMPC", [](Args& a) { a.Long(1).Long(2).Text("7.5"); }, S_OK, ~0u, "SetFormatMPC(1,2,7.5)"},
      {"SetFormatGSM", [](Args& a) { a.Text("fast"); }, DISP_E_TYPEMISMATCH, 0, nullptr},
      {"SetFormatMSADPCM", [](Args& a) { a.Long(1).Text("x"); }, DISP_E_TYPEMISMATCH, 0, nullptr},
      {"SetFormatMSADPCM", [](Args& a) { a.Text("x").Long(1); }, DISP_E_TYPEMISMATCH, 1, nullptr},
      {"SetFormatGSM", [](Args& a) { a.Double(1e12); }, DISP_E_OVERFLOW, 0, nullptr},
      {"WriteFile", [](Args& a) { a.Long(3); }, DISP_E_TYPEMISMATCH, 0, nullptr},
      {"WriteFile", [](Args& a) { a.Bytes({1, 2, 3, 4}); }, S_OK, ~0u, "WriteFile(a4)"},
      // An empty argument is no array: the member sees a null one and decides.
      {"WriteFile", [](Args& a) { a.Empty(); }, S_OK, ~0u, "WriteFile(anull)"},
      {"SetFormatAudio", [](Args& a) { a.Empty(); }, S_OK, ~0u, "SetFormatAudio(null)"},
      {"SetFormatMP3Ex", [](Args& a) { a.Long(3); }, DISP_E_TYPEMISMATCH, 0, nullptr},
      // Too many, too few, and a required one left out on purpose.
      {"SetFormatGSM", [](Args& a) { a.Long(1).Long(2); }, DISP_E_BADPARAMCOUNT, ~0u, nullptr},
      {"CloseFile", [](Args& a) { a.Long(1); }, DISP_E_BADPARAMCOUNT, ~0u, nullptr},
      {"OpenFile", [](Args&) {}, DISP_E_BADPARAMCOUNT, ~0u, nullptr},
      {"CreateFile", [](Args& a) { a.Missing().Long(1); }, DISP_E_PARAMNOTOPTIONAL, 1, nullptr},
      {"Status", [](Args& a) { a.Long(1); }, DISP_E_BADPARAMCOUNT, ~0u, nullptr},
  };
  RecordingFile* file = Make<RecordingFile>();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.hr));
    // All cases share one object and its log, so each compares the growth of the log: one entry
    // for an accepted call, none for a refused one.
    const size_t before = file->calls.size();
    Args args;
    c.args(args);
    Call call;
    // Both flags are passed so that one table can hold methods and the Status property. Status
    // with an argument is then refused for its count and not as an unknown member.
    Invoke(file, IdOf(file, c.member), DISPATCH_METHOD | DISPATCH_PROPERTYGET, args.Params(),
           &call);
    EXPECT_EQ(call.hr, c.hr);
    EXPECT_EQ(call.arg_err, c.arg_err);
    if (c.recorded) {
      ASSERT_EQ(file->calls.size(), before + 1);
      EXPECT_EQ(file->calls.back(), c.recorded);
    } else {
      EXPECT_EQ(file->calls.size(), before) << "a refused call reached the object";
    }
  }
  file->Release();
}

TEST(DispatchTest, ByReferenceArgumentsReceiveOutValues) {
  RecordingFile* file = Make<RecordingFile>();
  // A variant variable receives the array; what it held before is released.
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_BSTR;
  var.bstrVal = SysAllocString(u"old");
  {
    Args args;
    // The out slot is written last, in its place in the parameter list, and Params puts it first
    // for dispatch.
    args.Long(4096).Ref(VT_VARIANT, &var);
    Call call;
    Invoke(file, IdOf(file, "ReadFile"), DISPATCH_METHOD, args.Params(), &call);
    ASSERT_EQ(call.hr, S_OK);
    // The value went to the caller's variable, so it is not returned a second time as the result.
    EXPECT_EQ(call.result.vt, VT_EMPTY);
    ASSERT_EQ(var.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(test::ArrayBytes(var.parray), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  // Args does not own by-reference targets, so the array that replaced the string is freed here.
  VariantClear(&var);
  // An array variable.
  SAFEARRAY* array = test::MakeByteArray({5});
  {
    Args args;
    args.Long(1).Ref(VT_ARRAY | VT_UI1, &array);
    Call call;
    Invoke(file, IdOf(file, "readfilesample"), DISPATCH_METHOD, args.Params(), &call);
    ASSERT_EQ(call.hr, S_OK);
    // The one-byte array was replaced by the three-byte one from the recording object. The
    // variable now holds the new array, and that is the one destroyed below.
    EXPECT_EQ(test::ArrayBytes(array).size(), 3u);
  }
  SafeArrayDestroy(array);
  // A typed variable of another type than the value: converted on the way.
  double position = 0;
  {
    Args args;
    // Missing keeps the place of the second parameter, so the slot stays in third place and the
    // origin takes its default, 3. The member gives a VT_I4 of 42, which has to be converted
    // before it is stored in the double.
    args.Long(10).Missing().Ref(VT_R8, &position);
    Call call;
    Invoke(file, IdOf(file, "SeekFileToMs"), DISPATCH_METHOD, args.Params(), &call);
    ASSERT_EQ(call.hr, S_OK);
    EXPECT_EQ(position, 42.0);
    EXPECT_EQ(file->calls.back(), "SeekFileToMs(v10,3)");
  }
  // A by-reference in-parameter is read through.
  LONG rate = 16000;
  {
    Args args;
    args.Ref(VT_I4, &rate);
    Call call;
    Invoke(file, IdOf(file, "SetFormatG729"), DISPATCH_METHOD, args.Params(), &call);
    ASSERT_EQ(call.hr, S_OK);
    EXPECT_EQ(file->calls.back(), "SetFormatG729(16000)");
  }
  // An out-parameter passed by value cannot receive anything.
  {
    Args args;
    // The 0 stands where the out-parameter belongs. As the last argument it has position 0, which
    // arg_err reports.
    args.Long(1).Long(0);
    Call call;
    Invoke(file, IdOf(file, "ReadFileMs"), DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call.arg_err, 0u);
  }
  file->Release();
}

TEST(DispatchTest, NamedArgumentsAndPropertyPut) {
  RecordingFile* file = Make<RecordingFile>();
  // Parameter names resolve to their positions, ignoring case.
  std::u16string names16[] = {u"setformatpcm", u"CHANNELS", u"SampleSize", u"Bogus"};
  OLECHAR* names[] = {names16[0].data(), names16[1].data(), names16[2].data(), names16[3].data()};
  DISPID ids[4];
  // The first name is the member and the rest are its parameters, whose ids are positions counted
  // from zero. A single unknown name fails the whole call, yet the names that were found still get
  // their ids.
  EXPECT_EQ(file->GetIDsOfNames(IID_NULL, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 0x16);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 2);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);
  {
    // SetFormatPCM(22050, SampleSize:=8, Channels:=2)
    Args args;
    // 8 goes to position 2 and 2 to position 1 by name, and 22050 fills position 0 by its place.
    // The fourth parameter is not given and takes its default, 0.
    args.Long(22050).Long(8).Long(2).Named(2).Named(1);
    Call call;
    Invoke(file, 0x16, DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(file->calls.back(), "SetFormatPCM(22050,2,8,0)");
  }
  {
    Args args;
    // SetFormatPCM has four parameters, so there is no position 9. The error points at argument 0,
    // the one that carries the bad name.
    args.Long(1).Named(9);
    Call call;
    Invoke(file, 0x16, DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(call.arg_err, 0u);
  }
  struct Put {
    const char* name;
    std::function<void(Args&)> value;
    const char* recorded;
  };
  // Property values are converted as method arguments are: the text 2 becomes a number, a true
  // value arrives as -1, and a LONG of 0 is accepted for a boolean property.
  const Put puts[] = {
      {"FileShareMode", [](Args& a) { a.Long(0x20); }, "put_FileShareMode(32)"},
      {"FileReadMode", [](Args& a) { a.Text("2"); }, "put_FileReadMode(2)"},
      {"qtFormatEnabled", [](Args& a) { a.Bool(true); }, "put_qtFormatEnabled(-1)"},
      {"wmaFormatEnabled", [](Args& a) { a.Long(0); }, "put_wmaFormatEnabled(0)"},
  };
  for (const Put& p : puts) {
    SCOPED_TRACE(p.name);
    Args args;
    p.value(args);
    args.Named(DISPID_PROPERTYPUT);
    Call call;
    Invoke(file, IdOf(file, p.name), DISPATCH_PROPERTYPUT, args.Params(), &call);
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(file->calls.back(), p.recorded);
  }
  {
    // A put takes its value and nothing else.
    Args args;
    // The 2 carries the put name because it was pushed last, and the 1 is left over as a
    // positional argument.
    args.Long(1).Long(2).Named(DISPID_PROPERTYPUT);
    Call call;
    Invoke(file, IdOf(file, "FileShareMode"), DISPATCH_PROPERTYPUT, args.Params(), &call);
    EXPECT_EQ(call.hr, DISP_E_BADPARAMCOUNT);
  }
  // Read-only properties have no put; methods are not properties.
  {
    Args args;
    args.Long(1).Named(DISPID_PROPERTYPUT);
    Call call;
    Invoke(file, IdOf(file, "Status"), DISPATCH_PROPERTYPUT, args.Params(), &call);
    EXPECT_EQ(call.hr, DISP_E_MEMBERNOTFOUND);
    Call get;
    // The name still resolves, because lookup by name does not look at the kind of access. The
    // mismatch is found in Invoke. Null parameters stand for a call without arguments.
    Invoke(file, IdOf(file, "CloseFile"), DISPATCH_PROPERTYGET, nullptr, &get);
    EXPECT_EQ(get.hr, DISP_E_MEMBERNOTFOUND);
    Call unknown;
    Invoke(file, 0x999, DISPATCH_METHOD, nullptr, &unknown);
    EXPECT_EQ(unknown.hr, DISP_E_MEMBERNOTFOUND);
  }
  std::u16string bad = u"NoSuchMember";
  OLECHAR* bad_names[] = {bad.data()};
  // Starts at a different value, so the check below proves that the failed lookup wrote
  // DISPID_UNKNOWN.
  DISPID bad_id = 0;
  EXPECT_EQ(file->GetIDsOfNames(IID_NULL, bad_names, 1, 0, &bad_id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(bad_id, DISPID_UNKNOWN);
  file->Release();
}

TEST(DispatchTest, ObjectArgumentsAreAskedForTheirInterface) {
  RecordingFile* file = Make<RecordingFile>();
  StubFormatWMA* wma = Make<StubFormatWMA>();
  IUnknown* wma_unknown = static_cast<IAudioFormatWMA*>(wma);
  {
    Args args;
    args.Object(wma_unknown);
    Call call;
    Invoke(file, IdOf(file, "SetFormatWMA"), DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, S_OK);
    // The argument came in as a plain IUnknown. Dispatch has to query it for the interface the
    // parameter declares, and the member must get that interface's pointer.
    EXPECT_EQ(file->last_object, static_cast<IAudioFormatWMA*>(wma));
  }
  {
    // The profile object is no MP3 settings object.
    Args args;
    args.Object(wma_unknown);
    Call call;
    Invoke(file, IdOf(file, "SetFormatMP3Ex"), DISPATCH_METHOD, args.Params(), &call);
    // An object without the wanted interface counts as an argument of the wrong type, so the
    // caller sees a type mismatch and not E_NOINTERFACE.
    EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
  }
  {
    Args args;
    args.Object(wma_unknown);
    Call call;
    Invoke(file, IdOf(file, "SetFormatAudio"), DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(file->last_object, wma_unknown);
  }
  // Every reference taken for the calls was given back.
  EXPECT_EQ(wma_unknown->AddRef(), 2u);
  wma_unknown->Release();
  wma_unknown->Release();
  file->Release();
}

TEST(DispatchTest, FailuresCarryTheErrorObjectIntoExcepinfo) {
  RecordingFile* file = Make<RecordingFile>();
  const DISPID open = IdOf(file, "OpenFile");
  const HRESULT kFailure = MakeHresult(0x80040302u);
  {
    file->next = kFailure;
    // Stays set for the next block as well, whereas next is used up by each call and has to be set
    // again.
    file->error = u"File not found.";
    Args args;
    args.Text("missing.wav");
    EXCEPINFO excep{};
    Call call;
    Invoke(file, open, DISPATCH_METHOD, args.Params(), &call, &excep);
    // With an EXCEPINFO to fill, the call reports the general exception status, and the member's
    // own status moves to scode.
    EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, kFailure);
    EXPECT_EQ(U8(excep.bstrDescription), "File not found.");
    EXPECT_EQ(U8(excep.bstrSource), "Velmora3.AudioFile3");
    // The strings belong to the caller of Invoke. SysFreeString accepts null, so the help file
    // needs no check.
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
  }
  {
    // Without an EXCEPINFO the status comes back as it is and the error
    // object stays for the host to take.
    file->next = kFailure;
    Args args;
    args.Text("missing.wav");
    Call call;
    Invoke(file, open, DISPATCH_METHOD, args.Params(), &call);
    EXPECT_EQ(call.hr, kFailure);
    IErrorInfo* info = nullptr;
    // Dispatch must not have taken the error object in this case. GetErrorInfo hands it over
    // together with a reference, which is released below.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    Bstr text;
    info->GetDescription(text.out());
    EXPECT_EQ(text.utf8(), "File not found.");
    info->Release();
  }
  {
    // A failure that set no error object is not dressed up with a stale one.
    file->error.clear();
    file->next = kFailure;
    Args args;
    args.Long(5);
    EXCEPINFO excep{};
    Call call;
    // Removes any error object from earlier calls, so a description could only come from the call
    // that follows.
    SetErrorInfo(0, nullptr);
    Invoke(file, IdOf(file, "SeekFile"), DISPATCH_METHOD, args.Params(), &call, &excep);
    // The plain status comes back even though an EXCEPINFO was supplied, because there is no error
    // object to fill it from.
    EXPECT_EQ(call.hr, kFailure);
    EXPECT_EQ(excep.bstrDescription, nullptr);
  }
  file->Release();
}

TEST(DispatchTest, ResultOfAnObjectProperty) {
  RecordingFile* file = Make<RecordingFile>();
  Call call;
  Invoke(file, IdOf(file, "AudioInfo"), DISPATCH_PROPERTYGET, nullptr, &call);
  ASSERT_EQ(call.hr, S_OK);
  // Must hold before pdispVal is used as an object pointer in the next call.
  ASSERT_EQ(call.result.vt, VT_DISPATCH);
  // The object answers dispatch in its turn.
  Call rate;
  Invoke(call.result.pdispVal, IdOf(call.result.pdispVal, "SAMPLERATE"), DISPATCH_PROPERTYGET,
         nullptr, &rate);
  EXPECT_EQ(rate.hr, S_OK);
  EXPECT_EQ(rate.result.lVal, kLong);
  // The info object is still held by call at this point. It is released when call goes out of
  // scope, after the file object is gone, which works because the two are independent.
  file->Release();
}

// ------------------------------------------------------------ type information
TEST(TypeInfoTest, DescribesEachInterfaceFromItsMembers) {
  unsigned count = 0;
  const InterfaceDesc* const* all = AllInterfaceDescs(&count);
  // A new interface needs both this count and the order table below changed. The count is checked
  // first because it also bounds the index into that table.
  ASSERT_EQ(count, 9u);
  const char* order[] = {"IAudioFile3",     "IAudioInfo",      "IAudioFormatMP3",       "IAudioFormat",
                         "IAudioFormatAAC", "IAudioFormatWMA", "IAudioFileInformation3",
                         "IAudioFormatFLAC", "IAudioFormatOpus"};
  for (unsigned i = 0; i < count; ++i) {
    const InterfaceDesc* desc = all[i];
    SCOPED_TRACE(U8(desc->name));
    EXPECT_EQ(U8(desc->name), order[i]);
    // Lookup by interface id must lead to the same description object, which also shows that no
    // two entries share an id.
    EXPECT_EQ(FindInterfaceDesc(*desc->iid), desc);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(DispGetTypeInfo(desc, &info), S_OK);
    GUID guid{};
    EXPECT_EQ(info->GetGuid(&guid), S_OK);
    EXPECT_EQ(guid, *desc->iid);
    Bstr name, doc;
    // DISPID_UNKNOWN asks for the texts of the interface itself instead of one of its members.
    EXPECT_EQ(info->GetDocumentation(DISPID_UNKNOWN, name.out(), doc.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.utf8(), order[i]);
    EXPECT_EQ(doc.utf8(), std::string(order[i]) + " Interface");
    UINT funcs = 0;
    info->GetFuncCount(&funcs);
    EXPECT_EQ(funcs, desc->member_count);
    // A property that can be read and written has two entries with the same id, so the pair of id
    // and kind must be unique and not the id alone.
    std::set<std::pair<DISPID, WORD>> seen;
    for (UINT f = 0; f < funcs; ++f) {
      Bstr fname;
      DISPID id = 0;
      WORD kind = 0;
      ASSERT_EQ(info->GetFuncInfo(f, fname.out(), &id, &kind), S_OK);
      EXPECT_TRUE(seen.insert({id, kind}).second) << "id " << id << " kind " << kind << " twice";
      Bstr dname, ddoc;
      ASSERT_EQ(info->GetDocumentation(id, dname.out(), ddoc.out(), nullptr, nullptr), S_OK);
      EXPECT_EQ(dname.utf8(), fname.utf8());
      const std::string word = kind == DISPATCH_METHOD ? "method " : "property ";
      // The help text of this member spells its name in different case, so it cannot be built from
      // the name. HelpTextsOfNamedMembers checks its exact wording.
      if (fname.utf8() != "WritingVBRHeader") {
        EXPECT_EQ(ddoc.utf8(), word + fname.utf8());
      }
      // Beside that short text, every member has its contract, in one line.
      Bstr contract;
      // Starts at 1 so that the expected 0 has to be written by the call.
      DWORD context = 1;
      BSTR dll = nullptr;
      ASSERT_EQ(info->GetDocumentation2(id, 0, contract.out(), &context, &dll), S_OK);
      EXPECT_GT(contract.utf8().size(), 10u) << fname.utf8();
      EXPECT_EQ(contract.utf8().find('\n'), std::string::npos) << fname.utf8();
      EXPECT_EQ(context, 0u);
      EXPECT_EQ(dll, nullptr);
      std::u16string n16 = U16(fname.utf8());
      OLECHAR* names[] = {n16.data()};
      DISPID found = 0;
      EXPECT_EQ(info->GetIDsOfNames(names, 1, &found), S_OK);
      EXPECT_EQ(found, id);
    }
    // Valid indexes run from 0 to funcs - 1, so funcs is the first one past the end. Null slots
    // are passed because no value is expected.
    EXPECT_EQ(info->GetFuncInfo(funcs, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info->GetDocumentation(0x7777, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info->GetDocumentation2(0x7777, 0, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    Bstr summary;
    EXPECT_EQ(info->GetDocumentation2(DISPID_UNKNOWN, 0, summary.out(), nullptr, nullptr), S_OK);
    EXPECT_GT(summary.utf8().size(), 10u);
    info->Release();
  }
}

// The test above derives its expected texts from the tables it reads. This one holds fixed ids,
// names and texts, so a change in the tables themselves is noticed.
TEST(TypeInfoTest, HelpTextsOfNamedMembers) {
  struct Case {
    REFIID iid;
    DISPID id;
    const char* name;
    const char* help;
  };
  const Case cases[] = {
      {IID_IAudioFile3, 0x1, "OpenFile", "method OpenFile"},
      {IID_IAudioFile3, 0x13, "Status", "property Status"},
      {IID_IAudioFile3, 0xB5, "GetAddParam", "method GetAddParam"},
      {IID_IAudioInfo, 0xD, "ChannelsMask", "property ChannelsMask"},
      {IID_IAudioFormatMP3, 0x10, "WritingVBRHeader", "property WritingVbrHeader"},
      {IID_IAudioFileInformation3, 0x46, "InsertMarker", "method InsertMarker"},
      {IID_IAudioFormatWMA, 0xA, "GetAudioFormat", "method GetAudioFormat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.help);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(DispGetTypeInfo(FindInterfaceDesc(c.iid), &info), S_OK);
    Bstr name, doc;
    EXPECT_EQ(info->GetDocumentation(c.id, name.out(), doc.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.utf8(), c.name);
    EXPECT_EQ(doc.utf8(), c.help);
    info->Release();
  }
}

TEST(TypeInfoTest, DualInterfacesAnswerThroughIDispatch) {
  RecordingInfo* object = Make<RecordingInfo>();
  UINT count = 0;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  // With a count of 1, index 0 is the one valid index, and 1 is already out of range.
  EXPECT_EQ(object->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  ASSERT_EQ(object->GetTypeInfo(0, 0, &info), S_OK);
  GUID guid{};
  info->GetGuid(&guid);
  EXPECT_EQ(guid, IID_IAudioInfo);
  info->Release();
  object->Release();
}

}  // namespace
}  // namespace velmora3::platform
