// Builds the overview's grid records from the world: the displays, the rows of each display's
// current Space and their windows, and the floating windows.
#pragma once

#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/overview/grid.h"
#include "src/overview/inventory.h"

namespace lumvik {

// What the grid reads of the world.
struct OverviewGridParams {
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  ecs::Query<ecs::Entity, const LayoutStrip&, const Position&, const ecs::ChildOf&, ecs::Opt<const RepositionMarker&>,
             ecs::Opt<const PreviousStripPosition&>, ecs::Opt<const Scrolling&>, ecs::Has<ActiveWorkspaceMarker>,
             ecs::Has<SelectedVirtualMarker>>
      strips;
  ecs::Query<ecs::Entity, const Window&, const LayoutPosition&, const Bounds&, const Position&,
             ecs::Opt<const Unmanaged&>, ecs::Has<FocusedMarker>, ecs::Without<LayoutStrip>>
      windows;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("displays", &OverviewGridParams::displays),
                      ecs::field("strips", &OverviewGridParams::strips),
                      ecs::field("windows", &OverviewGridParams::windows),
                      ecs::field("window_manager", &OverviewGridParams::window_manager),
                      ecs::field("config", &OverviewGridParams::config)};
  }
};

// One grid record per display whose current Space is known, in the displays' query order.
// At opening: a fresh inventory and no previous records; on a refresh while open: no
// inventory and the current records (their floating frames and hidden set carry over).
std::vector<OverviewDisplay> build_overview_displays(const OverviewGridParams& params, const WindowInventory* inventory,
                                                     std::span<const OverviewDisplay> previous);

}  // namespace lumvik
