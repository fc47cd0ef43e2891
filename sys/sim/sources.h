// The system's event sources on the simulated desktop: what the program registered with the
// window server, the display configuration, the Carbon event target and the notification
// centres, and the postings that the desktop's changes make through them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "object.h"
#include "sys/carbon_events.h"
#include "sys/core_graphics.h"
#include "sys/sim/control.h"
#include "sys/skylight.h"

namespace sys::sim {

struct Model;

struct ConnectionNotifyRec {
  std::int32_t cid = 0;
  SLSConnectionNotifyProc proc = nullptr;
  std::uint32_t kind = 0;
  void* context = nullptr;
};

struct DisplayCallbackRec {
  CGDisplayReconfigurationCallBack callback = nullptr;
  void* context = nullptr;
};

// An installed Carbon event handler; the program owns it until RemoveEventHandler.
struct EventHandlerObject final : Object {
  static constexpr Kind kKind = Kind::event_handler;
  EventHandlerObject(EventHandlerUPP p, std::vector<EventTypeSpec> t, void* u, std::uint64_t g)
      : Object(kKind), proc(p), types(std::move(t)), user_data(u), generation(g) {}
  const EventHandlerUPP proc;
  const std::vector<EventTypeSpec> types;
  void* const user_data;
  const std::uint64_t generation;
};

struct CenterObserverRec {
  NotificationCenterKind center = NotificationCenterKind::workspace;
  const Object* observer = nullptr;  // not retained
  std::string selector;
  std::string name;  // empty: every notification
};

// Guarded by the model's mutex; emptied by every reset of the desktop.
struct SourcesState {
  std::vector<ConnectionNotifyRec> connection_notify;
  std::vector<DisplayCallbackRec> display_callbacks;
  std::vector<const EventHandlerObject*> event_handlers;
  std::vector<CenterObserverRec> center_observers;
  bool menu_bar_hidden = false;
  long alert_response = 1000;
  std::vector<AlertRecord> alerts;
  std::optional<std::string> executable_path = "/usr/local/bin/lumvik";
  struct ScriptedCommand {
    std::string program;
    std::vector<std::string> first_arguments;
    CommandScript script;
  };
  std::vector<ScriptedCommand> command_scripts;
  std::vector<CommandRun> commands;
  // The general pasteboard's plain text (none: empty), and whether it refuses writes.
  std::optional<std::string> pasteboard_text;
  bool pasteboard_refuses = false;
  long pasteboard_changes = 0;
};

// The Dock: its bundle identifier, and the process a desktop runs when no application of its
// scenario is the Dock.
inline constexpr std::string_view kDockBundleId = "com.apple.dock";
AppSpec dock_spec();

// Postings (model lock held). Each queues one delivery for the main thread when something is
// registered for it now; at delivery it reaches what is registered then.
void post_connection_locked(Model& m, std::uint32_t kind, std::vector<std::uint8_t> payload);
// 1327, 1328 or 1329 with the Space id.
void post_space_locked(Model& m, std::uint32_t kind, std::uint64_t space);
// 1326 for a window that closes on its Space.
void post_window_closed_locked(Model& m, std::uint64_t space, CGWindowID window);
void post_display_locked(Model& m, CGDirectDisplayID display, std::uint32_t flags);
// The begin flag, then `flags`, then the application's screen-parameters notification.
void post_display_change_locked(Model& m, CGDirectDisplayID display, std::uint32_t flags);
void post_application_event_locked(Model& m, std::uint32_t kind, pid_t pid);
void post_center_locked(Model& m, NotificationCenterKind center, std::string name, std::optional<pid_t> app);
// The front process becomes `pid`: a front-switch event and the deactivation and activation
// notifications, when it changes.
void set_front_locked(Model& m, pid_t pid);
// Takes a program object that goes away out of every notification centre; one that was still
// registered is a violation (the real centres would call a freed object).
void forget_center_observer(const Object* observer);

}  // namespace sys::sim
