// What an engine step reports: a status and, on failure, the message the
// engine puts in the thread's error information.
#pragma once

#include <velmora3/velmora3.h>

namespace velmora3::engine {

struct EngineStatus {
  HRESULT hr = S_OK;
  const char16_t* message = nullptr;  // static text; null on success

  bool ok() const { return SUCCEEDED(hr); }
};

inline EngineStatus Failure(HRESULT hr, const char16_t* message) { return EngineStatus{hr, message}; }

}  // namespace velmora3::engine
