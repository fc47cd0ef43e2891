// Objects of the Foundation and AppKit slices.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object.h"
#include "sys/core_graphics.h"

namespace sys::sim {

struct DateObject final : Object {
  static constexpr Kind kKind = Kind::date;
  explicit DateObject(std::uint64_t at) : Object(kKind), at_ns(at) {}
  const std::uint64_t at_ns;  // on the uptime clock
};

// The shared application, the standard user defaults and the process information.
struct SingletonObject final : Object {
  static constexpr Kind kKind = Kind::objc_singleton;
  explicit SingletonObject(std::string w) : Object(kKind), what(std::move(w)) {}
  const std::string what;
};

struct EventObject final : Object {
  static constexpr Kind kKind = Kind::event;
  EventObject() : Object(kKind) {}
  unsigned long type = 0;
  std::int16_t subtype = 0;
  long data1 = 0;
  long data2 = 0;
  CGPoint location{0, 0};
  unsigned long flags = 0;
  double timestamp = 0;
  long window_number = 0;
  std::uint16_t key_code = 0;  // of a key event
  // Of an event made from a Core Graphics event.
  unsigned long phase = 0;
  bool direction_inverted = false;
  std::vector<const Object*> touches;  // each retained
  ~EventObject() override {
    for (const Object* t : touches) release(t);
  }
};

struct RunningAppObject final : Object {
  static constexpr Kind kKind = Kind::running_application;
  RunningAppObject(pid_t p, std::uint64_t g) : Object(kKind), pid(p), generation(g) {}
  const pid_t pid;
  const std::uint64_t generation;
};

SingletonObject* singleton(const char* what);

}  // namespace sys::sim

namespace sys::sim {

struct ScreenObject final : Object {
  static constexpr Kind kKind = Kind::screen;
  ScreenObject(CGDirectDisplayID d, std::uint64_t g) : Object(kKind), display(d), generation(g) {}
  const CGDirectDisplayID display;
  const std::uint64_t generation;
};

}  // namespace sys::sim
