// The start of the layout pass: noticing what changed and laying changed strips out again;
// the lookups the later systems share; and the registration of the pass.
#include <algorithm>
#include <cmath>

#include "ecs/ecs.h"
#include "log/log.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/sets.h"

namespace lumvik {

// ---- lookups ----------------------------------------------------------------------------

std::optional<IRect> usable_bounds(const LayoutDisplayQuery& displays, ecs::Entity display,
                                   const config::Config& config) {
  // None when the entity does not match the display query, which callers must treat as having no
  // area to lay out in.
  auto item = displays.get(display);
  if (!item) return std::nullopt;
  const auto& [found, dock] = *item;
  return manager::actual_display_bounds(found, dock, config);
}

IRect display_frame(const manager::Display& display) {
  // A configured height replaces the reported one even when it is 0.
  const std::int32_t menubar = display.configured_menubar_height.value_or(display.menubar_height);
  IRect frame = display.bounds;
  // The top edge moves down by the taller of menu bar and notch, and the bottom edge stays. With a
  // 24 high menu bar, a 32 high notch and a top of 0, the frame starts at 32.
  frame.min.y = add_i32(frame.min.y, std::max(menubar, display.notch_height));
  return frame;
}

std::optional<WindowGeometry> window_geometry(const WindowGeometryQuery& windows, ecs::Entity window) {
  auto item = windows.get(window);
  if (!item) return std::nullopt;
  const auto& [layout, position, bounds, ratio, reposition, resize] = *item;
  WindowGeometry geometry{position, bounds, std::nullopt, std::nullopt};
  // Absent markers stay empty in the record, which tells the layout that no move or resize is
  // pending.
  if (reposition != nullptr) geometry.reposition = *reposition;
  if (resize != nullptr) geometry.resize = *resize;
  return geometry;
}

IVec2 effective_origin(const Position& position, const RepositionMarker* target, const Scrolling* scrolling) {
  // A pending target wins, since that is where the strip is heading. Otherwise a swiped strip
  // beyond its scroll range is taken at the nearer limit: with a range of -500 to 0 and a scroll
  // position of 40, x is 0. In the remaining cases the current position holds.
  if (target != nullptr) return {target->x, target->y};
  if (scrolling != nullptr && scrolling->bounds && scrolling->swiped) {
    const Scrolling::Range& range = *scrolling->bounds;
    if (scrolling->position < range.min) return {round_i32(range.min), position.y};
    if (scrolling->position > range.max) return {round_i32(range.max), position.y};
  }
  return {position.x, position.y};
}

std::optional<StripRecord> find_strip_of_window(const StripLookup& lookup, ecs::Entity window) {
  for (auto [strip, layout, position, parent, target, scrolling, returning] : lookup.strips) {
    if (!layout.contains(window)) continue;
    // The search ends at the first strip holding the window. If that strip has no parent or no
    // matching display, the answer is none and later strips are not tried.
    if (parent == nullptr) return std::nullopt;
    auto display = lookup.displays.get(parent->parent);
    if (!display) return std::nullopt;
    const auto& [found, dock] = *display;
    // The record keeps the strip's address, not a copy, so it must not outlive the strip
    // component. It carries both the current position and the origin the strip is heading for.
    return StripRecord{&layout,
                       strip,
                       position,
                       effective_origin(position, target, scrolling),
                       manager::actual_display_bounds(found, dock, *lookup.config),
                       display_frame(found),
                       returning};
  }
  return std::nullopt;
}

// ---- what changed -----------------------------------------------------------------------

void layout_sizes_changed(ResizedWindowQuery resized, ecs::Query<LayoutStrip&, ecs::Without<Window>> strips,
                          ecs::Local<std::vector<ecs::Entity>> scratch) {
  std::vector<ecs::Entity>& changed = *scratch;
  changed.clear();
  for (auto it = resized.begin(); it != resized.end(); ++it) changed.push_back(it.entity());
  if (changed.empty()) return;
  logging::Span span(logging::Level::debug, kLayoutTarget, "layout_sizes_changed");
  // Sorted because `touched` looks windows up by binary search.
  std::ranges::sort(changed);

  auto touched = [&](std::span<const ecs::Entity> row) {
    return std::ranges::any_of(row, [&](ecs::Entity w) { return std::ranges::binary_search(changed, w); });
  };
  for (ecs::Mut<LayoutStrip> strip : strips) {
    bool hit = false;
    for (const Column& column : strip.get().columns) {
      column.for_each_row([&](std::span<const ecs::Entity> row) { hit = hit || touched(row); });
      if (hit) break;
    }
    // The columns themselves are not edited. The mark lets `layout_strip_changed`, next in the
    // chain, pick the strip up in the same pass.
    if (hit) strip.set_changed();
  }
}

void layout_strip_changed(ChangedStripQuery strips, LayoutDisplayQuery displays, ecs::Res<config::Config> config,
                          LaidOutWindowQuery windows, ecs::Res<ecs::Time> time,
                          ecs::Local<StripLayoutScratch> scratch) {
  if (strips.is_empty()) return;
  logging::Span span(logging::Level::debug, kLayoutTarget, "layout_strip_changed");

  // A pending resize is passed on so that columns are measured at the size they are going to have.
  // The pending move is left out, as a width does not depend on it.
  auto lookup = [&](ecs::Entity window) -> std::optional<WindowGeometry> {
    auto item = windows.get(window);
    if (!item) return std::nullopt;
    const auto& [position, bounds, layout, resize, fit, held] = *item;
    WindowGeometry geometry{position, bounds.get(), std::nullopt, std::nullopt};
    if (resize) geometry.resize = resize.get();
    return geometry;
  };

  // 1. Every item of every strip first.
  std::vector<WindowRect>& rects = scratch->rects;
  // Cleared once before the loop because the rectangles of all strips gather here. Measuring reads
  // the same window components that the second step writes, so finishing it first keeps new sizes
  // out of the measurements.
  rects.clear();
  std::vector<ecs::Entity>& fullscreen = scratch->fullscreen;
  fullscreen.clear();
  for (auto [strip, layout, parent] : strips) {
    for (const Column& column : layout.columns) {
      // Collected before the parent check, so full-screen windows are noted even for a strip
      // without a display.
      if (column.is_fullscreen() && column.head()) fullscreen.push_back(*column.head());
    }
    if (parent == nullptr) continue;
    auto usable = usable_bounds(displays, parent->parent, *config);
    if (!usable) continue;
    measure_strip_windows(layout, lookup, scratch->sizes);
    relative_positions(layout, sub_i32(usable->max.y, usable->min.y), scratch->sizes, rects);
  }

  // 2. Then the writes.
  for (const WindowRect& item : rects) {
    auto window = windows.get(item.window);
    if (!window) continue;
    auto [position, bounds, layout, resize, fit, held] = *window;
    if (held) continue;  // where the user's hand puts it
    // The system frames a full-screen window; macOS neither moves nor resizes one.
    if (std::ranges::find(fullscreen, item.window) != fullscreen.end()) continue;
    const LayoutPosition place{item.rect.min.x, item.rect.min.y};
    // The value is written silently when it differs, then the component is marked once in either
    // case. A window thus counts as changed after a re-layout even if its place is the same.
    if (layout.get() != place) layout.bypass_change_detection() = place;
    layout.set_changed();
    const ISize wanted{item.rect.width(), item.rect.height()};
    if (fit) {
      // Worked on as a copy and written back just when something was forgotten, so that an
      // unaffected fit is not marked as changed.
      SizeFit known = fit.get();
      if (forget_other_lengths(known, wanted)) *fit = known;
    }
    const ISize size = fitted_size(fit ? &fit.get() : nullptr, wanted, time->elapsed());
    // With a resize already pending, the new size must go into the marker, because the measuring
    // above prefers the marker to the bounds. `set_if_neq` avoids a change mark when the size is
    // already right.
    if (resize) {
      resize.set_if_neq(ResizeMarker{size.width, size.height});
    } else {
      bounds.set_if_neq(Bounds{size.width, size.height});
    }
  }
}

// ---- registration -----------------------------------------------------------------------

void add_layout_systems(ecs::App& app) {
  // The order matters: resized windows mark their strips before changed strips are laid out, and
  // positions are applied last. The whole chain is skipped while the `Initializing` resource
  // exists.
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::sys<layout_sizes_changed>, ecs::sys<layout_strip_changed>,
                             ecs::sys<reshuffle_layout_strip>, ecs::sys<ensure_visible_in_strip>,
                             ecs::sys<position_layout_strips>, ecs::sys<position_layout_windows>)
                      .run_if(ecs::not_(ecs::resource_exists<Initializing>()))
                      .in_set(UpdateSet::Layout));
}

}  // namespace lumvik
