// The control channel's requests: their arguments read with their types checked, and the
// tables of operations that carry them out (control_ops_*.cpp, control_inspect.cpp).
#pragma once

#include <sys/types.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "sys/sim/control.h"

namespace sys::sim::channel {

using Json = nlohmann::json;

// What no display or window of macOS reaches: a side longer than 32768 points (the largest
// displays have 7680 pixels a side, and a point is at least one pixel) or a place farther than
// 1048576 points from the origin of the global space. A side of 0 or less, or a number that is
// not finite, is no size or place at all. What a real application may do, such as a window
// larger than its display or off every display, stays possible.
inline constexpr double kLongestSide = 32768;
inline constexpr double kFarthestPlace = 1048576;

// A request that cannot be carried out; the text is the answer's error.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments of one request (or of one object inside it), read by name. A missing or
// ill-typed argument, or an id that names nothing alive, throws RequestError naming it.
class Args {
 public:
  // `where` starts every error: the op's name, or the path of a nested object.
  Args(const Json& object, std::string where);

  const std::string& where() const { return where_; }
  bool has(std::string_view key) const;
  // The member, or null when absent.
  const Json* find(std::string_view key) const;

  bool boolean(std::string_view key) const;
  bool boolean(std::string_view key, bool fallback) const;
  double number(std::string_view key) const;
  double number(std::string_view key, double fallback) const;
  std::string text(std::string_view key) const;
  // The index of the text among `names`.
  std::size_t choice(std::string_view key, std::span<const std::string_view> names) const;
  template <std::integral T>
  T integer(std::string_view key) const {
    return checked<T>(key, required(key));
  }
  template <std::integral T>
  T integer(std::string_view key, T fallback) const {
    const Json* v = find(key);
    return v == nullptr ? fallback : checked<T>(key, *v);
  }
  CGPoint point(std::string_view key) const;
  CGSize size(std::string_view key) const;
  // A required array.
  const Json& array(std::string_view key) const;

  // A size, place or frame that a display or window can have (see kLongestSide), or a failure
  // naming `key`.
  void check_size(std::string_view key, const CGSize& size) const;
  void check_place(std::string_view key, const CGPoint& place) const;
  void check_frame(std::string_view key, const CGRect& frame) const;

  // Things that must exist on the desktop now.
  CGWindowID window(std::string_view key = "id") const;                     // alive
  pid_t process() const;                                                     // "pid", or "app" by name; alive
  CGDirectDisplayID display(std::string_view key = "id") const;             // plugged
  std::uint64_t space(std::string_view key) const;                           // present

  // The arguments as a TOML table (the members other than `leave_out`), for the readers of a
  // scenario file's parts.
  toml::table table(std::initializer_list<std::string_view> leave_out) const;

  [[noreturn]] void fail(std::string_view problem) const;

 private:
  const Json& required(std::string_view key) const;
  [[noreturn]] void wrong_type(std::string_view key, std::string_view wanted) const;
  template <std::integral T>
  T checked(std::string_view key, const Json& v) const {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (std::in_range<T>(u)) return static_cast<T>(u);
    } else if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (std::in_range<T>(i)) return static_cast<T>(i);
    } else {
      wrong_type(key, "an integer");
    }
    fail("'" + std::string(key) + "' is out of range");
  }

  const Json& object_;
  std::string where_;
};

// One operation: the function of the control API it stands for, by name, and what it adds to
// the answer (null or an object).
struct Op {
  std::string_view name;
  Json (*run)(const Args& args);
};

std::span<const Op> display_ops();     // displays, Spaces, full screen
std::span<const Op> window_ops();      // windows and applications
std::span<const Op> input_ops();       // keyboard, pointer, scroll wheel, trackpad
std::span<const Op> system_ops();      // Mission Control, session, settings, the Dock
std::span<const Op> inspection_ops();  // what the desktop shows, and waiting for it to settle

// The sides of a Dock by name, in the order of DockSide.
inline constexpr std::array<std::string_view, 4> kDockSides = {"bottom", "left", "right", "hidden"};

Json frame_json(const CGRect& r);
Json point_json(const CGPoint& p);

}  // namespace sys::sim::channel
