// The Desktop bridge: the one table of operations through which the native-desktop code
// reads and changes macOS Spaces, the Space membership of windows and their stickiness. The
// rest of the feature depends on the table alone; `SkyLightDesktopBridge` is the one
// implementation, over the window server's private framework.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "src/errors.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"
#include "src/manager/spaces/census.h"
#include "sys/objc.h"

namespace lumvik::manager::spaces {

template <class T>
using BridgeResult = std::expected<T, BridgeError>;

struct WindowInfo {
  std::int32_t layer = 0;
  std::int32_t owner_pid = 0;  // 0 when the window list gives none
  bool operator==(const WindowInfo&) const = default;
};

// Where a process's windows go: every Space, one Space, or back to none.
struct ProcessSpaceAssignment {
  struct AllSpaces {
    bool operator==(const AllSpaces&) const = default;
  };
  struct Space {
    SpaceId space = 0;
    bool operator==(const Space&) const = default;
  };
  struct NoSpace {
    bool operator==(const NoSpace&) const = default;
  };
  std::variant<AllSpaces, Space, NoSpace> value;
  bool operator==(const ProcessSpaceAssignment&) const = default;
};

class DesktopBridge {
 public:
  virtual ~DesktopBridge() = default;

  // The census of every display's Spaces.
  virtual BridgeResult<Census> display_spaces() = 0;
  // Succeeds in an active, unlocked console session.
  virtual BridgeResult<void> ensure_session_active() = 0;
  // Whether the bridged read of the Space's values returned a property list.
  virtual BridgeResult<bool> copy_space_values(SpaceId space) = 0;
  virtual BridgeResult<std::vector<SpaceId>> spaces_for_windows(WindowId window) = 0;
  // `strict`: a listed window without window-list metadata fails the call.
  virtual BridgeResult<std::vector<WindowId>> windows_on_space(SpaceId space, bool strict) = 0;
  // Absent when the window server does not report the window.
  virtual std::optional<bool> is_window_sticky(WindowId window) = 0;
  // Windows the window server does not report are left out.
  virtual std::map<WindowId, bool> window_stickiness(std::span<const WindowId> windows) = 0;
  virtual BridgeResult<std::vector<WindowId>> associated_windows(WindowId window) = 0;
  virtual std::optional<WindowInfo> window_info(WindowId window) = 0;
  virtual std::vector<WindowId> windows_of_pid(std::int32_t pid) = 0;
  // Shows the Space on the display named by `display` (a UUID text or "Main"), hiding `hide`.
  virtual BridgeResult<void> show_space(const std::string& display, SpaceId space, std::span<const SpaceId> hide) = 0;
  virtual BridgeResult<SpaceId> create_space() = 0;
  virtual BridgeResult<void> destroy_space(SpaceId space) = 0;
  virtual BridgeResult<void> move_windows_to_space(std::span<const WindowId> windows, SpaceId space) = 0;
  virtual BridgeResult<void> add_windows_to_space(std::span<const WindowId> windows, SpaceId space,
                                                  bool remove_from_others) = 0;
  virtual BridgeResult<void> assign_process_to_space(std::int32_t pid, ProcessSpaceAssignment target) = 0;
  virtual BridgeResult<void> move_space_to_display_index(SpaceId space, const std::string& display,
                                                         std::uint32_t index) = 0;
};

// The bridged operation classes, in the order of the bridge's cache slots.
enum class BridgedClass : std::uint8_t {
  CopyValues,
  ShowSpaces,
  HideSpaces,
  SetCurrentSpace,
  SpaceCreate,
  SpaceDestroy,
  MoveWindows,
  AddWindows,
  AssignToAllSpaces,
  AssignToSpace,
  MoveSpaceToIndex,
};
inline constexpr std::size_t kBridgedClassCount = 11;

class SkyLightDesktopBridge final : public DesktopBridge {
 public:
  // The main connection, or no_gui_session "SLSMainConnectionID returned 0". Looks nothing up.
  static BridgeResult<std::unique_ptr<SkyLightDesktopBridge>> create();

  BridgeResult<Census> display_spaces() override;
  BridgeResult<void> ensure_session_active() override;
  BridgeResult<bool> copy_space_values(SpaceId space) override;
  BridgeResult<std::vector<SpaceId>> spaces_for_windows(WindowId window) override;
  BridgeResult<std::vector<WindowId>> windows_on_space(SpaceId space, bool strict) override;
  std::optional<bool> is_window_sticky(WindowId window) override;
  std::map<WindowId, bool> window_stickiness(std::span<const WindowId> windows) override;
  BridgeResult<std::vector<WindowId>> associated_windows(WindowId window) override;
  std::optional<WindowInfo> window_info(WindowId window) override;
  std::vector<WindowId> windows_of_pid(std::int32_t pid) override;
  BridgeResult<void> show_space(const std::string& display, SpaceId space, std::span<const SpaceId> hide) override;
  BridgeResult<SpaceId> create_space() override;
  BridgeResult<void> destroy_space(SpaceId space) override;
  BridgeResult<void> move_windows_to_space(std::span<const WindowId> windows, SpaceId space) override;
  BridgeResult<void> add_windows_to_space(std::span<const WindowId> windows, SpaceId space,
                                          bool remove_from_others) override;
  BridgeResult<void> assign_process_to_space(std::int32_t pid, ProcessSpaceAssignment target) override;
  BridgeResult<void> move_space_to_display_index(SpaceId space, const std::string& display,
                                                 std::uint32_t index) override;

  // The class of a slot: looked up and checked at first use, the outcome kept for the run.
  BridgeResult<sys::Class> resolve_class(BridgedClass slot);

 private:
  explicit SkyLightDesktopBridge(ConnectionId connection) : connection_(connection) {}

  // Runs one bridged change: the session check, then `body` under its own autorelease pool
  // and the exception guard; `attempted` is the call's attempt flag.
  template <class T, class F>
  BridgeResult<T> bridged(F&& body);
  // alloc + the initialiser of `slot` with `args`, then performWithWMBridgeDelegate.
  BridgeResult<void> perform(BridgedClass slot, bool& attempted, const std::function<sys::id(sys::id)>& init);

  ConnectionId connection_;
  std::array<std::optional<BridgeResult<sys::Class>>, kBridgedClassCount> classes_{};
};

// Runs `body` inside a fresh autorelease pool; an Objective-C exception becomes the
// operation_failed error "Objective-C exception in SkyLight: {name: reason}" (or "unknown
// Objective-C exception in SkyLight" for nil) carrying `may_have_applied`.
BridgeError objc_exception_error(const sys::objc::Exception& e, bool may_have_applied);

}  // namespace lumvik::manager::spaces
