// Resources inserted at start-up and read by many systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "src/geometry.h"
#include "src/manager/window_manager_api.h"

namespace lumvik {

// The window-manager facade.
struct WindowManagerHandle {
  std::unique_ptr<manager::WindowManagerApi> api;

  manager::WindowManagerApi& operator*() const { return *api; }
  manager::WindowManagerApi* operator->() const { return api.get(); }
};

// The watcher of the configuration file (a main-thread resource): owning it keeps the watch
// running; replacing it stops the previous one.
struct ConfigWatcher {
  std::unique_ptr<manager::FileWatcher> watcher;
  // The configuration file the daemon started with.
  std::filesystem::path config_file;
};

// The next reshuffle on focus is to be skipped.
struct SkipReshuffle {
  bool value = false;
  bool operator==(const SkipReshuffle&) const = default;
};

// The system's dark appearance is on.
struct DarkMode {
  bool value = false;
  bool operator==(const DarkMode&) const = default;
};

// Mission Control is showing.
struct MissionControlActive {
  bool value = false;
  bool operator==(const MissionControlActive&) const = default;
};

// The machine runs in low-power mode.
struct LowPowerMode {
  bool value = false;
  bool operator==(const LowPowerMode&) const = default;
};

// The form in which window rules are copied for the user.
enum class SnippetDialect : std::uint8_t { Toml, Lua };

// The window that focus-follows-mouse last focused.
struct FocusFollowsMouse {
  std::optional<WindowId> window_id;
  bool operator==(const FocusFollowsMouse&) const = default;
};

}  // namespace lumvik
