// Edits of the strip model: columns, stacks, tab groups and the tabbed display.
#include <algorithm>
#include <utility>

#include "src/ecs/layout.h"

namespace lumvik {

namespace {

// Rearranges a strip's deque of columns and keeps the index of stacks shown as tabs in step with
// it. That index maps each window of such a stack to the one window shown, so windows of the same
// stack share one value. Most edits look up a window's column, take it out, work on its rows, and
// put the result back through a clamped insert, which picks the column kind from the rows left.
// Index entries have to be fixed while the affected rows are still at hand, before they are moved
// into a new column.
Column take(std::deque<Column>& columns, std::size_t index) {
  Column column = std::move(columns[index]);
  columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(index));
  return column;
}

// A column as stack rows: a Single gives a window row, a Stack its rows, a Tabs one
// tab-group row. Fullscreen columns are refused by every caller before this.
std::vector<StackCell> to_rows(Column&& column) {
  if (auto* stack = std::get_if<Column::Stack>(&column.value)) return std::move(stack->rows);
  if (auto* tabs = std::get_if<Column::Tabs>(&column.value)) return {StackCell::tab_group(std::move(tabs->windows))};
  if (auto* single = std::get_if<Column::Single>(&column.value)) return {StackCell::window(single->window)};
  return {StackCell::window(std::get<Column::Fullscreen>(column.value).window)};
}

// What is left of a stack: none for no rows, a Single or Tabs for one row, else a Stack.
std::optional<Column> column_from_rows(std::vector<StackCell>&& rows) {
  if (rows.empty()) return std::nullopt;
  if (rows.size() == 1) {
    StackCell& only = rows.front();
    if (auto* group = std::get_if<StackCell::TabGroup>(&only.value)) return Column::tabs(std::move(group->windows));
    return Column::single(std::get<StackCell::Window>(only.value).window);
  }
  return Column::stack(std::move(rows));
}

template <class F>
void for_each_window(const std::vector<StackCell>& rows, F&& visit) {
  for (const StackCell& cell : rows) {
    for (ecs::Entity window : cell.windows()) visit(window);
  }
}

// Passes over rows that yield no window, such as an empty tab group; none only when no row has
// one.
std::optional<ecs::Entity> first_window_of(const std::vector<StackCell>& rows) {
  for (const StackCell& cell : rows) {
    if (auto first = cell.first_window()) return first;
  }
  return std::nullopt;
}

}  // namespace

// --- index helpers -----------------------------------------------------------------------

void LayoutStrip::enter_all(const std::vector<StackCell>& rows, ecs::Entity shown) {
  // Overwrites existing entries, so this both turns the tabbed display on and changes which window
  // is shown.
  for_each_window(rows, [&](ecs::Entity window) { tabbed_stacks.insert_or_assign(window, shown); });
}

void LayoutStrip::erase_all(const std::vector<StackCell>& rows) {
  for_each_window(rows, [&](ecs::Entity window) { tabbed_stacks.erase(window); });
}

// The first entry found answers for the whole stack, because its windows share one shown window.
// None means the stack is not shown as tabs.
std::optional<ecs::Entity> LayoutStrip::shown_of_rows(const std::vector<StackCell>& rows) const {
  for (const StackCell& cell : rows) {
    for (ecs::Entity window : cell.windows()) {
      if (auto it = tabbed_stacks.find(window); it != tabbed_stacks.end()) return it->second;
    }
  }
  return std::nullopt;
}

// Repairs the index after `removed` left a stack; `rows` is what remains of it. With rows A, B, C
// showing B, removing B leaves A and C both mapped to A, while removing C only drops C's entry and
// B stays shown.
void LayoutStrip::rekey_shown(std::span<const ecs::Entity> removed, const std::vector<StackCell>& rows) {
  std::optional<ecs::Entity> shown;
  for (ecs::Entity window : removed) {
    if (auto it = tabbed_stacks.find(window); it != tabbed_stacks.end()) {
      shown = it->second;
      break;
    }
  }
  // Decided before the entries go, since the erase below also wipes the record of which window was
  // shown.
  const bool shown_left = shown && std::ranges::find(removed, *shown) != removed.end();
  for (ecs::Entity window : removed) tabbed_stacks.erase(window);

  // Fewer than two rows no longer form a stack, so the tabbed display ends and the last row's
  // entries must go too.
  if (rows.size() < 2) {
    erase_all(rows);
    return;
  }
  if (!shown_left) return;
  // The first remaining row shows next. An empty first group (never made by the edits)
  // must not leave the stack keyed to a window that is gone: take the first window there is.
  auto next = rows.front().first_window();
  if (!next) next = first_window_of(rows);
  if (next) {
    enter_all(rows, *next);
  } else {
    erase_all(rows);
  }
}

// An index at or past the end appends. Edits rely on this when taking columns out has made the
// deque shorter than the index they hold.
void LayoutStrip::insert_clamped(std::size_t index, Column column) {
  if (index < columns.size()) {
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(index), std::move(column));
  } else {
    columns.push_back(std::move(column));
  }
}

// --- columns and stacks ------------------------------------------------------------------

void LayoutStrip::insert_at(std::size_t index, ecs::Entity window) { insert_clamped(index, Column::single(window)); }

void LayoutStrip::append(ecs::Entity window) {
  if (!contains(window)) columns.push_back(Column::single(window));
}

// Does nothing for a window the strip lacks. Otherwise the column is taken out whole and whatever
// remains goes back at the same index, so a column that becomes empty simply disappears.
void LayoutStrip::remove(ecs::Entity window) {
  auto index = index_of(window);
  if (!index) return;
  Column column = take(columns, *index);

  if (auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
    std::erase(tabs->windows, window);
    // Tabs need two windows: [A, B] without B goes back as a Single holding A.
    if (tabs->windows.size() >= 2) {
      insert_clamped(*index, std::move(column));
    } else if (tabs->windows.size() == 1) {
      insert_clamped(*index, Column::single(tabs->windows.front()));
    }
    return;
  }
  auto* stack = std::get_if<Column::Stack>(&column.value);
  if (stack == nullptr) return;  // Single or Fullscreen: the column goes.

  auto& rows = stack->rows;
  // Groups lose the window first, so that the pass after this one can drop a group that became
  // empty along with a plain row holding the window.
  for (StackCell& cell : rows) {
    if (auto* group = std::get_if<StackCell::TabGroup>(&cell.value)) std::erase(group->windows, window);
  }
  std::erase_if(rows, [&](const StackCell& cell) {
    if (const auto* single = std::get_if<StackCell::Window>(&cell.value)) return single->window == window;
    return std::get<StackCell::TabGroup>(cell.value).windows.empty();
  });
  const ecs::Entity removed[] = {window};
  // Has to run before the rows are moved into the new column on the next step.
  rekey_shown(removed, rows);
  if (auto rest = column_from_rows(std::move(rows))) insert_clamped(*index, std::move(*rest));
}

// `to` is the column's final index: in [A, B, C, D], moving 0 to 2 gives [B, C, A, D]. The tabbed
// index is keyed by window, so reordering columns leaves it valid.
void LayoutStrip::move_column(std::size_t from, std::size_t to) {
  if (from == to || from >= columns.size() || to >= columns.size()) return;
  Column column = take(columns, from);
  insert_clamped(to, std::move(column));
}

void LayoutStrip::swap(std::size_t i, std::size_t j) {
  if (i >= columns.size() || j >= columns.size()) return;
  std::swap(columns[i], columns[j]);
}

bool LayoutStrip::move_column_to(LayoutStrip& source, std::size_t index, LayoutStrip& destination, std::size_t slot) {
  if (index >= source.columns.size() || source.is_fullscreen()) return false;
  // An empty destination accepts only slot 0; any other accepts slots up to its size, the last one
  // meaning append.
  if (destination.columns.empty() ? slot != 0 : slot > destination.columns.size() || destination.is_fullscreen()) {
    return false;
  }
  // Collected before the column is moved out, as the list is still needed to carry the index
  // entries over.
  const std::vector<ecs::Entity> windows = source.columns[index].windows();
  // A window may not end up in the destination twice. The checks come before the first change, so
  // a refusal leaves both strips as they were.
  if (std::ranges::any_of(windows, [&](ecs::Entity window) { return destination.contains(window); })) return false;

  Column column = take(source.columns, index);
  for (ecs::Entity window : windows) {
    if (auto entry = source.tabbed_stacks.find(window); entry != source.tabbed_stacks.end()) {
      destination.tabbed_stacks.insert_or_assign(window, entry->second);
      source.tabbed_stacks.erase(entry);
    }
  }
  destination.insert_clamped(slot, std::move(column));
  return true;
}

// Joins the window's whole column, not just its row, to the bottom of the column on its left: [A]
// [B, C] with B gives [A, B, C]. A first column or a fullscreen neighbour is left alone and still
// counts as success.
Result<void> LayoutStrip::stack(ecs::Entity window) {
  auto index = index_of(window);
  if (!index) return std::unexpected(index.error());
  const std::size_t i = *index;
  if (i == 0 || columns[i].is_fullscreen() || columns[i - 1].is_fullscreen()) return {};

  // The right column is taken first, so that index i - 1 still names the left one.
  std::vector<StackCell> moving = to_rows(take(columns, i));
  Column receiving = take(columns, i - 1);
  std::optional<ecs::Entity> shown;
  if (const auto* stack = receiving.as_stack()) shown = shown_of_rows(stack->rows);
  // The receiving column decides the display: joining rows adopt its shown window, or lose their
  // own entries when it is not shown as tabs.
  if (shown) {
    enter_all(moving, *shown);
  } else {
    erase_all(moving);
  }
  std::vector<StackCell> rows = to_rows(std::move(receiving));
  rows.insert(rows.end(), std::make_move_iterator(moving.begin()), std::make_move_iterator(moving.end()));
  insert_clamped(i - 1, Column::stack(std::move(rows)));
  return {};
}

// The mirror of `stack`: the window's column stays in place and the column on its right joins it
// from below.
Result<void> LayoutStrip::consume(ecs::Entity window) {
  auto index = index_of(window);
  if (!index) return std::unexpected(index.error());
  const std::size_t i = *index;
  if (i + 1 >= columns.size() || columns[i].is_fullscreen() || columns[i + 1].is_fullscreen()) return {};

  std::vector<StackCell> rows = to_rows(take(columns, i));
  // Same index again: taking the first column moved its right neighbour to i.
  std::vector<StackCell> moving = to_rows(take(columns, i));
  if (auto shown = shown_of_rows(rows)) {
    enter_all(moving, *shown);
  } else {
    erase_all(moving);
  }
  rows.insert(rows.end(), std::make_move_iterator(moving.begin()), std::make_move_iterator(moving.end()));
  insert_clamped(i, Column::stack(std::move(rows)));
  return {};
}

Result<void> LayoutStrip::unstack(ecs::Entity window) {
  auto index = index_of(window);
  if (!index) return std::unexpected(index.error());
  const std::size_t i = *index;
  if (!columns[i].is_stack()) return {};
  // Looked up before the column is taken, so the error leaves the strip unchanged.
  auto row = columns[i].row_of(window);
  if (!row) return std::unexpected(Error::not_found(fmt::format("Entity {} not in stack", window)));

  std::vector<StackCell> rows = std::move(std::get<Column::Stack>(take(columns, i).value).rows);
  StackCell expelled = std::move(rows[*row]);
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*row));
  rekey_shown(expelled.windows(), rows);

  std::vector<StackCell> expelled_rows;
  expelled_rows.push_back(std::move(expelled));
  // One row always yields a column, so the optional holds a value; an expelled tab group becomes a
  // Tabs column.
  insert_clamped(i, *column_from_rows(std::move(expelled_rows)));
  // Inserted at the same index, which pushes the expelled column to i + 1: [A, B, C] without B
  // becomes [A, C] followed by [B].
  if (auto rest = column_from_rows(std::move(rows))) insert_clamped(i, std::move(*rest));
  return {};
}

// --- tab groups and tabbed display -------------------------------------------------------

Result<void> LayoutStrip::add_to_tabs(ecs::Entity leader, ecs::Entity window) {
  // Comes before the leader is looked up, because removing a window can delete a column and shift
  // the indices after it.
  remove(window);
  auto index = index_of(leader);
  if (!index) return std::unexpected(index.error());
  Column& column = columns[*index];

  if (auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
    if (std::ranges::find(tabs->windows, window) == tabs->windows.end()) {
      tabs->windows.insert(tabs->windows.begin(), window);
    }
    return {};
  }
  auto* stack = std::get_if<Column::Stack>(&column.value);
  if (stack == nullptr) {  // Single or Fullscreen
    column = Column::tabs({window, leader});
    return {};
  }
  auto cell = std::ranges::find_if(stack->rows, [&](const StackCell& c) { return c.holds(leader); });
  if (cell == stack->rows.end()) return {};
  if (auto* group = std::get_if<StackCell::TabGroup>(&cell->value)) {
    if (std::ranges::find(group->windows, window) == group->windows.end()) {
      group->windows.insert(group->windows.begin(), window);
    }
  } else {
    *cell = StackCell::tab_group({window, leader});
  }
  // A stack shown as tabs takes the new tab into its display: when the leader was the
  // window shown, the new front tab of its group is what is shown now.
  if (auto entry = tabbed_stacks.find(leader); entry != tabbed_stacks.end()) {
    if (entry->second == leader) {
      // The new window is already in the rows here, so it gets its own entry as well.
      enter_all(stack->rows, window);
    } else {
      tabbed_stacks.insert_or_assign(window, entry->second);
    }
  }
  return {};
}

void LayoutStrip::insert_tabs(std::span<const ecs::Entity> windows) {
  const std::vector<ecs::Entity> list = dedup_windows(windows);
  if (list.empty()) return;
  // Starts past the last column, so tabs with no window in the strip yet are appended. Otherwise
  // they take the leftmost column that holds one of them; removals happen only from there on, so
  // the index stays valid.
  std::size_t position = columns.size();
  for (ecs::Entity window : list) {
    if (auto index = index_of(window)) position = std::min(position, *index);
  }
  insert_tabs_at(position, list);
}

// The index applies after the listed windows have been removed from their old places, and is
// clamped to the columns left.
void LayoutStrip::insert_tabs_at(std::size_t index, std::span<const ecs::Entity> windows) {
  std::vector<ecs::Entity> list = dedup_windows(windows);
  if (list.empty()) return;
  for (ecs::Entity window : list) remove(window);
  if (list.size() == 1) {
    insert_clamped(index, Column::single(list.front()));
  } else {
    insert_clamped(index, Column::tabs(std::move(list)));
  }
}

void LayoutStrip::insert_stack_at(std::size_t index, std::span<const ecs::Entity> windows, ecs::Entity shown) {
  const std::vector<ecs::Entity> list = dedup_windows(windows);
  if (list.empty()) return;
  for (ecs::Entity window : list) remove(window);
  if (list.size() == 1) {
    insert_clamped(index, Column::single(list.front()));
    return;
  }
  // The shown window must be one of the rows, or the toggle at the end would not act on the new
  // stack.
  if (std::ranges::find(list, shown) == list.end()) shown = list.front();
  std::vector<StackCell> rows;
  rows.reserve(list.size());
  for (ecs::Entity window : list) rows.push_back(StackCell::window(window));
  insert_clamped(index, Column::stack(std::move(rows)));
  // Turns the display on: the removals above dropped the old entries of these windows, so the
  // toggle finds none.
  toggle_tabbed(shown);
}

// Returns the new state, or none when the window is absent or its column is not a stack of at
// least two rows.
std::optional<bool> LayoutStrip::toggle_tabbed(ecs::Entity window) {
  auto index = index_of(window);
  if (!index) return std::nullopt;
  const auto* stack = columns[*index].as_stack();
  if (stack == nullptr || stack->rows.size() < 2) return std::nullopt;
  // One window's entry speaks for the stack, since entries are set and erased for all rows
  // together.
  const bool on = !tabbed_stacks.contains(window);
  if (on) {
    enter_all(stack->rows, window);
  } else {
    erase_all(stack->rows);
  }
  return on;
}

void LayoutStrip::place_with_shape(ecs::Entity window, const std::optional<TabShape>& shape) {
  if (!shape) {
    append(window);
  } else if (const auto* tabs = std::get_if<TabShape::NativeTabs>(&shape->value)) {
    insert_tabs(tabs->windows);
  } else {
    const auto& stacked = std::get<TabShape::TabbedStack>(shape->value);
    // The size is read before the listed windows are removed, so it may be too large by then; the
    // clamped insert still puts the stack at the right end.
    insert_stack_at(columns.size(), stacked.windows, stacked.shown);
  }
}

void LayoutStrip::append_strip(LayoutStrip& other) {
  for (Column& column : other.columns) columns.push_back(std::move(column));
  other.columns.clear();
  // Merging keeps this strip's entry when both have the same window and leaves the other's behind,
  // hence the clear that follows.
  tabbed_stacks.merge(other.tabbed_stacks);
  other.tabbed_stacks.clear();
}

}  // namespace lumvik
