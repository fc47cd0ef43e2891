// Building the desktop from a scenario, inspecting it and acting on it as the user would.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cf_objects.h"
#include "journal.h"
#include "log/log.h"
#include "model.h"
#include "objc_objects.h"
#include "picture.h"
#include "sys/cf_date.h"
#include "sys/sim/control.h"

namespace sys::sim {
namespace {

// Holds the desktop's life in one shared Model: build_locked fills it from a scenario, called by
// ensure_initialized on first use or by reset with a chosen scenario and clock. The actions
// further down look up a process or window record, change it and post the notifications or events
// that belong to the change; the readers hand out copies. Closing a window or ending a process
// marks the record dead and removes it from the orderings but leaves it in its map, so code that
// looks a record up must test alive where that matters.
constexpr std::string_view kTarget = "sys::sim";
constexpr std::uint64_t kVirtualStart = 1'000'000'000;  // a fresh machine has been up for a second
// 2026-01-01 00:00:00 UTC in seconds since 2001-01-01.
constexpr double kVirtualWallStart = 788'918'400.0;

// The system clock counts from 1970 and Core Foundation from 2001, so the fixed distance between
// the two is taken off.
double host_absolute_time() {
  const auto since_1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
  return since_1970.count() - kCFAbsoluteTimeIntervalSince1970;
}

// Walks all Spaces because a window can be on several. A full-screen Space that loses its
// fullscreen_window gets no successor here, even when other tiles remain, and the window's own
// list of Spaces is not touched.
void remove_from_spaces(Model& m, CGWindowID id) {
  for (auto& [sid, space] : m.spaces) {
    if (space.fullscreen_window == id) space.fullscreen_window.reset();
    std::erase(space.tiles, id);
  }
}

// Adds a window at `z` in the stacking order (0: in front of everything).
WindowRec& add_window(Model& m, ProcessRec& p, const WindowSpec& spec, std::size_t z = 0) {
  // Built as a local and moved into the map near the end, so until then the loops over m.windows
  // do not meet the new window. The tab handling below relies on this.
  WindowRec w;
  WindowState& s = w.state;
  s.id = m.next_window_id++;
  s.pid = p.state.pid;
  s.element_id = spec.element_id.value_or(p.next_element_id);
  // Keeps automatic ids clear of the given one. With the next id at 5 and a spec asking for 12,
  // the window takes 12, its child element 13, and the next is 14; a spec asking for 3 leaves the
  // counter at 5 for the child.
  p.next_element_id = std::max(p.next_element_id, s.element_id + 1);
  p.elements[s.element_id] = {ElementKey::Type::window, s.pid, s.element_id, s.id};
  const std::uint64_t child = p.next_element_id++;
  p.elements[child] = {ElementKey::Type::child, s.pid, child, s.id};
  w.child_element = child;
  s.title = spec.title;
  s.role = spec.role;
  s.subrole = spec.subrole;
  s.identifier = spec.identifier;
  s.frame = spec.frame;
  s.minimized = spec.minimized;
  s.fullscreen = spec.fullscreen;
  s.placement = spec.placement;
  s.min_size = spec.min_size;
  s.max_size = spec.max_size;
  s.resizable = spec.resizable;
  s.push_down_top = spec.push_down_top;
  s.size_step = spec.size_step;
  s.layer = spec.layer;
  s.tags = spec.tags;
  s.attributes = spec.attributes;
  s.parent = spec.parent;
  s.corner_radii = spec.corner_radii;
  // A minimized window is off the screen whatever the spec says.
  s.ordered_in = spec.ordered_in && !spec.minimized;
  s.in_window_list = spec.in_window_list;
  s.owner_connection = p.state.connection;
  if (!m.displays.empty()) {
    // An index past the end means the last display: 5 with two displays gives 1. The test for an
    // empty list must come first, since size() - 1 would wrap around.
    const DisplayState& d = m.displays[std::min(spec.display, m.displays.size() - 1)];
    std::uint64_t space = d.current_space;
    // An index that the display does not have leaves the window on the current Space;
    // open_window_op refuses such an index before it gets here.
    if (spec.space && *spec.space < d.spaces.size()) space = d.spaces[*spec.space];
    s.spaces = {space};
    SpaceState& sp = m.spaces[space];
    if (sp.type == 4 && spec.fullscreen) {
      // The first window to arrive stays the Space's fullscreen_window; later ones only join the
      // tiles.
      if (!sp.fullscreen_window) sp.fullscreen_window = s.id;
      sp.tiles.push_back(s.id);
    }
  }
  if (spec.tab_of) {
    // When the other window is unknown or closed, the new one opens on its own, without a group.
    if (WindowRec* other = find_window(m, *spec.tab_of); other != nullptr && other->state.alive) {
      if (!other->state.tab_group) other->state.tab_group = m.next_tab_group++;
      // The tab takes over the group's frame and Spaces, replacing what the spec and the display
      // choice set above.
      s.tab_group = other->state.tab_group;
      s.frame = other->state.frame;
      s.spaces = other->state.spaces;
      // The tab shown so far leaves the screen and the accessibility list.
      for (auto& [id, rec] : m.windows) {
        // This hides every living tab of the group; the new one is not in the map yet and so keeps
        // its own ordered_in.
        if (rec.state.tab_group == s.tab_group && rec.state.alive) rec.state.ordered_in = false;
      }
    }
  }
  // A window that a process assigned to every Space opens later joins every Desktop too.
  if (m.assigned_to_all_spaces.contains(s.pid) && !s.fullscreen) assign_to_all_desktops(m, s);
  // `s` refers into `w`, so the id has to be read before the move.
  const CGWindowID id = s.id;
  m.windows[id] = std::move(w);
  // A position past the end puts the window at the back.
  m.z_order.insert(m.z_order.begin() + static_cast<std::ptrdiff_t>(std::min(z, m.z_order.size())), id);
  return m.windows[id];
}

ProcessRec& add_process(Model& m, const AppSpec& spec) {
  ProcessRec p;
  AppState& s = p.state;
  s.pid = spec.pid.value_or(m.next_pid);
  // The counter passes both itself and the pid in use: at 400, a given 700 makes the next one 701,
  // and a given 300 makes it 401.
  m.next_pid = std::max<pid_t>(m.next_pid, s.pid) + 1;
  s.psn_high = 0;
  s.psn_low = m.next_psn_low++;
  s.name = spec.name;
  s.bundle_id = spec.bundle_id;
  s.activation_policy = spec.activation_policy;
  s.finished_launching = spec.finished_launching;
  s.registered = spec.registered;
  s.accessibility = spec.accessibility;
  s.enhanced_ui = spec.enhanced_ui;
  s.enhanced_ui_supported = spec.enhanced_ui_supported;
  // The argument is evaluated even when the spec brings its own connection, so the counter
  // advances for each process either way.
  s.connection = spec.connection.value_or(m.next_connection++);
  s.behaviour = spec.behaviour;
  const pid_t pid = s.pid;
  m.process_order.push_back(pid);
  // The record is stored before its windows are added, so that they register their elements in the
  // stored record and not in the moved-from local. `s` must not be used from here on.
  m.processes[pid] = std::move(p);
  ProcessRec& rec = m.processes[pid];
  // An application's windows are listed front to back.
  std::size_t z = 0;
  // Counting from 0 puts the application in front of those added before it, with its own order
  // kept: onto [1, 2], windows 3 and 4 give first [3, 1, 2], then [3, 4, 1, 2].
  for (const WindowSpec& w : spec.windows) add_window(m, rec, w, z++);
  // The front-most window of the app is its main and focused window.
  for (CGWindowID id : m.z_order) {
    const WindowRec& w = m.windows[id];
    // Minimized windows and hidden tabs are passed over. The two fields are set directly, so no
    // focus notification is posted for the starting state.
    if (w.state.pid == pid && w.state.ordered_in && !w.state.minimized) {
      rec.state.focused_window = id;
      rec.state.main_window = id;
      break;
    }
  }
  return rec;
}

// The caller holds m.mutex. Anything added to Model that must not survive from one scenario to the
// next has to be cleared here.
void build_locked(Model& m, const Scenario& scenario, ClockMode mode) {
  m.mode.store(mode);
  m.virtual_now.store(kVirtualStart);
  m.real_base = std::chrono::steady_clock::now();
  // On the real clock the wall clock is the host's; a virtual desktop starts at a fixed moment.
  m.wall_base = mode == ClockMode::real ? host_absolute_time() : kVirtualWallStart;
  // The clock reading that belongs to wall_base: a real clock starts at 0, counted from real_base,
  // a virtual one at kVirtualStart.
  m.wall_set_at_ns = mode == ClockMode::real ? 0 : kVirtualStart;
  // Goes up instead of restarting, unlike the id counters below, so a generation noted before the
  // rebuild no longer matches.
  ++m.generation;
  m.displays.clear();
  m.spaces.clear();
  m.process_order.clear();
  m.processes.clear();
  m.windows.clear();
  m.z_order.clear();
  // The counters restart, so building the same scenario again hands out the same ids. Window ids
  // begin at 1, which leaves 0 free to mean no window.
  m.next_window_id = 1;
  m.next_pid = 400;
  m.next_space_id = 1;
  m.next_connection = 0x1000;
  m.next_psn_low = 0x1001;
  m.next_tab_group = 1;
  m.front.reset();
  m.cursor = scenario.cursor;
  m.space_management_mode = scenario.space_management_mode;
  m.trusted = scenario.trusted;
  m.interface_style = scenario.interface_style;
  m.low_power = scenario.low_power;
  m.os_major = scenario.os_major_version;
  m.session = scenario.session;
  m.keyboard_layout = scenario.keyboard_layout;
  m.app_record = {};
  m.system_timeout = 0;
  m.raises.clear();
  m.trust_prompts = 0;
  m.violations.clear();
  m.taps.clear();
  m.received.clear();
  m.press.reset();
  m.app_events.clear();
  m.deliveries.clear();
  m.timers.clear();
  m.stop_requested = false;
  m.wake_requested = false;
  m.registrations.clear();
  m.kvo.clear();
  m.mode_sources.clear();
  m.main_connection = {0x5d03};
  m.active_menubar.reset();
  m.missing_symbols.clear();
  m.bridged_timing.clear();
  m.assigned_to_all_spaces.clear();
  reset_runtime_overrides();
  m.event_records.clear();
  m.cursor_record = {};
  m.front_switches = 0;
  m.haptic_ticks.clear();
  m.sources = SourcesState{};

  CGDirectDisplayID next_display = 1;
  for (const DisplaySpec& spec : scenario.displays) {
    const CGDirectDisplayID id = spec.id.value_or(next_display);
    // Same rule as for pids: a first display with id 5 makes the next automatic one 6.
    next_display = std::max(next_display, id) + 1;
    add_display_locked(m, spec, id);
  }
  for (const AppSpec& spec : scenario.apps) add_process(m, spec);
  const bool has_dock = std::any_of(scenario.apps.begin(), scenario.apps.end(),
                                    [](const AppSpec& a) { return a.bundle_id == kDockBundleId; });
  // A scenario that describes its own Dock keeps it. The added one comes after the scenario's
  // applications in process_order.
  if (scenario.dock_process && !has_dock) add_process(m, dock_spec());
  for (pid_t pid : m.process_order) {
    const AppState& s = m.processes[pid].state;
    // The first match in launch order becomes the front process. A front_app that matches no name
    // leaves the desktop without one; there is no falling back to the first application with
    // policy 0.
    if ((scenario.front_app && s.name == *scenario.front_app) || (!scenario.front_app && s.activation_policy == 0)) {
      m.front = pid;
      if (s.focused_window) raise_window(m, m.windows[*s.focused_window]);
      break;
    }
  }
  m.initialized = true;
  // Stored last: ensure_initialized reads this flag without the mutex, and whoever sees true must
  // find the desktop built.
  m.ready.store(true);
}

}  // namespace

void ensure_initialized() {
  Model& m = model();
  // The usual case, without taking the mutex; the acquire load pairs with the store at the end of
  // build_locked.
  if (m.ready.load(std::memory_order_acquire)) return;
  {
    // Held only for this test, so the scenario is loaded without the mutex.
    Lock lock(m.mutex);
    if (m.initialized) return;
  }
  auto scenario = scenario_from_environment();
  if (!scenario) {
    logging::error(kTarget, "unable to load the simulated desktop: {}; using the default desktop", scenario.error());
    scenario = default_scenario();
  }
  Lock lock(m.mutex);
  // Another thread may have built the desktop while this one was loading; its desktop stands and
  // this scenario is dropped.
  if (m.initialized) return;
  build_locked(m, *scenario, ClockMode::real);
  // A process that no test set up answers its own executable (tests reset to a fixed path).
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) m.sources.executable_path = own.string();
  // Released before the control channel starts, as its operations go to the model themselves. Only
  // the thread that built the desktop gets this far, so the channel starts once; when reset has
  // built the desktop first, neither of these calls is made.
  lock.unlock();
  start_control_channel();
  keep_picture_from_environment();
}

void reset(const Scenario& scenario, ClockMode mode) {
  Model& m = model();
  {
    Lock lock(m.mutex);
    build_locked(m, scenario, mode);
    // The calling thread becomes the main thread (a test's thread, as on the platform the
    // process's first thread).
    m.main_tid.store(current_tid());
    // Undoes what set_clock_hold_limit and an earlier hold left behind.
    m.held_since.reset();
    m.hold_overridden = false;
    m.hold_limit = std::chrono::seconds(10);
  }
  // Runs after the block above has given up the model's mutex.
  clear_faults_internal();
  clear_journal_internal();
  release_all_gates();
}

void set_clock_mode(ClockMode mode) {
  with_model([&](Model& m) {
    // Must be read before the mode changes, so that it is the time of the clock being left.
    const std::uint64_t now = now_ns();
    if (mode == ClockMode::real) {
      // Time goes on without a jump: at 5 seconds, the base is put 5 seconds before the present,
      // and the real clock continues from 5. The other branch hands the same reading to the
      // virtual clock.
      m.real_base = std::chrono::steady_clock::now() - std::chrono::nanoseconds(now);
    } else {
      m.virtual_now.store(now);
    }
    m.mode.store(mode);
    // Waiting threads measured their time on the previous clock and have to look again.
    advance_if_idle(m);
    wake_waiters(m);
  });
}
ClockMode clock_mode() {
  return with_model([](Model& m) { return m.mode.load(); });
}
// A negative duration counts as 0; cast to unsigned as it is, it would become an enormous leap
// forward.
void advance(std::chrono::nanoseconds duration) {
  with_model(
      [&](Model& m) { advance_locked(m, static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()))); });
}

void set_clock_hold_limit(std::chrono::nanoseconds limit) {
  with_model([&](Model& m) {
    m.hold_limit = limit;
    // Threads already waiting would otherwise keep to the limit they started with.
    wake_waiters(m);
  });
}

// Blocks until at least one pump is waiting and returns at once when one is already.
void wait_for_waiting_pump() {
  ensure_initialized();
  Model& m = model();
  Lock lock(m.mutex);
  wait_model(m.wake, lock, [&] { return m.pumps_waiting > 0; });
}

// Each kind is listed, also with a count of 0, so two snapshots can be compared key by key.
std::map<std::string, std::int64_t> live_objects() {
  std::map<std::string, std::int64_t> out;
  const auto counts = live_counts();
  for (std::size_t i = 0; i < kKindCount; ++i) out[std::string(kind_name(static_cast<Kind>(i)))] = counts[i];
  return out;
}
// An unknown kind gives 0, the same as a known one without live objects.
std::int64_t live_objects(std::string_view kind) {
  const auto counts = live_counts();
  for (std::size_t i = 0; i < kKindCount; ++i) {
    if (kind_name(static_cast<Kind>(i)) == kind) return counts[i];
  }
  return 0;
}
std::int64_t live_object_total() {
  std::int64_t total = 0;
  for (auto c : live_counts()) total += c;
  return total;
}

std::vector<std::string> violations() {
  return with_model([](Model& m) { return m.violations; });
}
void clear_violations() {
  with_model([](Model& m) { m.violations.clear(); });
}

// A copy, which later changes do not reach. It may describe a closed window, so callers test
// alive.
std::optional<WindowState> window(CGWindowID id) {
  return with_model([&](Model& m) -> std::optional<WindowState> {
    if (WindowRec* w = find_window(m, id)) return w->state;
    return std::nullopt;
  });
}
std::optional<AppState> app(pid_t pid) {
  return with_model([&](Model& m) -> std::optional<AppState> {
    if (ProcessRec* p = find_process(m, pid)) return p->state;
    return std::nullopt;
  });
}
// With several processes of one name, the one launched first is answered. Ended processes are not
// in process_order and are not found.
std::optional<pid_t> pid_of(std::string_view name) {
  return with_model([&](Model& m) -> std::optional<pid_t> {
    for (pid_t pid : m.process_order) {
      if (m.processes[pid].state.name == name) return pid;
    }
    return std::nullopt;
  });
}
// Front to back. Minimized windows and hidden tabs are included, closed ones are not.
std::vector<CGWindowID> windows_of(pid_t pid) {
  return with_model([&](Model& m) {
    std::vector<CGWindowID> out;
    for (CGWindowID id : m.z_order) {
      if (m.windows[id].state.pid == pid) out.push_back(id);
    }
    return out;
  });
}
std::vector<CGWindowID> z_order() {
  return with_model([](Model& m) { return m.z_order; });
}
std::vector<DisplayState> displays() {
  return with_model([](Model& m) { return m.displays; });
}
std::optional<SpaceState> space(std::uint64_t id) {
  return with_model([&](Model& m) -> std::optional<SpaceState> {
    auto it = m.spaces.find(id);
    if (it == m.spaces.end()) return std::nullopt;
    return it->second;
  });
}
std::optional<pid_t> front_process() {
  return with_model([](Model& m) { return m.front; });
}
CGPoint cursor() {
  return with_model([](Model& m) { return m.cursor; });
}
ApplicationRecord application_record() {
  return with_model([](Model& m) { return m.app_record; });
}
float system_messaging_timeout() {
  return with_model([](Model& m) { return m.system_timeout; });
}
std::vector<CGWindowID> raises() {
  return with_model([](Model& m) { return std::vector<CGWindowID>(m.raises.begin(), m.raises.end()); });
}
std::uint32_t trust_prompts() {
  return with_model([](Model& m) { return m.trust_prompts; });
}

// ---------------------------------------------------------------------------------------
// Acting on the desktop.

pid_t launch(AppSpec spec) {
  return with_model([&](Model& m) {
    // The windows of the spec exist before the launch event goes out, and no "AXCreated" is posted
    // here for them. The new process does not become the front one.
    const pid_t pid = add_process(m, spec).state.pid;
    post_application_event_locked(m, kEventAppLaunched, pid);
    return pid;
  });
}

void finish_launching(pid_t pid) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    // Once finished, further calls change nothing, so observers hear of it a single time.
    if (p == nullptr || p->state.finished_launching) return;
    p->state.finished_launching = true;
    p->state.registered = true;
    kvo_changed(m, pid, "finishedLaunching");
  });
}

// Makes the process registered without finishing its launch, and tells no observer.
void register_running_application(pid_t pid) {
  with_model([&](Model& m) {
    if (ProcessRec* p = find_process(m, pid)) p->state.registered = true;
  });
}

void terminate(pid_t pid) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    if (p == nullptr || !p->state.alive) return;
    // Set once and not taken back: a second call returns at the test above and posts nothing
    // twice.
    p->state.alive = false;
    for (auto& [id, w] : m.windows) {
      if (w.state.pid != pid || !w.state.alive) continue;
      // Posted while the window still belongs to its Space. Unlike close_window, this posts no
      // "AXUIElementDestroyed" for the single windows.
      if (!w.state.spaces.empty()) post_window_closed_locked(m, w.state.spaces.front(), id);
      w.state.alive = false;
      w.state.ordered_in = false;
      remove_from_spaces(m, id);
    }
    // The dead records are still in m.windows, which is what lets their pid be looked up here.
    std::erase_if(m.z_order, [&](CGWindowID id) { return m.windows[id].state.pid == pid; });
    std::erase(m.process_order, pid);
    // Key-value observers of the ended process stay registered (its running-application object
    // outlives it and its observers remove themselves later); they are never notified again.
    if (m.front == pid) m.front.reset();
    post_application_event_locked(m, kEventAppTerminated, pid);
  });
}

void set_activation_policy(pid_t pid, long policy) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    // Setting the policy it already has is no change, so observers are not called.
    if (p == nullptr || p->state.activation_policy == policy) return;
    p->state.activation_policy = policy;
    kvo_changed(m, pid, "activationPolicy");
  });
}

void set_behaviour(pid_t pid, AppBehaviour behaviour) {
  with_model([&](Model& m) {
    if (ProcessRec* p = find_process(m, pid)) p->state.behaviour = behaviour;
  });
}

void set_enhanced_ui(pid_t pid, std::optional<bool> value, bool supported) {
  with_model([&](Model& m) {
    if (ProcessRec* p = find_process(m, pid)) {
      p->state.enhanced_ui = value;
      p->state.enhanced_ui_supported = supported;
    }
  });
}

CGWindowID open_window(pid_t pid, WindowSpec spec) {
  return with_model([&](Model& m) -> CGWindowID {
    ProcessRec* p = find_process(m, pid);
    // 0 tells the caller that nothing was opened; no window has that id.
    if (p == nullptr || !p->state.alive) return 0;
    WindowRec& w = add_window(m, *p, spec);
    const CGWindowID id = w.state.id;
    // The creation is reported before the focus change that may follow, so an observer knows the
    // window by the time it hears of its focus.
    post_notification(m, pid, window_key(w), "AXCreated");
    // Only a window of the front application takes the focus on opening; in a background
    // application the focused window stays as it was.
    if (m.front == pid && !spec.minimized) set_focused_window(m, *p, id, true);
    follow_focus(m);
    return id;
  });
}

namespace {

// A window goes away; with `notify` the system reports it (the element's destruction and the
// window server's closed window), without it the element dies silently.
void close_window_locked(Model& m, CGWindowID id, bool notify) {
  {
    WindowRec* w = find_window(m, id);
    if (w == nullptr || !w->state.alive) return;
    const pid_t pid = w->state.pid;
    if (notify) {
      // Both reports go out before the record changes, while the window is still alive and on its
      // Space.
      post_notification(m, pid, window_key(*w), "AXUIElementDestroyed");
      if (!w->state.spaces.empty()) post_window_closed_locked(m, w->state.spaces.front(), id);
    }
    w->state.alive = false;
    w->state.ordered_in = false;
    // Must precede the two searches below, which would otherwise find the closed window itself.
    std::erase(m.z_order, id);
    remove_from_spaces(m, id);
    // A hidden tab of the same group comes forward.
    if (w->state.tab_group) {
      for (CGWindowID other : m.z_order) {
        WindowRec& o = m.windows[other];
        if (o.state.tab_group == w->state.tab_group) {
          // The front-most remaining tab is shown. Doing this before the search for a new focus
          // lets that tab receive it: when the focused tab 3 closes, its hidden neighbour 4 is
          // ordered in here and can be chosen below.
          o.state.ordered_in = true;
          break;
        }
      }
    }
    ProcessRec* p = find_process(m, pid);
    // Closing a window that did not have the focus leaves the focus alone.
    if (p != nullptr && p->state.focused_window == id) {
      std::optional<CGWindowID> next;
      for (CGWindowID other : m.z_order) {
        const WindowState& o = m.windows[other].state;
        if (o.pid == pid && o.ordered_in && !o.minimized) {
          next = other;
          break;
        }
      }
      // Cleared first, so that an application with no other window on screen ends up without a
      // focused window instead of naming the closed one.
      p->state.focused_window.reset();
      if (p->state.main_window == id) p->state.main_window.reset();
      if (next) set_focused_window(m, *p, next, true);
      follow_focus(m);
    }
  }
}

}  // namespace

void close_window(CGWindowID id) {
  with_model([&](Model& m) { close_window_locked(m, id, true); });
}

// Only the two reports of the closing are left out; the next tab and the next focused window are
// chosen as in close_window.
void close_window_silently(CGWindowID id) {
  with_model([&](Model& m) { close_window_locked(m, id, false); });
}

void move_window(CGWindowID id, CGPoint origin) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id); w != nullptr && w->state.alive) {
      apply_frame(m, *w, {origin, w->state.frame.size});
    }
  });
}

void resize_window(CGWindowID id, CGSize size) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id); w != nullptr && w->state.alive) {
      apply_frame(m, *w, {w->state.frame.origin, size});
    }
  });
}

void set_minimized(CGWindowID id, bool minimized) {
  with_model([&](Model& m) {
    WindowRec* w = find_window(m, id);
    // Repeating the present state posts nothing.
    if (w == nullptr || !w->state.alive || w->state.minimized == minimized) return;
    w->state.minimized = minimized;
    // The window keeps its place in the stacking order, and the application's focused window is
    // not changed here.
    w->state.ordered_in = !minimized;
    post_notification(m, w->state.pid, window_key(*w), minimized ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
  });
}

void retitle(CGWindowID id, std::string title) {
  with_model([&](Model& m) {
    WindowRec* w = find_window(m, id);
    if (w == nullptr || !w->state.alive) return;
    w->state.title = std::move(title);
    // Posted even when the new title equals the old one.
    post_notification(m, w->state.pid, window_key(*w), "AXTitleChanged");
  });
}

void set_size_step(CGWindowID id, double step) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id)) {
      // Giving a step also switches the placement, replacing one set earlier. The present frame
      // stays as it is.
      w->state.placement = Placement::size_step;
      w->state.size_step = step;
    }
  });
}

// All three values are replaced together: a limit that is not given removes the earlier one.
void set_placement(CGWindowID id, Placement placement, std::optional<CGSize> min_size, std::optional<CGSize> max_size) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id)) {
      w->state.placement = placement;
      w->state.min_size = min_size;
      w->state.max_size = max_size;
    }
  });
}

// The four fields are overwritten as a whole, so a caller changing one passes the present values
// of the others. No notification goes out.
void set_window_server_fields(CGWindowID id, std::int32_t layer, std::uint64_t tags, std::uint64_t attributes,
                              CGWindowID parent) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id)) {
      w->state.layer = layer;
      w->state.tags = tags;
      w->state.attributes = attributes;
      w->state.parent = parent;
    }
  });
}

void focus_window(CGWindowID id) {
  with_model([&](Model& m) {
    WindowRec* w = find_window(m, id);
    if (w == nullptr || !w->state.alive) return;
    ProcessRec* p = find_process(m, w->state.pid);
    if (p == nullptr) return;
    // Bringing forward a window that no display shows first shows its Space, as switching to an
    // application's window does on macOS.
    if (!on_current_space(m, w->state) && !w->state.spaces.empty()) {
      // A lookup with find, since the index operator would add an empty Space for an unknown id.
      // When the Space or its display is missing, no switch is made and the window is still
      // focused.
      const auto space = m.spaces.find(w->state.spaces.front());
      DisplayState* display = space == m.spaces.end() ? nullptr : find_display(m, space->second.display);
      if (display != nullptr) switch_space_locked(m, *display, space->first);
    }
    // The Space is already shown at this point; then the process comes to the front, its window is
    // raised, and the focus is set last.
    set_front_locked(m, p->state.pid);
    raise_window(m, *w);
    set_focused_window(m, *p, id, true);
    follow_focus(m);
  });
}

void set_focus_policy(pid_t pid, CGWindowID lands_on, std::optional<std::uint32_t> times) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    if (p == nullptr) return;
    // Each call replaces both the target and the count that an earlier one left, so passing 0 ends
    // the diversion.
    p->focus_lands_on = lands_on == 0 ? std::nullopt : std::optional(lands_on);
    p->focus_diversions_left = times;
  });
}

void focus_app(pid_t pid) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    if (p == nullptr || !p->state.alive) return;
    set_front_locked(m, pid);
    // An application without a focused window still becomes the front process; there is just
    // nothing to raise. Unlike focus_window, no Space is switched here for a window that is out of
    // sight.
    if (p->state.focused_window) {
      if (WindowRec* w = find_window(m, *p->state.focused_window)) raise_window(m, *w);
    }
    follow_focus(m);
  });
}

void focus_child_element(CGWindowID id) {
  with_model([&](Model& m) {
    WindowRec* w = find_window(m, id);
    if (w == nullptr || !w->state.alive || !w->child_element) return;
    // Names the child element that add_window registered with the window. Only the report is made;
    // the focused window stays the same.
    post_notification(m, w->state.pid, {ElementKey::Type::child, w->state.pid, *w->child_element, id},
                      "AXFocusedUIElementChanged");
  });
}

void open_menu(pid_t pid, CGWindowID menu_window) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    if (p == nullptr || !p->state.alive) return;
    // Each opening gets a fresh element id, so a menu is not confused with one opened before.
    // `menu_window` may be 0, which open_menu_op passes when the request names none.
    const std::uint64_t element = p->next_element_id++;
    p->elements[element] = {ElementKey::Type::menu, pid, element, menu_window};
    p->open_menu = element;
    post_notification(m, pid, p->elements[element], "AXMenuOpened");
  });
}

void close_menu(pid_t pid) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    if (p == nullptr || !p->open_menu) return;
    // Posted before the reset, because open_menu holds the id of the element to report.
    post_notification(m, pid, p->elements[*p->open_menu], "AXMenuClosed");
    p->open_menu.reset();
  });
}

// The notification comes from the application's own element, which has id 0 and no window. Its
// name is passed on as given.
void post_app_notification(pid_t pid, std::string notification) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    if (p != nullptr && p->state.alive)
      post_notification(m, pid, {ElementKey::Type::application, pid, 0, 0}, notification);
  });
}

// Like the setters that follow, this only stores the value; nobody is notified, and the change
// shows when the value is next read.
void set_trusted(bool trusted) {
  with_model([&](Model& m) { m.trusted = trusted; });
}
void set_interface_style(std::optional<std::string> style) {
  with_model([&](Model& m) { m.interface_style = std::move(style); });
}
void set_low_power(bool on) {
  with_model([&](Model& m) { m.low_power = on; });
}
void set_os_major_version(std::int64_t major) {
  with_model([&](Model& m) { m.os_major = major; });
}
// Without a session, CGSessionCopyCurrentDictionary answers null from then on.
void set_session(std::optional<SessionSpec> session) {
  with_model([&](Model& m) { m.session = std::move(session); });
}
void set_keyboard_layout(std::string name) {
  with_model([&](Model& m) { m.keyboard_layout = std::move(name); });
}

}  // namespace sys::sim
