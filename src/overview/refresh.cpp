/*
 * Rebuilds the overview's grid from the world and brings the panels' layers in line with it.
 * update_overview_captures compares the rebuilt grid with the session's, carries the scroll over,
 * and then either springs the existing layers to their new frames or has the panels built again.
 * The move path pairs layers with thumbnails purely by position, so it depends on
 * overview_panels_fit having found both sides in the same order. The session's grid is replaced
 * last, because both the comparison and the scroll are taken from it.
 */
#include "src/overview/refresh.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "src/overview/click.h"
#include "src/overview/grid.h"
#include "src/overview/inventory.h"
#include "src/overview/layers.h"
#include "src/overview/live.h"
#include "sys/quartz_core.h"

namespace lumvik {

namespace {

// The limit is exclusive: 10.0 and 10.4 count as equal, 10.0 and 10.5 do not. A matching grid is
// discarded rather than stored, so slow drift adds up against the stored one until it crosses the
// limit.
bool near(const OverviewRect& a, const OverviewRect& b) {
  return std::abs(a.x - b.x) < 0.5 && std::abs(a.y - b.y) < 0.5 && std::abs(a.width - b.width) < 0.5 &&
         std::abs(a.height - b.height) < 0.5;
}

bool same_thumbnails(const std::vector<OverviewThumbnail>& a, const std::vector<OverviewThumbnail>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].window != b[k].window || a[k].focused != b[k].focused || !near(a[k].open_frame, b[k].open_frame))
      return false;
  }
  return true;
}

// Rows are compared by position, so a reordering counts as a change. Closed frames, scroll and pan
// take no part.
bool same_display(const OverviewDisplay& a, const OverviewDisplay& b) {
  if (!same_thumbnails(a.floating, b.floating) || a.rows.size() != b.rows.size()) return false;
  for (std::size_t k = 0; k < a.rows.size(); ++k) {
    const OverviewRow& x = a.rows[k];
    const OverviewRow& y = b.rows[k];
    if (x.virtual_index != y.virtual_index || x.showing != y.showing || !near(x.open_frame, y.open_frame) ||
        !same_thumbnails(x.thumbnails, y.thumbnails))
      return false;
  }
  return true;
}

// The thumbnails of a display in layer order, with whether each is floating.
template <class F>
void for_each_thumbnail(const OverviewDisplay& d, F&& f) {
  for (const OverviewRow& row : d.rows) {
    const std::vector<std::uint8_t> classes = row_capture_classes(row);
    for (std::size_t k = 0; k < row.thumbnails.size(); ++k) f(row.thumbnails[k], false, row.showing, classes[k]);
  }
  for (const OverviewThumbnail& t : d.floating) f(t, true, true, static_cast<std::uint8_t>(t.focused ? 0 : 2));
}

void move_panel(PanelLayers& panel, const OverviewDisplay& d, const SpringParams& spring, double duration) {
  const OverviewRect whole{0.0, 0.0, d.width, d.height};
  morph_layer(panel.rows_container, whole, {0.0, -d.scroll, d.width, d.height}, spring, duration);
  for (std::size_t k = 0; k < panel.rows.size() && k < d.rows.size(); ++k) {
    RowLayers& layers = panel.rows[k];
    const OverviewRow& row = d.rows[k];
    layers.card.border_width = 0.0;
    morph_layer(layers.card, row.closed_frame, row.open_frame, spring, duration);
    morph_layer(layers.strip, whole, {row.pan, 0.0, d.width, d.height}, spring, duration);
    morph_layer(layers.label, row.label_frame, row.label_frame, spring, duration);
  }
  std::size_t t = 0;
  for_each_thumbnail(d, [&](const OverviewThumbnail& thumbnail, bool, bool shown, std::uint8_t capture_class) {
    if (t >= panel.thumbnails.size()) return;
    ThumbnailLayer& layer = panel.thumbnails[t++];
    layer.shown_at_open = shown;
    layer.capture_class = capture_class;
    // The border is enlarged by base width over open width so that it measures 2.5 once the cell
    // is shrunk to its open frame: a base width of 800 and an open width of 200 give 10, which at
    // a quarter of the size is 2.5 again. The lower bound of 1.0 prevents a division by zero.
    layer.cell.border_width =
        thumbnail.focused ? 2.5 * layer.cell.base_width / std::max(layer.cell.open_frame.width, 1.0) : 0.0;
    morph_layer(layer.cell, thumbnail.closed_frame, thumbnail.open_frame, spring, duration);
  });
}

// Dereferences each panel unchecked, so all of them must be present, as overview_panels_fit
// ensures. Implicit actions are off so that they do not compete with the spring, and a single
// transaction commits the changes of all displays together.
void move_layers(OverviewViewState& view, std::span<const OverviewDisplay> grid) {
  const SpringParams spring{0.0, 1.0, 0.0, 2.0 * std::numbers::pi / 0.3};
  const double duration = spring_duration(spring);
  sys::CATransaction_begin();
  sys::CATransaction_setDisableActions(sys::YES);
  for (std::size_t i = 0; i < grid.size(); ++i) move_panel(*view.panels[i], grid[i], spring, duration);
  sys::CATransaction_commit();
  sys::CATransaction_flush();
  // The live ranges depend on the new frames, so they are rebuilt, one set per display in grid
  // order, before previews are requested again.
  view.visible_sets.clear();
  for (const OverviewDisplay& d : grid) view.visible_sets.push_back(windows_in_live_range(d, view.live_margin));
  request_live_previews(view);
}

}  // namespace

bool overview_grids_match(std::span<const OverviewDisplay> a, std::span<const OverviewDisplay> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_display(a[i], b[i])) return false;
  }
  return true;
}

bool overview_panels_fit(const std::vector<std::optional<PanelLayers>>& panels, std::span<const OverviewDisplay> grid) {
  if (panels.size() != grid.size()) return false;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (!panels[i] || panels[i]->rows.size() != grid[i].rows.size()) return false;
    const std::vector<ThumbnailLayer>& layers = panels[i]->thumbnails;
    std::size_t t = 0;
    bool fits = true;
    for_each_thumbnail(grid[i], [&](const OverviewThumbnail& thumbnail, bool floating, bool, std::uint8_t) {
      // The callback cannot stop the walk, so fits latches the first mismatch while t goes on
      // counting. The bound on t is tested before layers is indexed.
      fits = fits && t < layers.size() && layers[t].window_id == thumbnail.window_id && layers[t].floating == floating;
      ++t;
    });
    // Catches surplus layers: three thumbnails against four matching layers leave fits true, but t
    // ends at 3.
    if (!fits || t != layers.size()) return false;
  }
  return true;
}

void update_overview_captures(ecs::ResMut<OverviewSession> session,
                              std::optional<ecs::MainResMut<OverviewViewState>> view, OverviewWorldParams world) {
  if (!view || !session->open) return;
  OverviewViewState& state = **view;
  std::vector<OverviewDisplay>& current = session->open->grid;
  std::vector<OverviewDisplay> grid = build_overview_displays(world.grid, nullptr, current);
  if (overview_grids_match(grid, current)) return;
  for (std::size_t i = 0; i < std::min(grid.size(), current.size()); ++i) scroll_panel_rows(grid[i], current[i].scroll);
  if (overview_panels_fit(state.panels, grid)) {
    move_layers(state, grid);
  } else {
    const WindowInventory inventory = read_window_inventory();
    open_overview_panels(state, world.grid.windows, grid, inventory, 1.0, *world.pool);
  }
  current = std::move(grid);
}

}  // namespace lumvik
