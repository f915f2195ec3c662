// Owning holders for the two kinds of resource that cross interfaces: an
// interface pointer (one reference, released when the holder goes) and an
// automation array (destroyed when the holder goes). Both are move-only; an
// empty holder owns nothing.
#pragma once

#include <utility>

#include <velmora3/velmora3.h>

namespace velmora3 {

template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the reference `p` carries (no AddRef).
  explicit ComPtr(I* p) : p_(p) {}
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Releases the held reference and returns the slot for a call that hands
  // out a new one (QueryInterface, CoCreateInstance: pass as void**).
  I** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Gives up ownership: the caller now holds the reference.
  I* Detach() { return std::exchange(p_, nullptr); }

 private:
  I* p_ = nullptr;
};

class SafeArrayPtr {
 public:
  SafeArrayPtr() = default;
  // Takes over `array`.
  explicit SafeArrayPtr(SAFEARRAY* array) : array_(array) {}
  ~SafeArrayPtr() { Reset(); }
  SafeArrayPtr(SafeArrayPtr&& other) noexcept : array_(std::exchange(other.array_, nullptr)) {}
  SafeArrayPtr& operator=(SafeArrayPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      array_ = std::exchange(other.array_, nullptr);
    }
    return *this;
  }
  SafeArrayPtr(const SafeArrayPtr&) = delete;
  SafeArrayPtr& operator=(const SafeArrayPtr&) = delete;

  SAFEARRAY* get() const { return array_; }
  explicit operator bool() const { return array_ != nullptr; }
  // Destroys the held array and returns the slot for a call that hands out
  // a new one.
  SAFEARRAY** Out() {
    Reset();
    return &array_;
  }
  // The slot itself, for calls that take an in/out array (the callee may
  // replace or keep the array; whatever is there afterwards is owned here).
  SAFEARRAY** InOut() { return &array_; }
  void Reset() {
    if (array_) SafeArrayDestroy(array_);
    array_ = nullptr;
  }
  SAFEARRAY* Detach() { return std::exchange(array_, nullptr); }

 private:
  SAFEARRAY* array_ = nullptr;
};

}  // namespace velmora3
