// A scripted Desktop bridge for tests of the native-desktop systems: the census, the session
// and every query answer live in a shared state that the test changes between frames; the
// calls made are recorded in order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/manager/spaces/bridge.h"

namespace lumvik::fakes {

struct FakeDesktopState {
  manager::spaces::BridgeResult<manager::spaces::Census> census =
      std::unexpected(BridgeError{BridgeError::Kind::QueryFailed, "no census", false});
  manager::spaces::BridgeResult<void> session;
  manager::spaces::BridgeResult<bool> copy_values = true;
  // Spaces of each window; a window missing here fails spaces_for_windows.
  std::map<WindowId, std::vector<SpaceId>> window_spaces;
  // Sticky answers; windows missing here are not reported.
  std::map<WindowId, bool> sticky;
  // Windows that exist for window_info; all of them when absent.
  std::optional<std::set<WindowId>> existing;
  // Window-list layers; 0 for windows missing here.
  std::map<WindowId, std::int32_t> layers;
  // Associated windows; none for windows missing here.
  std::map<WindowId, manager::spaces::BridgeResult<std::vector<WindowId>>> associated;
  // The windows of each process.
  std::map<std::int32_t, std::vector<WindowId>> pid_windows;
  // The answer of the next bridged changes, in order; success when empty.
  std::vector<manager::spaces::BridgeResult<void>> change_results;
  SpaceId next_space = 1000;

  // "display_spaces", "spaces_for_windows 5", "show_space Main 3 [2]", ...
  std::vector<std::string> calls;
  std::size_t count(std::string_view prefix) const;
};

class FakeDesktopBridge final : public manager::spaces::DesktopBridge {
 public:
  explicit FakeDesktopBridge(std::shared_ptr<FakeDesktopState> state) : state_(std::move(state)) {}

  manager::spaces::BridgeResult<manager::spaces::Census> display_spaces() override;
  manager::spaces::BridgeResult<void> ensure_session_active() override;
  manager::spaces::BridgeResult<bool> copy_space_values(SpaceId space) override;
  manager::spaces::BridgeResult<std::vector<SpaceId>> spaces_for_windows(WindowId window) override;
  manager::spaces::BridgeResult<std::vector<WindowId>> windows_on_space(SpaceId space, bool strict) override;
  std::optional<bool> is_window_sticky(WindowId window) override;
  std::map<WindowId, bool> window_stickiness(std::span<const WindowId> windows) override;
  manager::spaces::BridgeResult<std::vector<WindowId>> associated_windows(WindowId window) override;
  std::optional<manager::spaces::WindowInfo> window_info(WindowId window) override;
  std::vector<WindowId> windows_of_pid(std::int32_t pid) override;
  manager::spaces::BridgeResult<void> show_space(const std::string& display, SpaceId space,
                                                 std::span<const SpaceId> hide) override;
  manager::spaces::BridgeResult<SpaceId> create_space() override;
  manager::spaces::BridgeResult<void> destroy_space(SpaceId space) override;
  manager::spaces::BridgeResult<void> move_windows_to_space(std::span<const WindowId> windows,
                                                            SpaceId space) override;
  manager::spaces::BridgeResult<void> add_windows_to_space(std::span<const WindowId> windows, SpaceId space,
                                                           bool remove_from_others) override;
  manager::spaces::BridgeResult<void> assign_process_to_space(std::int32_t pid,
                                                              manager::spaces::ProcessSpaceAssignment target) override;
  manager::spaces::BridgeResult<void> move_space_to_display_index(SpaceId space, const std::string& display,
                                                                  std::uint32_t index) override;

 private:
  manager::spaces::BridgeResult<void> change(std::string call);
  std::shared_ptr<FakeDesktopState> state_;
};

// A census display: Spaces (id, kind Desktop unless listed in `fullscreen`), the current one.
manager::spaces::CensusDisplay census_display(DisplayId display, std::string identifier, std::vector<SpaceId> spaces,
                                              SpaceId current, std::set<SpaceId> fullscreen = {});

}  // namespace lumvik::fakes
