// Queries of the strip model and the helpers of its columns.
#include "src/ecs/layout.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace lumvik {

namespace {

// Answers read-only questions about a strip: where a window stands, which window represents a
// column, and which window lies beside it or should take the focus next. Most lookups scan the
// columns from the left through `index_of`, then ask the column for the row. Columns and rows
// report the windows they store, while the strip passes column heads and neighbours through
// `shown_for`, so that a stack shown as tabs is represented by its visible window. Nothing here
// edits the strip, and an absent window yields an empty result or a NotFound error.
constexpr std::string_view kGetPath = "lumvik::ecs::layout::LayoutStrip::get";
constexpr std::string_view kIndexOfPath = "lumvik::ecs::layout::LayoutStrip::index_of";

// The window picked from a neighbouring column for a window in row `row`.
std::optional<ecs::Entity> pick_in_neighbour(const Column& column, std::size_t row) {
  // Keeps the focus on the same row when moving sideways, and falls back to the last row of a
  // shorter stack: from row 2 into a stack of two rows, the pick is row 1. A column of another
  // kind has a single row, so its head is taken whatever `row` is.
  if (const auto* stack = column.as_stack()) {
    if (stack->rows.empty()) return std::nullopt;
    const StackCell& cell = row < stack->rows.size() ? stack->rows[row] : stack->rows.back();
    return cell.first_window();
  }
  return column.head();
}

}  // namespace

// --- StackCell and Column ----------------------------------------------------------------

std::optional<ecs::Entity> StackCell::first_window() const {
  if (const auto* cell = std::get_if<Window>(&value)) return cell->window;
  const auto& group = std::get<TabGroup>(value).windows;
  if (group.empty()) return std::nullopt;
  return group.front();
}

bool StackCell::holds(ecs::Entity window) const { return std::ranges::find(windows(), window) != windows().end(); }

std::span<const ecs::Entity> StackCell::windows() const {
  // A lone window is viewed as a span of length one over the cell's own storage. Either way the
  // span borrows from the cell, so it must not be kept past an edit of the stack.
  if (const auto* cell = std::get_if<Window>(&value)) return {&cell->window, 1};
  return std::get<TabGroup>(value).windows;
}

std::optional<ecs::Entity> Column::head() const {
  if (const auto* single = std::get_if<Single>(&value)) return single->window;
  if (const auto* full = std::get_if<Fullscreen>(&value)) return full->window;
  if (const auto* tabs = std::get_if<Tabs>(&value)) {
    if (tabs->windows.empty()) return std::nullopt;
    return tabs->windows.front();
  }
  const auto& rows = std::get<Stack>(value).rows;
  if (rows.empty()) return std::nullopt;
  return rows.front().first_window();
}

bool Column::holds(ecs::Entity window) const { return row_of(window).has_value(); }

std::optional<std::size_t> Column::row_of(ecs::Entity window) const {
  if (const auto* stack = as_stack()) {
    for (std::size_t r = 0; r < stack->rows.size(); ++r) {
      if (stack->rows[r].holds(window)) return r;
    }
    return std::nullopt;
  }
  // `for_each_row` cannot stop early, so the flag keeps a hit from being overwritten by a later
  // row. The kinds that reach this point have one row, hence the answer 0.
  bool found = false;
  for_each_row([&](std::span<const ecs::Entity> row) { found = found || std::ranges::find(row, window) != row.end(); });
  if (found) return 0;
  return std::nullopt;
}

std::vector<ecs::Entity> Column::windows() const {
  std::vector<ecs::Entity> out;
  for_each_row([&](std::span<const ecs::Entity> row) { out.insert(out.end(), row.begin(), row.end()); });
  return out;
}

std::optional<ecs::Entity> stack_row_window(std::span<const StackCell> rows, std::size_t r) {
  // `r` counts from 1 here, so 0 is refused before `r - 1` could wrap round. With three rows, r =
  // 3 gives the last one and r = 4 gives none.
  if (r == 0 || r > rows.size()) return std::nullopt;
  return rows[r - 1].first_window();
}

std::vector<ecs::Entity> dedup_windows(std::span<const ecs::Entity> windows) {
  std::vector<ecs::Entity> out;
  out.reserve(windows.size());
  std::unordered_set<ecs::Entity> seen;
  for (ecs::Entity window : windows) {
    // `insert` reports true just for the first sighting, so [a, b, a] comes out as [a, b].
    if (seen.insert(window).second) out.push_back(window);
  }
  return out;
}

// --- LayoutStrip queries -----------------------------------------------------------------

Result<Column> LayoutStrip::get(std::size_t index) const {
  if (index >= columns.size()) {
    return std::unexpected(Error::invalid_input(fmt::format("{}: {} out of bounds", kGetPath, index)));
  }
  return columns[index];
}

Result<std::size_t> LayoutStrip::index_of(ecs::Entity window) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].holds(window)) return i;
  }
  return std::unexpected(
      Error::not_found(fmt::format("{}: can not find window {} in the current pane.", kIndexOfPath, window)));
}

bool LayoutStrip::contains(ecs::Entity window) const { return index_of(window).has_value(); }

ecs::Entity LayoutStrip::shown_for(ecs::Entity window) const {
  auto it = tabbed_stacks.find(window);
  return it == tabbed_stacks.end() ? window : it->second;
}

bool LayoutStrip::shown_index_contains(ecs::Entity window) const { return tabbed_stacks.contains(window); }

bool LayoutStrip::in_tabbed_display(const Column& column) const {
  const auto* stack = column.as_stack();
  if (stack == nullptr || stack->rows.empty()) return false;
  // Looking at the first row is enough because the index holds either all windows of a stack or
  // none of them.
  auto first = stack->rows.front().first_window();
  return first && tabbed_stacks.contains(*first);
}

std::optional<ecs::Entity> LayoutStrip::column_head(std::size_t index) const {
  if (index >= columns.size()) return std::nullopt;
  auto head = columns[index].head();
  if (!head) return std::nullopt;
  return shown_for(*head);
}

std::vector<ecs::Entity> LayoutStrip::column_heads() const {
  std::vector<ecs::Entity> heads;
  heads.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Columns without a head are skipped, so a position in this list need not equal the column
    // index.
    if (auto head = column_head(i)) heads.push_back(*head);
  }
  return heads;
}

std::vector<ecs::Entity> LayoutStrip::all_windows() const {
  std::vector<ecs::Entity> out;
  for (const Column& column : columns) {
    column.for_each_row([&](std::span<const ecs::Entity> row) { out.insert(out.end(), row.begin(), row.end()); });
  }
  return out;
}

std::optional<ecs::Entity> LayoutStrip::neighbour(ecs::Entity window, bool right) const {
  auto index = index_of(window);
  if (!index) return std::nullopt;
  // A window outside a stack counts as row 0, so stepping from it into a stack lands on the top
  // row.
  auto row = columns[*index].row_of(window);
  if (!row) return std::nullopt;
  // The edge is tested before the neighbour's index is formed; at column 0, `*index - 1` would
  // wrap to a huge value.
  if (right ? *index + 1 >= columns.size() : *index == 0) return std::nullopt;
  auto picked = pick_in_neighbour(columns[right ? *index + 1 : *index - 1], *row);
  if (!picked) return std::nullopt;
  return shown_for(*picked);
}

std::optional<ecs::Entity> LayoutStrip::left_neighbour(ecs::Entity window) const { return neighbour(window, false); }

std::optional<ecs::Entity> LayoutStrip::right_neighbour(ecs::Entity window) const { return neighbour(window, true); }

std::optional<std::vector<ecs::Entity>> LayoutStrip::tab_group_of(ecs::Entity window) const {
  for (const Column& column : columns) {
    if (const auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
      // A group with a single member has no tab mates to report, so the search passes over it.
      if (tabs->windows.size() >= 2 && std::ranges::find(tabs->windows, window) != tabs->windows.end()) {
        return tabs->windows;
      }
    } else if (const auto* stack = column.as_stack()) {
      for (const StackCell& cell : stack->rows) {
        const auto* group = std::get_if<StackCell::TabGroup>(&cell.value);
        if (group != nullptr && group->windows.size() >= 2 &&
            std::ranges::find(group->windows, window) != group->windows.end()) {
          return group->windows;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<TabShape> LayoutStrip::tab_shape_of(ecs::Entity window) const {
  // The tabbed display is checked before native groups. A window in a group row of a stack shown
  // as tabs therefore reports the whole stack, not just its own group.
  if (auto shown = tabbed_stacks.find(window); shown != tabbed_stacks.end()) {
    auto index = index_of(window);
    if (!index || !columns[*index].is_stack()) return std::nullopt;
    return TabShape{TabShape::TabbedStack{columns[*index].windows(), shown->second}};
  }
  // `tab_group_of` returned a copy, so moving out of it leaves the strip's own group intact.
  if (auto group = tab_group_of(window)) return TabShape{TabShape::NativeTabs{std::move(*group)}};
  return std::nullopt;
}

bool LayoutStrip::is_tabbed(ecs::Entity window) const {
  auto index = index_of(window);
  if (!index) return false;
  const Column& column = columns[*index];
  if (column.is_tabs()) return true;
  if (const auto* stack = column.as_stack()) {
    // Unlike `tab_group_of`, this sets no minimum size: a group row that has shrunk to one member
    // still counts as tabbed.
    return std::ranges::any_of(stack->rows,
                               [&](const StackCell& cell) { return cell.is_tab_group() && cell.holds(window); });
  }
  return false;
}

std::optional<ecs::Entity> LayoutStrip::next_focus_candidate(ecs::Entity window,
                                                             std::optional<ecs::Entity> opener) const {
  auto index = index_of(window);
  if (!index) return std::nullopt;
  if (const auto* stack = columns[*index].as_stack()) {
    if (auto row = columns[*index].row_of(window)) {
      std::optional<std::size_t> next;
      // Within a stack the row below is preferred, and the row above serves when the window is in
      // the last row. In a stack of three, row 1 hands over to row 2, and row 2 to row 1.
      if (*row + 1 < stack->rows.size()) {
        next = *row + 1;
      } else if (*row > 0) {
        next = *row - 1;
      }
      if (next) {
        // A row whose group is empty offers no window, and the choice then goes on to the opener
        // and the neighbouring columns.
        if (auto candidate = stack->rows[*next].first_window()) return candidate;
      }
    }
  }
  // The opener is chosen just when it stands in the column directly to the left; otherwise the
  // right neighbour comes first and the left one last. Testing `*index > 0` first keeps the
  // subtraction from wrapping.
  if (opener && *index > 0) {
    if (auto opener_index = index_of(*opener); opener_index && *opener_index == *index - 1) {
      return shown_for(*opener);
    }
  }
  if (auto right = right_neighbour(window)) return right;
  return left_neighbour(window);
}

}  // namespace lumvik
