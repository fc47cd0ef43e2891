// The end of the layout pass: every window of a strip that moved is placed again, and placed
// windows get their screen position: the strip's target origin plus their place in the strip,
// parked beyond the display's edge with a sliver showing when they lie outside it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "log/log.h"
#include "src/ecs/commands.h"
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

// The usable rectangle of a display, looked up once per run.
struct UsableCache {
  const LayoutDisplayQuery& displays;
  const config::Config& config;
  std::vector<std::pair<ecs::Entity, std::optional<IRect>>> known;

  std::optional<IRect> get(ecs::Entity display) {
    for (const auto& [entity, rect] : known) {
      if (entity == display) return rect;
    }
    known.emplace_back(display, usable_bounds(displays, display, config));
    return known.back().second;
  }
};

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
  UsableCache usable{displays, *config, {}};

  // 3. Every window whose place changed.
  for (auto [window, os_window, layout_position, position, bounds, resize, parked_tab] : windows) {
    auto found = records->find(window);
    if (found == records->end()) continue;
    const Placement& record = found->second;
    if (!record.display || record.fullscreen) continue;
    const std::optional<IRect> area = usable.get(*record.display);
    if (!area) continue;
    const IRect& b = *area;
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
    enum class Park : std::uint8_t { None, Right, Left } park = Park::None;
    const std::int32_t left = add_i32(record.origin.x, x0);
    const std::int32_t right = add_i32(record.origin.x, x1);
    if (record.hidden_tab || left >= sub_i32(b.max.x, p)) {
      park = Park::Right;
    } else if (right > add_i32(b.min.x, p)) {
      x = left;
      r = right;
    } else {
      park = Park::Left;
    }
    if (park != Park::None) {
      const std::int64_t parked = park == Park::Right
                                      ? std::int64_t{b.max.x} + padding.right - p - sliver
                                      : std::int64_t{b.min.x} - padding.left + p + sliver - width;
      x = saturate_i32(parked);
      r = add_i32(x, width);
      if (!record.scrolling && !record.in_stack) {
        const std::int32_t dy = round_i32((1.0 - sliver_height) * usable_height * 0.5);
        top = add_i32(top, dy);
        bottom = add_i32(bottom, dy);
      }
    }

    // 6. Never lower than just above the usable bottom edge.
    const std::int32_t limit = sub_i32(b.max.y, kBottomMargin);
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
