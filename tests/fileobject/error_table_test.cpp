/*
 * Checks how numeric error codes become a status, a message and the COM error object that a caller
 * can pick up afterwards. The first test compares the two lookups with a table; the second reports
 * an error and reads the thread's object back field by field.
 */
#include "fileobject/error_table.h"

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3 {
namespace {

TEST(ErrorTable, StatusAndMessage) {
  struct Case {
    int code;
    std::uint32_t status;
    const char* message;
  } cases[] = {
      {1, 0x80040301, "Busy error."},
      {3, 0x80040303, "File access error."},
      {9, 0x80040309, "Control not installed."},
      {10, 0x8004030A, "Index out of range."},
      {11, 0x80040401, "QuickTime container not correct."},
      {15, 0x80040405, "QuickTime video codec is not installed."},
      {16, 0x80040501, "AVI container not correct."},
      {19, 0x80040601, "DVD content protected data."},
      {24, 0x80040705, "The stream is closed or unavailable."},
      {31, 0x80040901, "File content protected."},
      {25, 0x80040300, "Unexpected error."},
      {30, 0x80040300, "Unexpected error."},
      {-1, 0x80040300, "Unexpected error."},
  };
  // Codes 25, 30 and -1 share the general status 0x80040300 and its message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(AudioErrorStatus(c.code), static_cast<HRESULT>(c.status));
    EXPECT_EQ(test::U8(AudioErrorMessage(c.code)), c.message);
  }
}

TEST(ErrorTable, ReportSetsTheThreadsErrorObject) {
  test::ComScope com;
  IErrorInfo* stale = nullptr;
  // GetErrorInfo hands over the thread's object and clears it, so a leftover cannot pass for one
  // set by the call below.
  GetErrorInfo(0, &stale);
  if (stale) stale->Release();

  EXPECT_EQ(ReportAudioError(0), S_OK);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);

  EXPECT_EQ(ReportAudioError(4), static_cast<HRESULT>(0x80040304));
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  test::Bstr text, source, help;
  GUID guid{};
  // Starts at a value other than the expected 0, so the check proves that the call wrote it.
  DWORD context = 7;
  info->GetDescription(text.out());
  info->GetSource(source.out());
  info->GetGUID(&guid);
  info->GetHelpFile(help.out());
  info->GetHelpContext(&context);
  info->Release();
  EXPECT_EQ(text.utf8(), "File format error.");
  EXPECT_EQ(source.utf8(), "Velmora3.AudioFile3");
  EXPECT_TRUE(guid == IID_IAudioFile3);
  EXPECT_EQ(help.utf8(), "");
  EXPECT_EQ(context, 0u);
}

}  // namespace
}  // namespace velmora3
