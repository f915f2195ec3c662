// Owning holders for what the engine gets from the runtime: an interface
// reference, a byte array and a variant, each released when the holder goes.
#pragma once

#include <velmora3/velmora3.h>

namespace velmora3::engine {

// Holds one reference to an interface; Release when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a reference (the old one goes first).
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Holds an array handed out by a call; SafeArrayDestroy when it goes.
class ArrayRef {
 public:
  ArrayRef() = default;
  ~ArrayRef() { SafeArrayDestroy(p_); }
  ArrayRef(const ArrayRef&) = delete;
  ArrayRef& operator=(const ArrayRef&) = delete;

  SAFEARRAY* get() const { return p_; }
  SAFEARRAY** out() {
    SafeArrayDestroy(p_);
    p_ = nullptr;
    return &p_;
  }

 private:
  SAFEARRAY* p_ = nullptr;
};

// A variant cleared when it goes.
struct VariantValue {
  VARIANT value;
  VariantValue() { VariantInit(&value); }
  ~VariantValue() { VariantClear(&value); }
  VariantValue(const VariantValue&) = delete;
  VariantValue& operator=(const VariantValue&) = delete;
};

}  // namespace velmora3::engine
