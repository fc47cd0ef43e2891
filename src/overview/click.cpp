/*
 * Maps a global point down to a display, a row and a thumbnail in the session's grid and acts on
 * what it lands on. A click picks a CloseChoice, lets choose_close_rows re-place the grid for it,
 * queues focus or the active marker, and starts the closing animation last, because that animation
 * ends on the frames the choice has just set. Scrolling first changes the grid's `scroll` or a
 * row's `pan` within limits, then copies the result into the layers. The grid holds the state and
 * the layers follow it.
 */
#include "src/overview/click.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/overview/grid.h"
#include "src/overview/layers.h"
#include "sys/clock.h"
#include "sys/quartz_core.h"

namespace lumvik {

namespace {

constexpr std::string_view kOverviewClickTarget = "lumvik::overview";
constexpr double kClickEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::uint64_t kReRequestAfterNs = 150'000'000;

// The left and top edges count as inside, the right and bottom ones do not, so a point on the
// border of two adjoining rectangles hits just one of them.
bool contains(const OverviewRect& r, double x, double y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The first display (grid order) whose rectangle holds the point.
std::optional<std::size_t> display_at(std::span<const OverviewDisplay> grid, sys::CGPoint point) {
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (contains(grid[i].frame, point.x, point.y)) return i;
  }
  return std::nullopt;
}

// The last thumbnail whose open frame holds the point.
const OverviewThumbnail* thumbnail_at(const std::vector<OverviewThumbnail>& thumbnails, double x, double y) {
  for (auto it = thumbnails.rbegin(); it != thumbnails.rend(); ++it) {
    if (contains(it->open_frame, x, y)) return &*it;
  }
  return nullptr;
}

// The smaller (or larger) of the values, NaN ones left out.
double min_of(std::initializer_list<double> values) {
  double out = std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (!std::isnan(v)) out = std::min(out, v);
  }
  return out;
}
double max_of(std::initializer_list<double> values) {
  double out = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (!std::isnan(v)) out = std::max(out, v);
  }
  return out;
}

void close_overview(OverviewPhase& phase, OverviewSession::Open& session, OverviewViewState& view) {
  animate_overview_layers(phase, session.motion, view, 0.0, 0.0);
}

void close_into(const CloseChoice& choice, OverviewPhase& phase, OverviewSession::Open& session,
                OverviewViewState& view, CloseWorld world) {
  choose_close_rows(session, &view.panels, world, choice);
  close_overview(phase, session, view);
}

// Redraws the scrolled display at once and has the live previews follow a change of the
// visible windows.
void apply_scroll(const OverviewDisplay& d, std::size_t index, OverviewViewState& view) {
  // This comes before the check for a panel, so the set stays current even for a display without
  // layers. Each change moves the request time to 150 ms from now, so it keeps moving back while
  // scrolling keeps changing the set.
  auto visible = windows_in_live_range(d, view.live_margin);
  if (index < view.visible_sets.size() && view.visible_sets[index] != visible) {
    view.visible_sets[index] = std::move(visible);
    view.live_request_at = sys::uptime_nanoseconds() + kReRequestAfterNs;
  }
  if (index >= view.panels.size() || !view.panels[index]) return;
  PanelLayers& panel = *view.panels[index];
  sys::CATransaction_begin();
  // With actions off the layers jump to their new place; otherwise Core Animation would animate
  // the property changes and the rows would trail the scroll.
  sys::CATransaction_setDisableActions(sys::YES);
  const auto place = [](const AnimatedLayer& layer) {
    set_layer_model(layer, layer.open_frame, std::clamp(layer.open_opacity, 0.0, 1.0));
    if (layer.layer) {
      sys::CALayer_setBorderWidth(layer.layer.get(), layer.border_width);
      sys::CALayer_setCornerRadius(layer.layer.get(), layer.corner_radius);
    }
  };
  // A scroll of 120 puts the container at y -120; the strips keep y 0 and carry only their pan, as
  // x.
  panel.rows_container.open_frame = {0.0, -d.scroll, d.width, d.height};
  // An animation still running would go on showing its own values over the model values set next.
  if (panel.rows_container.layer) sys::CALayer_removeAllAnimations(panel.rows_container.layer.get());
  place(panel.rows_container);
  const std::size_t rows = std::min(panel.rows.size(), d.rows.size());
  for (std::size_t k = 0; k < rows; ++k) {
    panel.rows[k].strip.open_frame = {d.rows[k].pan, 0.0, d.width, d.height};
    place(panel.rows[k].strip);
  }
  sys::CATransaction_commit();
  sys::CATransaction_flush();
}

}  // namespace

std::pair<double, double> overview_pan_limits(const OverviewDisplay& d, const OverviewRow& row) {
  double minx = 0.0;
  double maxx = 0.0;
  if (!row.thumbnails.empty()) {
    minx = std::numeric_limits<double>::infinity();
    maxx = -std::numeric_limits<double>::infinity();
    for (const OverviewThumbnail& t : row.thumbnails) {
      minx = std::min(minx, t.frame.x);
      maxx = std::max(maxx, t.frame.x + t.frame.width);
    }
  }
  const double s = d.scale;
  const double a = d.usable_left;
  const double b = d.usable_right;
  // With scale 0.5, a usable range of 0 to 1000 and thumbnails from 0 to 1600, upper is 0 and
  // lower is (1000 - 1600) * 0.5 = -300. Thumbnails from 200 to 600 fit, so lower is (0 - 200) *
  // 0.5 = -100, which takes their left edge to the usable left. With a positive scale lower is at
  // most 0 and upper at least 0, as the clamp in overview_scroll needs.
  const double upper = std::max(a - minx, 0.0) * s;
  const double lower = (b - a) < (maxx - minx) ? std::min(b - maxx, 0.0) * s : std::min(a - minx, 0.0) * s;
  return {lower, upper};
}

bool scroll_panel_rows(OverviewDisplay& d, double amount) {
  double lower = 0.0;
  double upper = 0.0;
  if (!d.rows.empty()) {
    const double t = d.top;
    const double u = d.bottom_margin;
    const double m = t + (d.height - t - u) / 2;
    const OverviewRect& first = d.rows.front().open_frame;
    const OverviewRect& last = d.rows.back().open_frame;
    // The 0.0 in both lists keeps lower <= 0 <= upper, so the clamp below is valid. With height
    // 1000 and margins of 100 the middle `m` is 500; a last row from 900 to 1200 gives upper =
    // max(300, 550, 0) = 550, enough to bring its centre to the middle.
    lower = min_of({d.rows.front().label_frame.y - t, first.y + first.height / 2 - m, 0.0});
    upper = max_of({last.y + last.height - (d.height - u), last.y + last.height / 2 - m, 0.0});
  }
  const double before = d.scroll;
  // An infinite or NaN amount counts as no movement, though the old scroll is still clamped to the
  // current limits.
  const double wanted = d.scroll + (std::isfinite(amount) ? amount : 0.0);
  d.scroll = std::isnan(wanted) ? 0.0 : std::clamp(wanted, lower, upper);
  return std::abs(d.scroll - before) > kClickEpsilon;
}

void overview_click(sys::CGPoint point, OverviewPhase& phase, OverviewSession::Open& session, OverviewViewState& view,
                    CloseWorld world) {
  const auto index = display_at(session.grid, point);
  if (!index) return close_into(CloseChoice{CloseChoice::Current{}}, phase, session, view, world);
  const OverviewDisplay& d = session.grid[*index];
  const double lx = point.x - d.frame.x;
  double ly = point.y - d.frame.y;
  if (const OverviewThumbnail* hit = thumbnail_at(d.floating, lx, ly)) {
    // Copied out first, because choose_close_rows re-places the grid that `hit` points into.
    const ecs::Entity window = hit->window;
    choose_close_rows(session, &view.panels, world, CloseChoice{CloseChoice::FloatingWindow{*index, window}});
    logging::debug(kOverviewClickTarget, "overview: selected floating window {}", window);
    focus_entity(world.commands, window, true);
    return close_overview(phase, session, view);
  }
  // Floating thumbnails were tested without the scroll; rows lie in scrolled coordinates, so a
  // point 300 down with a scroll of 120 is looked up at 420.
  ly += d.scroll;
  const auto row = std::ranges::find_if(d.rows, [&](const OverviewRow& r) { return contains(r.band_frame, lx, ly); });
  if (row == d.rows.end()) return close_into(CloseChoice{CloseChoice::Current{}}, phase, session, view, world);
  const std::uint32_t virtual_index = row->virtual_index;
  // Thumbnail frames leave out the pan, so it is taken off the point: with a pan of -80 a click at
  // 200 tests 280.
  if (const OverviewThumbnail* hit = thumbnail_at(row->thumbnails, lx - row->pan, ly)) {
    const ecs::Entity window = hit->window;
    choose_close_rows(session, &view.panels, world, CloseChoice{CloseChoice::Row{virtual_index, *index, window}});
    logging::debug(kOverviewClickTarget, "overview: selected window {} on row {}", window, virtual_index);
    focus_entity(world.commands, window, true);
    return close_overview(phase, session, view);
  }
  // The click hit the row's band but no thumbnail, so no window is focused and the row's strip is
  // marked active instead.
  choose_close_rows(session, &view.panels, world, CloseChoice{CloseChoice::Row{virtual_index, *index, std::nullopt}});
  const OverviewDisplay& placed = session.grid[*index];
  // The row is looked up again by its virtual index, since the grid has been re-placed and `row`
  // may no longer be valid.
  const auto position = std::ranges::find(placed.rows, virtual_index, &OverviewRow::virtual_index);
  const auto k = static_cast<std::size_t>(position - placed.rows.begin());
  if (position != placed.rows.end() && k < placed.strips.size() && world.commands.contains(placed.strips[k]))
    world.commands.entity(placed.strips[k]).insert(ActiveWorkspaceMarker{});
  close_overview(phase, session, view);
}

bool overview_scroll(sys::CGPoint point, double dx, double dy, OverviewSession::Open& session, OverviewViewState& view) {
  const auto index = display_at(session.grid, point);
  if (!index) return false;
  OverviewDisplay& d = session.grid[*index];
  // Only the larger component counts; on a tie the rows scroll vertically.
  if (std::abs(dx) > std::abs(dy)) {
    const double lx = point.x - d.frame.x;
    if (lx < 0.0 || lx >= d.width) return false;
    const double ly = point.y - d.frame.y + d.scroll;
    const auto row = std::ranges::find_if(d.rows, [&](const OverviewRow& r) {
      return ly >= r.label_frame.y && ly < r.band_frame.y + r.band_frame.height;
    });
    if (row == d.rows.end()) return false;
    const auto [lower, upper] = overview_pan_limits(d, *row);
    const double before = row->pan;
    row->pan = std::clamp(row->pan + dx, lower, upper);
    // A row already at its limit does not move, so the redraw is skipped.
    if (!(std::abs(row->pan - before) > kClickEpsilon)) return false;
  } else if (!scroll_panel_rows(d, -dy)) {
    return false;
  }
  apply_scroll(d, *index, view);
  return true;
}

}  // namespace lumvik
