/*
 * Watches the Dock through the accessibility API and forwards its Mission Control notifications as
 * Events. observe() finds the Dock's process, registers each notification name on an observer and
 * attaches that to the run loop; the callback then maps the name back to an Event and sends it.
 * The handler's address is the callback's context, so the handler must not move between observe()
 * and its destructor, which undoes the registration. The observer is bound to one process id and
 * does not follow a Dock that restarts.
 */
#include "src/platform/mission_control.h"

#include <fmt/format.h>

#include "log/log.h"
#include "src/util/cf.h"
#include "src/util/system.h"
#include "sys/appkit.h"

namespace lumvik {

namespace {

constexpr std::string_view kMissionControlTarget = "lumvik::platform::mission_control";
constexpr std::string_view kDockPidPath = "lumvik::platform::mission_control::MissionControlHandler::dock_pid::f";
constexpr std::string_view kObservePath = "lumvik::platform::mission_control::MissionControlHandler::observe::f";
constexpr std::string_view kDockBundleId = "com.apple.dock";

// The position in kMissionControlNotifications decides the Event, so reordering that array changes
// what is sent. An unlisted name gives nullopt.
std::optional<Event> event_for(std::string_view name) {
  if (name == kMissionControlNotifications[0]) return Event{Event::MissionControlShowAllWindows{}};
  if (name == kMissionControlNotifications[1]) return Event{Event::MissionControlShowFrontWindows{}};
  if (name == kMissionControlNotifications[2]) return Event{Event::MissionControlShowDesktop{}};
  if (name == kMissionControlNotifications[3]) return Event{Event::MissionControlExit{}};
  return std::nullopt;
}

}  // namespace

Result<pid_t> MissionControlHandler::dock_pid() {
  // The returned array is autoreleased; only the plain process id leaves the function before the
  // pool drains.
  sys::objc::AutoreleasePool pool;
  const auto bundle = util::make_string(kDockBundleId);
  const sys::CFArrayRef running = sys::NSRunningApplication_runningApplicationsWithBundleIdentifier(bundle.get());
  // The array is empty when no Dock is running, for instance while it restarts.
  if (running == nullptr || sys::CFArrayGetCount(running) < 1) {
    return std::unexpected(Error::not_found(fmt::format("{}: can not find dock.", kDockPidPath)));
  }
  auto* first = static_cast<sys::NSRunningApplication*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(running, 0)));
  return sys::NSRunningApplication_processIdentifier(first);
}

// The members are assigned only at the very end, so an early return leaves the handler unobserved
// and releases what was created so far.
Result<void> MissionControlHandler::observe() {
  const auto pid = dock_pid();
  if (!pid) return std::unexpected(pid.error());
  auto element = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(*pid));
  if (!element) return std::unexpected(std::move(element.error()));

  sys::AXObserverRef created = nullptr;
  if (sys::AXObserverCreate(*pid, &mission_control_callback, &created) != sys::kAXErrorSuccess) {
    if (created != nullptr) sys::CFRelease(created);
    return std::unexpected(Error::permission_denied(fmt::format("{}: error creating observer.", kObservePath)));
  }
  if (created == nullptr) return std::unexpected(Error::null_passed("lumvik::util::AXUIWrapper::from_ptr"));
  // A Create function hands over ownership, so the reference is adopted without another retain.
  auto observer = util::Retained<sys::AXObserverRef>::adopt(created);

  for (const std::string_view name : kMissionControlNotifications) {
    logging::debug(kMissionControlTarget, "{} {}", name, fmt::ptr(observer.get()));
    const auto notification = util::make_string(name);
    const sys::AXError result = sys::AXObserverAddNotification(observer.get(), element->get(), notification.get(), this);
    // One refused notification is logged and the rest are still registered, so observe() can
    // succeed with only some of them. An existing registration counts as success.
    if (result != sys::kAXErrorSuccess && result != sys::kAXErrorNotificationAlreadyRegistered) {
      logging::error(kMissionControlTarget, "error registering {} for application {}: {}", name, *pid, result);
    }
  }
  // Callbacks arrive only once the observer's source is on the run loop, and here only while that
  // runs in the default mode.
  if (auto added = util::add_run_loop_source(observer.get(), sys::kCFRunLoopDefaultMode); !added) {
    return std::unexpected(std::move(added.error()));  // the observer is released with its registrations
  }
  observer_ = std::move(observer);
  element_ = std::move(*element);
  return {};
}

MissionControlHandler::~MissionControlHandler() {
  util::Retained<sys::AXObserverRef> observer = std::exchange(observer_, {});
  if (observer && element_) {
    // Registrations are removed one by one while observer and element are both alive; a failure is
    // logged and does not stop the rest. The source leaves the run loop last.
    for (const std::string_view name : kMissionControlNotifications) {
      logging::debug(kMissionControlTarget, "{} {}", name, fmt::ptr(observer.get()));
      const auto notification = util::make_string(name);
      const sys::AXError result = sys::AXObserverRemoveNotification(observer.get(), element_->get(), notification.get());
      if (result != sys::kAXErrorSuccess)
        logging::error(kMissionControlTarget, "error unregistering {}: {}", name, result);
    }
    util::remove_run_loop_source(observer.get());
  } else if (!observer) {
    // Reached when observe() was never called or did not succeed, as it sets observer and element
    // together.
    logging::warn(kMissionControlTarget, "unobserving without observe or element");
  }
}

// Runs from the run loop with the handler as context. Null arguments, unknown names and failed
// sends are logged and dropped, since there is no caller to report them to.
void mission_control_callback(sys::AXObserverRef, sys::AXUIElementRef, sys::CFStringRef notification, void* context) {
  if (notification == nullptr) {
    logging::error(kMissionControlTarget, "nullptr 'notification' passed.");
    return;
  }
  if (context == nullptr) {
    logging::error(kMissionControlTarget, "Zero passed to MissionControlHandler.");
    return;
  }
  const std::string name = util::text_or_empty(notification);
  auto event = event_for(name);
  if (!event) {
    logging::warn(kMissionControlTarget, "Unknown mission control event: {}", name);
    return;
  }
  // The context is the `this` given at registration, so the cast must name the same class.
  const auto& handler = *static_cast<const MissionControlHandler*>(context);
  if (auto sent = handler.events().send(std::move(*event)); !sent) {
    logging::error(kMissionControlTarget, "error sending event: {}", sent.error());
  }
}

}  // namespace lumvik
