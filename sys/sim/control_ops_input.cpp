// The control channel's input: one event of the keyboard, the pointer, the scroll wheel or the
// trackpad, through the event taps as the user makes it, and the user's use of the status
// item's menu.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "control_request.h"
#include "sys/event_tap.h"
#include "sys/sim/appkit_control.h"

namespace sys::sim::channel {
namespace {

// The lumvik modifier bits of the left-hand keys, by name.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> kModifiers = {{
    {"alt", 0x1},
    {"shift", 0x4},
    {"cmd", 0x10},
    {"ctrl", 0x40},
    {"fn", 0x100},
}};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 13> kEventTypes = {{
    {"left_mouse_down", kCGEventLeftMouseDown},
    {"left_mouse_up", kCGEventLeftMouseUp},
    {"right_mouse_down", kCGEventRightMouseDown},
    {"right_mouse_up", kCGEventRightMouseUp},
    {"mouse_moved", kCGEventMouseMoved},
    {"left_mouse_dragged", kCGEventLeftMouseDragged},
    {"right_mouse_dragged", kCGEventRightMouseDragged},
    {"key_down", kCGEventKeyDown},
    {"key_up", kCGEventKeyUp},
    {"flags_changed", kCGEventFlagsChanged},
    {"scroll_wheel", kCGEventScrollWheel},
    {"other_mouse_down", kCGEventOtherMouseDown},
    {"gesture", kCGEventGesture},
}};

template <std::size_t N, class V>
std::optional<V> named(const std::array<std::pair<std::string_view, V>, N>& table, std::string_view name) {
  for (const auto& [key, value] : table) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The flags of a key press holding the modifiers listed under "modifiers".
std::uint64_t modifier_flags(const Args& args) {
  std::uint16_t bits = 0;
  for (const Json& name : args.array("modifiers")) {
    const auto bit = name.is_string() ? named(kModifiers, name.get<std::string>()) : std::nullopt;
    if (!bit) args.fail(fmt::format("unknown modifier {} (alt, shift, cmd, ctrl, fn)", name.dump()));
    bits |= *bit;
  }
  return key_flags(bits);
}

std::uint32_t event_type(const Args& args) {
  const Json* type = args.find("type");
  if (type == nullptr || !type->is_string()) return args.integer<std::uint32_t>("type");
  const auto known = named(kEventTypes, type->get<std::string>());
  if (!known) args.fail(fmt::format("unknown event type {}", type->dump()));
  return *known;
}

TouchSpec touch_of(const Args& args) {
  TouchSpec t;
  if (args.has("identity")) t.identity = args.integer<std::int64_t>("identity");
  t.x = args.number("x", t.x);
  t.y = args.number("y", t.y);
  t.width = args.number("width", t.width);
  t.phase = args.integer<unsigned long>("phase", t.phase);
  return t;
}

// The fields of an InputSpec by their names; "type" is a Core Graphics event type or its name
// ("left_mouse_down", "scroll_wheel", "gesture", ...), "modifiers" (a list of alt, shift, cmd,
// ctrl, fn) gives the flags when "flags" is absent, each touch is an object with the fields of
// a TouchSpec; without a "location" the event lies where the pointer is.
InputSpec input_of(const Args& args) {
  InputSpec s;
  s.type = event_type(args);
  s.flags = args.has("flags") ? args.integer<std::uint64_t>("flags") : args.has("modifiers") ? modifier_flags(args) : s.flags;
  // An event made without a location has the pointer's, as one the system makes.
  s.location = args.has("location") ? args.point("location") : cursor();
  s.key_code = args.integer<std::int64_t>("key_code", s.key_code);
  s.scroll_phase = args.integer<std::int64_t>("scroll_phase", s.scroll_phase);
  s.momentum_phase = args.integer<std::int64_t>("momentum_phase", s.momentum_phase);
  s.continuous = args.boolean("continuous", s.continuous);
  s.fixed_dy = args.number("fixed_dy", s.fixed_dy);
  s.fixed_dx = args.number("fixed_dx", s.fixed_dx);
  s.point_dy = args.number("point_dy", s.point_dy);
  s.point_dx = args.number("point_dx", s.point_dx);
  s.direction_inverted = args.boolean("direction_inverted", s.direction_inverted);
  s.gesture_phase = args.integer<unsigned long>("gesture_phase", s.gesture_phase);
  if (args.has("touches")) {
    std::size_t i = 0;
    for (const Json& touch : args.array("touches")) {
      s.touches.push_back(touch_of(Args(touch, fmt::format("{} touches[{}]", args.where(), i++))));
    }
  }
  if (args.has("timestamp")) s.timestamp = args.number("timestamp");
  return s;
}

Json post_input_op(const Args& args) {
  post_input(input_of(args));
  return nullptr;
}

// A key press: {"key_code": 37, "modifiers": ["alt"]}.
Json key_op(const Args& args) {
  const std::int64_t code = args.integer<std::int64_t>("key_code");
  post_input(key_down(code, args.has("modifiers") ? modifier_flags(args) : key_flags(0)));
  return nullptr;
}

// The wheel turned over a point, as over the overview: {"location": [x, y] (the pointer's
// when absent), "dy": steps (positive: up), "dx", "modifiers"}. The pointer moves there first.
Json scroll_op(const Args& args) {
  const CGPoint at = args.has("location") ? args.point("location") : cursor();
  const std::uint64_t flags = args.has("modifiers") ? modifier_flags(args) : key_flags(0);
  post_input(mouse_event(kCGEventMouseMoved, at, flags));
  InputSpec wheel = scroll_wheel(args.number("dy", 0), args.number("dx", 0), flags);
  wheel.location = at;
  post_input(std::move(wheel));
  return nullptr;
}

// The user clicks the status item {"index": 0 (the first)} and its menu opens:
// {"items": [{"title", "enabled", "checked", "separator", "tooltip"}]}, top to bottom.
Json open_status_menu_op(const Args& args) {
  const auto items = open_status_menu(args.integer<std::size_t>("index", 0));
  if (!items) args.fail(items.error());
  Json out = Json::array();
  for (const MenuItemState& item : *items) {
    out.push_back({{"title", item.title},
                   {"enabled", item.enabled},
                   {"checked", item.state == 1},
                   {"separator", item.separator},
                   {"tooltip", item.tooltip}});
  }
  return Json{{"items", std::move(out)}};
}

// {"title": ...}: the user picks that item of the open menu; its action runs on the main thread.
Json pick_status_menu_item_op(const Args& args) {
  const auto picked = pick_open_menu_item(args.text("title"));
  if (!picked) args.fail(picked.error());
  return nullptr;
}

Json close_status_menu_op(const Args&) {
  close_status_menu();
  return nullptr;
}

constexpr std::array kInputOps = {
    Op{"post_input", post_input_op},
    Op{"key", key_op},
    Op{"scroll", scroll_op},
    Op{"open_status_menu", open_status_menu_op},
    Op{"pick_status_menu_item", pick_status_menu_item_op},
    Op{"close_status_menu", close_status_menu_op},
};

}  // namespace

std::span<const Op> input_ops() { return kInputOps; }

}  // namespace sys::sim::channel
