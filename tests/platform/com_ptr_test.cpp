#include "platform/com_ptr.h"

#include <utility>

#include <gtest/gtest.h>

namespace velmora3 {
namespace {

// Counts its references; never deletes itself.
struct Counted : IUnknown {
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(ComPtr, ReleasesItsOneReferenceOnceWhateverPathItTakes) {
  Counted a, b;
  {
    ComPtr<IUnknown> p(&a);
    ComPtr<IUnknown> q(std::move(p));
    EXPECT_FALSE(p);
    q = ComPtr<IUnknown>(&b);  // gives up a, takes b
    EXPECT_EQ(a.refs, 0u);
    EXPECT_EQ(q.get(), &b);
  }
  EXPECT_EQ(b.refs, 0u);

  Counted c;
  ComPtr<IUnknown> r(&c);
  IUnknown* kept = r.Detach();
  EXPECT_EQ(kept, &c);
  EXPECT_EQ(c.refs, 1u);
  *r.Out() = &c;  // a slot filled by a callee is owned again
  r.Reset();
  EXPECT_EQ(c.refs, 0u);
}

TEST(SafeArrayPtr, OwnsWhatTheSlotHoldsAfterACall) {
  SafeArrayPtr p(SafeArrayCreateVector(VT_UI1, 0, 4));
  ASSERT_TRUE(p);
  SAFEARRAY** slot = p.InOut();
  SafeArrayDestroy(*slot);  // a callee that replaces the array
  *slot = SafeArrayCreateVector(VT_UI1, 0, 8);
  EXPECT_EQ(p.get()->rgsabound[0].cElements, 8u);
  SafeArrayPtr q(std::move(p));
  EXPECT_FALSE(p);
  SAFEARRAY* raw = q.Detach();
  EXPECT_EQ(SafeArrayDestroy(raw), S_OK);
}

}  // namespace
}  // namespace velmora3
