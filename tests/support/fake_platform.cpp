/*
 * Implements the window, application, process, file-watcher and window-manager fakes over shared
 * state objects. Getters read the state, and commands leave a trace there that the test checks
 * through its own pointer. The objects connect by state: the manager wraps the application state
 * registered for a process's pid, and that application wraps its window states, so wrappers made
 * for one window see the same data. Lookups that find nothing answer with an error, an empty list
 * or no value, depending on the method.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>

#include <fmt/format.h>

#include "sys/accessibility.h"

namespace lumvik::fakes {

// ---- window --------------------------------------------------------------------------------

std::unique_ptr<FakeWindow> FakeWindow::make(WindowId id, IRect frame) {
  auto state = std::make_shared<FakeWindowState>();
  state->id = id;
  state->frame = frame;
  return std::make_unique<FakeWindow>(std::move(state));
}

util::AXUIWrapper FakeWindow::element() const {
  // This is the system-wide accessibility element whatever the window's id, so it cannot be used
  // to tell two fake windows apart.
  return util::AXUIWrapper::from_ptr(sys::AXUIElementCreateSystemWide()).value();
}

Result<bool> FakeWindow::is_sheet() const {
  // Reads the role without going through read, so this check does not add to text_reads; a
  // scripted role error is passed on.
  if (!state_->role) return std::unexpected(state_->role.error());
  return *state_->role == "AXSheet" || *state_->role == "AXDrawer";
}

void FakeWindow::reposition(IVec2 origin) {
  state_->repositions.push_back(origin);
  const std::int32_t width = state_->frame.width();
  const std::int32_t height = state_->frame.height();
  // Only the origin changes: a 100 by 50 window moved to (10, 20) stays 100 by 50. The cached
  // frame changes at once, without a later update_frame.
  state_->frame = IRect::from_origin_size(origin, width, height);
}

void FakeWindow::resize(ISize size) {
  state_->resizes.push_back(size);
  state_->frame = IRect::from_origin_size(state_->frame.min, size.width, size.height);
}

Result<IRect> FakeWindow::update_frame() {
  // There are three cases: with nothing scripted the cached frame is the answer; a scripted frame
  // also replaces the cached one, so frame() agrees afterwards; a scripted error is returned and
  // the cached frame stays as it was.
  if (!state_->system_frame) return state_->frame;
  if (*state_->system_frame) state_->frame = **state_->system_frame;
  return *state_->system_frame;
}

void FakeWindow::set_padding(manager::PaddingAxis axis, std::int32_t value) {
  if (axis == manager::PaddingAxis::Horizontal) {
    state_->horizontal_padding = value;
  } else {
    state_->vertical_padding = value;
  }
}

// ---- application ---------------------------------------------------------------------------

std::unique_ptr<FakeApplication> FakeApplication::make(std::int32_t pid, std::optional<std::string> bundle_id) {
  auto state = std::make_shared<FakeApplicationState>();
  state->pid = pid;
  // The serial number is built from the pid just as in FakeProcess::make, so an application and a
  // process made with pid 42 both have {0, 42} and match.
  state->psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)};
  state->bundle_id = std::move(bundle_id);
  return std::make_unique<FakeApplication>(std::move(state));
}

Result<WindowId> FakeApplication::focused_window_id() const {
  if (!state_->focused) return std::unexpected(Error::invalid_window());
  return *state_->focused;
}

std::unique_ptr<manager::WindowApi> FakeApplication::focused_window(const config::Config&) const {
  if (!state_->focused) return nullptr;
  for (const auto& window : state_->windows) {
    // The wrapper is new but shares the window's state. A `focused` id that is not in the list
    // ends in nullptr, though focused_window_id still answers that id.
    if (window->id == *state_->focused) return std::make_unique<FakeWindow>(window);
  }
  return nullptr;
}

std::vector<std::unique_ptr<manager::WindowApi>> FakeApplication::window_list(const config::Config&) const {
  std::vector<std::unique_ptr<manager::WindowApi>> windows;
  for (const auto& window : state_->windows) windows.push_back(std::make_unique<FakeWindow>(window));
  return windows;
}

std::vector<WindowId> FakeApplication::window_ids() const {
  std::vector<WindowId> ids;
  for (const auto& window : state_->windows) ids.push_back(window->id);
  return ids;
}

Result<bool> FakeApplication::observe_window(const manager::WindowApi& window) {
  state_->observed_windows.push_back(window.id());
  return true;
}

void FakeApplication::unobserve_window(const manager::WindowApi& window) {
  state_->unobserved_windows.push_back(window.id());
}

// ---- process -------------------------------------------------------------------------------

std::unique_ptr<FakeProcess> FakeProcess::make(std::int32_t pid, std::string name) {
  auto state = std::make_shared<FakeProcessState>();
  state->pid = pid;
  state->name = std::move(name);
  state->psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)};
  return std::make_unique<FakeProcess>(std::move(state));
}

bool FakeProcess::is_ready() {
  ++state_->readiness_checks;
  // `ready` is required, but the assume flag can stand in for `observable`: a process that is
  // ready but not observable gives false until set_assume_observable(true).
  return state_->ready && (state_->observable || state_->assume_observable);
}

// ---- file watcher --------------------------------------------------------------------------

std::expected<void, std::string> FakeFileWatcher::watch(const std::filesystem::path& path) {
  // Checked first, so a failed watch leaves no path in the list.
  if (state_->fail) return std::unexpected(fmt::format("cannot watch {}", path.string()));
  state_->watched.push_back(path);
  return {};
}

std::expected<void, std::string> FakeFileWatcher::unwatch(const std::filesystem::path& path) {
  if (state_->fail) return std::unexpected(fmt::format("cannot unwatch {}", path.string()));
  state_->unwatched.push_back(path);
  return {};
}

// ---- window manager ------------------------------------------------------------------------

std::unique_ptr<FakeWindowManager> FakeWindowManager::make() {
  return std::make_unique<FakeWindowManager>(std::make_shared<FakeWindowManagerState>());
}

Result<std::unique_ptr<manager::ApplicationApi>> FakeWindowManager::new_application(
    const manager::ProcessApi& process) const {
  auto found = state_->applications.find(process.pid());
  if (found == state_->applications.end()) {
    return std::unexpected(Error::null_passed("lumvik::util::AXUIWrapper::from_ptr"));
  }
  // Shares the registered state, so two calls for one pid give two objects that see the same
  // windows and focus.
  return std::make_unique<FakeApplication>(found->second);
}

std::vector<WindowId> FakeWindowManager::get_associated_windows(WindowId window) const {
  auto found = state_->associated_windows.find(window);
  return found == state_->associated_windows.end() ? std::vector<WindowId>{} : found->second;
}

Result<std::string> FakeWindowManager::display_uuid(DisplayId display) const {
  auto found = state_->display_uuids.find(display);
  if (found == state_->display_uuids.end()) {
    return std::unexpected(Error::invalid_input(
        fmt::format("lumvik::manager::display::Display::uuid_from_id: can not create uuid from {}.", display)));
  }
  return found->second;
}

Result<DisplayId> FakeWindowManager::active_display_id() const {
  if (!state_->active_display)
    return std::unexpected(Error::not_found("can not find active display for connection 0."));
  return *state_->active_display;
}

Result<SpaceId> FakeWindowManager::display_current_space(DisplayId display) const {
  auto found = state_->current_spaces.find(display);
  if (found == state_->current_spaces.end()) {
    return std::unexpected(Error::invalid_input(
        fmt::format("lumvik::manager::display::Display::uuid_from_id: can not create uuid from {}.", display)));
  }
  return found->second;
}

Result<manager::ApplicationWindows> FakeWindowManager::existing_application_window_list(
    const manager::ApplicationApi& application, std::span<const SpaceId> spaces, const config::Config& config) const {
  if (spaces.empty()) {
    return std::unexpected(Error::not_found("lumvik::manager::existing_application_window_list: no spaces returned"));
  }
  std::vector<WindowId> listed;
  for (SpaceId space : spaces) {
    auto found = state_->space_windows.find(space);
    if (found == state_->space_windows.end()) continue;
    for (WindowId id : found->second) {
      auto owner = state_->owners.find(id);
      // A window without an owner entry, or owned by another pid, is left out. One listed in two
      // Spaces is added twice.
      if (owner != state_->owners.end() && owner->second == application.pid()) listed.push_back(id);
    }
  }
  if (listed.empty()) {
    return std::unexpected(
        Error::invalid_input(fmt::format("No windows found for {}", app_reference(application.pid()))));
  }
  manager::ApplicationWindows result;
  // The application's whole window list is returned, without a filter by Space; `listed` serves to
  // find the ids it lacks.
  result.windows = application.window_list(config);
  // Missing ids are looked for only when the counts differ. With 10 and 11 listed and just 10 in
  // the window list, 11 becomes unresolved; with 10 and 12 in the window list the counts are equal
  // and unresolved stays empty.
  if (result.windows.size() != listed.size()) {
    for (WindowId id : listed) {
      const bool resolved = std::ranges::any_of(result.windows, [&](const auto& w) { return w->id() == id; });
      if (!resolved) result.unresolved.push_back(id);
    }
  }
  return result;
}

Result<WindowId> FakeWindowManager::find_window_at_point(sys::CGPoint point) const {
  if (!state_->window_at_point) {
    return std::unexpected(
        Error::invalid_window(fmt::format("could not find a window at CGPoint {{ x: {}, y: {} }}", point.x, point.y)));
  }
  return *state_->window_at_point;
}

Result<std::vector<WindowId>> FakeWindowManager::space_window_iterator(SpaceId space) const {
  state_->space_window_queries.push_back(space);
  auto found = state_->space_windows.find(space);
  return found == state_->space_windows.end() ? std::vector<WindowId>{} : found->second;
}

Result<void> FakeWindowManager::send_exit() const {
  ++state_->exits;
  return {};
}

Result<std::unique_ptr<manager::FileWatcher>> FakeWindowManager::watch_config_file(
    const std::filesystem::path& path) const {
  // Each watcher made here shares the manager's watcher state, so the test can read the paths or
  // set `fail` after the watcher is handed out. The path is already watched when this returns
  // successfully.
  auto watcher = std::make_unique<FakeFileWatcher>(state_->watcher);
  if (auto watched = watcher->watch(path); !watched)
    return std::unexpected(Error::configuration_watcher(watched.error()));
  return watcher;
}

void FakeWindowManager::dim_windows(std::span<const WindowId> windows, float level) const {
  // The ids are copied because a span does not own them and may not outlive the call.
  state_->dims.emplace_back(std::vector<WindowId>(windows.begin(), windows.end()), level);
}

std::optional<std::int32_t> FakeWindowManager::window_owner(WindowId window) const {
  auto found = state_->owners.find(window);
  // An owner of 0 is treated like no entry.
  if (found == state_->owners.end() || found->second == 0) return std::nullopt;
  return found->second;
}

}  // namespace lumvik::fakes
