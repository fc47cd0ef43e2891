/*
 * Settles the row each display closes into and queues the matching strip, marker and focus
 * changes. choose_close_rows visits the displays once: it finds the row shown now and the target
 * row, carries the pans over to the strips, then activates, swaps or refocuses depending on the
 * choice. The results are applied to the grid in a second pass, after which the layer records
 * receive the new closed frames. The grid holds pans in scaled overview units and the strips take
 * whole display points, with overview_pan_points converting between them.
 */
#include "src/overview/close.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <variant>

#include "log/log.h"
#include "src/commands/handler_frame.h"
#include "src/ecs/commands.h"
#include "src/ecs/timeout.h"
#include "src/ecs/workspace.h"
#include "src/numeric.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

constexpr std::string_view kOverviewCloseTarget = "lumvik::overview";
constexpr double kCloseEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kHalfMax = 8.988465674311579e307;
constexpr auto kSnapFor = ecs::Duration::millis(500);

// For very large edges the sum could overflow to infinity, so each is halved before adding.
double usable_middle(const OverviewDisplay& d) {
  if (std::abs(d.usable_left) > kHalfMax || std::abs(d.usable_right) > kHalfMax)
    return d.usable_left / 2 + d.usable_right / 2;
  return (d.usable_left + d.usable_right) / 2;
}

// Leaves `index` untouched when no row is showing, so callers must check the returned pointer
// before using it.
const OverviewRow* showing_row(const OverviewDisplay& d, std::size_t* index) {
  for (std::size_t k = 0; k < d.rows.size(); ++k) {
    if (!d.rows[k].showing) continue;
    *index = k;
    return &d.rows[k];
  }
  return nullptr;
}

// A strip the query no longer finds counts as not active.
bool strip_is_active(const OverviewStripQuery& strips, ecs::Entity strip) {
  auto found = strips.get(strip);
  return found && std::get<7>(*found);
}

// The timeout and the marker go on an entity of their own that names the strip, so this can be
// queued even when the strip itself is gone.
void snap_strip(ecs::Commands& commands, ecs::Entity strip) { commands.spawn(Timeout(kSnapFor), SnapStripMarker{strip}); }

IVec2 shifted(IVec2 origin, std::int32_t dx) { return {add_i32(origin.x, dx), origin.y}; }

// What one display closes into.
struct DisplayClose {
  // Stays false for a display without rows, which the placing pass then skips.
  bool has_rows = false;
  std::uint32_t row = 0;
  std::optional<ecs::Entity> window;
};

// Carries every row's pan over to its strip; answers whether any row kept one.
bool keep_pans(const OverviewDisplay& d, std::size_t index, const CloseWorld& world) {
  bool changed = false;
  for (std::size_t k = 0; k < d.rows.size(); ++k) {
    const OverviewRow& row = d.rows[k];
    const std::int32_t pan = overview_pan_points(row.pan, d.scale);
    // A pan that rounds to zero points is dropped: 0.2 at scale 0.5 is 0.4 points, hence 0. Rows,
    // strips and origins are matched by index, so a row beyond either list is skipped too.
    if (pan == 0 || k >= d.strips.size() || k >= d.origins.size()) continue;
    const IVec2 origin = shifted(d.origins[k], pan);
    logging::debug(kOverviewCloseTarget, "overview: keeping row {} of display {} panned by {} at {}", row.virtual_index,
                   index, pan, lumvik::debug(origin));
    const ecs::Entity strip = d.strips[k];
    const bool alive = world.commands.contains(strip);
    // The showing row's strip is moved right away, while a hidden row's strip only has its
    // remembered position changed, to be used when it is shown again.
    if (row.showing) {
      if (alive) {
        // Pending repositioning or scrolling is dropped along with setting the position, so that
        // neither carries on from the old place.
        world.commands.entity(strip).remove<RepositionMarker, Scrolling>();
        world.commands.entity(strip).insert(Position{origin.x, origin.y});
        if (auto found = world.strips.get(strip))
          commands::mark_manual_strip_offset(world.commands, strip, std::get<1>(*found), world.geometry);
      }
      snap_strip(world.commands, strip);
    } else if (alive) {
      // The focus remembered so far is copied into the new record, which would otherwise hold
      // none.
      std::optional<ecs::Entity> focus;
      if (auto found = world.strips.get(strip); found && std::get<5>(*found) != nullptr) focus = std::get<5>(*found)->focus;
      world.commands.entity(strip).insert(PreviousStripPosition{origin, focus});
    }
    changed = true;
  }
  return changed;
}

// Shows row `to` in place of row `from` without touching the active workspace.
bool switch_shown_row(const OverviewDisplay& d, std::size_t from, std::size_t to, ecs::Commands& commands) {
  // Checked before anything is queued, so the old strip is never parked without a new one to take
  // its place.
  if (to >= d.origins.size() || from >= d.origins.size() || from >= d.strips.size() || to >= d.strips.size())
    return false;
  const ecs::Entity old_strip = d.strips[from];
  if (commands.contains(old_strip)) {
    // The old strip moves to the parked origin but remembers where it was with its pan: origin x
    // 0, pan -150 and scale 0.25 give a kept x of -600.
    const IVec2 kept = shifted(d.origins[from], overview_pan_points(d.rows[from].pan, d.scale));
    commands.entity(old_strip).remove<RepositionMarker, Scrolling, ManualStripOffset>();
    commands.entity(old_strip).insert(Position{d.parked_origin.x, d.parked_origin.y},
                                      PreviousStripPosition{kept, std::nullopt});
  }
  const ecs::Entity new_strip = d.strips[to];
  if (commands.contains(new_strip)) {
    const IVec2 origin = shifted(d.origins[to], overview_pan_points(d.rows[to].pan, d.scale));
    commands.entity(new_strip).insert(Position{origin.x, origin.y}, SelectedVirtualMarker{});
    commands.entity(new_strip).remove<PreviousStripPosition, RepositionMarker, Scrolling>();
  }
  snap_strip(commands, new_strip);
  return true;
}

// A picked row counts only on its own display and only while its virtual index is still in the
// grid; otherwise the row nearest the middle is taken. The result is none only for a display
// without rows.
std::optional<std::size_t> target_row(const OverviewDisplay& d, std::size_t index, const CloseChoice& choice) {
  if (const auto* row = std::get_if<CloseChoice::Row>(&choice.value); row && row->display == index) {
    const auto found = std::ranges::find(d.rows, row->virtual_index, &OverviewRow::virtual_index);
    if (found != d.rows.end()) return static_cast<std::size_t>(found - d.rows.begin());
  }
  return overview_row_nearest_middle(d);
}

std::optional<std::size_t> choice_display(const CloseChoice& choice) {
  if (const auto* row = std::get_if<CloseChoice::Row>(&choice.value)) return row->display;
  if (const auto* floating = std::get_if<CloseChoice::FloatingWindow>(&choice.value)) return floating->display;
  return std::nullopt;
}

}  // namespace

std::optional<ecs::Entity> overview_focused_window(const OverviewWindowQuery& windows) {
  for (auto [entity, window, layout, bounds, position, unmanaged, focused] : windows) {
    if (focused) return entity;
  }
  return std::nullopt;
}

// The floor under the scale avoids dividing by zero.
std::int32_t overview_pan_points(double pan, double scale) { return round_i32(pan / std::max(scale, kCloseEpsilon)); }

std::optional<std::size_t> overview_row_nearest_middle(const OverviewDisplay& d) {
  if (d.rows.empty()) return std::nullopt;
  if (d.rows.size() == 1) return 0;
  // Open frames leave out the scroll, so it is added to the middle: scroll 200, height 1000 and
  // margins of 100 give 200 + 100 + 400 = 700.
  const double middle = d.scroll + d.top + (d.height - d.top - d.bottom_margin) / 2;
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < d.rows.size(); ++k) {
    const OverviewRect& f = d.rows[k].open_frame;
    const double distance = std::abs(f.y + f.height / 2 - middle);
    // A NaN distance never compares as smaller, so such a row cannot win; if no row does, the
    // first one stays.
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<std::size_t> overview_thumbnail_nearest_middle(const OverviewDisplay& d, const OverviewRow& row) {
  if (row.thumbnails.empty()) return std::nullopt;
  if (row.thumbnails.size() == 1) return 0;
  const double middle = usable_middle(d);
  // Thumbnail frames are in unscaled display points, so the pan is divided by the scale before it
  // is added.
  const double pan = row.pan / std::max(d.scale, kCloseEpsilon);
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < row.thumbnails.size(); ++k) {
    const OverviewRect& f = row.thumbnails[k].frame;
    const double distance = std::abs(pan + f.x + f.width / 2 - middle);
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<ecs::Entity> pick_visible_window(const OverviewDisplay& d, ecs::Entity window) {
  std::size_t index = 0;
  const OverviewRow* row = showing_row(d, &index);
  if (row == nullptr) return std::nullopt;
  const auto thumb = std::ranges::find(row->thumbnails, window, &OverviewThumbnail::window);
  if (thumb == row->thumbnails.end()) return std::nullopt;
  const double left = row->pan / std::max(d.scale, kCloseEpsilon) + thumb->frame.x;
  // Both edges must be inside, with half a point of slack: in a range of 0 to 1000 a window 400
  // wide is in view with its left edge at 600.4 but not at 700. A window too wide to fit always
  // fails here, and the nearest one returned below may then be that same window.
  if (left >= d.usable_left - 0.5 && left <= d.usable_right + 0.5 - thumb->frame.width) return std::nullopt;
  const auto nearest = overview_thumbnail_nearest_middle(d, *row);
  if (!nearest) return std::nullopt;
  return row->thumbnails[*nearest].window;
}

void sync_layer_targets(std::span<const OverviewDisplay> grid, std::vector<std::optional<PanelLayers>>& panels) {
  const std::size_t displays = std::min(grid.size(), panels.size());
  for (std::size_t i = 0; i < displays; ++i) {
    if (!panels[i]) continue;
    PanelLayers& panel = *panels[i];
    const OverviewDisplay& d = grid[i];
    const std::size_t rows = std::min(d.rows.size(), panel.rows.size());
    for (std::size_t k = 0; k < rows; ++k) panel.rows[k].card.closed_frame = d.rows[k].closed_frame;
    // One counter runs through all rows and then the floating thumbnails, so the panel's flat list
    // has to be in that same order.
    std::size_t t = 0;
    const auto next = [&](const OverviewThumbnail& thumbnail) {
      if (t >= panel.thumbnails.size()) return false;
      panel.thumbnails[t++].cell.closed_frame = thumbnail.closed_frame;
      return true;
    };
    // Once the panel's list runs out this turns false, and the remaining calls are
    // short-circuited.
    bool more = true;
    for (const OverviewRow& row : d.rows) {
      for (const OverviewThumbnail& thumbnail : row.thumbnails) more = more && next(thumbnail);
    }
    for (const OverviewThumbnail& thumbnail : d.floating) more = more && next(thumbnail);
  }
}

void choose_close_rows(OverviewSession::Open& session, std::vector<std::optional<PanelLayers>>* panels,
                       CloseWorld world, const CloseChoice& choice) {
  const std::optional<ecs::Entity> focused = overview_focused_window(world.windows);
  const bool current = std::holds_alternative<CloseChoice::Current>(choice.value);
  const std::optional<std::size_t> chosen_display = choice_display(choice);
  std::vector<DisplayClose> results;
  bool any_changed = false;
  for (std::size_t i = 0; i < session.grid.size(); ++i) {
    const OverviewDisplay& d = session.grid[i];
    DisplayClose result;
    std::size_t showing_index = 0;
    const OverviewRow* showing = showing_row(d, &showing_index);
    const std::optional<std::size_t> target = target_row(d, i, choice);
    if (!target) {
      // An empty result is still stored, because the placing pass matches results to displays by
      // index.
      results.push_back(result);
      continue;
    }
    const OverviewRow& row = d.rows[*target];
    result.has_rows = true;
    result.row = row.virtual_index;
    // Must be queued before the row switch below: both write to the same strips, and the switch
    // has to have the last word on which strip is parked and which is shown.
    bool changed = keep_pans(d, i, world);
    const bool mine = chosen_display == i;
    if (const auto* picked = std::get_if<CloseChoice::Row>(&choice.value); picked && mine) {
      // Only the window is recorded here; overview_click then focuses it, or marks the row's strip
      // active when there is none.
      result.window = picked->window;
    } else if (showing != nullptr && *target != showing_index && *target < d.strips.size()) {
      logging::debug(kOverviewCloseTarget, "overview: display {} closes into row {}", i, row.virtual_index);
      const bool active = showing_index < d.strips.size() && strip_is_active(world.strips, d.strips[showing_index]);
      const ecs::Entity strip = d.strips[*target];
      // On the display with the active workspace the target strip becomes active, provided the
      // choice is Current or a floating window on this display. Only Current also focuses the
      // window nearest the middle; for a floating window, overview_click sets the focus.
      if (active && (current || mine)) {
        if (world.commands.contains(strip)) world.commands.entity(strip).insert(ActiveWorkspaceMarker{});
        if (current) {
          if (auto nearest = overview_thumbnail_nearest_middle(d, row)) {
            result.window = row.thumbnails[*nearest].window;
            focus_entity(world.commands, *result.window, true);
          }
        }
        changed = true;
      } else {
        // The call stands on the left of the `||` so that it still runs when `changed` is already
        // true.
        changed = switch_shown_row(d, showing_index, *target, world.commands) || changed;
      }
    } else if (current && focused) {
      // The row stays as it is here, so focus moves only if the focused window belongs to this
      // display's showing row and was panned out of view.
      if (auto visible = pick_visible_window(d, *focused)) {
        logging::debug(kOverviewCloseTarget, "overview: focused window panned out of view, focusing {}", *visible);
        focus_entity(world.commands, *visible, true);
        result.window = visible;
        changed = true;
      }
    }
    if (const auto* floating = std::get_if<CloseChoice::FloatingWindow>(&choice.value); floating && mine)
      result.window = floating->window;
    any_changed = any_changed || changed;
    results.push_back(result);
  }
  // Closing with Current and no change leaves this false; a clicked row or window sets it even
  // when nothing had to move.
  session.committed = any_changed || !current;
  // The grid is re-placed only after the last display is decided, so the decisions above read the
  // layout as it was on screen.
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].has_rows) place_overview_rows(session.grid[i], results[i].row, results[i].window);
  }
  // Comes last because placing the rows is what sets the closed frames copied here.
  if (panels != nullptr) sync_layer_targets(session.grid, *panels);
}

}  // namespace lumvik
