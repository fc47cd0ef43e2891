// The desktop commands: focusing, creating, destroying, reordering and swapping native
// Desktops, moving, pinning and unpinning the focused window, and assigning an application's
// windows, each checked against a fresh census, carried out through the bridge, mirrored in the
// strips and the focus at once and registered for the census to confirm. Also the pinned
// windows that join new Desktops and the desktop key of window rules.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/config/config.h"
#include "src/ecs/desktop/desktop.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/params.h"
#include "src/types/commands.h"

namespace lumvik {

inline constexpr std::string_view kDesktopOpsTarget = "lumvik::ecs::desktop::ops";
inline constexpr std::string_view kDesktopLifecycleTarget = "lumvik::ecs::desktop::lifecycle";
inline constexpr std::string_view kDesktopPinTarget = "lumvik::ecs::desktop::pin";
inline constexpr std::string_view kDesktopAssignTarget = "lumvik::ecs::desktop::assign";
inline constexpr std::string_view kDesktopRulesTarget = "lumvik::ecs::desktop::rules";

// ---- pure helpers over a census ----------------------------------------------------------

// The display of that id in the census, or null.
const manager::spaces::CensusDisplay* find_census_display(const manager::spaces::Census& census, DisplayId display);
// Every Space id of the display, in census order, without `keep`; empty for an unknown display.
std::vector<SpaceId> other_spaces_of_display(const manager::spaces::Census& census, SpaceId keep, DisplayId display);
// The Space a target names (its display defaulting to `active`); none when there is none.
// Without `any_kind` the direction steps and the numbers see ordinary Desktops only.
std::optional<manager::spaces::CensusSpace> resolve_desktop_target(const manager::spaces::Census& census,
                                                                   DisplayId active, const DesktopTarget& target,
                                                                   bool any_kind);

// The display that reorder and swap act on, with the indices of its current and target Space.
struct ReorderPlan {
  manager::spaces::CensusDisplay display;
  std::size_t current_index = 0;
  std::size_t target_index = 0;
};
std::expected<ReorderPlan, std::string> check_reorder_target(const DesktopTarget& target,
                                                             const manager::spaces::Census& census, DisplayId active);

// "[3, 7]".
std::string window_id_list(std::span<const WindowId> windows);

// ---- checks on windows, through the bridge -----------------------------------------------

// Whether the window may move to `destination`: an error text, or whether it already sits on
// the destination alone.
std::expected<bool, std::string> check_window_movable(manager::spaces::DesktopBridge& bridge, WindowId window,
                                                      const manager::spaces::CensusSpace& destination,
                                                      const manager::spaces::Census& census);

// The display of a window's Desktops and its Spaces, as the window server lists them.
struct WindowDesktopMembership {
  DisplayId display = 0;
  std::vector<SpaceId> spaces;
};
// None when the window is on no Space.
std::expected<std::optional<WindowDesktopMembership>, std::string> window_desktop_membership(
    manager::spaces::DesktopBridge& bridge, WindowId window, const manager::spaces::Census& census);

// What adding a window to the missing Desktops of one display did.
struct DesktopAddResult {
  std::vector<SpaceId> added;
  bool failed = false;
  bool may_have_applied = false;
};
// Adds the window to each ordinary Desktop of `spaces` it is not on, one at a time, stopping at
// the first failure. With `commands`, an unsupported failure flashes the once-only notice.
DesktopAddResult add_windows_to_desktop(WindowId window, std::span<const manager::spaces::CensusSpace> spaces,
                                        std::span<const SpaceId> already_on, manager::spaces::DesktopBridge& bridge,
                                        DesktopBridgeState& state, ecs::Commands* commands, std::string_view label);

// The display carrying ActiveDisplayMarker, else the first display, else none.
std::optional<DisplayId> marked_active_display(DesktopDisplayQuery& displays);

// ---- the command system ------------------------------------------------------------------

using DesktopPreviousQuery = ecs::Query<const PreviousStripPosition&, ecs::With<LayoutStrip>>;

struct DesktopCommandParams {
  ecs::MessageReader<Event> events;
  DesktopBridgeParam bridge;
  ecs::ResMut<PendingDesktopOps> pending;
  ecs::ResMut<DesktopCensus> census;
  ecs::ResMut<DesktopBridgeState> bridge_state;
  ecs::Res<config::Config> config;
  std::optional<ecs::ResMut<FocusHistory>> history;
  DesktopWorld world;
  RemovableStripQuery removable;
  DesktopPreviousQuery previous;
  WindowQuery windows;
  ecs::Query<const OpenedFrom&> openers;
  WindowGeometryQuery geometry;
  LayoutDisplayQuery layout_displays;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&DesktopCommandParams::events),
                      ecs::field(&DesktopCommandParams::bridge),
                      ecs::field("pending", &DesktopCommandParams::pending),
                      ecs::field("census", &DesktopCommandParams::census),
                      ecs::field("bridge_state", &DesktopCommandParams::bridge_state),
                      ecs::field("config", &DesktopCommandParams::config),
                      ecs::field(&DesktopCommandParams::history),
                      ecs::field(&DesktopCommandParams::world),
                      ecs::field(&DesktopCommandParams::removable),
                      ecs::field(&DesktopCommandParams::previous),
                      ecs::field(&DesktopCommandParams::windows),
                      ecs::field(&DesktopCommandParams::openers),
                      ecs::field(&DesktopCommandParams::geometry),
                      ecs::field(&DesktopCommandParams::layout_displays),
                      ecs::field(&DesktopCommandParams::commands)};
  }
};

// PreUpdate/Dispatch, after the census system: every desktop command of the frame, in order.
void desktop_command_system(DesktopCommandParams params);

// Update/Events: windows pinned to every Desktop of a display join the Desktops it gains.
void auto_join_pinned_windows(ecs::ResMut<DesktopCensus> census, ecs::ResMut<DesktopBridgeState> state,
                              DesktopBridgeParam bridge, ecs::ResMut<PendingDesktopOps> ops,
                              ecs::Query<const Window&, const PinnedDesktopWindow&> pinned,
                              ecs::Local<std::map<DisplayId, std::vector<SpaceId>>> seen);

struct DesktopRuleParams {
  ecs::Query<ecs::Entity, const Window&, const ecs::ChildOf&, ecs::Added<Window>, ecs::Without<StickyWindowMarker>>
      added;
  ecs::Query<const Application&> applications;
  DesktopWorld world;
  ecs::Res<config::Config> config;
  ecs::ResMut<PendingDesktopOps> pending;
  ecs::ResMut<DesktopCensus> census;
  ecs::ResMut<DesktopBridgeState> bridge_state;
  DesktopBridgeParam bridge;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&DesktopRuleParams::added),
                      ecs::field(&DesktopRuleParams::applications),
                      ecs::field(&DesktopRuleParams::world),
                      ecs::field("config", &DesktopRuleParams::config),
                      ecs::field("pending", &DesktopRuleParams::pending),
                      ecs::field("census", &DesktopRuleParams::census),
                      ecs::field("bridge_state", &DesktopRuleParams::bridge_state),
                      ecs::field(&DesktopRuleParams::bridge),
                      ecs::field(&DesktopRuleParams::commands)};
  }
};

// Update/Spawn: the desktop key of the window rules, for windows that appeared since the last
// run.
void apply_desktop_rules(DesktopRuleParams params);

}  // namespace lumvik
