// Shorthand for strip tests: windows named by letters, column builders and a compact text
// form of a strip ("A | Stack(B, [C D]) | Tabs(E F) | Full(G)") and of its tabbed-display
// index ("B>C C>C").
#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ecs/entity.h"
#include "src/ecs/layout.h"

namespace layout_test {

using ecs::Entity;
using lumvik::Column;
using lumvik::LayoutStrip;
using lumvik::StackCell;

// Window "A" is entity 1v0, "B" 2v0, ...
constexpr Entity win(char letter) { return Entity{static_cast<std::uint32_t>(letter - 'A' + 1), 0}; }

// Letters map to indexes by alphabet position, so L is 12v0 and W is 23v0, and index strings come
// out in letter order.
inline const Entity A = win('A'), B = win('B'), C = win('C'), D = win('D'), E = win('E'), F = win('F'), G = win('G'),
                    H = win('H'), L = win('L'), M = win('M'), P = win('P'), Q = win('Q'), S = win('S'), T = win('T'),
                    U = win('U'), W = win('W'), X = win('X'), Y = win('Y'), Z = win('Z');

// Entities outside 1v0 to 26v0 have no letter and show as their own text form, so a stray entity
// still stands out in a failed comparison.
inline std::string name(Entity e) {
  if (e.generation == 0 && e.index >= 1 && e.index <= 26) return std::string(1, static_cast<char>('A' + e.index - 1));
  return e.to_string();
}

inline Column single(Entity e) { return Column::single(e); }
inline Column full(Entity e) { return Column::fullscreen(e); }
inline Column tabs(std::initializer_list<Entity> windows) { return Column::tabs(windows); }
inline StackCell cell(Entity e) { return StackCell::window(e); }
inline StackCell group(std::initializer_list<Entity> windows) { return StackCell::tab_group(windows); }
inline Column stacked(std::initializer_list<StackCell> rows) { return Column::stack(rows); }

// Fills the fields directly instead of going through the strip's edits, so nothing checks the
// result: a one-row stack, which invariant_violation rejects, can be built.
inline LayoutStrip strip_of(std::initializer_list<Column> columns,
                            std::initializer_list<std::pair<const Entity, Entity>> index = {}) {
  LayoutStrip strip;
  strip.columns.assign(columns.begin(), columns.end());
  strip.tabbed_stacks = std::map<Entity, Entity>(index);
  return strip;
}

// Every window of the column mapped to `shown`: a stack in tabbed display.
inline void show_tabbed(LayoutStrip& strip, std::size_t column, Entity shown) {
  // Overwrites entries that are there already and does not check that shown is in the column. A
  // column number out of range throws.
  for (Entity e : strip.columns.at(column).windows()) strip.tabbed_stacks[e] = shown;
}

inline std::string names(const std::vector<Entity>& windows, const char* separator = " ") {
  std::string out;
  for (Entity e : windows) out += (out.empty() ? "" : separator) + name(e);
  return out;
}

// Tests the variant's alternatives in turn; what is left must be a stack, or std::get throws. A
// row holding a tab group keeps its brackets even with one window, so [B] and B stay distinct.
inline std::string show(const Column& column) {
  if (const auto* s = std::get_if<Column::Single>(&column.value)) return name(s->window);
  if (const auto* f = std::get_if<Column::Fullscreen>(&column.value)) return "Full(" + name(f->window) + ")";
  if (const auto* t = std::get_if<Column::Tabs>(&column.value)) return "Tabs(" + names(t->windows) + ")";
  std::string out;
  for (const StackCell& row : std::get<Column::Stack>(column.value).rows) {
    if (!out.empty()) out += ", ";
    if (const auto* g = std::get_if<StackCell::TabGroup>(&row.value)) {
      out += "[" + names(g->windows) + "]";
    } else {
      out += name(std::get<StackCell::Window>(row.value).window);
    }
  }
  return "Stack(" + out + ")";
}

inline std::string show(const LayoutStrip& strip) {
  std::string out;
  for (const Column& column : strip.columns) out += (out.empty() ? "" : " | ") + show(column);
  return out;
}

// The map is walked in key order, so the text is sorted by window and not by row: Stack(Y, B)
// showing B reads B>B Y>B.
inline std::string show_index(const LayoutStrip& strip) {
  std::string out;
  for (const auto& [key, value] : strip.tabbed_stacks) out += (out.empty() ? "" : " ") + name(key) + ">" + name(value);
  return out;
}

// Empty when the strip keeps every invariant, else what is wrong.
inline std::string invariant_violation(const LayoutStrip& strip) {
  // The first broken rule ends the check, and later steps lean on earlier ones: windows.front()
  // further down needs a stack that has rows and no empty ones.
  const std::vector<Entity> all = strip.all_windows();
  const std::set<Entity> unique(all.begin(), all.end());
  if (unique.size() != all.size()) return "a window stands twice";

  std::set<Entity> stacked_windows;
  for (const Column& column : strip.columns) {
    if (const auto* tabs = std::get_if<Column::Tabs>(&column.value); tabs && tabs->windows.empty()) {
      return "an empty Tabs column";
    }
    const auto* stack = column.as_stack();
    if (stack == nullptr) continue;
    if (stack->rows.size() < 2) return "a stack of fewer than two rows";
    for (const StackCell& row : stack->rows) {
      if (row.windows().empty()) return "an empty tab-group row";
    }
    const std::vector<Entity> windows = column.windows();
    stacked_windows.insert(windows.begin(), windows.end());
    // A stack is in the index with all its windows or with none. With three windows, 0 keyed is a
    // plain stack, 3 a tabbed one, and 1 or 2 is reported.
    const auto keyed = std::ranges::count_if(windows, [&](Entity e) { return strip.tabbed_stacks.contains(e); });
    if (keyed == 0) continue;
    if (static_cast<std::size_t>(keyed) != windows.size()) return "a stack partly in the tabbed-display index";
    const Entity shown = strip.tabbed_stacks.at(windows.front());
    for (Entity e : windows) {
      if (strip.tabbed_stacks.at(e) != shown) return "a tabbed stack with two shown windows";
    }
    if (std::ranges::find(windows, shown) == windows.end()) return "a tabbed stack showing a window it lacks";
    if (!strip.in_tabbed_display(column)) return "a keyed stack not shown as tabs";
  }
  // The loop above looks from the stacks to the index; this one looks back, and catches a key left
  // behind by a window that is gone or now stands in another kind of column.
  for (const auto& [key, value] : strip.tabbed_stacks) {
    if (!stacked_windows.contains(key)) return "an index entry outside the stacks";
  }
  return {};
}

inline std::string show(const std::optional<Entity>& e) { return e ? name(*e) : "-"; }

}  // namespace layout_test
