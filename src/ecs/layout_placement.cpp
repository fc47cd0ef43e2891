// The end of the layout pass: every window of a strip that moved is placed again, and placed
// windows get their screen position: the strip's target origin plus their place in the strip,
// parked beyond the display's edge with a sliver showing when they lie outside it, and never
// where another display would hold most of them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/layout_geometry.h"
#include "src/ecs/layout_systems.h"

namespace lumvik {

namespace {

// Points kept between a window's top and the usable bottom edge.
constexpr std::int32_t kBottomMargin = 10;

// Records of every window of every strip: where its strip is going and how it is shown.
void build_placements(const PlacedStripQuery& strips, const ecs::Query<const SnapStripMarker&>& snaps,
                      PlacementRecords& records) {
  records.clear();
  for (auto [strip, layout, position, target, scrolling, parent] : strips) {
    Placement base;
    base.origin = target != nullptr ? IVec2{target->x, target->y} : IVec2{position.x, position.y};
    if (parent != nullptr) base.display = parent->parent;
    base.scrolling = scrolling;
    for (const SnapStripMarker& snap : snaps) base.snap = base.snap || snap.strip == strip;
    for (const Column& column : layout.columns) {
      Placement record = base;
      record.in_stack = column.is_stack();
      record.fullscreen = column.is_fullscreen();
      record.tabbed = layout.in_tabbed_display(column);
      const std::optional<ecs::Entity> shown = record.tabbed ? column.head() : std::nullopt;
      const std::optional<ecs::Entity> shown_window =
          shown ? std::optional<ecs::Entity>(layout.shown_for(*shown)) : std::nullopt;
      column.for_each_row([&](std::span<const ecs::Entity> row) {
        for (ecs::Entity window : row) {
          record.hidden_tab = record.tabbed && window != shown_window;
          records.insert_or_assign(window, record);
        }
      });
    }
  }
}

// What placement needs of a display, looked up once per run: its usable rectangle and the
// bounds of every other display.
struct DisplayArea {
  std::optional<IRect> usable;
  std::vector<IRect> others;
};

struct DisplayCache {
  const LayoutDisplayQuery& displays;
  const config::Config& config;
  std::vector<std::pair<ecs::Entity, DisplayArea>> known;

  const DisplayArea& get(ecs::Entity display) {
    for (const auto& [entity, area] : known) {
      if (entity == display) return area;
    }
    DisplayArea area;
    area.usable = usable_bounds(displays, display, config);
    if (auto own = displays.get(display)) {
      const manager::Display& mine = std::get<0>(*own);
      for (auto [other, dock] : displays) {
        if (other.id != mine.id) area.others.push_back(other.bounds);
      }
    }
    known.emplace_back(display, std::move(area));
    return known.back().second;
  }
};

enum class Park : std::uint8_t { None, Right, Left };

// A window's place: its left edge and top.
struct Spot {
  std::int32_t x = 0;
  std::int32_t top = 0;
};

IRect spot_rect(Spot spot, std::int32_t width, std::int32_t height) {
  return IRect::from_origin_size({spot.x, spot.top}, width, height);
}

// Where a parked window goes when its spot beside the edge lies mostly on another display
// (which would take it to its Space): beside the same edge in its bottom corner (top at
// `limit`, the lowest the layout places a window) or at the top of the usable area, then the
// same three beside the other edge. The first spot that no other display holds most of; when
// each is held, the one with the least area on other displays.
Spot clear_of_neighbours(Spot laid_out, std::int32_t other_x, std::int32_t width, std::int32_t height,
                         const IRect& usable, std::int32_t limit, std::span<const IRect> others) {
  const std::array<Spot, 6> spots{{{laid_out.x, laid_out.top},
                                   {laid_out.x, limit},
                                   {laid_out.x, usable.min.y},
                                   {other_x, laid_out.top},
                                   {other_x, limit},
                                   {other_x, usable.min.y}}};
  const Spot* least = &spots.front();
  std::int64_t least_area = std::numeric_limits<std::int64_t>::max();
  for (const Spot& spot : spots) {
    const Spot limited{spot.x, std::min(spot.top, limit)};
    const IRect rect = spot_rect(limited, width, height);
    if (!held_by_another(rect, others)) return limited;
    const std::int64_t area = area_on(rect, others);
    if (area < least_area) {
      least_area = area;
      least = &spot;
    }
  }
  return {least->x, std::min(least->top, limit)};
}

}  // namespace

void position_layout_strips(
    ecs::Query<const LayoutStrip&, ecs::Or<ecs::Changed<Position>, ecs::Changed<RepositionMarker>>,
               ecs::Without<Window>>
        moved,
    ecs::Query<LayoutPosition&, ecs::With<Window>, ecs::Without<LayoutStrip>> windows) {
  if (moved.is_empty()) return;
  logging::Span span(logging::Level::debug, kLayoutTarget, "position_layout_strips");
  for (const LayoutStrip& strip : moved) {
    for (const Column& column : strip.columns) {
      column.for_each_row([&](std::span<const ecs::Entity> row) {
        for (ecs::Entity window : row) {
          if (auto layout = windows.get(window)) (*layout).set_changed();
        }
      });
    }
  }
}

void position_layout_windows(PlacedWindowQuery windows, PlacedStripQuery strips,
                             ecs::Query<const SnapStripMarker&> snaps, LayoutDisplayQuery displays,
                             ecs::Res<config::Config> config, ecs::Commands commands,
                             ecs::Local<PlacementRecords> records) {
  if (windows.is_empty()) return;
  logging::Span span(logging::Level::debug, kLayoutTarget, "position_layout_windows");

  // 1. Options, read once.
  const config::Config::Snapshot options = config->load();
  const auto sliver = static_cast<std::int32_t>(options->sliver_width());
  const config::Padding padding = options->padding_sides();
  const double sliver_height = options->sliver_height();
  const bool animate_jumps = options->virtual_workspace_animations();

  // 2. The records of all strips.
  build_placements(strips, snaps, *records);
  DisplayCache areas{displays, *config, {}};

  // 3. Every window whose place changed.
  for (auto [window, os_window, layout_position, position, bounds, resize, parked_tab] : windows) {
    auto found = records->find(window);
    if (found == records->end()) continue;
    const Placement& record = found->second;
    if (!record.display || record.fullscreen) continue;
    const DisplayArea& area = areas.get(*record.display);
    if (!area.usable) continue;
    const IRect& b = *area.usable;
    const std::int32_t usable_height = sub_i32(b.max.y, b.min.y);
    const std::int64_t jump = std::int64_t{usable_height} * 8 / 10;
    if (jump < 0) continue;

    const std::int32_t p = os_window->horizontal_padding();
    const LayoutPosition lp = layout_position;
    const IVec2 size = resize != nullptr ? IVec2{resize->width, resize->height}
                                         : IVec2{bounds.get().width, bounds.get().height};
    const std::int32_t x0 = std::min(lp.x, add_i32(lp.x, size.x));
    const std::int32_t x1 = std::max(lp.x, add_i32(lp.x, size.x));
    const std::int32_t y0 = std::min(lp.y, add_i32(lp.y, size.y));
    const std::int32_t y1 = std::max(lp.y, add_i32(lp.y, size.y));
    const std::int32_t width = saturate_i32(std::llabs(std::int64_t{size.x}));
    std::int32_t top = add_i32(record.origin.y, y0);
    std::int32_t bottom = add_i32(record.origin.y, y1);

    // 5. Horizontally: on screen, or parked beyond the nearer edge with a sliver showing.
    std::int32_t x = 0;
    std::int32_t r = 0;
    Park park = Park::None;
    const std::int32_t left = add_i32(record.origin.x, x0);
    const std::int32_t right = add_i32(record.origin.x, x1);
    const std::int32_t limit = sub_i32(b.max.y, kBottomMargin);
    const std::int32_t height = sub_i32(bottom, top);
    if (record.hidden_tab || left >= sub_i32(b.max.x, p)) {
      park = Park::Right;
    } else if (right > add_i32(b.min.x, p)) {
      x = left;
      r = right;
      // A window reaching over the edge onto a neighbouring display that would hold most of
      // it is parked instead: the window server would take it to that display's Space.
      const bool overflows = right > b.max.x || left < b.min.x;
      if (overflows && held_by_another(spot_rect({left, std::min(top, limit)}, width, height), area.others)) {
        park = right > b.max.x ? Park::Right : Park::Left;
      }
    } else {
      park = Park::Left;
    }
    if (park != Park::None) {
      const auto parked_x = [&](Park side) {
        return saturate_i32(side == Park::Right ? std::int64_t{b.max.x} + padding.right - p - sliver
                                                : std::int64_t{b.min.x} - padding.left + p + sliver - width);
      };
      x = parked_x(park);
      if (!record.scrolling && !record.in_stack) {
        const std::int32_t dy = round_i32((1.0 - sliver_height) * usable_height * 0.5);
        top = add_i32(top, dy);
      }
      if (!area.others.empty()) {
        const Spot spot = clear_of_neighbours({x, top}, parked_x(park == Park::Right ? Park::Left : Park::Right), width,
                                              height, b, limit, area.others);
        x = spot.x;
        top = spot.top;
      }
      bottom = add_i32(top, height);
      r = add_i32(x, width);
    }

    // 6. Never lower than just above the usable bottom edge.
    const std::int32_t y = std::min(top, limit);

    // 7. The size, with no resize under way.
    if (resize == nullptr) {
      const Bounds laid_out{sub_i32(r, x), sub_i32(bottom, top)};
      if (!bounds.set_if_neq(laid_out) && !record.hidden_tab && parked_tab) bounds.set_changed();
    }

    // 8. Hidden tabs are parked at once; a tab shown again is placed at once.
    bool forced = false;
    if (!record.hidden_tab && !parked_tab) {
      forced = record.tabbed && position.get().y != y;
    } else if (!record.hidden_tab) {
      forced = true;
      commands.entity(window).remove<ParkedTabMarker, RepositionMarker>();
    } else {
      forced = true;
      commands.entity(window).remove<RepositionMarker>();
      if (!parked_tab) commands.entity(window).insert(ParkedTabMarker{});
    }

    // 9. Already there.
    const Position current = position.get();
    if (current == Position{x, y}) continue;

    // 10. Animated, or at once.
    const bool quick = record.scrolling || forced || record.snap;
    bool immediate = false;
    if (limit > top && current.y < limit) {
      if (quick) {
        immediate = true;
      } else if (std::llabs(std::int64_t{current.y} - y) > jump) {
        immediate = !animate_jumps;
      }
    } else {
      immediate = quick || !animate_jumps;
    }

    // 11.
    if (immediate) {
      *position = Position{x, y};
      commands.entity(window).remove<RepositionMarker>();
    } else {
      reposition_entity(commands, window, {x, y});
    }
  }
}

}  // namespace lumvik
