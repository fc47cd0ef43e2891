// The control channel's operations on windows and applications, as the applications and the
// user act on them.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "control_request.h"
#include "scenario_tables.h"

namespace sys::sim::channel {
namespace {

// The window a request names: "id", or "window" as earlier requests named it.
CGWindowID target(const Args& args) { return args.window(!args.has("id") && args.has("window") ? "window" : "id"); }

double overlap(const CGRect& a, const CGRect& b) {
  const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The index of the display that holds most of the frame (the first one when none does).
std::size_t display_holding(const CGRect& frame, const std::vector<DisplayState>& all) {
  std::size_t best = 0;
  double most = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double area = overlap(frame, all[i].bounds);
    if (area > most) {
      most = area;
      best = i;
    }
  }
  return best;
}

// The window's spec as a scenario file writes it; where "display" (an index into the displays)
// is left out, the display that holds most of its frame.
Json open_window_op(const Args& args) {
  const pid_t pid = args.process();
  WindowSpec spec = window_spec_of(args.table({"op", "pid", "app"}), args.where());
  args.check_frame("frame", spec.frame);
  const std::vector<DisplayState> all = displays();
  if (!args.has("display")) spec.display = display_holding(spec.frame, all);
  if (spec.display >= all.size()) args.fail(fmt::format("no display at index {}", spec.display));
  if (spec.space && *spec.space >= all[spec.display].spaces.size()) {
    args.fail(fmt::format("no Space at index {} on display {}", *spec.space, all[spec.display].id));
  }
  if (spec.tab_of) args.window("tab_of");
  if (spec.parent != 0) args.window("parent");
  return Json{{"window", open_window(pid, spec)}};
}

Json close_window_op(const Args& args) {
  close_window(target(args));
  return nullptr;
}

// "origin": [x, y], or "x" and "y" as earlier requests gave them.
Json move_window_op(const Args& args) {
  const CGWindowID id = target(args);
  const CGPoint origin =
      !args.has("origin") && args.has("x") ? CGPoint{args.number("x"), args.number("y")} : args.point("origin");
  args.check_place("origin", origin);
  move_window(id, origin);
  return nullptr;
}

Json resize_window_op(const Args& args) {
  const CGWindowID id = target(args);
  const CGSize size = args.size("size");
  args.check_size("size", size);
  resize_window(id, size);
  return nullptr;
}

Json set_minimized_op(const Args& args) {
  set_minimized(target(args), args.boolean("minimized"));
  return nullptr;
}

Json retitle_op(const Args& args) {
  retitle(target(args), args.text("title"));
  return nullptr;
}

Json focus_window_op(const Args& args) {
  focus_window(target(args));
  return nullptr;
}

Json focus_child_element_op(const Args& args) {
  focus_child_element(target(args));
  return nullptr;
}

// The placement fields of a window's spec: "placement", "min_size", "max_size".
Json set_placement_op(const Args& args) {
  const CGWindowID id = target(args);
  const WindowSpec spec = window_spec_of(args.table({"op", "id", "window"}), args.where());
  set_placement(id, spec.placement, spec.min_size, spec.max_size);
  return nullptr;
}

Json set_size_step_op(const Args& args) {
  set_size_step(target(args), args.number("step"));
  return nullptr;
}

// The application's spec as a scenario file writes it, its windows under "windows" (or "window").
Json launch_op(const Args& args) {
  toml::table table = args.table({"op", "windows"});
  if (args.has("windows")) {
    toml::table windows = Args(Json{{"window", args.array("windows")}}, args.where()).table({});
    table.insert_or_assign("window", std::move(*windows["window"].as_array()));
  }
  const AppSpec spec = app_spec_of(table, args.where());
  for (std::size_t i = 0; i < spec.windows.size(); ++i) {
    args.check_frame(fmt::format("windows[{}].frame", i), spec.windows[i].frame);
  }
  if (spec.pid && app(*spec.pid)) args.fail(fmt::format("process {} exists already", *spec.pid));
  return Json{{"pid", launch(spec)}};
}

Json finish_launching_op(const Args& args) {
  finish_launching(args.process());
  return nullptr;
}

Json register_running_application_op(const Args& args) {
  register_running_application(args.process());
  return nullptr;
}

Json terminate_op(const Args& args) {
  terminate(args.process());
  return nullptr;
}

Json hide_app_op(const Args& args) {
  hide_app(args.process());
  return nullptr;
}

Json unhide_app_op(const Args& args) {
  unhide_app(args.process());
  return nullptr;
}

Json focus_app_op(const Args& args) {
  focus_app(args.process());
  return nullptr;
}

// "policy": 0 regular, 1 accessory, 2 prohibited, or the name.
Json set_activation_policy_op(const Args& args) {
  static constexpr std::array<std::string_view, 3> kNames = {"regular", "accessory", "prohibited"};
  const pid_t pid = args.process();
  const Json* named = args.find("policy");
  const long policy = named != nullptr && named->is_string() ? static_cast<long>(args.choice("policy", kNames))
                                                             : args.integer<long>("policy");
  set_activation_policy(pid, policy);
  return nullptr;
}

// "lands_on": the window focus requests end on (0 clears the policy); "times": for how many.
Json set_focus_policy_op(const Args& args) {
  const pid_t pid = args.process();
  const CGWindowID lands_on = args.integer<CGWindowID>("lands_on");
  if (lands_on != 0) args.window("lands_on");
  std::optional<std::uint32_t> times;
  if (args.has("times")) times = args.integer<std::uint32_t>("times");
  set_focus_policy(pid, lands_on, times);
  return nullptr;
}

// "value": true, false or null (no value); "supported": whether the attribute can be set.
Json set_enhanced_ui_op(const Args& args) {
  const pid_t pid = args.process();
  const Json* value = args.find("value");
  const std::optional<bool> on = value == nullptr || value->is_null() ? std::nullopt : std::optional(args.boolean("value"));
  set_enhanced_ui(pid, on, args.boolean("supported", true));
  return nullptr;
}

Json post_app_notification_op(const Args& args) {
  post_app_notification(args.process(), args.text("notification"));
  return nullptr;
}

Json open_menu_op(const Args& args) {
  const pid_t pid = args.process();
  open_menu(pid, args.has("menu_window") ? args.window("menu_window") : 0);
  return nullptr;
}

Json close_menu_op(const Args& args) {
  close_menu(args.process());
  return nullptr;
}

constexpr std::array kWindowOps = {
    Op{"open_window", open_window_op},
    Op{"close_window", close_window_op},
    Op{"move_window", move_window_op},
    Op{"resize_window", resize_window_op},
    Op{"set_minimized", set_minimized_op},
    Op{"retitle", retitle_op},
    Op{"focus_window", focus_window_op},
    Op{"focus_child_element", focus_child_element_op},
    Op{"set_placement", set_placement_op},
    Op{"set_size_step", set_size_step_op},
    Op{"launch", launch_op},
    Op{"finish_launching", finish_launching_op},
    Op{"register_running_application", register_running_application_op},
    Op{"terminate", terminate_op},
    Op{"hide_app", hide_app_op},
    Op{"unhide_app", unhide_app_op},
    Op{"focus_app", focus_app_op},
    Op{"set_activation_policy", set_activation_policy_op},
    Op{"set_focus_policy", set_focus_policy_op},
    Op{"set_enhanced_ui", set_enhanced_ui_op},
    Op{"post_app_notification", post_app_notification_op},
    Op{"open_menu", open_menu_op},
    Op{"close_menu", close_menu_op},
};

}  // namespace

std::span<const Op> window_ops() { return kWindowOps; }

}  // namespace sys::sim::channel
