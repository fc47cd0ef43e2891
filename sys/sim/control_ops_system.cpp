// The control channel's operations of the system: Mission Control, the session (lock, sleep
// and wake), appearance and settings, permissions, the Dock and the menu bar, and frames of
// the screen-capture streams.
#include <algorithm>
#include <array>

#include "control_request.h"
#include "sys/sim/images_control.h"
#include "sys/sim/screen_capture_control.h"

namespace sys::sim::channel {
namespace {

// The window server's notices to its connections of the displays going to sleep and waking.
constexpr std::uint32_t kDisplayWillSleep = 102;
constexpr std::uint32_t kDisplayDidWake = 103;

// "phase": show_all_windows, show_front_windows, show_desktop or exit.
Json mission_control_op(const Args& args) {
  static constexpr std::array<std::string_view, 4> kPhases = {"show_all_windows", "show_front_windows",
                                                              "show_desktop", "exit"};
  mission_control(static_cast<MissionControlPhase>(args.choice("phase", kPhases)));
  return nullptr;
}

Json set_screen_locked_op(const Args& args) {
  set_screen_locked(args.boolean("locked"));
  return nullptr;
}

// The machine sleeps: its displays go dark.
Json sleep_op(const Args&) {
  post_connection_notification(kDisplayWillSleep, {});
  return nullptr;
}

// The machine wakes: its displays light up and the workspace tells of the wake.
Json wake_op(const Args&) {
  post_connection_notification(kDisplayDidWake, {});
  wake();
  return nullptr;
}

Json set_dark_mode_op(const Args& args) {
  set_dark_mode(args.boolean("dark"));
  return nullptr;
}

Json set_low_power_op(const Args& args) {
  set_low_power(args.boolean("on"));
  return nullptr;
}

Json set_keyboard_layout_op(const Args& args) {
  static constexpr std::array<std::string_view, 2> kLayouts = {"us", "german"};
  set_keyboard_layout(std::string(kLayouts[args.choice("name", kLayouts)]));
  return nullptr;
}

Json set_trusted_op(const Args& args) {
  set_trusted(args.boolean("trusted"));
  return nullptr;
}

// A frame of the screen-capture streams of a window {"id": window}, or of every stream that
// was started and not stopped when no window is named, reaches their outputs on the main
// queue: {"outputs": how many}.
Json stream_frame_op(const Args& args) {
  if (args.has("id")) return Json{{"outputs", deliver_stream_frame(args.integer<CGWindowID>("id"))}};
  std::vector<CGWindowID> windows;
  for (const StreamRecord& s : live_streams()) {
    if (s.started && !s.stopped && std::ranges::find(windows, s.window) == windows.end()) windows.push_back(s.window);
  }
  std::size_t outputs = 0;
  for (CGWindowID w : windows) outputs += deliver_stream_frame(w);
  return Json{{"outputs", outputs}};
}

// {"streams": [{"window", "width", "height", "started", "stopped"}]}: the streams not yet
// released, in the order they were made.
Json streams_op(const Args&) {
  Json out = Json::array();
  for (const StreamRecord& s : live_streams()) {
    out.push_back({{"window", s.window},
                   {"width", s.width},
                   {"height", s.height},
                   {"started", s.started},
                   {"stopped", s.stopped}});
  }
  return Json{{"streams", std::move(out)}};
}

Json set_screen_capture_allowed_op(const Args& args) {
  set_screen_capture_allowed(args.boolean("allowed"));
  return nullptr;
}

Json set_menu_bar_hidden_op(const Args& args) {
  set_menu_bar_hidden(args.boolean("hidden"));
  return nullptr;
}

// "side": bottom, left, right or hidden (auto-hide); "size" in points.
Json set_dock_op(const Args& args) {
  const CGDirectDisplayID display = args.display("display");
  set_dock(display, static_cast<DockSide>(args.choice("side", kDockSides)), args.number("size"));
  return nullptr;
}

Json change_dock_preferences_op(const Args&) {
  change_dock_preferences();
  return nullptr;
}

Json restart_dock_op(const Args&) { return Json{{"pid", restart_dock()}}; }

constexpr std::array kSystemOps = {
    Op{"mission_control", mission_control_op},
    Op{"set_screen_locked", set_screen_locked_op},
    Op{"sleep", sleep_op},
    Op{"wake", wake_op},
    Op{"set_dark_mode", set_dark_mode_op},
    Op{"set_low_power", set_low_power_op},
    Op{"set_keyboard_layout", set_keyboard_layout_op},
    Op{"set_trusted", set_trusted_op},
    Op{"set_screen_capture_allowed", set_screen_capture_allowed_op},
    Op{"stream_frame", stream_frame_op},
    Op{"streams", streams_op},
    Op{"set_menu_bar_hidden", set_menu_bar_hidden_op},
    Op{"set_dock", set_dock_op},
    Op{"change_dock_preferences", change_dock_preferences_op},
    Op{"restart_dock", restart_dock_op},
};

}  // namespace

std::span<const Op> system_ops() { return kSystemOps; }

}  // namespace sys::sim::channel
