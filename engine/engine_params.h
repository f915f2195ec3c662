// The engine's parameters by name (SetParam/GetParam): each value a copy of
// the host's variant, owned here. Numbers and texts go to the codec back-end
// as its Params.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <velmora3/velmora3.h>

#include "engine/codec_backend.h"
#include "platform/com_ptr.h"
#include "platform/variant.h"

namespace velmora3::engine {

class EngineParams {
 public:
  // Keeps a copy of `value` under `key` (replacing one held before).
  HRESULT Set(const std::u16string& key, const VARIANT& value);
  // A copy of the value under `key` into `*value` (initialised first); S_FALSE
  // when there is none.
  HRESULT Get(const std::u16string& key, VARIANT* value) const;
  // A parameter as a 32-bit number (`fallback` when unset or not a number).
  LONG Number(const char16_t* name, LONG fallback) const;
  // Set means a non-zero number.
  bool IsSet(const char16_t* name) const { return Number(name, 0) != 0; }
  // Every value that converts to a number, as a number, and every text, as
  // UTF-8 text, under the UTF-8 form of its name.
  Params ForBackend() const;

 private:
  std::map<std::u16string, std::unique_ptr<VariantValue>> values_;
};

}  // namespace velmora3::engine
