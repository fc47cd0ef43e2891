// Shared helpers for the tests of the simulated desktop.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "sys/accessibility.h"
#include "sys/core_foundation.h"
#include "sys/objc.h"
#include "sys/sim/control.h"

namespace sys_test {

// A fresh desktop per test, on the virtual clock.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { sys::sim::reset(scenario(), mode()); }
  virtual sys::sim::Scenario scenario() { return sys::sim::default_scenario(); }
  virtual sys::sim::ClockMode mode() { return sys::sim::ClockMode::virtual_auto; }
};

// Owns one reference (for the tests' own bookkeeping).
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T ref) : ref_(ref) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    std::swap(ref_, o.ref_);
    return *this;
  }
  ~Owned() {
    if (ref_ != nullptr) sys::CFRelease(ref_);
  }
  T get() const { return ref_; }
  T* out() { return &ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  T ref_ = nullptr;
};

// A standard window at the default place unless a frame is given.
inline sys::sim::WindowSpec titled(std::string title, sys::CGRect frame = sys::sim::WindowSpec{}.frame) {
  return sys::sim::standard_window(std::move(title), frame);
}

// The id of the application's window with that title (front to back), or 0.
inline sys::CGWindowID window_titled(pid_t pid, std::string_view title) {
  for (sys::CGWindowID id : sys::sim::windows_of(pid)) {
    if (sys::sim::window(id)->title == title) return id;
  }
  return 0;
}

inline std::string text(sys::CFTypeRef s) {
  const char* p = sys::CFStringGetCStringPtr(static_cast<sys::CFStringRef>(s), sys::kCFStringEncodingUTF8);
  return p == nullptr ? std::string("<not a string>") : std::string(p);
}

inline sys::CGPoint point_of(sys::CFTypeRef v) {
  sys::CGPoint p{};
  EXPECT_TRUE(sys::AXValueGetValue(static_cast<sys::AXValueRef>(v), sys::kAXValueCGPointType, &p));
  return p;
}
inline sys::CGSize size_of(sys::CFTypeRef v) {
  sys::CGSize s{};
  EXPECT_TRUE(sys::AXValueGetValue(static_cast<sys::AXValueRef>(v), sys::kAXValueCGSizeType, &s));
  return s;
}

// The accessibility element of a window, found through the application's AXWindows.
inline Owned<sys::AXUIElementRef> window_element(sys::CGWindowID id) {
  auto w = sys::sim::window(id);
  if (!w) return {};
  Owned<sys::AXUIElementRef> app(sys::AXUIElementCreateApplication(w->pid));
  Owned<sys::CFTypeRef> windows;
  if (sys::AXUIElementCopyAttributeValue(app.get(), sys::kAXWindowsAttribute, windows.out()) != 0) return {};
  auto array = static_cast<sys::CFArrayRef>(windows.get());
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(array); ++i) {
    auto e = static_cast<sys::AXUIElementRef>(sys::CFArrayGetValueAtIndex(array, i));
    sys::CGWindowID wid = 0;
    if (sys::_AXUIElementGetWindow(e, &wid) == 0 && wid == id) {
      sys::CFRetain(e);
      return Owned<sys::AXUIElementRef>(e);
    }
  }
  return {};
}

}  // namespace sys_test
