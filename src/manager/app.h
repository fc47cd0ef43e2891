// One running application over its accessibility element: the record behind
// ApplicationApi, and the accessibility observer that turns its notifications into events.
#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/manager/application_api.h"
#include "src/manager/resolver.h"
#include "src/platform/event_sender.h"
#include "src/util/ax_ui_wrapper.h"
#include "src/util/retained.h"

namespace lumvik::manager {

// The notifications registered for an application, in the order of registration (which can
// stop part-way), and for each of its windows.
inline constexpr std::array<std::string_view, 7> kApplicationNotifications = {
    "AXCreated",     "AXFocusedWindowChanged", "AXFocusedUIElementChanged",
    "AXWindowMoved", "AXWindowResized",        "AXMenuOpened",
    "AXMenuClosed"};
inline constexpr std::array<std::string_view, 4> kWindowNotifications = {"AXUIElementDestroyed", "AXWindowMiniaturized",
                                                                         "AXWindowDeminiaturized", "AXTitleChanged"};

// What a registration concerns: the application, or one of its windows. Its debug text is
// "Application" or "Window(n)".
struct ObservedElement {
  std::optional<WindowId> window;
  bool operator==(const ObservedElement&) const = default;
  static ObservedElement application() { return {}; }
  static ObservedElement of_window(WindowId id) { return {id}; }
};
void write_debug(DebugWriter& w, const ObservedElement& key);

// The context of one observed key. Allocated once and never moved: its address comes back to
// the callback with every notification of the key.
struct ObserverContext {
  EventSender events;
  ResolverSender resolver;
  ObservedElement key;
};

struct ObserverContexts;

// An application's accessibility observer, its run-loop source in the main run loop, and the
// contexts of its registrations (kept until the handler goes, so late notifications still
// find them).
class AxObserverHandler {
 public:
  // PermissionDenied "lumvik::manager::app::AxObserverHandler::new: error creating observer."
  // when the system refuses an observer; the run-loop source's error as it comes.
  static Result<std::unique_ptr<AxObserverHandler>> create(pid_t pid, EventSender events, ResolverSender resolver);

  AxObserverHandler(util::Retained<sys::AXObserverRef> observer, EventSender events, ResolverSender resolver);
  AxObserverHandler(const AxObserverHandler&) = delete;
  AxObserverHandler& operator=(const AxObserverHandler&) = delete;
  ~AxObserverHandler();

  // Registers `names` for the element under `key`; the names still to register (the rest
  // from the first one the application could not complete), or PermissionDenied when none
  // counted as registered.
  Result<std::vector<std::string_view>> add_observer(const util::AXUIWrapper& element,
                                                     std::span<const std::string_view> names, ObservedElement key);
  void remove_observer(ObservedElement key, const util::AXUIWrapper& element, std::span<const std::string_view> names);

 private:
  ObserverContext* find_context(ObservedElement key) const;

  util::Retained<sys::AXObserverRef> observer_;
  EventSender events_;
  ResolverSender resolver_;
  std::shared_ptr<ObserverContexts> contexts_;
};

// The observer callback (main thread).
void ax_observer_callback(sys::AXObserverRef observer, sys::AXUIElementRef element, sys::CFStringRef notification,
                          void* context);

// Sets the messaging timeout of the system-wide element to 0.25 s.
Result<void> bound_ax_messaging_timeout();

class ApplicationOS final : public ApplicationApi {
 public:
  ApplicationOS(std::optional<ConnectionId> connection, std::unique_ptr<AxObserverHandler> handler, std::string name,
                std::optional<std::string> bundle_id, util::AXUIWrapper element, ProcessSerialNumber psn, pid_t pid);
  ApplicationOS(const ApplicationOS&) = delete;
  ApplicationOS& operator=(const ApplicationOS&) = delete;
  ~ApplicationOS() override;

  std::int32_t pid() const override { return pid_; }
  ProcessSerialNumber psn() const override { return psn_; }
  std::optional<ConnectionId> connection() const override { return connection_; }
  Result<WindowId> focused_window_id() const override;
  std::unique_ptr<WindowApi> focused_window(const config::Config& config) const override;
  std::vector<std::unique_ptr<WindowApi>> window_list(const config::Config& config) const override;
  std::vector<WindowId> window_ids() const override;
  Result<bool> observe() override;
  Result<bool> observe_window(const WindowApi& window) override;
  void unobserve_window(const WindowApi& window) override;
  bool is_frontmost() const override;
  std::optional<std::string> bundle_id() const override { return bundle_id_; }
  std::string name() const override { return name_; }

  // The application notifications not yet registered.
  const std::vector<std::string_view>& pending_notifications() const { return pending_; }

 private:
  std::optional<ConnectionId> connection_;
  std::unique_ptr<AxObserverHandler> handler_;
  std::string name_;
  std::optional<std::string> bundle_id_;
  util::AXUIWrapper element_;
  std::vector<std::string_view> pending_;
  ProcessSerialNumber psn_;
  pid_t pid_;
};

}  // namespace lumvik::manager
