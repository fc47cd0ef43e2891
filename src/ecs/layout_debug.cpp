// Diagnostic text of the layout model.
#include "src/ecs/layout.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

// The tabbed-display index prints in its map type's tuple form.
struct TabbedStacksView {
  // Refers to the strip's map without owning it, so the strip must outlive the view; below it
  // exists only as a temporary inside one field call.
  const std::map<ecs::Entity, ecs::Entity>& map;
};

void write_debug(DebugWriter& w, const TabbedStacksView& view) { w.tuple("EntityMap").item(view.map).finish(); }

// Gives the column deque a type of its own, so that the overload below decides how it prints: one
// list item per column, left to right.
struct ColumnsView {
  const std::deque<Column>& columns;
};

void write_debug(DebugWriter& w, const ColumnsView& view) {
  auto list = w.list();
  for (const Column& column : view.columns) list.item(column);
  list.finish();
}

}  // namespace

void write_debug(DebugWriter& w, const LayoutStrip& strip) {
  w.record("LayoutStrip")
      .field("id", strip.id)
      .field("virtual_index", strip.virtual_index)
      .field("columns", ColumnsView{strip.columns})
      .field("tabbed_stacks", TabbedStacksView{strip.tabbed_stacks})
      .finish();
}

void write_debug(DebugWriter& w, const PreviousStripPosition& parked) {
  w.record("PreviousStripPosition").field("origin", parked.origin).field("focus", parked.focus).finish();
}

}  // namespace lumvik
