// What the user and the system do that only the event sources report: hiding applications,
// waking the machine, the menu bar's hiding, the Dock's restarts and preferences, Mission
// Control.
#include <fmt/format.h>

#include "model.h"
#include "sys/sim/control.h"

namespace sys::sim {
namespace {

// The first live match in process_order wins, so the record of a terminated Dock is passed over.
// Callers run this inside with_model.
std::optional<pid_t> dock_pid_locked(Model& m) {
  for (pid_t pid : m.process_order) {
    const AppState& s = m.processes[pid].state;
    if (s.alive && s.bundle_id == kDockBundleId) return pid;
  }
  return std::nullopt;
}

// Posts only on a real change: an unknown or dead pid, or a repeat of the current value, returns
// before anything is written. Hiding the same app twice therefore posts one notification.
void set_hidden(pid_t pid, bool hidden, const char* notification) {
  with_model([&](Model& m) {
    ProcessRec* p = find_process(m, pid);
    if (p == nullptr || !p->state.alive || p->state.hidden == hidden) return;
    p->state.hidden = hidden;
    post_center_locked(m, NotificationCenterKind::workspace, notification, pid);
  });
}

}  // namespace

AppSpec dock_spec() {
  AppSpec dock;
  dock.name = "Dock";
  dock.bundle_id = std::string(kDockBundleId);
  dock.activation_policy = 1;
  return dock;
}

void hide_app(pid_t pid) { set_hidden(pid, true, "NSWorkspaceDidHideApplicationNotification"); }
void unhide_app(pid_t pid) { set_hidden(pid, false, "NSWorkspaceDidUnhideApplicationNotification"); }

void wake() {
  with_model([](Model& m) {
    post_center_locked(m, NotificationCenterKind::workspace, "NSWorkspaceDidWakeNotification", std::nullopt);
  });
}

void set_menu_bar_hidden(bool hidden) {
  with_model([&](Model& m) {
    // Setting the current value again is silent.
    if (m.sources.menu_bar_hidden == hidden) return;
    m.sources.menu_bar_hidden = hidden;
    post_center_locked(m, NotificationCenterKind::distributed, "AppleInterfaceMenuBarHidingChangedNotification",
                       std::nullopt);
  });
}

// Works in separate with_model steps, with terminate and launch called between them rather than
// inside one. If no Dock is alive, it launches one from dock_spec and still posts the restart
// notification.
pid_t restart_dock() {
  const auto old = with_model([](Model& m) { return dock_pid_locked(m); });
  AppSpec dock = dock_spec();
  if (old) {
    // The old name and activation policy are read before terminate and carried over. The bundle id
    // stays the one from dock_spec, which dock_pid_locked matches on.
    if (auto state = app(*old)) {
      dock.name = state->name;
      dock.activation_policy = state->activation_policy;
    }
    terminate(*old);
  }
  const pid_t pid = launch(dock);
  with_model([](Model& m) {
    post_center_locked(m, NotificationCenterKind::application, "NSApplicationDockDidRestartNotification",
                       std::nullopt);
  });
  return pid;
}

void change_dock_preferences() {
  with_model([](Model& m) {
    post_center_locked(m, NotificationCenterKind::distributed, "com.apple.dock.prefchanged", std::nullopt);
  });
}

// An unknown display changes and posts nothing. A known one posts even when side and size are
// unchanged, unlike set_menu_bar_hidden.
void set_dock(CGDirectDisplayID display, DockSide side, double size) {
  with_model([&](Model& m) {
    DisplayState* d = find_display(m, display);
    if (d == nullptr) return;
    d->dock = side;
    d->dock_size = size;
    post_center_locked(m, NotificationCenterKind::distributed, "com.apple.dock.prefchanged", std::nullopt);
  });
}

// Passing nullopt clears the stored frame. No notification is posted here.
void set_visible_frame(CGDirectDisplayID display, std::optional<CGRect> frame) {
  with_model([&](Model& m) {
    if (DisplayState* d = find_display(m, display)) d->visible_frame = frame;
  });
}

void mission_control(MissionControlPhase phase) {
  // Indexed by the numeric value of MissionControlPhase, so the order must match the enum: 0 picks
  // AXExposeShowAllWindows and 3 picks AXExposeExit. A new phase needs an entry here.
  static constexpr const char* kNames[] = {"AXExposeShowAllWindows", "AXExposeShowFrontWindows", "AXExposeShowDesktop",
                                           "AXExposeExit"};
  with_model([&](Model& m) {
    // The notification comes from the Dock's own application element, so without a live Dock
    // nothing is posted.
    if (auto pid = dock_pid_locked(m)) {
      post_notification(m, *pid, {ElementKey::Type::application, *pid, 0, 0}, kNames[static_cast<int>(phase)]);
    }
  });
}

}  // namespace sys::sim
