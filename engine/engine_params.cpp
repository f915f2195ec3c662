/*
 * Keeps named variants in a map of owned copies and reads them back as copies, as 32-bit numbers,
 * or as the name-keyed texts and numbers a codec back-end takes.
 */
#include "engine/engine_params.h"

#include "platform/codepage.h"

namespace velmora3::engine {

HRESULT EngineParams::Set(const std::u16string& key, const VARIANT& value) {
  auto stored = std::make_unique<VariantValue>();
  HRESULT hr = VariantCopy(&stored->value, &value);
  if (FAILED(hr)) return hr;
  // Reached only after the copy succeeded, so a failed copy leaves the earlier value in place.
  values_[key] = std::move(stored);
  return S_OK;
}

HRESULT EngineParams::Get(const std::u16string& key, VARIANT* value) const {
  VariantInit(value);
  auto it = values_.find(key);
  if (it == values_.end()) return S_FALSE;
  return VariantCopy(value, &it->second->value);
}

LONG EngineParams::Number(const char16_t* name, LONG fallback) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  VariantValue n;
  return SUCCEEDED(VariantChangeType(&n.value, &it->second->value, 0, VT_I4)) ? n.value.lVal : fallback;
}

Params EngineParams::ForBackend() const {
  Params p;
  for (const auto& [key, stored] : values_) {
    std::string name = platform::WideToUtf8(key);
    const VARIANT& v = stored->value;
    if (v.vt == VT_BSTR)
      p.texts[name] = platform::WideToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)));
    // Runs for texts as well: a text "128" goes out both as that text and as the number 128.
    VariantValue n;
    if (SUCCEEDED(VariantChangeType(&n.value, &v, 0, VT_R8))) p.numbers[name] = n.value.dblVal;
  }
  return p;
}

}  // namespace velmora3::engine
