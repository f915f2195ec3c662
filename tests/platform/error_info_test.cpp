/*
 * Checks COM error reporting: an object is filled through ICreateErrorInfo, read through
 * IErrorInfo, stored for the calling thread by SetErrorInfo and taken out again by GetErrorInfo.
 * The tests follow the references closely, because creating, querying and getting each leave the
 * caller with one to release. A test that fills the main thread's slot also empties it before it
 * ends, otherwise the next test on that thread would find the leftover error.
 */
#include <velmora3/velmora3.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using velmora3::test::Bstr;

// A filled error object, ready to set; the caller owns the reference.
IErrorInfo* MakeError(const char16_t* description, const char16_t* source, REFGUID iid) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  if (!create) return nullptr;
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(source));
  create->SetGUID(iid);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  // QueryInterface gave info a reference of its own, so dropping the creating one leaves exactly
  // one for the caller.
  create->Release();
  return info;
}

TEST(ErrorInfo, CarriesDescriptionSourceAndInterface) {
  IErrorInfo* info = MakeError(u"File not found.", u"Velmora3.AudioFile3", IID_IAudioFile3);
  ASSERT_NE(info, nullptr);
  Bstr description, source, help;
  ASSERT_EQ(info->GetDescription(description.out()), S_OK);
  ASSERT_EQ(info->GetSource(source.out()), S_OK);
  ASSERT_EQ(info->GetHelpFile(help.out()), S_OK);
  EXPECT_EQ(description.utf8(), "File not found.");
  EXPECT_EQ(source.utf8(), "Velmora3.AudioFile3");
  EXPECT_EQ(help.utf8(), "");
  GUID guid = GUID_NULL;
  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, IID_IAudioFile3);
  // Starts at 5 so that the 0 expected below can only come from the call having written it.
  DWORD context = 5;
  ASSERT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(info->GetDescription(nullptr), E_POINTER);
  void* other = nullptr;
  EXPECT_EQ(info->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  info->Release();
}

TEST(ErrorInfo, GetHandsOverAndClearsTheSlot) {
  IErrorInfo* info = MakeError(u"x", u"s", GUID_NULL);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the slot holds its own reference
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(got, info);
  Bstr d;
  ASSERT_EQ(got->GetDescription(d.out()), S_OK);  // still alive: the reference is ours now
  EXPECT_EQ(d.utf8(), "x");
  got->Release();
  // The non-null marker shows that a get on an empty slot writes null instead of leaving the
  // output untouched.
  IErrorInfo* again = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

TEST(ErrorInfo, SettingReplacesOrClears) {
  IErrorInfo* first = MakeError(u"first", u"", GUID_NULL);
  IErrorInfo* second = MakeError(u"second", u"", GUID_NULL);
  SetErrorInfo(0, first);
  SetErrorInfo(0, second);  // releases the first
  first->Release();
  second->Release();
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  Bstr d;
  got->GetDescription(d.out());
  EXPECT_EQ(d.utf8(), "second");
  got->Release();

  // The slot was emptied by the get above, so it is filled again to show that setting null drops a
  // stored error.
  IErrorInfo* third = MakeError(u"third", u"", GUID_NULL);
  SetErrorInfo(0, third);
  third->Release();
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  // The first argument is reserved and must be 0.
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, EachThreadHasItsOwnSlot) {
  IErrorInfo* mine = MakeError(u"main thread", u"", GUID_NULL);
  SetErrorInfo(0, mine);
  mine->Release();
  // Starts as S_OK so that the S_FALSE expected later must come from the worker's own call.
  HRESULT seen_there = S_OK;
  std::string theirs_text;
  std::thread other([&] {
    IErrorInfo* got = nullptr;
    seen_there = GetErrorInfo(0, &got);
    if (got) got->Release();
    IErrorInfo* theirs = MakeError(u"worker", u"", GUID_NULL);
    SetErrorInfo(0, theirs);
    theirs->Release();
    // Left set: the slot is released when the thread ends (ASan sees a leak otherwise).
  });
  // The join makes seen_there readable without a race, and ensures the worker has set its slot and
  // ended before the main thread's slot is checked.
  other.join();
  EXPECT_EQ(seen_there, S_FALSE) << "the worker must not see the main thread's error";
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  Bstr d;
  got->GetDescription(d.out());
  EXPECT_EQ(d.utf8(), "main thread");
  got->Release();
}

TEST(ErrorInfo, NullTextsReadBackEmpty) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  EXPECT_EQ(create->SetDescription(nullptr), S_OK);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  Bstr d;
  ASSERT_EQ(info->GetDescription(d.out()), S_OK);
  EXPECT_EQ(d.utf8(), "");
  // Unlike in MakeError, the creating reference is still held here, so both must be released.
  info->Release();
  create->Release();
  EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

}  // namespace
