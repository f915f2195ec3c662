// A sequence of registry changes that stops at the first failure. Values set
// in a row are written together as one change of the registry file; a delete,
// a key creation or the end of the sequence writes what is pending first, so
// the changes land in the order they were asked for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <velmora3/types.h>

#include "platform/registry.h"

namespace velmora3::server {

class RegistrySteps {
 public:
  RegistrySteps() = default;
  RegistrySteps(const RegistrySteps&) = delete;
  RegistrySteps& operator=(const RegistrySteps&) = delete;

  void Set(std::string key, std::string name, std::string value) {
    pending_.push_back({std::move(key), std::move(name), std::move(value)});
  }
  void Create(const std::string& key) {
    if (Flush()) hr_ = platform::RegCreateKey(key);
  }
  void Delete(const std::string& key) {
    if (Flush()) hr_ = platform::RegDeleteTree(key);
  }
  // Runs another sequence's worth of steps in order with these.
  void Then(HRESULT (*step)()) {
    if (Flush()) hr_ = step();
  }
  // Writes what is pending; the status of the first failing step, or S_OK.
  HRESULT Finish() {
    Flush();
    return hr_;
  }

 private:
  bool Flush() {
    if (SUCCEEDED(hr_) && !pending_.empty()) hr_ = platform::RegSetValues(pending_);
    pending_.clear();
    return SUCCEEDED(hr_);
  }

  std::vector<platform::RegValue> pending_;
  HRESULT hr_ = S_OK;
};

}  // namespace velmora3::server
