/*
 * Exercises one-dimensional safe arrays: creation, bounds, locks, resizing, copying and
 * destruction. Tests read and write elements directly through pvData, then use the library calls
 * to see whether values, bounds and ownership survived. A locked array can be neither resized nor
 * destroyed, so every access has to be matched by an unaccess first.
 */
#include <velmora3/velmora3.h>

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using velmora3::test::U8;

TEST(SafeArray, VectorOfBytesHasItsBoundsTypeAndZeroedData) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 5, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  EXPECT_EQ(a->cbElements, 1u);
  LONG lo = 0, hi = 0;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  // The upper bound is inclusive: 5 + 4 - 1 = 8.
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 8);
  // Dimensions are numbered from 1, so 0 and 2 both miss on an array with one dimension.
  EXPECT_EQ(SafeArrayGetLBound(a, 0, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), DISP_E_BADINDEX);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<BYTE*>(a->pvData)[i], 0);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, EmptyVectorHasUpperBoundBelowLower) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(a, nullptr);
  LONG hi = 0;
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  // With no elements the same sum gives 0 + 0 - 1 = -1, so a loop from lower to upper bound runs
  // zero times.
  EXPECT_EQ(hi, -1);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, RefusesBoundsAndSizesThatDoNotFit) {
  constexpr LONG kMax = std::numeric_limits<LONG>::max();
  struct Case { const char* what; VARTYPE vt; LONG lower; ULONG elements; bool made; };
  // Creation needs lower + elements - 1 to fit a LONG. One element at kMax ends at kMax and fits,
  // two would end one past it, and an empty array at the minimum would need an upper bound below
  // the minimum.
  const Case cases[] = {
      {"upper bound at LONG max", VT_UI1, kMax, 1, true},
      {"upper bound past LONG max", VT_UI1, kMax, 2, false},
      {"empty at LONG min", VT_UI1, std::numeric_limits<LONG>::min(), 0, false},
      {"no element type", VT_EMPTY, 0, 1, false},
      {"unknown element type", 0x0FFF, 0, 1, false},
  };
  for (const Case& c : cases) {
    SAFEARRAY* a = SafeArrayCreateVector(c.vt, c.lower, c.elements);
    EXPECT_EQ(a != nullptr, c.made) << c.what;
    // Refused cases pass null here, which SafeArrayDestroy accepts.
    SafeArrayDestroy(a);
  }
}

TEST(SafeArray, LocksCountAndBlockDestroyAndRedim) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 2);
  void* d1 = nullptr;
  void* d2 = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &d1), S_OK);
  ASSERT_EQ(SafeArrayAccessData(a, &d2), S_OK);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(a->cLocks, 2u);
  // The element count comes first and the lower bound second: eight elements from index 0.
  SAFEARRAYBOUND b{8, 0};
  EXPECT_EQ(SafeArrayRedim(a, &b), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  // One of the two locks is still held, so the array has to survive this refusal as well.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED) << "more unlocks than locks";
  EXPECT_EQ(a->cLocks, 0u);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, RedimKeepsThePrefixAndZeroesTheRest) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 3);
  auto* p = static_cast<BYTE*>(a->pvData);
  p[0] = 1, p[1] = 2, p[2] = 3;
  SAFEARRAYBOUND grow{6, 1};
  ASSERT_EQ(SafeArrayRedim(a, &grow), S_OK);
  // Resizing may move the data, so the pointer has to be fetched again.
  p = static_cast<BYTE*>(a->pvData);
  // Elements keep their position, not their index: the value 1 was at index 0 and is now at index
  // 1, the new lower bound.
  const BYTE want[] = {1, 2, 3, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], want[i]) << i;
  LONG lo = 0, hi = 0;
  SafeArrayGetLBound(a, 1, &lo);
  SafeArrayGetUBound(a, 1, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 6);
  SAFEARRAYBOUND shrink{1, 0};
  ASSERT_EQ(SafeArrayRedim(a, &shrink), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(a->pvData)[0], 1);
  SAFEARRAYBOUND none{0, 0};
  // Shrinking to nothing leaves a valid array that can still be resized or destroyed.
  ASSERT_EQ(SafeArrayRedim(a, &none), S_OK);
  SAFEARRAYBOUND bad{2, std::numeric_limits<LONG>::max()};
  EXPECT_EQ(SafeArrayRedim(a, &bad), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, ArraysOfStringsAndVariantsOwnTheirElements) {
  // Run under ASan: a shrink or destroy that forgets an element leaks it.
  SAFEARRAY* s = SafeArrayCreateVector(VT_BSTR, 0, 3);
  static_cast<BSTR*>(s->pvData)[0] = SysAllocString(u"a");
  // Element 1 is left null, so the copy has to carry a null string over as null.
  static_cast<BSTR*>(s->pvData)[2] = SysAllocString(u"c");
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(s, &copy), S_OK);
  SAFEARRAYBOUND shrink{1, 0};
  // The shrink has to free "c" and the destroy then frees "a". The copy is read only afterwards,
  // which shows that it holds strings of its own.
  ASSERT_EQ(SafeArrayRedim(s, &shrink), S_OK);
  EXPECT_EQ(SafeArrayDestroy(s), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(U8(static_cast<BSTR*>(copy->pvData)[0]), "a");
  EXPECT_EQ(static_cast<BSTR*>(copy->pvData)[1], nullptr);
  EXPECT_EQ(U8(static_cast<BSTR*>(copy->pvData)[2]), "c");
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  SAFEARRAY* v = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT* items = static_cast<VARIANT*>(v->pvData);
  EXPECT_EQ(items[0].vt, VT_EMPTY);
  items[1].vt = VT_BSTR;
  items[1].bstrVal = SysAllocString(u"x");
  ASSERT_EQ(SafeArrayCopy(v, &copy), S_OK);
  // Each array frees its own string, so a shared pointer would be freed twice.
  EXPECT_NE(static_cast<VARIANT*>(copy->pvData)[1].bstrVal, items[1].bstrVal);
  EXPECT_EQ(SafeArrayDestroy(v), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, CopyIsIndependentAndNullCopiesToNull) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, -2, 2);
  static_cast<BYTE*>(a->pvData)[0] = 7;
  SAFEARRAY* c = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &c), S_OK);
  static_cast<BYTE*>(a->pvData)[0] = 8;
  EXPECT_EQ(static_cast<BYTE*>(c->pvData)[0], 7);
  LONG lo = 0;
  SafeArrayGetLBound(c, 1, &lo);
  EXPECT_EQ(lo, -2);
  SafeArrayDestroy(a);
  SafeArrayDestroy(c);
  // A junk starting value shows that copying null really stores null in the output.
  c = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &c), S_OK);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(SafeArrayCopy(nullptr, nullptr), E_INVALIDARG);
}

TEST(SafeArray, HeaderLaidOutByTheHostIsNeverFreedOrReadBefore) {
  // Under ASan, any read before `host` or free of it fails the test.
  BYTE bytes[3] = {1, 2, 3};
  SAFEARRAY host{};
  host.cDims = 1;
  host.fFeatures = FADF_STATIC;
  host.cbElements = 1;
  host.pvData = bytes;
  host.rgsabound[0] = {3, 0};
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(&host, &vt), E_INVALIDARG) << "the header does not say";
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(&host, &copy), S_OK);
  ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
  // The copy does report a type: one-byte elements without a recorded type are taken as VT_UI1.
  EXPECT_EQ(vt, VT_UI1);
  EXPECT_EQ(static_cast<BYTE*>(copy->pvData)[2], 3);
  SafeArrayDestroy(copy);
  SAFEARRAYBOUND b{5, 0};
  // The elements live in a local array, so the library cannot reallocate them and refuses. Destroy
  // succeeds but leaves the bytes as they were.
  EXPECT_EQ(SafeArrayRedim(&host, &b), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(&host), S_OK);
  EXPECT_EQ(bytes[0], 1);
}

}  // namespace
