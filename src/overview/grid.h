// The overview's grid geometry: for one display, the rows of its current Space stacked around
// the row on screen, each a scaled copy of the display with one thumbnail per window, and a
// band of floating windows along the top. Every rectangle is in points relative to the
// display's top-left corner. Pure functions; the world is read by build_overview_displays
// (src/overview/grid_world.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "src/overview/records.h"

namespace lumvik {

// The fixed layout constants of the grid.
struct OverviewMetrics {
  double min_top = 48.0;
  double bottom_margin = 40.0;
  double label_height = 26.0;
  double row_gap = 20.0;
  double side_margin = 24.0;
  double rows_per_screen = 2.0;
  double gap = 10.0;
};

// One window of a row or of the floating band, as the grid builder takes it.
struct GridWindow {
  ecs::Entity window;
  // Display-relative rectangle in the row's placement (floating: on screen).
  OverviewRect frame;
  WindowId window_id = 0;
  bool focused = false;
  // Where the window stands on screen (display-relative), when known; used as the closed
  // frame of the showing row's thumbnails.
  std::optional<OverviewRect> on_screen;
};

struct GridRowInput {
  ecs::Entity strip;
  std::uint32_t virtual_index = 0;
  // The row's origin in screen points.
  IVec2 origin;
  std::vector<GridWindow> windows;
};

struct GridDisplayInput {
  std::uint32_t display_id = 0;
  IRect bounds;
  IRect usable;
  // Index of the row on screen.
  std::size_t showing = 0;
  std::vector<GridRowInput> rows;
  std::vector<GridWindow> floating;
  HiddenWindows hidden;
};

// The display's grid record.
OverviewDisplay layout_overview_grid(const GridDisplayInput& input, const OverviewMetrics& metrics);

// The index of the display (screen rectangles) that a frame overlaps with the largest positive
// area; on equal areas the later one. None when it overlaps none.
std::optional<std::size_t> display_for_frame(const OverviewRect& frame, std::span<const OverviewRect> displays);

// Makes the row with virtual index `virtual_index` the showing row and recomputes the closed
// frames; with a window, shifts that row so the window stays inside the usable x range.
void place_overview_rows(OverviewDisplay& display, std::uint32_t virtual_index, std::optional<ecs::Entity> window);

// The windows whose thumbnails (panned) overlap the panel's visible part widened by
// margin x height on every side, plus every floating window.
std::set<WindowId> windows_in_live_range(const OverviewDisplay& display, double margin);

}  // namespace lumvik
