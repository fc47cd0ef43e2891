// Opening and teardown: the rows and panels built for every way of opening the overview, the
// window labels shown when previews are off, and the teardown every close ends in (panels
// hidden first and freed later, streams stopped, captures dropped, the screen-recording
// permission asked for once per process).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "ecs/task_pool.h"
#include "src/overview/close.h"
#include "src/overview/panels.h"
#include "src/overview/phase.h"
#include "src/overview/view.h"

namespace lumvik {

using OverviewScrollingQuery = ecs::Query<ecs::Entity, ecs::With<Scrolling>>;

// What the opening reads of the world.
struct OpenWorld {
  const OverviewGridParams& grid;
  const OverviewScrollingQuery& scrolling;
  ecs::Commands& commands;
  // Mission Control shows.
  bool mission_control = false;
  const ecs::TaskPool& pool;
};

// Builds the grid and the panels (at progress 0) from a fresh window inventory, stops every
// strip's scroll and reads the live-preview settings and the capture permission. None (and
// nothing changed) over Mission Control or without any display with rows.
std::optional<std::vector<OverviewDisplay>> prepare_overview_rows(OverviewViewState& view, OpenWorld world);

// Builds the panels of the grid at progress `p`; with previews off each thumbnail gets its
// window's title and process as a label.
void open_overview_panels(OverviewViewState& view, const OverviewWindowQuery& windows,
                          std::span<const OverviewDisplay> grid, const WindowInventory& inventory, double p,
                          const ecs::TaskPool& pool);

// Adds (or replaces) the label of one window: its title (empty when unreadable) and process id
// (none when unreadable). Nothing for an entity the query does not hold.
void collect_window_label(const OverviewWindowQuery& windows, OverviewWindowInfoMap& labels, ecs::Entity window,
                          WindowId window_id);

// Closes the overview at once: phase Closed, flags off, session emptied, panels ordered out
// (freed by the next pump), streams stopped, captures dropped; asks for the screen-recording
// permission at the first teardown of the process that finds it off.
void teardown_overview(OverviewPhase& phase, OverviewSession& session, OverviewViewState* view);

}  // namespace lumvik
