// Geometry of strips: column widths, window rectangles and the row fit of stacks.
#include "src/ecs/layout_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "log/log.h"

namespace lumvik {

namespace {

// Rows of a stack get at least this many points unless they are split equally.
constexpr std::int64_t kMinRowHeight = 200;

std::int32_t magnitude(std::int32_t value) { return saturate_i32(std::llabs(std::int64_t{value})); }

// Rows whose heights add up to exactly `height`: row k gets (k+1)·H/n − k·H/n.
void equal_split(std::size_t rows, std::int32_t height, std::vector<std::int32_t>& out) {
  out.clear();
  const auto n = static_cast<std::int64_t>(rows);
  for (std::int64_t k = 0; k < n; ++k) {
    out.push_back(saturate_i32((k + 1) * height / n - k * height / n));
  }
}

// One pass over the first `m` rows; false when some row from i on could not get its minimum.
bool fit_pass(std::span<const std::int32_t> preferred, std::size_t m, std::int32_t height,
              std::vector<std::int32_t>& out) {
  const auto n = static_cast<std::int64_t>(preferred.size());
  out.clear();
  std::int32_t remaining = height;
  for (std::size_t i = 0; i < m; ++i) {
    const std::int32_t wanted = preferred[i];
    if (remaining > wanted) {
      out.push_back(i + 1 == m ? remaining : wanted);
      remaining = sub_i32(remaining, wanted);
    } else if (remaining < kMinRowHeight * (n - static_cast<std::int64_t>(i))) {
      return false;
    } else {
      out.push_back(remaining);
      remaining = 0;
    }
  }
  return true;
}

// The rows of one column, as windows and the index of their first window in the sizes.
struct RowRef {
  std::span<const ecs::Entity> windows;
  std::size_t base = 0;
};

std::optional<WindowSize> size_at(const StripWindowSizes& sizes, std::size_t index) {
  return index < sizes.size() ? sizes[index] : std::nullopt;
}

// The rows of `column`, whose first window sits at `cursor` in the sizes; returns the
// cursor past the column.
std::size_t collect_rows(const Column& column, std::size_t cursor, std::vector<RowRef>& rows) {
  rows.clear();
  column.for_each_row([&](std::span<const ecs::Entity> windows) {
    rows.push_back({windows, cursor});
    cursor += windows.size();
  });
  return cursor;
}

// The widest present window of the rows; none when no window is present.
std::optional<std::int32_t> widest(const std::vector<RowRef>& rows, const StripWindowSizes& sizes) {
  std::optional<std::int32_t> width;
  for (const RowRef& row : rows) {
    for (std::size_t k = 0; k < row.windows.size(); ++k) {
      if (auto size = size_at(sizes, row.base + k)) width = std::max(width.value_or(0), size->width);
    }
  }
  return width;
}

logging::Fields height_field(std::int32_t height) {
  if (!logging::enabled(logging::Level::trace, kLayoutTarget)) return {};
  return {{"layout_strip_height", fmt::format("{}", height)}};
}

}  // namespace

// --- measures of one window --------------------------------------------------------------

FrameSpan frame_span(const WindowGeometry& geometry) {
  const std::int32_t x = geometry.position.x;
  const std::int32_t far = add_i32(x, geometry.bounds.width);
  FrameSpan span;
  if (geometry.reposition) {
    span.left = geometry.reposition->x;
    span.right = add_i32(span.left, geometry.bounds.width);
  } else {
    span.left = std::min(x, far);
    span.right = std::max(x, far);
  }
  if (geometry.resize) span.right = add_i32(span.left, geometry.resize->width);
  return span;
}

WindowSize window_size(const WindowGeometry& geometry) {
  if (geometry.resize) return {magnitude(geometry.resize->width), magnitude(geometry.resize->height)};
  return {magnitude(geometry.bounds.width), magnitude(geometry.bounds.height)};
}

IRect entity_rect(const WindowGeometry& geometry) {
  const IVec2 a{geometry.position.x, geometry.position.y};
  const IVec2 size = geometry.resize ? IVec2{geometry.resize->width, geometry.resize->height}
                                     : IVec2{geometry.bounds.width, geometry.bounds.height};
  const IVec2 b{add_i32(a.x, size.x), add_i32(a.y, size.y)};
  return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

// --- row fit -----------------------------------------------------------------------------

void fit_row_heights(std::span<const std::int32_t> preferred, std::int32_t height, std::vector<std::int32_t>& out) {
  const std::size_t n = preferred.size();
  out.clear();
  if (n == 0) return;
  std::size_t m = n;
  for (; m >= 1; --m) {
    if (fit_pass(preferred, m, height, out)) break;
  }
  if (m == n) return;
  if (m == 0) {
    equal_split(n, height, out);
    return;
  }
  // The pass over the first m rows gave its last row everything left: keep the rows before
  // it and share what is left among the others.
  out.pop_back();
  std::int64_t kept = 0;
  for (std::int32_t h : out) kept += h;
  const auto sharing = static_cast<std::int64_t>(n - m + 1);
  const std::int64_t share = (std::int64_t{height} - kept) / sharing;
  if (share < kMinRowHeight) {
    equal_split(n, height, out);
    return;
  }
  out.insert(out.end(), static_cast<std::size_t>(sharing), saturate_i32(share));
}

std::vector<std::int32_t> fit_row_heights(std::span<const std::int32_t> preferred, std::int32_t height) {
  std::vector<std::int32_t> out;
  fit_row_heights(preferred, height, out);
  return out;
}

// --- column and window positions ---------------------------------------------------------

std::vector<ColumnSpan> column_positions(const LayoutStrip& strip, const StripWindowSizes& sizes) {
  logging::Span span(logging::Level::trace, kLayoutTarget, "column_positions");
  std::vector<ColumnSpan> spans;
  std::vector<RowRef> rows;
  std::size_t cursor = 0;
  std::int32_t x = 0;
  for (const Column& column : strip.columns) {
    cursor = collect_rows(column, cursor, rows);
    auto width = widest(rows, sizes);
    if (!width) continue;
    spans.push_back({x, *width});
    x = add_i32(x, *width);
  }
  return spans;
}

void relative_positions(const LayoutStrip& strip, std::int32_t layout_strip_height, const StripWindowSizes& sizes,
                        std::vector<WindowRect>& out) {
  logging::Span span(logging::Level::trace, kLayoutTarget, "relative_positions", height_field(layout_strip_height));
  const std::int32_t height = layout_strip_height;
  std::vector<RowRef> rows;
  std::vector<std::int32_t> preferred;
  std::vector<std::int32_t> fitted;
  std::size_t cursor = 0;
  std::int32_t x = 0;

  for (const Column& column : strip.columns) {
    cursor = collect_rows(column, cursor, rows);
    const auto column_width = widest(rows, sizes);
    if (!column_width) continue;
    std::int32_t column_x = x;
    x = add_i32(x, *column_width);

    // A row counts when its first window is present.
    auto first_size = [&](const RowRef& row) { return row.windows.empty() ? std::nullopt : size_at(sizes, row.base); };
    const bool tabbed = strip.in_tabbed_display(column);
    if (!tabbed) {
      preferred.clear();
      for (const RowRef& row : rows) {
        if (auto size = first_size(row)) preferred.push_back(size->height);
      }
      fit_row_heights(preferred, height, fitted);
    }
    std::int32_t rect_width = *column_width;
    if (!tabbed) {
      auto top = rows.empty() ? std::nullopt : first_size(rows.front());
      if (!top) continue;
      rect_width = top->width;
    }
    // A column whose right edge would pass the coordinate range (after a window billions of
    // points wide) moves left instead, far off screen either way: its windows keep their width.
    if (std::int64_t{column_x} + rect_width > std::numeric_limits<std::int32_t>::max()) {
      column_x = sub_i32(std::numeric_limits<std::int32_t>::max(), rect_width);
    }
    const std::int32_t right = add_i32(column_x, rect_width);

    std::size_t fitted_index = 0;
    std::int32_t y = 0;
    for (const RowRef& row : rows) {
      if (!first_size(row)) continue;
      std::int32_t y_min = 0;
      std::int32_t y_max = height;
      if (!tabbed) {
        if (fitted_index >= fitted.size()) break;
        y_min = y;
        y_max = add_i32(y, fitted[fitted_index++]);
        y = y_max;
      }
      // Every member of a tab group shares the rectangle, also one without a size yet.
      for (const ecs::Entity window : row.windows) out.push_back({window, {{column_x, y_min}, {right, y_max}}});
    }
  }
}

// --- the display of a frame --------------------------------------------------------------

DisplayOverlap display_overlap(const IRect& frame, const manager::Display& display) {
  DisplayOverlap overlap;
  overlap.width =
      std::max(0, sub_i32(std::min(frame.max.x, display.bounds.max.x), std::max(frame.min.x, display.bounds.min.x)));
  if (overlap.width <= 0) return overlap;
  const std::int32_t menubar = display.configured_menubar_height.value_or(display.menubar_height);
  const std::int32_t top = add_i32(display.bounds.min.y, std::max(menubar, display.notch_height));
  const std::int32_t height =
      std::max(0, sub_i32(std::min(frame.max.y, display.bounds.max.y), std::max(frame.min.y, top)));
  if (height > 0) overlap.area = std::int64_t{overlap.width} * height;
  return overlap;
}

// --- windows beside other displays ------------------------------------------------------

std::int64_t overlap_area(const IRect& frame, const IRect& area) {
  const IRect shared = frame.intersection(area);
  const std::int64_t width = shared.width();
  const std::int64_t height = shared.height();
  return width > 0 && height > 0 ? width * height : 0;
}

bool held_by_another(const IRect& frame, std::span<const IRect> others) {
  const std::int64_t area = std::int64_t{frame.width()} * frame.height();
  if (area <= 0) return false;
  return std::any_of(others.begin(), others.end(),
                     [&](const IRect& other) { return overlap_area(frame, other) * 2 > area; });
}

std::int64_t area_on(const IRect& frame, std::span<const IRect> others) {
  std::int64_t sum = 0;
  for (const IRect& other : others) sum += overlap_area(frame, other);
  return sum;
}

}  // namespace lumvik
