// The strip model: one horizontally scrolling row of columns of tiled windows.
//
// A `LayoutStrip` lives on a strip entity (a child of its display entity) and names its
// windows by entity. It holds no geometry: widths, positions and scrolling live in
// components of the window and strip entities (see src/ecs/layout_geometry.h).
//
// Every change of a strip's columns goes through the edits below, which keep these
// invariants:
// - a window stands at most once in a strip (`insert_at` alone does not check);
// - a `Stack` left by an edit has at least two rows: one remaining row becomes a `Single`
//   (window row) or a `Tabs` (tab-group row), none removes the column;
// - a `Tabs` column left with one window becomes a `Single`, with none it is removed;
// - a tab-group row inside a stack stays a group even with one member left;
// - columns are not moved into or out of a fullscreen strip (column 0 is `Fullscreen`);
// - the tabbed-display index `tabbed_stacks` holds, for every stack shown as tabs, every
//   window of that stack (group members included) mapped to the one window it shows,
//   and nothing else.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/entity.h"
#include "src/ecs/components.h"
#include "src/errors.h"
#include "src/numeric.h"
#include "src/types/describe.h"

namespace lumvik {

// Log target of the layout model and the layout systems.
inline constexpr std::string_view kLayoutTarget = "lumvik::ecs::layout";

// One row of a stack: a window, or a native tab group whose first window is the tab shown.
struct StackCell {
  struct Window {
    ecs::Entity window;
    bool operator==(const Window&) const = default;
  };
  struct TabGroup {
    std::vector<ecs::Entity> windows;
    bool operator==(const TabGroup&) const = default;
  };

  std::variant<Window, TabGroup> value;

  static StackCell window(ecs::Entity window) { return {Window{window}}; }
  static StackCell tab_group(std::vector<ecs::Entity> windows) { return {TabGroup{std::move(windows)}}; }

  bool operator==(const StackCell&) const = default;

  bool is_tab_group() const { return std::holds_alternative<TabGroup>(value); }
  // The row's window, or the first window of its group; none for an empty group.
  std::optional<ecs::Entity> first_window() const;
  bool holds(ecs::Entity window) const;
  // The row's windows in order: one window, or every member of the group.
  std::span<const ecs::Entity> windows() const;
};

constexpr auto describe(desc::type_t<StackCell>) {
  using S = StackCell;
  return desc::variants<S>("StackCell", &S::value,
                           desc::tuple_variant<S::Window>("Single", "single", &S::Window::window),
                           desc::tuple_variant<S::TabGroup>("Tabs", "tabs", &S::TabGroup::windows));
}

// One column of a strip.
struct Column {
  // A column holding one window.
  struct Single {
    ecs::Entity window;
    bool operator==(const Single&) const = default;
  };
  // Windows stacked vertically, top to bottom; each row is one window or one tab group.
  struct Stack {
    std::vector<StackCell> rows;
    bool operator==(const Stack&) const = default;
  };
  // A native tab group shown as one window; the first window is the tab shown.
  struct Tabs {
    std::vector<ecs::Entity> windows;
    bool operator==(const Tabs&) const = default;
  };
  // A window in native full screen.
  struct Fullscreen {
    ecs::Entity window;
    bool operator==(const Fullscreen&) const = default;
  };

  std::variant<Single, Stack, Tabs, Fullscreen> value;

  static Column single(ecs::Entity window) { return {Single{window}}; }
  static Column stack(std::vector<StackCell> rows) { return {Stack{std::move(rows)}}; }
  static Column tabs(std::vector<ecs::Entity> windows) { return {Tabs{std::move(windows)}}; }
  static Column fullscreen(ecs::Entity window) { return {Fullscreen{window}}; }

  bool operator==(const Column&) const = default;

  bool is_stack() const { return std::holds_alternative<Stack>(value); }
  bool is_tabs() const { return std::holds_alternative<Tabs>(value); }
  bool is_fullscreen() const { return std::holds_alternative<Fullscreen>(value); }
  const Stack* as_stack() const { return std::get_if<Stack>(&value); }

  // The head: the window of a Single or Fullscreen, the first window of a Tabs, the first
  // window of a Stack's first row. None when that place is empty.
  std::optional<ecs::Entity> head() const;
  bool holds(ecs::Entity window) const;
  // The row of the window: its stack row for a Stack, 0 for the other kinds; none when
  // the column does not hold it.
  std::optional<std::size_t> row_of(ecs::Entity window) const;
  // Every window: rows top to bottom, tab-group members in order.
  std::vector<ecs::Entity> windows() const;
  // The column's rows: one row for a Single, Tabs or Fullscreen, the cells of a Stack.
  // Calls `visit(std::span<const ecs::Entity>)` once per row with the row's windows.
  template <class F>
  void for_each_row(F&& visit) const;
};

// The native-fullscreen column prints as "Fullscren".
constexpr auto describe(desc::type_t<Column>) {
  using C = Column;
  using desc::tuple_variant;
  return desc::variants<C>("Column", &C::value, tuple_variant<C::Single>("Single", "single", &C::Single::window),
                           tuple_variant<C::Stack>("Stack", "stack", &C::Stack::rows),
                           tuple_variant<C::Tabs>("Tabs", "tabs", &C::Tabs::windows),
                           tuple_variant<C::Fullscreen>("Fullscren", "fullscreen", &C::Fullscreen::window));
}

// How a window is grouped with tab mates, so that they can move together and be put back
// in the same shape in another strip.
struct TabShape {
  // Every window of a stack shown as tabs (rows top to bottom, groups flattened) and the
  // window the stack shows.
  struct TabbedStack {
    std::vector<ecs::Entity> windows;
    ecs::Entity shown;
    bool operator==(const TabbedStack&) const = default;
  };
  // The windows of a native tab group.
  struct NativeTabs {
    std::vector<ecs::Entity> windows;
    bool operator==(const NativeTabs&) const = default;
  };

  std::variant<TabbedStack, NativeTabs> value;

  bool operator==(const TabShape&) const = default;
};

// The geometry components of a window that the layout measures. Callers hand the layout
// a lookup from window to this record; a window without `Position` or `Bounds`, or whose
// entity is gone, has none.
struct WindowGeometry {
  Position position;
  Bounds bounds;
  std::optional<RepositionMarker> reposition;
  std::optional<ResizeMarker> resize;
  bool operator==(const WindowGeometry&) const = default;
};

// A callable `(ecs::Entity) -> std::optional<WindowGeometry>`.
template <class F>
concept WindowGeometryLookup = std::regular_invocable<const F&, ecs::Entity> &&
    std::convertible_to<std::invoke_result_t<const F&, ecs::Entity>, std::optional<WindowGeometry>>;

// Horizontal extent of a window where it is going: from its pending RepositionMarker
// target when it has one, else from its frame (normalised for a negative width), and
// as wide as its pending ResizeMarker when it has one.
struct FrameSpan {
  std::int32_t left = 0;
  std::int32_t right = 0;
  bool operator==(const FrameSpan&) const = default;
};
FrameSpan frame_span(const WindowGeometry& geometry);

// One measured column: the window heading it and its width.
struct ColumnWidth {
  ecs::Entity head;
  std::int32_t width = 0;
  bool operator==(const ColumnWidth&) const = default;
};

// Component of a strip placed by hand: its (head window, width) pairs at that moment. While
// the strip's columns still match them, the re-layout leaves the strip where it is.
struct ManualStripOffset {
  std::vector<ColumnWidth> columns;
  bool operator==(const ManualStripOffset&) const = default;
};

// Component of a strip entity.
struct LayoutStrip {
  // Id of the native Space the strip belongs to.
  std::uint64_t id = 0;
  // The strip's row inside that Space; 0 is the first row.
  std::uint32_t virtual_index = 0;
  // Left (0) to right.
  std::deque<Column> columns;
  // Tabbed-display index: every window of a stack shown as tabs, mapped to the window shown.
  std::map<ecs::Entity, ecs::Entity> tabbed_stacks;

  bool operator==(const LayoutStrip&) const = default;

  // --- queries -------------------------------------------------------------------------

  // A copy of the column at `index`; InvalidInput "...: {index} out of bounds" past the end.
  Result<Column> get(std::size_t index) const;
  // Index of the first column holding the window in any row or tab group; NotFound otherwise.
  Result<std::size_t> index_of(ecs::Entity window) const;
  bool contains(ecs::Entity window) const;
  // The window standing for the column: its head, through the tabbed-display index.
  std::optional<ecs::Entity> column_head(std::size_t index) const;
  // `column_head` of every column that has a head, left to right.
  std::vector<ecs::Entity> column_heads() const;
  // Every window, left to right, rows top to bottom, group members in order; no index
  // substitution.
  std::vector<ecs::Entity> all_windows() const;
  std::optional<ecs::Entity> left_neighbour(ecs::Entity window) const;
  std::optional<ecs::Entity> right_neighbour(ecs::Entity window) const;
  // True when the window is a key of the tabbed-display index.
  bool shown_index_contains(ecs::Entity window) const;
  std::optional<TabShape> tab_shape_of(ecs::Entity window) const;
  // The first native tab group of two or more windows that holds the window.
  std::optional<std::vector<ecs::Entity>> tab_group_of(ecs::Entity window) const;
  // True when the window is a member of a native tab group (a Tabs column or a tab-group
  // row); a stack shown as tabs does not count.
  bool is_tabbed(ecs::Entity window) const;
  // The window to focus when `window` leaves the strip; `opener` is the window it was
  // opened from, if known.
  std::optional<ecs::Entity> next_focus_candidate(ecs::Entity window, std::optional<ecs::Entity> opener) const;

  // A fullscreen strip holds the window of a native fullscreen Space in column 0.
  bool is_fullscreen() const { return !columns.empty() && columns.front().is_fullscreen(); }
  // True for a Stack whose first row's first window is a key of the tabbed-display index.
  bool in_tabbed_display(const Column& column) const;
  // The window shown for `window`: its value in the tabbed-display index, else itself.
  ecs::Entity shown_for(ecs::Entity window) const;

  // --- geometry ----------------------------------------------------------------------

  // (head, width) of every column that has a head, measured on the window it shows (its
  // head when that one has no geometry); columns whose measured window has none are skipped.
  template <WindowGeometryLookup L>
  std::vector<ColumnWidth> column_widths(const L& lookup) const;

  // --- edits: columns and stacks --------------------------------------------------------

  // Inserts a Single at `index`, or at the end past the last column. No containment check.
  void insert_at(std::size_t index, ecs::Entity window);
  // Appends a Single unless the strip already holds the window.
  void append(ecs::Entity window);
  // Takes the window out of whatever column holds it; nothing when the strip does not.
  void remove(ecs::Entity window);
  // Moves the column at `from` so that it ends up at `to`; nothing when either index is
  // past the end or both are equal.
  void move_column(std::size_t from, std::size_t to);
  // Exchanges two columns; nothing when either index is past the end.
  void swap(std::size_t i, std::size_t j);
  // Moves the column at `index` of `source` into `destination` at `slot` (slot equal to
  // the column count appends). False, with both strips unchanged, when refused.
  static bool move_column_to(LayoutStrip& source, std::size_t index, LayoutStrip& destination, std::size_t slot);
  // Merges the window's whole column under the column on its left.
  Result<void> stack(ecs::Entity window);
  // Merges the column on the window's right under the window's column.
  Result<void> consume(ecs::Entity window);
  // Moves the window's row (its whole tab group in a group row) out of its stack into a
  // new column right of it.
  Result<void> unstack(ecs::Entity window);

  // --- edits: tab groups and tabbed display ---------------------------------------------

  // Makes `window` the first tab of the leader's tab group.
  Result<void> add_to_tabs(ecs::Entity leader, ecs::Entity window);
  // Gathers the windows into one Tabs column at the leftmost of their columns.
  void insert_tabs(std::span<const ecs::Entity> windows);
  // Gathers the windows into one Tabs column (a Single for one window) at `index`.
  void insert_tabs_at(std::size_t index, std::span<const ecs::Entity> windows);
  // Gathers the windows into one Stack shown as tabs at `index`, showing `shown` when listed.
  void insert_stack_at(std::size_t index, std::span<const ecs::Entity> windows, ecs::Entity shown);
  // Switches the window's stack between stacked and tabbed display: true when now tabbed,
  // false when back to normal, none when the window is not in a stack of two or more rows.
  std::optional<bool> toggle_tabbed(ecs::Entity window);
  // Puts the window (and its tab mates) into this strip in the shape it had elsewhere.
  void place_with_shape(ecs::Entity window, const std::optional<TabShape>& shape);
  // Moves every column of `other`, in order, to the end of this strip and merges its
  // tabbed-display index into this one; `other` is left without columns.
  void append_strip(LayoutStrip& other);

 private:
  // Keeps the index right after `removed` left a stack whose remaining rows are `rows`.
  void rekey_shown(std::span<const ecs::Entity> removed, const std::vector<StackCell>& rows);
  // Sets (or erases) the index entry of every window of `rows`.
  void enter_all(const std::vector<StackCell>& rows, ecs::Entity shown);
  void erase_all(const std::vector<StackCell>& rows);
  // First value found in the index for a window of `rows`, in row order.
  std::optional<ecs::Entity> shown_of_rows(const std::vector<StackCell>& rows) const;
  std::optional<ecs::Entity> neighbour(ecs::Entity window, bool right) const;
  void insert_clamped(std::size_t index, Column column);
};

// The window of row r - 1 of a stack: its window, or the first window of its tab group.
// None for an empty group, for r = 0 and for r past the rows.
std::optional<ecs::Entity> stack_row_window(std::span<const StackCell> rows, std::size_t r);

// The list without repeated windows, keeping the first occurrence and the order.
std::vector<ecs::Entity> dedup_windows(std::span<const ecs::Entity> windows);

class DebugWriter;
// "LayoutStrip { id: 1, virtual_index: 0, columns: [Single(3v0)], tabbed_stacks: EntityMap({}) }",
// the columns from the front of the strip to its back.
void write_debug(DebugWriter& w, const LayoutStrip& strip);
// "PreviousStripPosition { origin: IVec2(0, 0), focus: None }"
void write_debug(DebugWriter& w, const PreviousStripPosition& parked);

template <WindowGeometryLookup L>
std::vector<ColumnWidth> LayoutStrip::column_widths(const L& lookup) const {
  std::vector<ColumnWidth> widths;
  widths.reserve(columns.size());
  for (const Column& column : columns) {
    auto head = column.head();
    if (!head) continue;
    std::optional<WindowGeometry> geometry;
    if (auto shown = tabbed_stacks.find(*head); shown != tabbed_stacks.end()) geometry = lookup(shown->second);
    if (!geometry) geometry = lookup(*head);
    if (!geometry) continue;
    const FrameSpan span = frame_span(*geometry);
    widths.push_back({*head, sub_i32(span.right, span.left)});
  }
  return widths;
}

template <class F>
void Column::for_each_row(F&& visit) const {
  if (const auto* single = std::get_if<Single>(&value)) {
    visit(std::span<const ecs::Entity>(&single->window, 1));
  } else if (const auto* stack = std::get_if<Stack>(&value)) {
    for (const StackCell& cell : stack->rows) visit(cell.windows());
  } else if (const auto* tabs = std::get_if<Tabs>(&value)) {
    visit(std::span<const ecs::Entity>(tabs->windows));
  } else {
    visit(std::span<const ecs::Entity>(&std::get<Fullscreen>(value).window, 1));
  }
}

}  // namespace lumvik
