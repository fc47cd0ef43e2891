// Closing the overview into rows: which row each display closes into, the pans the user gave
// the rows carried over to the strips, the row made shown or active, focus kept in view, and
// the grid re-placed so that the closing animation ends on the chosen rows. Main thread,
// inside the overview system; every world change goes through the command queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/ecs/params.h"
#include "src/overview/grid_world.h"
#include "src/overview/layer_records.h"
#include "src/overview/records.h"

namespace lumvik {

using OverviewStripQuery = decltype(OverviewGridParams::strips);
using OverviewWindowQuery = decltype(OverviewGridParams::windows);

// What closing rows reads of the world and where it queues its changes.
struct CloseWorld {
  const OverviewStripQuery& strips;
  const OverviewWindowQuery& windows;
  const WindowGeometryQuery& geometry;
  ecs::Commands& commands;
};

// The window carrying FocusedMarker, if any.
std::optional<ecs::Entity> overview_focused_window(const OverviewWindowQuery& windows);

// A row's pan in display points: pan / scale rounded half away from zero, saturated; NaN 0.
std::int32_t overview_pan_points(double pan, double scale);

// Index of the row whose open-frame centre is nearest the middle of the usable band (the
// earlier on a tie); none without rows.
std::optional<std::size_t> overview_row_nearest_middle(const OverviewDisplay& display);

// Index of the row's thumbnail whose (panned) centre is nearest the middle of the usable x
// range (the earlier on a tie); none for an empty row.
std::optional<std::size_t> overview_thumbnail_nearest_middle(const OverviewDisplay& display, const OverviewRow& row);

// None when the window's thumbnail in the showing row is in view (or missing); otherwise the
// showing row's window nearest the middle of the usable range.
std::optional<ecs::Entity> pick_visible_window(const OverviewDisplay& display, ecs::Entity window);

// Copies the grid's closed frames into the layer records (rows, then the thumbnails row by
// row and the floating ones), as far as both lists go.
void sync_layer_targets(std::span<const OverviewDisplay> grid, std::vector<std::optional<PanelLayers>>& panels);

// Decides the row each display closes into and queues the strip, marker and focus changes;
// sets `committed` when anything changes or a choice was made; re-places the grid and, with
// panels, copies the new closed frames into them.
void choose_close_rows(OverviewSession::Open& session, std::vector<std::optional<PanelLayers>>* panels,
                       CloseWorld world, const CloseChoice& choice);

}  // namespace lumvik
