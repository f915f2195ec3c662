// Sets (or unsets, with nullptr) an environment variable for a scope and puts
// the old value back at its end. The platform tests point the registry at a
// file of their own with it.
#pragma once

#include <cstdlib>
#include <string>

namespace velmora3::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    Put(value);
  }
  ~ScopedEnv() { Put(had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Put(const char* value) {
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
  }
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace velmora3::test
