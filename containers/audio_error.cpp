/*
 * Maps internal error codes to COM status codes and messages through one constant table, and
 * publishes them as the calling thread's error information. The status, message and report
 * functions share one lookup, so a code gets the same status and text from each. Each handles code
 * 0 before that lookup, because success has no row and would come back as the unexpected error.
 */
#include "containers/audio_error.h"

#include <cstdint>

#include "platform/codepage.h"

namespace velmora3 {
namespace {

struct ErrorEntry {
  int code;
  std::uint32_t status;
  const char16_t* message;
};

// Codes jump from 24 to 31, so rows are matched by code, not position. For a duplicate code the
// first row would win.
constexpr ErrorEntry kErrors[] = {
    {1, 0x80040301, u"Busy error."},
    {2, 0x80040302, u"Memory error."},
    {3, 0x80040303, u"File access error."},
    {4, 0x80040304, u"File format error."},
    {5, 0x80040305, u"Video format unsupported."},
    {6, 0x80040306, u"Audio format unsupported."},
    {7, 0x80040307, u"Invalid operation."},
    {8, 0x80040308, u"Invalid argument."},
    {9, 0x80040309, u"Control not installed."},
    {10, 0x8004030A, u"Index out of range."},
    {11, 0x80040401, u"QuickTime container not correct."},
    {12, 0x80040402, u"QuickTime video description not correct."},
    {13, 0x80040403, u"QuickTime audio description not correct."},
    {14, 0x80040404, u"QuickTime audio codec not installed."},
    {15, 0x80040405, u"QuickTime video codec is not installed."},
    {16, 0x80040501, u"AVI container not correct."},
    {17, 0x80040502, u"ACM audio codec is not installed."},
    {18, 0x80040503, u"ACM video codec is not installed."},
    {19, 0x80040601, u"DVD content protected data."},
    {20, 0x80040701, u"Output Driver error."},
    {21, 0x80040702, u"Input Driver error."},
    {22, 0x80040703, u"Mixer Driver error."},
    {23, 0x80040704, u"Aspi Driver error."},
    {24, 0x80040705, u"The stream is closed or unavailable."},
    {31, 0x80040901, u"File content protected."},
};
constexpr ErrorEntry kUnexpected{-1, 0x80040300, u"Unexpected error."};

// The reference is to static storage and stays valid; code 25, for example, yields kUnexpected.
const ErrorEntry& Find(int code) {
  for (const ErrorEntry& e : kErrors)
    if (e.code == code) return e;
  return kUnexpected;
}

}  // namespace

HRESULT AudioErrorStatus(int code) {
  return code == 0 ? S_OK : MakeHresult(Find(code).status);
}

const char16_t* AudioErrorMessage(int code) { return code == 0 ? nullptr : Find(code).message; }

HRESULT ReportAudioErrorFor(int code, REFIID iid, const char16_t* source, const std::string& reason) {
  if (code == 0) return S_OK;
  const ErrorEntry& e = Find(code);
  std::u16string description = e.message;
  // Code 3 with reason "in use" gives "File access error. (in use)".
  if (!reason.empty()) description += u" (" + platform::Utf8ToWide(reason) + u")";
  ICreateErrorInfo* create = nullptr;
  // Failing to build the error object loses only the description; the status is still returned.
  if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetHelpFile(nullptr);
    create->SetHelpContext(0);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
      // SetErrorInfo takes its own reference, so both local ones are released here.
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return MakeHresult(e.status);
}

}  // namespace velmora3
