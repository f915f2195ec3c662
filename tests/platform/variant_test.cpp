/*
 * Checks how variants are converted, copied and cleared, and who owns the strings, arrays and
 * object references inside them. Small builders make the source values, and a table pairs each
 * source with a target type, a result code and the expected value as text. One test runs that
 * table; the others cover what it cannot show, such as in-place conversion, by-reference sources
 * and locked arrays. A variant owns what it holds unless its type has VT_BYREF, so clearing it
 * releases the contents.
 */
#include <velmora3/velmora3.h>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using velmora3::test::U8;

VARIANT I4(LONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = v; return x; }
VARIANT I8(LONGLONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I8; x.llVal = v; return x; }
VARIANT R8(double v) { VARIANT x; VariantInit(&x); x.vt = VT_R8; x.dblVal = v; return x; }
VARIANT R4(float v) { VARIANT x; VariantInit(&x); x.vt = VT_R4; x.fltVal = v; return x; }
// VARIANT_TRUE is -1, not 1, which is why true turns up as -1 in the expected conversions.
VARIANT Bool(bool v) { VARIANT x; VariantInit(&x); x.vt = VT_BOOL; x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; return x; }
VARIANT I2(SHORT v) { VARIANT x; VariantInit(&x); x.vt = VT_I2; x.iVal = v; return x; }
VARIANT UI1(BYTE v) { VARIANT x; VariantInit(&x); x.vt = VT_UI1; x.bVal = v; return x; }
// The returned variant owns the new string, so whoever receives it has to clear it or convert it
// in place.
VARIANT Str(const char16_t* s) { VARIANT x; VariantInit(&x); x.vt = VT_BSTR; x.bstrVal = SysAllocString(s); return x; }

// A counted object, to see that variants hold and release their references.
struct Counted : IUnknown {
  // Starts at 1 for the test's own hold on the object. Release only counts down and deletes
  // nothing, so the object can live on the stack and its count can be read after a variant lets
  // go.
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

// The value of a converted variant as comparable text.
std::string Show(const VARIANT& v) {
  // The type prefix makes a right number in the wrong type compare as different.
  switch (v.vt) {
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    // std::to_string prints six decimals for floating values, so 0.5 appears as "0.500000" in the
    // table.
    case VT_R4: return "R4:" + std::to_string(v.fltVal);
    case VT_R8: return "R8:" + std::to_string(v.dblVal);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_BSTR: return "BSTR:" + U8(v.bstrVal);
    case VT_EMPTY: return "EMPTY";
    default: return "vt" + std::to_string(v.vt);
  }
}

struct ChangeCase {
  const char* what;
  // A function rather than a ready variant, so each row allocates its source when it runs and the
  // loop can clear it straight after.
  VARIANT (*make)();
  VARTYPE to;
  HRESULT hr;
  // Rows that expect a failure leave this empty, and it is not compared for them.
  const char* expect;  // Show() of the result when hr succeeds
};

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and the text "-2.5" gives -2.
// Out-of-range numbers overflow rather than wrap, but true, stored as -1, becomes 255 as a byte
// while the integer -1 is refused. The text 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so whole numbers in text must not pass through one. Text that is no number is a type
// mismatch, while a number too large for the target, such as "1e999" for VT_R8, is an overflow.
const ChangeCase kChanges[] = {
    {"I4 to I2", [] { return I4(-32768); }, VT_I2, S_OK, "I2:-32768"},
    {"I4 to I2 too big", [] { return I4(32768); }, VT_I2, DISP_E_OVERFLOW, ""},
    {"I4 to UI1", [] { return I4(255); }, VT_UI1, S_OK, "UI1:255"},
    {"I4 negative to UI1", [] { return I4(-1); }, VT_UI1, DISP_E_OVERFLOW, ""},
    {"I8 to I4 too big", [] { return I8(LONGLONG{1} << 31); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"I8 to I4 fits", [] { return I8(-(LONGLONG{1} << 31)); }, VT_I4, S_OK, "I4:-2147483648"},
    {"I4 to I8", [] { return I4(-7); }, VT_I8, S_OK, "I8:-7"},
    {"R8 rounds half to even down", [] { return R8(2.5); }, VT_I4, S_OK, "I4:2"},
    {"R8 rounds half to even up", [] { return R8(3.5); }, VT_I4, S_OK, "I4:4"},
    {"R8 negative rounds", [] { return R8(-1.6); }, VT_I2, S_OK, "I2:-2"},
    {"R8 beyond I8", [] { return R8(1e19); }, VT_I8, DISP_E_OVERFLOW, ""},
    {"R8 NaN", [] { return R8(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"R8 to R4 too big", [] { return R8(1e300); }, VT_R4, DISP_E_OVERFLOW, ""},
    {"R4 to R8", [] { return R4(0.5f); }, VT_R8, S_OK, "R8:0.500000"},
    {"BOOL true to I4", [] { return Bool(true); }, VT_I4, S_OK, "I4:-1"},
    {"BOOL true to UI1", [] { return Bool(true); }, VT_UI1, S_OK, "UI1:255"},
    {"I4 to BOOL", [] { return I4(5); }, VT_BOOL, S_OK, "BOOL:-1"},
    {"R8 zero to BOOL", [] { return R8(0.0); }, VT_BOOL, S_OK, "BOOL:0"},
    {"BOOL to BSTR is its number", [] { return Bool(true); }, VT_BSTR, S_OK, "BSTR:-1"},
    {"I4 to BSTR", [] { return I4(-42); }, VT_BSTR, S_OK, "BSTR:-42"},
    {"I8 to BSTR", [] { return I8(std::numeric_limits<LONGLONG>::min()); }, VT_BSTR, S_OK,
     "BSTR:-9223372036854775808"},
    {"R8 to BSTR", [] { return R8(0.1); }, VT_BSTR, S_OK, "BSTR:0.1"},
    {"R8 large to BSTR", [] { return R8(1e20); }, VT_BSTR, S_OK, "BSTR:1E+20"},
    {"R4 to BSTR keeps float digits", [] { return R4(0.1f); }, VT_BSTR, S_OK, "BSTR:0.1"},
    {"BSTR to I4", [] { return Str(u" 123 "); }, VT_I4, S_OK, "I4:123"},
    {"BSTR to I8 exact", [] { return Str(u"9007199254740993"); }, VT_I8, S_OK, "I8:9007199254740993"},
    {"BSTR decimal to I4", [] { return Str(u"-2.5"); }, VT_I4, S_OK, "I4:-2"},
    {"BSTR just below I8", [] { return Str(u"-9223372036854775809"); }, VT_I8, DISP_E_OVERFLOW, ""},
    {"BSTR I8 minimum", [] { return Str(u"-9223372036854775808"); }, VT_I8, S_OK,
     "I8:-9223372036854775808"},
    {"BSTR with leading zeros", [] { return Str(u"+007"); }, VT_I2, S_OK, "I2:7"},
    {"BSTR to I2 too big", [] { return Str(u"40000"); }, VT_I2, DISP_E_OVERFLOW, ""},
    {"BSTR not a number", [] { return Str(u"12abc"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"BSTR empty", [] { return Str(u""); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"BSTR to R8", [] { return Str(u"1.5e3"); }, VT_R8, S_OK, "R8:1500.000000"},
    {"BSTR huge to R8", [] { return Str(u"1e999"); }, VT_R8, DISP_E_OVERFLOW, ""},
    {"BSTR True to BOOL", [] { return Str(u"tRuE"); }, VT_BOOL, S_OK, "BOOL:-1"},
    {"BSTR number to BOOL", [] { return Str(u"0"); }, VT_BOOL, S_OK, "BOOL:0"},
    {"BSTR word to BOOL", [] { return Str(u"yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, ""},
    {"EMPTY to I4", [] { VARIANT v; VariantInit(&v); return v; }, VT_I4, S_OK, "I4:0"},
    {"EMPTY to BSTR", [] { VARIANT v; VariantInit(&v); return v; }, VT_BSTR, S_OK, "BSTR:"},
    {"NULL to I4", [] { VARIANT v; VariantInit(&v); v.vt = VT_NULL; return v; }, VT_I4,
     DISP_E_TYPEMISMATCH, ""},
    {"I2 to UI1", [] { return I2(256); }, VT_UI1, DISP_E_OVERFLOW, ""},
    {"UI1 to I2", [] { return UI1(200); }, VT_I2, S_OK, "I2:200"},
    {"unknown target type", [] { return I4(1); }, 0x0FFF, DISP_E_BADVARTYPE, ""},
    {"array target", [] { return I4(1); }, VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, ""},
};

TEST(VariantChangeType, ConvertsAmongTheTypesTheLibraryUses) {
  for (const ChangeCase& c : kChanges) {
    VARIANT src = c.make();
    VARIANT dst;
    // The destination has to start out initialised, because a conversion releases whatever it held
    // before.
    VariantInit(&dst);
    HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.what;
    // Both codes are tested so that the value is read only after a real success. If a row expects
    // failure but the call succeeds, the other branch reports the destination that is no longer
    // empty.
    if (SUCCEEDED(c.hr) && SUCCEEDED(hr)) {
      EXPECT_EQ(dst.vt, c.to) << c.what;
      EXPECT_EQ(Show(dst), c.expect) << c.what;
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY) << c.what << ": a failed conversion leaves dest alone";
    }
    VariantClear(&dst);
    VariantClear(&src);
  }
}

TEST(VariantChangeType, BooleansBecomeWordsWhenAsked) {
  for (bool b : {true, false}) {
    VARIANT src = Bool(b);
    VARIANT dst;
    VariantInit(&dst);
    // The flag is what selects words; without it true becomes "-1", as in the table.
    ASSERT_EQ(VariantChangeType(&dst, &src, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(U8(dst.bstrVal), b ? "True" : "False");
    VariantClear(&dst);
  }
}

TEST(VariantChangeType, InPlaceReleasesTheOldString) {
  VARIANT v = Str(u"77");
  // Source and destination are the same variant, so the number has to be read out of the string
  // before the string is freed, and the string freed before the number takes its place.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // ASan sees a leak or double free
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 77);
}

TEST(VariantChangeType, FailedInPlaceConversionKeepsTheSource) {
  VARIANT v = Str(u"not a number");
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // The old string may be released only once the conversion has succeeded, so here it must still
  // be intact and owned by v.
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(U8(v.bstrVal), "not a number");
  VariantClear(&v);
}

TEST(VariantChangeType, ReadsThroughByReferenceSources) {
  LONG value = 70000;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &value;
  VARIANT out;
  VariantInit(&out);
  // 70000 is above the VT_I2 maximum of 32767, so the range check applies to the value pointed at.
  EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_I2), DISP_E_OVERFLOW);
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I8), S_OK);
  EXPECT_EQ(out.llVal, 70000);

  // A by-reference variant holding a by-reference value, as dispatch hands on.
  VARIANT inner = I4(12);
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  // The conversion follows pvarVal to inner and turns its 12 into text, replacing the VT_I8 left
  // in out.
  ASSERT_EQ(VariantChangeType(&out, &outer, 0, VT_BSTR), S_OK);
  EXPECT_EQ(U8(out.bstrVal), "12");
  VariantClear(&out);

  BSTR text = SysAllocString(u"3");
  VARIANT sref;
  VariantInit(&sref);
  sref.vt = VT_BYREF | VT_BSTR;
  // The variant only points at text, which stays the test's own to free at the end.
  sref.pbstrVal = &text;
  // Source and target types match apart from VT_BYREF, yet the string still has to be duplicated,
  // since out will free what it holds.
  ASSERT_EQ(VariantChangeType(&out, &sref, 0, VT_BSTR), S_OK);
  EXPECT_NE(out.bstrVal, text) << "the result is a string of its own";
  VariantClear(&out);
  EXPECT_EQ(VariantClear(&sref), S_OK);  // clearing a reference frees nothing
  EXPECT_EQ(U8(text), "3");
  SysFreeString(text);
}

TEST(VariantCopy, CopiesStringsDeeplyAndCountsReferences) {
  VARIANT a = Str(u"hello");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  // Clearing the source first shows that the copy does not depend on its string.
  VariantClear(&a);
  EXPECT_EQ(U8(b.bstrVal), "hello");

  Counted obj;
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  // Stored without an AddRef, so u stands for the object's initial count of 1. The copy raises it
  // to 2 and clearing b brings it back to 1.
  u.punkVal = &obj;
  ASSERT_EQ(VariantCopy(&b, &u), S_OK);  // frees the string b held
  EXPECT_EQ(obj.refs, 2u);
  VariantClear(&b);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(b.vt, VT_EMPTY);
  // Copying a variant onto itself must leave the count unchanged.
  EXPECT_EQ(VariantCopy(&u, &u), S_OK);
  EXPECT_EQ(obj.refs, 1u);
}

TEST(VariantCopy, CopiesArraysAndNullStrings) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 3);
  static_cast<BYTE*>(sa->pvData)[2] = 9;
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_UI1;
  // The variant takes over the array, so clearing a destroys it and no separate SafeArrayDestroy
  // is needed.
  a.parray = sa;
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  ASSERT_NE(b.parray, sa);
  EXPECT_EQ(static_cast<BYTE*>(b.parray->pvData)[2], 9);
  VariantClear(&a);
  VariantClear(&b);

  VARIANT n;
  VariantInit(&n);
  n.vt = VT_BSTR;  // a null string is a valid empty string
  ASSERT_EQ(VariantCopy(&b, &n), S_OK);
  // The null pointer is copied as null, not replaced by an allocated empty string.
  EXPECT_EQ(b.bstrVal, nullptr);
}

TEST(VariantClear, RefusesALockedArrayAndNullPointers) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_UI1;
  a.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.parray, &data), S_OK);
  EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
  // A refused clear leaves type and pointer in place, so the array can still be reached through
  // the variant, unlocked and then cleared.
  EXPECT_EQ(a.vt, VT_ARRAY | VT_UI1);
  SafeArrayUnaccessData(a.parray);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, &a), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(&a, nullptr, 0, VT_I4), E_INVALIDARG);
}

}  // namespace
