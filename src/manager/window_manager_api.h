// The operation table of the window-manager facade: everything about the operating system
// that belongs to no single window, application or process. The platform implementation
// is WindowManagerOS; the daemon has exactly one, kept in WindowManagerHandle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/errors.h"
#include "src/geometry.h"
#include "src/manager/application_api.h"
#include "src/manager/display.h"
#include "src/manager/file_watcher.h"
#include "src/manager/platform_types.h"
#include "src/manager/process_api.h"
#include "src/manager/window_api.h"
#include "sys/core_graphics.h"

namespace lumvik::config {
class Config;
}

namespace lumvik::manager {

// The windows of an application found on a list of Spaces: those the accessibility API
// lists, and the window numbers it does not (windows on other Spaces).
struct ApplicationWindows {
  std::vector<std::unique_ptr<WindowApi>> windows;
  std::vector<WindowId> unresolved;
};

class WindowManagerApi {
 public:
  virtual ~WindowManagerApi() = default;

  virtual Result<std::unique_ptr<ApplicationApi>> new_application(const ProcessApi& process) const = 0;
  virtual std::vector<WindowId> get_associated_windows(WindowId window) const = 0;
  virtual std::vector<PresentDisplay> present_displays() const = 0;
  virtual Result<std::string> display_uuid(DisplayId display) const = 0;
  virtual Result<DisplayId> active_display_id() const = 0;
  virtual Result<SpaceId> display_current_space(DisplayId display) const = 0;
  virtual bool is_fullscreen_space(DisplayId display) const = 0;
  virtual void warp_mouse(IVec2 point) const = 0;
  virtual Result<ApplicationWindows> existing_application_window_list(const ApplicationApi& application,
                                                                      std::span<const SpaceId> spaces,
                                                                      const config::Config& config) const = 0;
  virtual Result<WindowId> find_window_at_point(sys::CGPoint point) const = 0;
  virtual Result<std::vector<WindowId>> space_window_iterator(SpaceId space) const = 0;
  virtual bool is_window_ordered_out(WindowId window) const = 0;
  virtual bool is_screen_locked() const = 0;
  virtual bool displays_missing_spaces() const = 0;
  // Asks the main loop to exit.
  virtual Result<void> send_exit() const = 0;
  virtual Result<std::unique_ptr<FileWatcher>> watch_config_file(const std::filesystem::path& path) const = 0;
  virtual std::optional<sys::CGPoint> cursor_position() const = 0;
  virtual void dim_windows(std::span<const WindowId> windows, float level) const = 0;
  virtual std::optional<std::vector<WindowId>> on_screen_window_ids() const = 0;
  virtual std::optional<std::int32_t> window_owner(WindowId window) const = 0;
};

}  // namespace lumvik::manager
