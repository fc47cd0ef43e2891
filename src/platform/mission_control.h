// Mission Control: the Dock announces each phase as an accessibility notification of its
// application element; each becomes an Event.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "src/errors.h"
#include "src/platform/event_sender.h"
#include "src/util/ax_ui_wrapper.h"
#include "src/util/retained.h"
#include "sys/accessibility.h"

namespace lumvik {

// The Dock's notifications, in the order of registration.
inline constexpr std::array<std::string_view, 4> kMissionControlNotifications = {
    "AXExposeShowAllWindows", "AXExposeShowFrontWindows", "AXExposeShowDesktop", "AXExposeExit"};

// Created empty with the platform record; observe() completes it once. It lives in its own
// allocation, whose address is the notifications' reference value, so moving the record
// that owns it never moves it. Dropping it removes what observe() registered.
class MissionControlHandler {
 public:
  explicit MissionControlHandler(EventSender events) : events_(std::move(events)) {}
  MissionControlHandler(const MissionControlHandler&) = delete;
  MissionControlHandler& operator=(const MissionControlHandler&) = delete;
  ~MissionControlHandler();

  // The Dock's process id; NotFound "...::dock_pid::f: can not find dock." when it does not run.
  static Result<pid_t> dock_pid();
  // Observes the Dock's four notifications. Fails with dock_pid's error, from_ptr's refusal of
  // a null element, PermissionDenied "...::observe::f: error creating observer." when the
  // system refuses an observer, or the run-loop source's error. A notification that cannot be
  // registered is only logged.
  Result<void> observe();

  const EventSender& events() const { return events_; }

 private:
  EventSender events_;
  std::optional<util::AXUIWrapper> element_;
  util::Retained<sys::AXObserverRef> observer_;
};

// The accessibility callback (main thread); `context` is the handler.
void mission_control_callback(sys::AXObserverRef observer, sys::AXUIElementRef element, sys::CFStringRef notification,
                              void* context);

}  // namespace lumvik
