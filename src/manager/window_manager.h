// The window-manager facade over the window server, Core Graphics and the Accessibility
// API: the record behind WindowManagerApi. The daemon has exactly one.
#pragma once

#include <expected>
#include <string>

#include "src/manager/file_watcher.h"
#include "src/manager/resolver.h"
#include "src/manager/window_manager_api.h"
#include "src/platform/event_sender.h"

namespace lumvik::manager {

// What the configuration watcher does with each of its results (on the watcher's thread): a
// notice goes to the daemon as ConfigRefresh; a watcher error is dropped.
void config_watch_callback(const EventSender& events, std::expected<ChangeNotice, std::string> result);

class WindowManagerOS final : public WindowManagerApi {
 public:
  // `events` is the daemon's event sender, `resolver` the sending end of the channel that the
  // "ax-window-resolver" thread reads, `main_cid` the daemon's main window-server connection.
  WindowManagerOS(EventSender events, ResolverSender resolver, ConnectionId main_cid);

  Result<std::unique_ptr<ApplicationApi>> new_application(const ProcessApi& process) const override;
  std::vector<WindowId> get_associated_windows(WindowId window) const override;
  std::vector<PresentDisplay> present_displays() const override;
  Result<std::string> display_uuid(DisplayId display) const override;
  Result<DisplayId> active_display_id() const override;
  Result<SpaceId> display_current_space(DisplayId display) const override;
  bool is_fullscreen_space(DisplayId display) const override;
  void warp_mouse(IVec2 point) const override;
  Result<ApplicationWindows> existing_application_window_list(const ApplicationApi& application,
                                                              std::span<const SpaceId> spaces,
                                                              const config::Config& config) const override;
  Result<WindowId> find_window_at_point(sys::CGPoint point) const override;
  Result<std::vector<WindowId>> space_window_iterator(SpaceId space) const override;
  bool is_window_ordered_out(WindowId window) const override;
  bool is_screen_locked() const override;
  bool displays_missing_spaces() const override;
  Result<void> send_exit() const override;
  // A symbolic link is polled through its canonical target; anything else is followed through
  // the file-system event stream. Notices reach the daemon through config_watch_callback.
  Result<std::unique_ptr<FileWatcher>> watch_config_file(const std::filesystem::path& path) const override;
  std::optional<sys::CGPoint> cursor_position() const override;
  void dim_windows(std::span<const WindowId> windows, float level) const override;
  std::optional<std::vector<WindowId>> on_screen_window_ids() const override;
  std::optional<std::int32_t> window_owner(WindowId window) const override;

 private:
  EventSender events_;
  ResolverSender resolver_;
  ConnectionId main_cid_;
};

}  // namespace lumvik::manager
