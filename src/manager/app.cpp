/*
 * Registers for accessibility notifications of an application and its windows and passes them on
 * as events or resolver requests. ApplicationOS uses an AxObserverHandler, which ties each
 * observed element to a context whose address comes back in ax_observer_callback. The key in that
 * context picks the path: window notifications become events at once, while those of the
 * application go to the resolver, except for a created window, which is an event too. The observer
 * joins the run loop in create, before anything is registered on it. The window queries ask the
 * application's element anew on each call and keep no list.
 */
#include "src/manager/app.h"

#include <deque>
#include <shared_mutex>

#include <fmt/format.h>

#include "log/log.h"
#include "src/config/config.h"
#include "src/manager/windows.h"
#include "src/types/debug_text.h"
#include "src/util/cf.h"
#include "src/util/system.h"
#include "sys/skylight.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kManagerAppTarget = "lumvik::manager::app";
constexpr std::string_view kNewPath = "lumvik::manager::app::AxObserverHandler::new";
constexpr std::string_view kAddObserverPath = "lumvik::manager::app::AxObserverHandler::add_observer";
constexpr std::string_view kTimeoutPath = "lumvik::manager::app::bound_ax_messaging_timeout";
// In seconds, the unit AXUIElementSetMessagingTimeout takes: a call to an application that hangs
// gives up after a quarter of a second.
constexpr float kMessagingTimeout = 0.25f;

// The copy supplies the terminating zero that c_str needs and a string_view does not promise.
sys::CFStringRef notification_string(std::string_view name) { return sys::CFSTR(std::string(name).c_str()); }

// The window id comes from the context, not from the element, so a destroyed window can still be
// named when its element no longer answers.
void send_window_event(const ObserverContext& context, WindowId window, std::string_view name) {
  std::optional<Event> event;
  if (name == "AXUIElementDestroyed") {
    event = Event{Event::WindowDestroyed{window, DestroySource::Accessibility}};
  } else if (name == "AXWindowMiniaturized") {
    event = Event{Event::WindowMinimized{window}};
  } else if (name == "AXWindowDeminiaturized") {
    event = Event{Event::WindowDeminimized{window}};
  } else if (name == "AXTitleChanged") {
    event = Event{Event::WindowTitleChanged{window}};
  }
  if (!event) {
    logging::error(kManagerAppTarget, "unhandled window notification: {}", name);
    return;
  }
  (void)context.events.send(std::move(*event));
}

// Both focus notifications map to Focused. An empty result means the resolver does not handle the
// name, which is also the case for AXCreated; the caller tests for that one separately.
std::optional<AxNotificationKind> resolver_kind(std::string_view name) {
  if (name == "AXFocusedWindowChanged" || name == "AXFocusedUIElementChanged") return AxNotificationKind::Focused;
  if (name == "AXWindowMoved") return AxNotificationKind::Moved;
  if (name == "AXWindowResized") return AxNotificationKind::Resized;
  if (name == "AXMenuOpened") return AxNotificationKind::MenuOpened;
  if (name == "AXMenuClosed") return AxNotificationKind::MenuClosed;
  return std::nullopt;
}

void handle_application_notification(const ObserverContext& context, sys::AXUIElementRef element,
                                     std::string_view name) {
  const bool created = name == "AXCreated";
  const auto kind = resolver_kind(name);
  if (!created && !kind) {
    logging::error(kManagerAppTarget, "unhandled application notification: {}", name);
    return;
  }
  // The element is only lent for the length of the callback. The wrapper takes its own reference,
  // so the element can travel in an event or request that is handled later.
  auto wrapped = util::AXUIWrapper::retain(element);
  if (!wrapped) {
    logging::error(kManagerAppTarget, "invalid element {}: {}", fmt::ptr(element), wrapped.error());
    return;
  }
  if (created) {
    (void)context.events.send(Event{Event::WindowCreated{std::move(*wrapped)}});
    return;
  }
  // When the resolver has ended, the request comes back and goes here, element and token with it.
  (void)context.resolver.send(ResolverRequest{std::move(*wrapped), *kind, sys::BackgroundWork()});
}

}  // namespace

// The accessibility API keeps raw pointers to the contexts, so their addresses must not change.
// Each one has its own heap allocation, and the list only grows in this code; erasing an entry
// whose notifications are still registered would leave the callback with a dangling pointer.
struct ObserverContexts {
  std::shared_mutex mutex;
  std::deque<std::unique_ptr<ObserverContext>> list;
};

// The application key prints as "Application", the key of window 42 as "Window(42)".
void write_debug(DebugWriter& w, const ObservedElement& key) {
  if (!key.window) {
    w.raw("Application");
    return;
  }
  w.tuple("Window").item(*key.window).finish();
}

// ---- the observer ------------------------------------------------------------------------

Result<std::unique_ptr<AxObserverHandler>> AxObserverHandler::create(pid_t pid, EventSender events,
                                                                     ResolverSender resolver) {
  sys::AXObserverRef observer = nullptr;
  if (sys::AXObserverCreate(pid, &ax_observer_callback, &observer) != sys::kAXErrorSuccess) {
    if (observer != nullptr) sys::CFRelease(observer);
    return std::unexpected(Error::permission_denied(fmt::format("{}: error creating observer.", kNewPath)));
  }
  if (observer == nullptr) return std::unexpected(Error::null_passed("lumvik::util::AXUIWrapper::from_ptr"));
  // AXObserverCreate returns a reference the caller owns, so it is adopted without another retain.
  // From here on an early return releases it.
  auto owned = util::Retained<sys::AXObserverRef>::adopt(observer);
  // The observer delivers its callbacks through this source; without it, registrations would
  // succeed but no notification would arrive.
  if (auto added = util::add_run_loop_source(owned.get(), sys::kCFRunLoopCommonModes); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return std::make_unique<AxObserverHandler>(std::move(owned), std::move(events), std::move(resolver));
}

AxObserverHandler::AxObserverHandler(util::Retained<sys::AXObserverRef> observer, EventSender events,
                                     ResolverSender resolver)
    : observer_(std::move(observer)),
      events_(std::move(events)),
      resolver_(std::move(resolver)),
      contexts_(std::make_shared<ObserverContexts>()) {}

// The body runs before the members are destroyed, so the source leaves the run loop while the
// observer and its contexts still exist.
AxObserverHandler::~AxObserverHandler() {
  if (observer_) util::remove_run_loop_source(observer_.get());
}

// The lock covers only the search. The pointer stays usable after it is released because contexts
// are neither moved nor erased.
ObserverContext* AxObserverHandler::find_context(ObservedElement key) const {
  std::shared_lock lock(contexts_->mutex);
  for (const auto& context : contexts_->list) {
    if (context->key == key) return context.get();
  }
  return nullptr;
}

// Returns the names still to be registered. With names A, B and C, if A succeeds and B gets
// kAXErrorCannotComplete, the result is B and C; an empty result means there is nothing left to
// retry. Any other error is logged and its name is not handed back.
Result<std::vector<std::string_view>> AxObserverHandler::add_observer(const util::AXUIWrapper& element,
                                                                      std::span<const std::string_view> names,
                                                                      ObservedElement key) {
  ObserverContext* context = find_context(key);
  // One context serves all names of a key, and a retry finds the one made earlier instead of
  // adding a second.
  if (context == nullptr) {
    {
      // The inner block frees the exclusive lock before find_context takes the shared one; a
      // thread that asked for both on this mutex would block itself.
      std::unique_lock lock(contexts_->mutex);
      contexts_->list.push_back(std::make_unique<ObserverContext>(ObserverContext{events_, resolver_, key}));
    }
    context = find_context(key);
  }
  bool any_registered = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    logging::debug(kManagerAppTarget, "adding {} {} {}", name, debug_string(element), fmt::ptr(context));
    const sys::AXError error =
        sys::AXObserverAddNotification(observer_.get(), element.get(), notification_string(name), context);
    // A name that is already registered counts as success, so a caller may pass the same list
    // again.
    if (error == sys::kAXErrorSuccess || error == sys::kAXErrorNotificationAlreadyRegistered) {
      any_registered = true;
    } else if (error == sys::kAXErrorCannotComplete) {
      // The application cannot answer now: the rest waits for the next try.
      return std::vector<std::string_view>(names.begin() + static_cast<std::ptrdiff_t>(i), names.end());
    } else {
      logging::error(kManagerAppTarget, "error adding {} {} {}: {}", name, debug_string(element), fmt::ptr(context),
                     error);
    }
  }
  // Reached only when no name was put off. An empty `names` ends here as well and gives the error.
  if (!any_registered) {
    return std::unexpected(
        Error::permission_denied(fmt::format("{}: unable to register any observers!", kAddObserverPath)));
  }
  return std::vector<std::string_view>{};
}

// Stops the notifications but leaves the context in the list, where a later add_observer with the
// same key picks it up again. Failures are logged at debug level only, and the remaining names are
// still tried.
void AxObserverHandler::remove_observer(ObservedElement key, const util::AXUIWrapper& element,
                                        std::span<const std::string_view> names) {
  ObserverContext* context = find_context(key);
  if (context == nullptr) {
    logging::debug(kManagerAppTarget, "{} ({}) already un-observed, skipping!", debug_string(key), element.address());
    return;
  }
  for (const std::string_view name : names) {
    logging::debug(kManagerAppTarget, "removing {} {} {}", name, debug_string(element), fmt::ptr(context));
    const sys::AXError error =
        sys::AXObserverRemoveNotification(observer_.get(), element.get(), notification_string(name));
    if (error != sys::kAXErrorSuccess) {
      logging::debug(kManagerAppTarget, "error removing {} {} {}: {}", name, debug_string(element), fmt::ptr(context),
                     error);
    }
  }
}

void ax_observer_callback(sys::AXObserverRef, sys::AXUIElementRef element, sys::CFStringRef notification,
                          void* context_value) {
  // `context_value` is the pointer given to AXObserverAddNotification, which add_observer takes
  // from its list of contexts.
  if (notification == nullptr || context_value == nullptr) return;
  const auto& context = *static_cast<const ObserverContext*>(context_value);
  const std::string name = util::text_or_empty(notification);
  if (context.key.window) {
    send_window_event(context, *context.key.window, name);
  } else {
    handle_application_notification(context, element, name);
  }
}

Result<void> bound_ax_messaging_timeout() {
  // Setting the timeout on the system-wide element makes it the default for all accessibility
  // calls of this process, not for a single application.
  auto system_wide = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateSystemWide());
  if (!system_wide) return std::unexpected(std::move(system_wide.error()));
  const sys::AXError error = sys::AXUIElementSetMessagingTimeout(system_wide->get(), kMessagingTimeout);
  if (error != sys::kAXErrorSuccess) return std::unexpected(Error::macos(kTimeoutPath, error));
  return {};
}

// ---- the application -------------------------------------------------------------------

ApplicationOS::ApplicationOS(std::optional<ConnectionId> connection, std::unique_ptr<AxObserverHandler> handler,
                             std::string name, std::optional<std::string> bundle_id, util::AXUIWrapper element,
                             ProcessSerialNumber psn, pid_t pid)
    : connection_(connection),
      handler_(std::move(handler)),
      name_(std::move(name)),
      bundle_id_(std::move(bundle_id)),
      element_(std::move(element)),
      pending_(kApplicationNotifications.begin(), kApplicationNotifications.end()),
      psn_(psn),
      pid_(pid) {}

// Runs while `handler_` and `element_` are still alive, and needs a non-null handler. It removes
// only the application's own notifications; those of windows are taken off through
// unobserve_window.
ApplicationOS::~ApplicationOS() {
  handler_->remove_observer(ObservedElement::application(), element_, kApplicationNotifications);
}

Result<WindowId> ApplicationOS::focused_window_id() const {
  auto focused = util::get_element_attribute(element_, sys::kAXFocusedWindowAttribute);
  if (!focused) return std::unexpected(std::move(focused.error()));
  return ax_window_id(*focused);
}

// Returns null both when the focused window cannot be read and when no window can be built from
// it; the error itself is dropped.
std::unique_ptr<WindowApi> ApplicationOS::focused_window(const config::Config& config) const {
  auto focused = util::get_element_attribute(element_, sys::kAXFocusedWindowAttribute);
  if (!focused) return nullptr;
  auto window = WindowOS::new_with_config(*focused, config, bundle_id_);
  if (!window) return nullptr;
  return std::move(*window);
}

// Elements that do not yield a window are skipped. An empty list can therefore mean no windows,
// none usable, or an application that did not answer.
std::vector<std::unique_ptr<WindowApi>> ApplicationOS::window_list(const config::Config& config) const {
  std::vector<std::unique_ptr<WindowApi>> windows;
  auto elements = util::get_element_list_attribute(element_, sys::kAXWindowsAttribute);
  if (!elements) return windows;
  for (const auto& element : *elements) {
    if (auto window = WindowOS::new_with_config(element, config, bundle_id_)) windows.push_back(std::move(*window));
  }
  return windows;
}

// Reads the ids straight from the elements without building windows, so it can list ids of
// elements that window_list leaves out.
std::vector<WindowId> ApplicationOS::window_ids() const {
  std::vector<WindowId> ids;
  auto elements = util::get_element_list_attribute(element_, sys::kAXWindowsAttribute);
  if (!elements) return ids;
  for (const auto& element : *elements) {
    if (auto id = ax_window_id(element)) ids.push_back(*id);
  }
  return ids;
}

// Each call tries only what is still pending, at first the full list, and answers true once
// nothing is left. On an error `pending_` keeps its names for another try. A call after true gets
// an error, because add_observer is then given no names.
Result<bool> ApplicationOS::observe() {
  auto remaining = handler_->add_observer(element_, pending_, ObservedElement::application());
  if (!remaining) return std::unexpected(std::move(remaining.error()));
  pending_ = std::move(*remaining);
  return pending_.empty();
}

// Unlike observe, this does not store the names left over: false means some are missing, and a
// repeat call goes through the whole list again, where those already registered count as success.
Result<bool> ApplicationOS::observe_window(const WindowApi& window) {
  const util::AXUIWrapper element = window.element();
  auto remaining = handler_->add_observer(element, kWindowNotifications, ObservedElement::of_window(window.id()));
  if (!remaining) return std::unexpected(std::move(remaining.error()));
  return remaining->empty();
}

// The key is built from the window's id, so it must be the same id the window had in
// observe_window; otherwise no context is found and nothing is removed.
void ApplicationOS::unobserve_window(const WindowApi& window) {
  const util::AXUIWrapper element = window.element();
  handler_->remove_observer(ObservedElement::of_window(window.id()), element, kWindowNotifications);
}

bool ApplicationOS::is_frontmost() const {
  sys::ProcessSerialNumber front{};
  // When the front process cannot be read, the answer is false, the same as for an application in
  // the background.
  if (sys::_SLPSGetFrontProcess(&front) != sys::kCGErrorSuccess) return false;
  return ProcessSerialNumber::from_sys(front) == psn_;
}

}  // namespace lumvik::manager
