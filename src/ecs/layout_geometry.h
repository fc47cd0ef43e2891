// Geometry of strips: window rectangles relative to a strip's origin, moving a strip's
// windows with the strip, and the display a frame lies on.
//
// These functions read and write window components through small accessors that the
// caller provides (a lookup callable, an access object, a range of displays), so that the
// layout systems can hand in their queries through thin adapters.
//
// All geometry is signed 32-bit; sums go through the saturating helpers.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/geometry.h"
#include "src/manager/display.h"
#include "src/numeric.h"

namespace lumvik {

// --- column and window positions ---------------------------------------------------------

// Width and height of a window as the layout sizes it: the absolute values of its pending
// ResizeMarker, else of its Bounds.
struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};
WindowSize window_size(const WindowGeometry& geometry);

// The window's rectangle in screen points: Position to Position + size (ResizeMarker, else
// Bounds), corners normalised.
IRect entity_rect(const WindowGeometry& geometry);
template <WindowGeometryLookup L>
std::optional<IRect> entity_rect(ecs::Entity window, const L& lookup) {
  auto geometry = lookup(window);
  if (!geometry) return std::nullopt;
  return entity_rect(*geometry);
}

// The sizes of a strip's windows in the order of `LayoutStrip::all_windows`; none for a
// window that is absent.
using StripWindowSizes = std::vector<std::optional<WindowSize>>;

// Fills `sizes` (cleared first) for every window of the strip.
template <WindowGeometryLookup L>
void measure_strip_windows(const LayoutStrip& strip, const L& lookup, StripWindowSizes& sizes) {
  sizes.clear();
  for (const Column& column : strip.columns) {
    column.for_each_row([&](std::span<const ecs::Entity> row) {
      for (ecs::Entity window : row) {
        auto geometry = lookup(window);
        sizes.push_back(geometry ? std::optional<WindowSize>(window_size(*geometry)) : std::nullopt);
      }
    });
  }
}

// A laid-out column: its x offset from the strip origin and its width.
struct ColumnSpan {
  std::int32_t x = 0;
  std::int32_t width = 0;
  bool operator==(const ColumnSpan&) const = default;
};

// One window's rectangle relative to the strip origin (y = 0 is the top of the usable area).
struct WindowRect {
  ecs::Entity window;
  IRect rect;
  bool operator==(const WindowRect&) const = default;
};

// Offset and width of every column that has a present window; columns sit side by side
// from x = 0, each as wide as its widest present window.
std::vector<ColumnSpan> column_positions(const LayoutStrip& strip, const StripWindowSizes& sizes);
template <WindowGeometryLookup L>
std::vector<ColumnSpan> column_positions(const LayoutStrip& strip, const L& lookup) {
  StripWindowSizes sizes;
  measure_strip_windows(strip, lookup, sizes);
  return column_positions(strip, sizes);
}

// Appends to `out` the rectangle of every window that gets one: columns left to right,
// rows top to bottom, tab-group members in order. Rows of a stack share
// `layout_strip_height` through `fit_row_heights`; a stack shown as tabs gives every
// window the full height and the column's width. A row whose first window is absent gets
// no rectangle; every member of a tab group whose first window is present gets the group's
// rectangle, also a member without a position or size yet.
void relative_positions(const LayoutStrip& strip, std::int32_t layout_strip_height, const StripWindowSizes& sizes,
                        std::vector<WindowRect>& out);
template <WindowGeometryLookup L>
std::vector<WindowRect> relative_positions(const LayoutStrip& strip, std::int32_t layout_strip_height,
                                           const L& lookup) {
  StripWindowSizes sizes;
  measure_strip_windows(strip, lookup, sizes);
  std::vector<WindowRect> out;
  relative_positions(strip, layout_strip_height, sizes, out);
  return out;
}

// Fits the preferred heights of a stack's rows into `height`; no row is made smaller than
// 200 points unless the rows are split equally.
std::vector<std::int32_t> fit_row_heights(std::span<const std::int32_t> preferred, std::int32_t height);
// The same, into `out` (cleared first), reusing its storage.
void fit_row_heights(std::span<const std::int32_t> preferred, std::int32_t height, std::vector<std::int32_t>& out);

// --- moving a strip's windows with the strip ---------------------------------------------

// What `shift_strip_windows` reads of a window.
struct ShiftableWindow {
  LayoutPosition layout;
  Position position;
  std::optional<RepositionMarker> reposition;
};

// Access to the windows of a strip: `get` yields a window's components (none when it lacks
// `Position` or `LayoutPosition`); the setters write them (and mark them changed).
template <class A>
concept StripWindowAccess = requires(A& access, ecs::Entity window, Position position, RepositionMarker target) {
  { access.get(window) } -> std::convertible_to<std::optional<ShiftableWindow>>;
  access.set_position(window, position);
  access.set_reposition(window, target);
};

// Moves by `delta_x` the windows of a strip that stood exactly at their layout place for
// the strip's previous x (or were heading exactly there), when the strip itself was moved
// by `delta_x`. Windows in `excluded` and hidden members of stacks shown as tabs stay.
template <StripWindowAccess A>
void shift_strip_windows(const LayoutStrip& strip, std::span<const ecs::Entity> excluded, std::int32_t previous_x,
                         std::int32_t delta_x, A& access) {
  for (ecs::Entity window : strip.all_windows()) {
    if (std::ranges::find(excluded, window) != excluded.end()) continue;
    if (strip.shown_for(window) != window) continue;
    std::optional<ShiftableWindow> item = access.get(window);
    if (!item) continue;
    const std::int32_t expected = add_i32(item->layout.x, previous_x);
    if (item->reposition) {
      if (item->reposition->x != expected) continue;
      access.set_reposition(window, RepositionMarker{add_i32(item->reposition->x, delta_x), item->reposition->y});
      access.set_position(window, Position{add_i32(item->position.x, delta_x), item->position.y});
    } else if (item->position.x == expected) {
      access.set_position(window, Position{add_i32(item->position.x, delta_x), item->position.y});
    }
  }
}

// --- the display of a frame --------------------------------------------------------------

// How a frame overlaps a display below its menu bar (or notch): the overlap's width and
// its area; the area is 0 unless both width and height are positive.
struct DisplayOverlap {
  std::int32_t width = 0;
  std::int64_t area = 0;
  bool operator==(const DisplayOverlap&) const = default;
};
DisplayOverlap display_overlap(const IRect& frame, const manager::Display& display);

// The display a frame mostly lies on and whether the overlap is wider than `min_width`.
struct DisplayMatch {
  std::uint32_t display_id = 0;
  bool wide_enough = false;
  bool operator==(const DisplayMatch&) const = default;
};

// The display with the largest overlap area (the later one on equal areas); none when the
// frame overlaps no display with positive width and height.
template <std::ranges::input_range Displays>
requires std::convertible_to < std::ranges::range_reference_t<Displays>,
const manager::Display& >
    std::optional<DisplayMatch> display_for_frame(const IRect& frame, Displays&& displays, std::int32_t min_width) {
  std::optional<DisplayMatch> best;
  std::int64_t best_area = 0;
  for (const manager::Display& display : displays) {
    const DisplayOverlap overlap = display_overlap(frame, display);
    if (overlap.area <= 0 || overlap.area < best_area) continue;
    best_area = overlap.area;
    best = DisplayMatch{display.id, overlap.width > min_width};
  }
  return best;
}

// --- windows beside other displays ------------------------------------------------------

// The area of the part of `frame` inside `area`; 0 when they do not meet.
std::int64_t overlap_area(const IRect& frame, const IRect& area);

// Whether one of `others` (display bounds) holds more than half of the frame's area: the
// window server then takes the window to that display's Space.
bool held_by_another(const IRect& frame, std::span<const IRect> others);

// The area of the frame that lies on `others`, added up.
std::int64_t area_on(const IRect& frame, std::span<const IRect> others);

}  // namespace lumvik
