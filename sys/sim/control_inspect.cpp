// The control channel's inspections: what the desktop shows (windows, displays with their
// Spaces, applications, the focus, the cursor, the program's own windows, haptic ticks, the
// picture), and the wait for the daemon to settle.
#include <array>
#include <chrono>
#include <thread>

#include "control_request.h"
#include "model.h"
#include "sys/sim/appkit_control.h"

namespace sys::sim::channel {
namespace {

Json or_null(const auto& value) { return value ? Json(*value) : Json(nullptr); }

bool listed_on(const WindowState& w, std::uint64_t space) {
  return std::find(w.spaces.begin(), w.spaces.end(), space) != w.spaces.end();
}

// Every window, front first (model lock held).
Json windows_locked(Model& m) {
  Json out = Json::array();
  for (const CGWindowID id : m.z_order) {
    const WindowRec* w = find_window(m, id);
    if (w == nullptr) continue;
    const WindowState& s = w->state;
    const ProcessRec* owner = find_process(m, s.pid);
    const bool focused = m.front == s.pid && owner != nullptr && owner->state.focused_window == id;
    out.push_back(Json{{"id", id},
                       {"pid", s.pid},
                       {"title", s.title},
                       {"frame", frame_json(s.frame)},
                       {"minimized", s.minimized},
                       {"fullscreen", s.fullscreen},
                       {"spaces", s.spaces},
                       {"focused", focused}});
  }
  return out;
}

Json windows_json() {
  return with_model([](Model& m) { return windows_locked(m); });
}

// {"windows": [{"id", "pid", "title", "frame", "minimized", "fullscreen", "spaces", "focused"}]}
Json windows_op(const Args&) { return Json{{"windows", windows_json()}}; }

Json space_json(Model& m, const DisplayState& d, std::uint64_t id) {
  const auto it = m.spaces.find(id);
  Json windows = Json::array();
  for (const CGWindowID w : m.z_order) {
    if (const WindowRec* rec = find_window(m, w); rec != nullptr && listed_on(rec->state, id)) windows.push_back(w);
  }
  return Json{{"id", id},
              {"type", it == m.spaces.end() ? 0 : it->second.type},
              {"uuid", it == m.spaces.end() ? std::string() : it->second.uuid},
              {"current", d.current_space == id},
              {"fullscreen_window", it == m.spaces.end() ? Json(nullptr) : or_null(it->second.fullscreen_window)},
              {"windows", std::move(windows)}};
}

// {"displays": [{"id", "uuid", "bounds", "menubar_height", "notch", "dock", "dock_size",
// "active" (the menu bar's), "has_screen", "current_space", "spaces": [{"id", "type", "uuid",
// "current", "fullscreen_window", "windows" (front first)}]}]}
Json displays_op(const Args&) {
  return with_model([](Model& m) {
    const CGDirectDisplayID active = m.active_menubar.value_or(m.displays.empty() ? 0 : m.displays.front().id);
    Json out = Json::array();
    for (const DisplayState& d : m.displays) {
      Json spaces = Json::array();
      for (const std::uint64_t id : d.spaces) spaces.push_back(space_json(m, d, id));
      out.push_back(Json{{"id", d.id},
                         {"uuid", d.uuid},
                         {"bounds", frame_json(d.bounds)},
                         {"menubar_height", d.menubar_height},
                         {"notch", d.notch},
                         {"dock", kDockSides.at(static_cast<std::size_t>(d.dock))},
                         {"dock_size", d.dock_size},
                         {"active", d.id == active},
                         {"has_screen", d.has_screen},
                         {"current_space", d.current_space},
                         {"spaces", std::move(spaces)}});
    }
    return Json{{"displays", std::move(out)}};
  });
}

// {"apps": [{"pid", "name", "bundle_id", "activation_policy", "finished_launching", "hidden",
// "front", "focused_window"}]}: the running applications in launch order.
Json apps_op(const Args&) {
  return with_model([](Model& m) {
    Json out = Json::array();
    for (const pid_t pid : m.process_order) {
      const ProcessRec* p = find_process(m, pid);
      if (p == nullptr) continue;
      const AppState& s = p->state;
      out.push_back(Json{{"pid", pid},
                         {"name", s.name},
                         {"bundle_id", or_null(s.bundle_id)},
                         {"activation_policy", s.activation_policy},
                         {"finished_launching", s.finished_launching},
                         {"hidden", s.hidden},
                         {"front", m.front == pid},
                         {"focused_window", or_null(s.focused_window)}});
    }
    return Json{{"apps", std::move(out)}};
  });
}

// {"pid", "name", "window"}: the front application and its focused window (nulls for none).
Json front_process_op(const Args&) {
  return with_model([](Model& m) {
    const ProcessRec* p = m.front ? find_process(m, *m.front) : nullptr;
    if (p == nullptr) return Json{{"pid", nullptr}, {"name", nullptr}, {"window", nullptr}};
    return Json{{"pid", p->state.pid}, {"name", p->state.name}, {"window", or_null(p->state.focused_window)}};
  });
}

Json cursor_op(const Args&) { return Json{{"cursor", point_json(cursor())}}; }

// {"own_windows": [{"number", "frame" (AppKit's, from the bottom left), "visible", "key",
// "level", "alpha", "view"}]}: the program's own windows (its overlays), front to back.
Json own_windows_op(const Args&) {
  Json out = Json::array();
  for (const OwnWindow& w : own_windows()) {
    out.push_back(Json{{"number", w.number},
                       {"frame", frame_json(w.frame)},
                       {"visible", w.visible},
                       {"key", w.key},
                       {"level", w.level},
                       {"alpha", w.alpha},
                       {"view", w.view_class}});
  }
  return Json{{"own_windows", std::move(out)}};
}

// {"haptic_ticks": [{"pattern", "performance_time", "at_ns"}]}, in order.
Json haptic_ticks_op(const Args&) {
  Json out = Json::array();
  for (const HapticTick& t : haptic_ticks()) {
    out.push_back(Json{{"pattern", t.pattern}, {"performance_time", t.performance_time}, {"at_ns", t.at_ns}});
  }
  return Json{{"haptic_ticks", std::move(out)}};
}

Json svg_op(const Args&) { return Json{{"svg", render_svg()}}; }

bool main_thread_idle() {
  const bool pumping = with_model([](Model& m) { return m.pumps_waiting > 0; });
  return pumping && pending_main_work().empty();
}

// Answers once the windows have not changed for 500 ms and the main thread waited in its pump
// with nothing queued in most of that time and in the last look ("timeout_ms", 10 s by
// default). Periodic passes of the daemon (its timers and polls) do not count as activity, so
// a loaded machine, where each pass takes longer, still reaches idle; a change of a window
// starts the 500 ms again.
Json wait_idle_op(const Args& args) {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(args.integer<std::int64_t>("timeout_ms", 10000));
  const auto quiet_for = std::chrono::milliseconds(500);
  const auto start = Clock::now();
  Json desktop = windows_json();
  Clock::time_point quiet_since = start;
  int samples = 0;
  int idle_samples = 0;
  while (Clock::now() - start < limit) {
    const auto now = Clock::now();
    Json current = windows_json();
    if (current != desktop) {
      desktop = std::move(current);
      quiet_since = now;
      samples = idle_samples = 0;
    }
    const bool idle = main_thread_idle();
    ++samples;
    if (idle) ++idle_samples;
    if (idle && now - quiet_since >= quiet_for && 2 * idle_samples >= samples) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw RequestError("timed out");
}

constexpr std::array kInspectionOps = {
    Op{"windows", windows_op},
    Op{"displays", displays_op},
    Op{"apps", apps_op},
    Op{"front_process", front_process_op},
    Op{"cursor", cursor_op},
    Op{"own_windows", own_windows_op},
    Op{"haptic_ticks", haptic_ticks_op},
    Op{"svg", svg_op},
    Op{"wait_idle", wait_idle_op},
};

}  // namespace

std::span<const Op> inspection_ops() { return kInspectionOps; }

}  // namespace sys::sim::channel
