/*
 * Carries out the daemon's system-wide requests, most of them over the one window-server
 * connection given at construction. The connection and the two senders are the whole state, and
 * the methods leave them unchanged; application observers and file watchers made here receive the
 * senders, so their results flow back to the daemon. Window numbers reported by the system are
 * range-checked before they are returned as WindowIds. Failures surface as an error, as none or as
 * an empty list, depending on the operation, while cursor warping and dimming report nothing to
 * the caller.
 */
#include "src/manager/window_manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.h"
#include "src/manager/app.h"
#include "src/manager/display.h"
#include "src/manager/file_watchers.h"
#include "src/manager/window_iterator.h"
#include "src/types/debug_span.h"
#include "src/types/debug_text.h"
#include "src/util/cf.h"
#include "src/util/system.h"
#include "sys/skylight.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kWindowManagerTarget = "lumvik::manager";
constexpr std::string_view kFindPath =
    "<lumvik::manager::WindowManagerOS as lumvik::manager::WindowManagerApi>::find_window_at_point";
constexpr std::string_view kDimPath =
    "<lumvik::manager::WindowManagerOS as lumvik::manager::WindowManagerApi>::dim_windows";
constexpr std::string_view kExistingPath = "lumvik::manager::existing_application_window_list";
// In seconds: it bounds how long one accessibility request waits for an application that does not
// answer.
constexpr float kMessagingTimeout = 0.25f;

// The window number of a list entry: a number that converts to a positive WindowId.
std::optional<WindowId> listed_window(sys::CFTypeRef value) {
  // The type is checked before the cast below, because CFNumberGetValue may be given nothing but a
  // CFNumber.
  if (!util::is_cf_type(value, sys::CFNumberGetTypeID())) return std::nullopt;
  std::int32_t number = 0;
  if (!sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(value), sys::kCFNumberSInt32Type, &number)) {
    return std::nullopt;
  }
  // A negative number is raised to 0, which window_id_from_platform refuses; casting -5 directly
  // would make it a huge unsigned number.
  return window_id_from_platform(static_cast<std::uint32_t>(std::max(number, 0)));
}

std::string list_text(std::span<const WindowId> ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

}  // namespace

WindowManagerOS::WindowManagerOS(EventSender events, ResolverSender resolver, ConnectionId main_cid)
    : events_(std::move(events)), resolver_(std::move(resolver)), main_cid_(main_cid) {}

// Gathers what an application object needs: its window-server connection, its accessibility
// element and an observer that reports through the daemon's senders. A failure to make the element
// or the observer is returned as an error, but a missing connection is not.
Result<std::unique_ptr<ApplicationApi>> WindowManagerOS::new_application(const ProcessApi& process) const {
  const sys::ProcessSerialNumber psn = process.psn().to_sys();
  // Starts at 0, which is turned into "no connection" below, so a lookup that finds nothing still
  // lets the application be created.
  sys::CGSConnectionID connection = 0;
  sys::SLSGetConnectionIDForPSN(main_cid_, &psn, &connection);

  auto element = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(process.pid()));
  if (!element) return std::unexpected(std::move(element.error()));
  // The timeout belongs to this element, so it is set before the element is moved into the
  // application object.
  sys::AXUIElementSetMessagingTimeout(element->get(), kMessagingTimeout);

  auto handler = AxObserverHandler::create(process.pid(), events_, resolver_);
  if (!handler) return std::unexpected(std::move(handler.error()));
  return std::make_unique<ApplicationOS>(connection != 0 ? std::optional<ConnectionId>(connection) : std::nullopt,
                                         std::move(*handler), process.name(), process.bundle_id(), std::move(*element),
                                         process.psn(), process.pid());
}

// A null answer or one that is not an array gives an empty list, and entries without a usable
// number are skipped, so the caller cannot tell a failure from a window with no associates.
std::vector<WindowId> WindowManagerOS::get_associated_windows(WindowId window) const {
  DebugSpan span(logging::Level::trace, kWindowManagerTarget, "get_associated_windows", "window_id", window);
  logging::trace(kWindowManagerTarget, "for window {}", window);
  std::vector<WindowId> ids;
  const auto array = util::Retained<sys::CFArrayRef>::adopt(
      sys::SLSCopyAssociatedWindows(main_cid_, static_cast<sys::CGWindowID>(window)));
  if (array && util::is_cf_type(array.get(), sys::CFArrayGetTypeID())) {
    for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(array.get()); ++i) {
      if (auto id = listed_window(sys::CFArrayGetValueAtIndex(array.get(), i))) ids.push_back(*id);
    }
  }
  logging::trace(kWindowManagerTarget, "return={}", list_text(ids));
  return ids;
}

std::vector<PresentDisplay> WindowManagerOS::present_displays() const { return manager::present_displays(main_cid_); }

// The manager:: qualifier is needed here: the plain name would find this member first, and the
// method would call itself without end.
Result<std::string> WindowManagerOS::display_uuid(DisplayId display) const { return manager::display_uuid(display); }

Result<DisplayId> WindowManagerOS::active_display_id() const { return manager::active_display_id(main_cid_); }

Result<SpaceId> WindowManagerOS::display_current_space(DisplayId display) const {
  return manager::display_current_space(main_cid_, display);
}

bool WindowManagerOS::is_fullscreen_space(DisplayId display) const {
  return manager::is_fullscreen_space(main_cid_, display);
}

void WindowManagerOS::warp_mouse(IVec2 point) const {
  DebugSpan span(logging::Level::debug, kWindowManagerTarget, "warp_mouse", "point", point);
  // The system otherwise holds back mouse input for a short time after a warp. The interval is set
  // to zero before the move, and the mouse is tied to the cursor again after it, so the pointer
  // follows the hand at once.
  sys::CGSetLocalEventsSuppressionInterval(0.0);
  sys::CGWarpMouseCursorPosition({static_cast<double>(point.x), static_cast<double>(point.y)});
  sys::CGAssociateMouseAndMouseCursorPosition(true);
}

// Compares two views of one application: the window numbers the window server lists on the Spaces,
// and the windows the accessibility API can open. Numbers without an accessible window are
// returned as unresolved, so a partly resolved application is a success, not an error.
Result<ApplicationWindows> WindowManagerOS::existing_application_window_list(const ApplicationApi& application,
                                                                             std::span<const SpaceId> spaces,
                                                                             const config::Config& config) const {
  // Checked first so that the window server is not queried with an empty Space list.
  if (spaces.empty()) return std::unexpected(Error::not_found(fmt::format("{}: no spaces returned", kExistingPath)));
  auto global = window_iterator_for_connection(main_cid_, spaces, application.connection());
  if (!global) return std::unexpected(std::move(global.error()));
  const std::string app_text = app_reference(application.pid());
  // Reached when the window server listed windows but the filter kept none; a list that was empty
  // from the start has already come back as not_found.
  if (global->empty()) return std::unexpected(Error::invalid_input(fmt::format("No windows found for {}", app_text)));
  logging::debug(kWindowManagerTarget, "{} has global windows: {}", app_text, list_text(*global));

  ApplicationWindows found;
  // These windows are kept even when the window server did not list them. With global numbers 3
  // and 7 and accessible windows 3 and 12, both lists have two entries, yet 7 is unresolved.
  found.windows = application.window_list(config);
  // Counting is not enough: a minimised window in the accessibility list can stand in for an
  // unresolved one of another Space.
  for (WindowId id : *global) {
    const bool resolved = std::any_of(found.windows.begin(), found.windows.end(),
                                      [&](const std::unique_ptr<WindowApi>& w) { return w->id() == id; });
    if (!resolved) found.unresolved.push_back(id);
  }
  const std::string psn = debug_string(application.psn());
  if (found.unresolved.empty()) {
    logging::debug(kWindowManagerTarget, "All windows for {} are now resolved", psn);
  } else {
    logging::debug(kWindowManagerTarget, "{} has {} windows that are not yet resolved", psn, found.unresolved.size());
  }
  return found;
}

Result<WindowId> WindowManagerOS::find_window_at_point(sys::CGPoint point) const {
  sys::CGPoint local{};
  sys::CGWindowID window = 0;
  sys::CGSConnectionID owner = 0;
  // The search reports the hit window and its owning connection together; the owner decides
  // whether a second search is needed. `local` is filled because the call requires it and is not
  // used afterwards.
  sys::CGError status = sys::SLSFindWindowAndOwner(main_cid_, 0, 1, 0, point, &local, &window, &owner);
  if (status != sys::kCGErrorSuccess) return std::unexpected(Error::macos(kFindPath, status));
  if (owner == main_cid_) {
    // One of the daemon's own overlays: the window below it is meant.
    status = sys::SLSFindWindowAndOwner(main_cid_, window, -1, 0, point, &local, &window, &owner);
    if (status != sys::kCGErrorSuccess) return std::unexpected(Error::macos(kFindPath, status));
  }
  // A window number of 0 means nothing was hit, and it becomes the invalid_window error although
  // the call itself succeeded.
  if (auto id = window_id_from_platform(window)) return *id;
  return std::unexpected(Error::invalid_window(fmt::format("could not find a window at {}", debug_string(point))));
}

// With no owner given, the windows of all applications on the Space are considered. A Space
// without windows comes back as the not_found error, not as an empty list.
Result<std::vector<WindowId>> WindowManagerOS::space_window_iterator(SpaceId space) const {
  const SpaceId spaces[] = {space};
  return window_iterator_for_connection(main_cid_, spaces, std::nullopt);
}

bool WindowManagerOS::is_window_ordered_out(WindowId window) const {
  bool ordered_in = false;
  // True needs both a successful call and the answer "not ordered in"; a failed query reads as
  // false, so false does not prove that the window is on screen.
  return sys::SLSWindowIsOrderedIn(main_cid_, static_cast<sys::CGWindowID>(window), &ordered_in) ==
             sys::kCGErrorSuccess &&
         !ordered_in;
}

bool WindowManagerOS::is_screen_locked() const { return util::is_screen_locked(); }

bool WindowManagerOS::displays_missing_spaces() const { return manager::displays_missing_spaces(main_cid_); }

Result<void> WindowManagerOS::send_exit() const { return events_.send(Event{Event::Exit{}}); }

void config_watch_callback(const EventSender& events, std::expected<ChangeNotice, std::string> result) {
  if (!result) return;
  // There is no caller to hand a send failure to, so it ends in the log.
  if (auto sent = events.send(Event{Event::ConfigRefresh{std::move(*result)}}); !sent) {
    logging::warn(kWindowManagerTarget, "error sending config refresh: {}", sent.error());
  }
}

Result<std::unique_ptr<FileWatcher>> WindowManagerOS::watch_config_file(const std::filesystem::path& path) const {
  // The callback captures a copy of the sender and not `this`, so it does not depend on the
  // lifetime of this object.
  WatchCallback callback = [events = events_](std::expected<ChangeNotice, std::string> result) {
    config_watch_callback(events, std::move(result));
  };
  std::error_code error;
  std::optional<std::filesystem::path> target;
  // symlink_status looks at the path itself without following it; a plain status call would
  // describe the target and hide the link.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) && !error) {
    // Fails for a link whose target does not exist. `target` then stays empty, and the path itself
    // is followed through the event stream.
    auto canonical = std::filesystem::canonical(path, error);
    if (!error) target = std::move(canonical);
  }
  std::expected<std::unique_ptr<FileWatcher>, std::string> watcher;
  if (target) {
    watcher = make_polling_watcher(std::move(callback));
    logging::debug(kWindowManagerTarget, "watching symlink target {} for changes.", target->string());
  } else {
    watcher = make_event_stream_watcher(std::move(callback));
    logging::debug(kWindowManagerTarget, "watching config file {} for changes.", path.string());
  }
  if (!watcher) return std::unexpected(Error::configuration_watcher(std::move(watcher.error())));
  // Watching starts before the watcher is returned, so the caller receives it already running. A
  // failure to create it and a failure to start it give the same kind of error.
  if (auto watched = (*watcher)->watch(target ? *target : path); !watched) {
    return std::unexpected(Error::configuration_watcher(std::move(watched.error())));
  }
  return std::move(*watcher);
}

std::optional<sys::CGPoint> WindowManagerOS::cursor_position() const {
  sys::CGPoint point{0, 0};
  if (sys::SLSGetCurrentCursorLocation(main_cid_, &point) != sys::kCGErrorSuccess) return std::nullopt;
  return point;
}

void WindowManagerOS::dim_windows(std::span<const WindowId> windows, float level) const {
  std::vector<sys::CGWindowID> numbers;
  numbers.reserve(windows.size());
  for (WindowId id : windows) numbers.push_back(static_cast<sys::CGWindowID>(id));
  // The call takes two parallel arrays, so the one level is repeated per window: windows 4 and 9
  // at 0.3 send {4, 9} and {0.3, 0.3}.
  const std::vector<float> levels(windows.size(), level);
  const sys::CGError status = sys::SLSSetWindowListBrightness(main_cid_, numbers.data(), levels.data(),
                                                              static_cast<std::int32_t>(numbers.size()));
  if (status != sys::kCGErrorSuccess) logging::debug(kWindowManagerTarget, "{}", Error::macos(kDimPath, status));
}

std::optional<std::vector<WindowId>> WindowManagerOS::on_screen_window_ids() const {
  const auto list = util::Retained<sys::CFArrayRef>::adopt(sys::CGWindowListCopyWindowInfo(
      sys::kCGWindowListOptionOnScreenOnly | sys::kCGWindowListExcludeDesktopElements, sys::kCGNullWindowID));
  // None means that the query failed, while an empty vector means that no listed window had a
  // usable number.
  if (!list || !util::is_cf_type(list.get(), sys::CFArrayGetTypeID())) return std::nullopt;
  std::vector<WindowId> ids;
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(list.get()); ++i) {
    const sys::CFTypeRef entry = sys::CFArrayGetValueAtIndex(list.get(), i);
    if (!util::is_cf_type(entry, sys::CFDictionaryGetTypeID())) continue;
    // The dictionary keeps ownership of the number it returns, so nothing is released here.
    const auto number =
        listed_window(sys::CFDictionaryGetValue(static_cast<sys::CFDictionaryRef>(entry), sys::kCGWindowNumber));
    if (number) ids.push_back(*number);
  }
  return ids;
}

// Goes from window to process in two steps, first to the connection that owns the window and then
// to that connection's process id. A failure in either step, or a process id of 0, gives none.
std::optional<std::int32_t> WindowManagerOS::window_owner(WindowId window) const {
  sys::CGSConnectionID owner = 0;
  if (sys::SLSGetWindowOwner(main_cid_, static_cast<sys::CGWindowID>(window), &owner) != sys::kCGErrorSuccess) {
    return std::nullopt;
  }
  pid_t pid = 0;
  if (sys::SLSConnectionGetPID(owner, &pid) != sys::kCGErrorSuccess || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace lumvik::manager
