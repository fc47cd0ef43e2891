// Where a strip's origin goes so that a window is in view: the reshuffle around a window, the
// least scroll that shows a window, and keeping a strip steady when a column leaves it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/layout_systems.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

// Ordering the two bounds keeps std::clamp defined when a window is wider than the area. With an
// area of 0 to 1000 and a width of 1200 the bounds are 0 and -200, so the value is held between
// -200 and 0 and the window still covers the whole area.
std::int32_t clamp_between(std::int32_t value, std::int32_t a, std::int32_t b) {
  return std::clamp(value, std::min(a, b), std::max(a, b));
}

// The right edge of the strip's content: LayoutPosition x + target width of the last column
// that has a present window, measured on its shown window, else on its first present window.
std::optional<std::int32_t> content_width(const LayoutStrip& strip, const WindowGeometryQuery& windows) {
  // None when the window lacks geometry or is not in the query, which sends the search on to the
  // next candidate.
  auto right_edge = [&](ecs::Entity window) -> std::optional<std::int32_t> {
    auto rect = window_target_rect(windows, window);
    auto item = windows.get(window);
    if (!rect || !item) return std::nullopt;
    return add_i32(std::get<0>(*item).x, rect->width());
  };
  // Searched from the right end, so trailing columns without a present window are passed over
  // instead of counting as zero width.
  for (auto column = strip.columns.rbegin(); column != strip.columns.rend(); ++column) {
    if (auto head = column->head()) {
      if (auto edge = right_edge(strip.shown_for(*head))) return edge;
    }
    for (ecs::Entity window : column->windows()) {
      if (auto edge = right_edge(window)) return edge;
    }
  }
  return std::nullopt;
}

// True when the strip's columns still match the recorded ones: same heads in the same order,
// widths within 2 points.
bool columns_match(const std::vector<ColumnWidth>& recorded, const std::vector<ColumnWidth>& now) {
  if (recorded.size() != now.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (recorded[i].head != now[i].head) return false;
    // Widened to 64 bits so the difference cannot overflow. Recorded 800 against 802 still
    // matches, 803 does not.
    if (std::llabs(std::int64_t{recorded[i].width} - now[i].width) > 2) return false;
  }
  return true;
}

}  // namespace

// Each marked window is handled on its own: its wanted screen x is chosen, clamped into the usable
// area, turned into a strip origin and queued as a move. Moves are queued commands, so two marked
// windows of one strip are both computed from the origin the strip had when the system started.
void reshuffle_layout_strip(ecs::Query<ecs::Entity, const LayoutPosition&, ecs::With<ReshuffleAroundMarker>> marked,
                            StripLookup lookup, ecs::Query<const ManualStripOffset&> manual,
                            ecs::Query<const ResizeAnchor&> anchors, WindowGeometryQuery windows,
                            ecs::Commands commands) {
  if (marked.is_empty()) return;
  logging::Span span(logging::Level::debug, kLayoutTarget, "reshuffle_layout_strip");
  const config::Config::Snapshot options = lookup.config->load();
  auto geometry = [&](ecs::Entity e) { return window_geometry(windows, e); };

  for (auto [window, layout_position] : marked) {
    // 1. The marker goes; the anchor too unless a resize is still under way.
    const LayoutPosition lp = layout_position;
    auto item = windows.get(window);
    const bool resize_pending = item && std::get<5>(*item) != nullptr;
    if (commands.contains(window)) {
      ecs::EntityCommands entity = commands.entity(window);
      // Removed before any early exit below, so a request is used up even when no strip is found
      // or the strip is left alone.
      entity.remove<ReshuffleAroundMarker>();
      // The removal is only queued, so the anchor can still be read further down in this run.
      if (!resize_pending) entity.remove<ResizeAnchor>();
    }

    // 2., 3. The strip.
    auto strip = find_strip_of_window(lookup, window);
    if (!strip) continue;
    if (strip->returning) {
      logging::trace(kLayoutTarget, "reshuffle_layout_strip: skipping newly active workspace {}", strip->strip);
      continue;
    }

    // 4. The window's target rectangle.
    if (!item) continue;
    const auto& [layout, position, bounds, ratio, reposition, resize] = *item;
    const std::optional<IRect> rect = window_target_rect(windows, window);
    const std::int32_t w = rect->width();
    const std::int32_t h = rect->height();

    // 5. Resizing, and the x the window stays centred on.
    auto anchor = anchors.get(window);
    const bool resizing = resize != nullptr || anchor.has_value();
    // Without an anchor this is the window's present centre on screen, from its current Position
    // and Bounds rather than the target size. At x 100 and width 401 it is (200 + 401) / 2 = 300.
    // Doubling x in 64 bits avoids overflow.
    const std::int32_t anchor_x =
        anchor ? (*anchor).x : saturate_i32((2 * std::int64_t{position.x} + bounds.width) / 2);

    // 6. The window's span on screen and its visible part.
    const IRect& usable = strip->usable;
    // Measured from where the strip is going, not from where an animation has it now.
    const std::int32_t left = add_i32(strip->origin.x, lp.x);
    const std::int32_t right = add_i32(left, w);
    std::int32_t visible_left = std::max(std::min(left, right), usable.min.x);
    const std::int32_t visible_right = std::min(std::max(left, right), usable.max.x);
    // For a window wholly outside the area the left end would pass the right end; pulling it back
    // makes the visible width zero instead of negative.
    visible_left = std::min(visible_left, visible_right);

    // 7. A strip placed by hand stays while nothing in it changed.
    if (auto offset = manual.get(strip->strip)) {
      const IVec2 on_screen{left, add_i32(strip->origin.y, lp.y)};
      const IVec2 far{sub_i32(usable.max.x, w), sub_i32(usable.max.y, h)};
      // The same ranges as the clamp in step 9, with ordered ends, so a window larger than the
      // area counts as inside while it covers the area.
      const bool inside = on_screen.x >= std::min(usable.min.x, far.x) && on_screen.x <= std::max(usable.min.x, far.x) &&
                          on_screen.y >= std::min(usable.min.y, far.y) && on_screen.y <= std::max(usable.min.y, far.y);
      if (!resizing && inside && columns_match((*offset).columns, strip->layout->column_widths(geometry))) {
        logging::trace(kLayoutTarget, "reshuffle_layout_strip: keeping manual offset on {}", strip->strip);
        continue;
      }
      logging::trace(kLayoutTarget, "reshuffle_layout_strip: manual offset on {} is stale", strip->strip);
      // Once the offset is stale the strip goes through the ordinary placement below, and later
      // passes no longer hold it in place.
      commands.entity(strip->strip).remove<ManualStripOffset>();
    }

    // 8. Where the window's left edge should be.
    const bool auto_center = options->auto_center();
    // Keeping the present left edge makes the clamp below yield the smallest horizontal move; a
    // window already in view asks for none.
    std::int32_t desired = left;
    if (auto_center) {
      desired = sub_i32(midpoint_i32(strip->frame.min.x, strip->frame.max.x), w / 2);
    } else if (resizing) {
      // Growth is shared by both sides: centre 300 with a new width of 500 gives a left edge of
      // 50.
      desired = sub_i32(anchor_x, w / 2);
    }

    // 9. Clamped into the usable area.
    const std::int32_t far_left = sub_i32(usable.max.x, w);
    // Subtracting the window's place in the strip turns a screen x into a strip origin. With an
    // area of 0 to 1920, width 800 and the window at 1600 in a strip at 0, the edge is clamped to
    // 1120 and the origin becomes -480.
    std::int32_t new_x = sub_i32(clamp_between(desired, usable.min.x, far_left), lp.x);
    const std::int32_t new_y = usable.min.y;

    // 10. Not past the strip's ends unless it may scroll freely.
    if (!auto_center && !options->continuous_swipe()) {
      // With no measurable column the total is 0, so the strip falls into the case that rests at
      // the left edge.
      const std::int32_t total = content_width(*strip->layout, windows).value_or(0);
      if (std::int64_t{usable.max.x} - usable.min.x >= total) {
        new_x = usable.min.x;
      } else {
        // Content 3000 wide in an area of 0 to 1920 limits the origin to -1080 through 0, so
        // neither end of the strip leaves a gap.
        new_x = clamp_between(new_x, sub_i32(usable.max.x, total), usable.min.x);
      }
    }

    // 11. A window hidden within the tolerance does not scroll the strip.
    const double tolerance = options->window_hidden_ratio();
    if (tolerance > 0.0 && !resizing) {
      const std::int64_t visible = std::int64_t{visible_right} - visible_left;
      const double hidden = 1.0 - static_cast<double>(visible) / static_cast<double>(std::max(w, 1));
      const std::int64_t move = std::llabs(std::int64_t{strip->position.x} - new_x);
      // The strip stays only if part of the window shows, the hidden share is tolerated and the
      // move is no longer than the hidden part. At width 800 with 700 visible, 0.125 is hidden:
      // under a tolerance of 0.2 a move of 100 is skipped, but one of 300 is still made.
      if (visible > 0 && hidden <= tolerance && std::int64_t{w} - visible >= move) continue;
    }

    // 12. The move.
    const IVec2 origin{new_x, new_y};
    logging::trace(kLayoutTarget, "reshuffle_layout_strip: triggered for entity {}, offset {}", window,
                   debug_string(origin));
    reposition_entity(commands, strip->strip, origin);
  }
}

// Unlike the reshuffle, this ignores centring, the strip's ends and the hidden tolerance: it only
// clamps the window into the usable area on both axes.
void ensure_visible_in_strip(ecs::Query<ecs::Entity, const EnsureVisibleMarker&, const LayoutPosition&> marked,
                             StripLookup lookup, WindowGeometryQuery windows,
                             ecs::Query<Position&, ecs::With<LayoutStrip>, ecs::Without<Window>> strip_positions,
                             ecs::Commands commands) {
  if (marked.is_empty()) return;
  logging::Span span(logging::Level::debug, kLayoutTarget, "ensure_visible_in_strip");
  for (auto [window, marker, layout_position] : marked) {
    const bool snap = marker.snap;
    const LayoutPosition lp = layout_position;
    if (commands.contains(window)) commands.entity(window).remove<EnsureVisibleMarker>();

    auto strip = find_strip_of_window(lookup, window);
    if (!strip) continue;
    if (strip->returning) {
      logging::trace(kLayoutTarget, "ensure_visible_in_strip: skipping newly active workspace {}", strip->strip);
      continue;
    }
    auto item = windows.get(window);
    if (!item) continue;
    // The current Bounds are used here, not the size of a pending ResizeMarker.
    const Bounds& size = std::get<2>(*item);

    const IRect& usable = strip->usable;
    const IVec2 on_screen{add_i32(strip->origin.x, lp.x), add_i32(strip->origin.y, lp.y)};
    const IVec2 target{
        sub_i32(clamp_between(on_screen.x, usable.min.x, sub_i32(usable.max.x, size.width)), lp.x),
        sub_i32(clamp_between(on_screen.y, usable.min.y, sub_i32(usable.max.y, size.height)), lp.y)};
    // Compared with where the strip is going, so a strip already heading to the right place is not
    // redirected, and its manual offset survives.
    if (target == strip->origin) continue;

    logging::trace(kLayoutTarget, "ensure_visible_in_strip: entity {}, scroll strip to {}", window,
                   debug_string(target));
    commands.entity(strip->strip).remove<ManualStripOffset>();
    if (snap) {
      if (auto position = strip_positions.get(strip->strip)) **position = Position{target.x, target.y};
      // A leftover target would take precedence over the Position just written when the strip's
      // origin is next worked out.
      commands.entity(strip->strip).remove<RepositionMarker>();
    } else {
      reposition_entity(commands, strip->strip, target);
    }
  }
}

// ---- a window leaving its strip ---------------------------------------------------------

StripParts::StripParts(const RemovableStrip& item)
    : entity(std::get<0>(item)),
      layout(std::get<1>(item)),
      position(std::get<2>(item)),
      target(std::get<3>(item)),
      scrolling(std::get<4>(item)),
      parent(std::get<5>(item)),
      active(std::get<6>(item)),
      returning(std::get<7>(item)),
      manual_offset(std::get<8>(item)) {}

std::optional<ecs::Entity> StripParts::display() const {
  if (parent == nullptr) return std::nullopt;
  return parent->parent;
}

void shift_strip_right(StripParts& strip, std::int32_t width, bool free, std::int32_t left_edge) {
  // With an edge of 0 and a width of 300, a capped value of -500 becomes -200, -100 stops at 0,
  // and 50 stays at 50.
  auto shifted = [&](std::int32_t v) { return free ? add_i32(v, width) : std::min(add_i32(v, width), std::max(v, left_edge)); };
  strip.position->x = shifted(strip.position.get().x);
  // The pending target shifts as well, otherwise a move under way would end at the old place and
  // undo the compensation.
  if (strip.target) strip.target->x = shifted(strip.target.get().x);
  if (strip.scrolling) {
    const double v = strip.scrolling.get().position;
    strip.scrolling->position = free ? v + width : std::min(v + width, std::max(v, static_cast<double>(left_edge)));
  }
}

RemovedColumn remove_and_measure(LayoutStrip& strip, ecs::Entity window, std::optional<ecs::Entity> anchor,
                                 const WindowGeometryQuery& windows) {
  const std::size_t columns_before = strip.columns.size();
  bool measured = false;
  std::int32_t width = 0;
  if (anchor) {
    auto column = strip.index_of(window);
    auto anchor_column = strip.index_of(*anchor);
    // Only a column left of the anchor pushes the anchor's place when it goes; a column to its
    // right, or the anchor's own, needs no measuring.
    if (column && anchor_column && *column < *anchor_column) {
      if (auto copy = strip.get(*column)) {
        bool found = false;
        for (ecs::Entity member : copy->windows()) {
          auto geometry = window_geometry(windows, member);
          if (!geometry) continue;
          found = true;
          const std::int32_t member_width =
              geometry->resize ? geometry->resize->width : saturate_i32(std::llabs(std::int64_t{geometry->bounds.width}));
          width = std::max(width, member_width);
        }
        measured = found && width >= 1;
      }
    }
  }
  // Measuring has to come first, because the column may no longer exist after this.
  strip.remove(window);
  // If other windows remain in the column, the count is unchanged and nothing has vanished, though
  // the measured width is still returned; callers must test `vanished` first.
  const bool vanished = measured && strip.columns.size() < columns_before;
  return {vanished, measured ? width : 0};
}

void compensate_strip_offset(RemovableStrip item, ecs::Entity window, std::optional<ecs::Entity> anchor,
                             const WindowGeometryQuery& windows, const LayoutDisplayQuery& displays,
                             const config::Config& config) {
  StripParts strip(item);
  // Dropping the anchor turns off measuring, so a hidden or returning strip still loses the window
  // but is never shifted.
  if (!strip.active || strip.returning) anchor.reset();
  const RemovedColumn removed = remove_and_measure(*strip.layout, window, anchor, windows);
  if (!removed.vanished) return;
  auto display = strip.display();
  if (!display) return;
  auto usable = usable_bounds(displays, *display, config);
  if (!usable) return;
  // Centred and hand-placed strips may rightly start right of the usable edge, so their shift is
  // not capped there.
  const bool free = config.auto_center() || strip.manual_offset;
  strip.position.set_changed();
  if (strip.target) strip.target.set_changed();
  if (strip.scrolling) strip.scrolling.set_changed();
  shift_strip_right(strip, removed.width, free, usable->min.x);
}

}  // namespace lumvik
