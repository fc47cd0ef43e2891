// The operation table of one running application. The platform implementation is
// ApplicationOS.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/errors.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"
#include "src/manager/window_api.h"

namespace lumvik::config {
class Config;
}

namespace lumvik::manager {

class ApplicationApi {
 public:
  virtual ~ApplicationApi() = default;

  virtual std::int32_t pid() const = 0;
  virtual ProcessSerialNumber psn() const = 0;
  // The process's window-server connection; none when the window server reports 0.
  virtual std::optional<ConnectionId> connection() const = 0;
  virtual Result<WindowId> focused_window_id() const = 0;
  // The focused window built with the window rules of `config`; none when it cannot be
  // read or is refused.
  virtual std::unique_ptr<WindowApi> focused_window(const config::Config& config) const = 0;
  // The application's windows that are accepted as windows, in the system's order.
  virtual std::vector<std::unique_ptr<WindowApi>> window_list(const config::Config& config) const = 0;
  virtual std::vector<WindowId> window_ids() const = 0;
  // Registers the application's notifications; true when none is left to register.
  virtual Result<bool> observe() = 0;
  // Registers the notifications of one window; true when none is left to register.
  virtual Result<bool> observe_window(const WindowApi& window) = 0;
  virtual void unobserve_window(const WindowApi& window) = 0;
  virtual bool is_frontmost() const = 0;
  virtual std::optional<std::string> bundle_id() const = 0;
  virtual std::string name() const = 0;
};

}  // namespace lumvik::manager
