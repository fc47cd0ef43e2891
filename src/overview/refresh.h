// Keeps the shown overview in step with the layout underneath: the grid is rebuilt from the
// world, and when something visible changed the layers either move to their new places with
// a short spring or, when windows came or went, the panels are built again.
#pragma once

#include <optional>
#include <span>

#include "src/overview/system.h"

namespace lumvik {

// Whether two grids show the same thing: the same rows, thumbnails and floating windows, with
// every open frame within half a point.
bool overview_grids_match(std::span<const OverviewDisplay> a, std::span<const OverviewDisplay> b);

// Whether the panels hold exactly the grid's thumbnails (rows by row, then the floating ones),
// so that their layers can be moved instead of rebuilt.
bool overview_panels_fit(const std::vector<std::optional<PanelLayers>>& panels, std::span<const OverviewDisplay> grid);

void update_overview_captures(ecs::ResMut<OverviewSession> session,
                              std::optional<ecs::MainResMut<OverviewViewState>> view, OverviewWorldParams world);

}  // namespace lumvik
