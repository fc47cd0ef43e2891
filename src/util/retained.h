// An owned reference to a reference-counted platform object (a Core Foundation value or an
// Objective-C object): copying retains the object again, dropping releases it.
#pragma once

#include <utility>

#include "sys/core_foundation.h"

namespace lumvik::util {

template <class Ref>
class Retained {
 public:
  Retained() = default;
  // Takes over a reference the caller owns (the result of a Create or Copy call).
  static Retained adopt(Ref ref) { return Retained(ref); }
  // Retains an object the caller does not own.
  static Retained retain(Ref ref) {
    if (ref) sys::CFRetain(static_cast<sys::CFTypeRef>(ref));
    return Retained(ref);
  }

  Retained(const Retained& other) : ref_(other.ref_) {
    if (ref_) sys::CFRetain(static_cast<sys::CFTypeRef>(ref_));
  }
  Retained(Retained&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  Retained& operator=(Retained other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~Retained() {
    if (ref_) sys::CFRelease(static_cast<sys::CFTypeRef>(ref_));
  }

  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // Hands the reference to the caller, who must release it.
  Ref release() { return std::exchange(ref_, nullptr); }

 private:
  explicit Retained(Ref ref) : ref_(ref) {}
  Ref ref_ = nullptr;
};

}  // namespace lumvik::util
