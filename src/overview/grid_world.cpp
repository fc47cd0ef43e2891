/*
 * Gathers displays, strips and windows from the world and turns them into one layout_overview_grid
 * call per display. Floating windows are collected first, across all displays, and handed to the
 * display they overlap most; display_input then picks the current Space's strips and makes their
 * rows. The inventory decides where floating frames and the hidden set come from: with one they
 * are read fresh, without one they are taken from the previous records. The resulting hidden set
 * is shared by all records of a build.
 */
#include "src/overview/grid_world.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

#include "log/log.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

constexpr std::string_view kGridTarget = "lumvik::overview::grid";

OverviewRect screen_rect(const IRect& r) {
  return {static_cast<double>(r.min.x), static_cast<double>(r.min.y), static_cast<double>(r.width()),
          static_cast<double>(r.height())};
}

bool is_floating(const Unmanaged* unmanaged) { return unmanaged != nullptr && *unmanaged == Unmanaged::Floating; }

// The windows a strip shows in the overview, column by column: one per column, or one per
// cell of a stack that is not shown as tabs.
std::vector<ecs::Entity> row_windows(const LayoutStrip& strip) {
  std::vector<ecs::Entity> windows;
  for (const Column& column : strip.columns) {
    const auto* stack = column.as_stack();
    if (stack == nullptr) {
      // An empty column, or one headed by a placeholder, gives no thumbnail.
      if (auto head = column.head(); head && !head->is_placeholder()) windows.push_back(*head);
      continue;
    }
    if (!stack->rows.empty()) {
      if (auto first = stack->rows.front().first_window()) {
        // Tabbed stacks are keyed by the first window of their first cell, and the entry names the
        // tab on show. For a stack of A and B, an entry from A to B yields B alone; with no entry,
        // or a placeholder in it, the loop below yields both A and B.
        auto shown = strip.tabbed_stacks.find(*first);
        if (shown != strip.tabbed_stacks.end() && !shown->second.is_placeholder()) {
          windows.push_back(shown->second);
          continue;
        }
      }
    }
    for (const StackCell& cell : stack->rows) {
      if (auto first = cell.first_window()) windows.push_back(*first);
    }
  }
  return windows;
}

struct FloatingEntry {
  ecs::Entity window;
  OverviewRect frame;  // screen points
  WindowId window_id = 0;
  bool focused = false;
};

// The floating windows with their screen frames and the hidden set of this build.
std::vector<FloatingEntry> floating_windows(const OverviewGridParams& params, const WindowInventory* inventory,
                                            std::span<const OverviewDisplay> previous, std::set<WindowId>& hidden) {
  std::vector<FloatingEntry> entries;
  // Each record of one build holds the same set, so the first one speaks for all displays.
  const HiddenWindows previous_hidden = previous.empty() ? nullptr : previous.front().hidden_windows;
  for (auto [entity, window, layout, bounds, position, unmanaged, focused] : params.windows) {
    if (!is_floating(unmanaged)) continue;
    const WindowId id = window->id();
    std::optional<OverviewRect> frame;
    if (inventory != nullptr) {
      auto found = inventory->frames.find(id);
      // A floating window missing from the on-screen list is treated like an invisible one: it
      // gets no thumbnail and is remembered as hidden for later refreshes.
      if (inventory->invisible.contains(id) || found == inventory->frames.end()) {
        hidden.insert(id);
        continue;
      }
      frame = found->second;
    } else {
      // A refresh has no new evidence of visibility, so a window hidden at the last inventory
      // stays out.
      if (previous_hidden && previous_hidden->contains(id)) continue;
      for (const OverviewDisplay& d : previous) {
        auto t = std::ranges::find(d.floating, id, &OverviewThumbnail::window_id);
        if (t != d.floating.end()) {
          // Records keep display-relative frames. Adding the display's origin gives screen points
          // again, which display_for_frame needs and build_overview_displays later undoes.
          frame = t->closed_frame.moved(d.frame.x, d.frame.y);
          break;
        }
      }
      // Reached when no earlier record has the window, for example one that began to float after
      // the overview opened.
      if (!frame) frame = screen_rect(window->frame());
    }
    entries.push_back({entity, *frame, id, focused});
  }
  return entries;
}

struct StripRow {
  ecs::Entity strip;
  const LayoutStrip* layout = nullptr;
  IVec2 origin;  // filled later
  const Position* position = nullptr;
  const RepositionMarker* reposition = nullptr;
  const PreviousStripPosition* parked = nullptr;
  const Scrolling* scrolling = nullptr;
  bool active = false;
  bool selected = false;
};

// The on-screen row's origin: its target or position, held at a scroll bound while a swipe
// pulls it past one, and derived from its first window when the strip is parked.
IVec2 showing_origin(const OverviewGridParams& params, const StripRow& row, const GridDisplayInput& input,
                     IVec2 parked) {
  // A pending reposition target wins over the current position, so the grid shows where the strip
  // is going.
  IVec2 origin =
      row.reposition != nullptr ? IVec2{row.reposition->x, row.reposition->y} : IVec2{row.position->x, row.position->y};
  // Only x is held, and only during a swipe with known bounds: with bounds from -500 to 0, a
  // scroll position of 40 gives x = 0.
  if (row.scrolling != nullptr && row.scrolling->swiped && row.scrolling->bounds) {
    const auto& b = *row.scrolling->bounds;
    if (row.scrolling->position < b.min)
      origin.x = round_i32(b.min);
    else if (row.scrolling->position > b.max)
      origin.x = round_i32(b.max);
  }
  if (origin != parked) return origin;
  // A parked origin says nothing about where the row belongs, so it is recovered from the first
  // tiled window found: its screen position less its place in the strip. A window at x = 300 with
  // layout x = 200 gives 100. Without such a window the usable area's corner serves.
  std::optional<IVec2> derived;
  for (ecs::Entity w : row_windows(*row.layout)) {
    auto item = params.windows.get(w);
    if (!item) continue;
    auto [entity, window, layout, bounds, position, unmanaged, focused] = *item;
    if (is_floating(unmanaged)) continue;
    derived = IVec2{sub_i32(position.x, layout.x), sub_i32(position.y, layout.y)};
    break;
  }
  logging::debug(kGridTarget, "overview: display {} row {} origin {} is the parked one, using {}", input.display_id,
                 row.layout->virtual_index, lumvik::debug(parked), lumvik::debug(derived));
  return derived.value_or(input.usable.min);
}

// The display's input to the grid builder; none when its current Space is unknown.
std::optional<GridDisplayInput> display_input(const OverviewGridParams& params, ecs::Entity display_entity,
                                              const manager::Display& display, const DockPosition* dock,
                                              const WindowInventory* inventory) {
  GridDisplayInput input;
  input.display_id = display.id;
  input.bounds = display.bounds;
  input.usable = manager::actual_display_bounds(display, dock, *params.config);

  std::vector<StripRow> strips;
  for (auto [entity, layout, position, parent, reposition, parked, scrolling, active, selected] : params.strips) {
    if (parent.parent != display_entity) continue;
    strips.push_back({entity, &layout, {}, &position, reposition, parked, scrolling, active, selected});
  }
  std::optional<std::uint64_t> space;
  // The active strip names the Space directly; the window manager is asked only when the display
  // has none. If that fails too, the display is left out of the result.
  if (auto active = std::ranges::find(strips, true, &StripRow::active); active != strips.end()) {
    space = active->layout->id;
  } else if (auto current = (*params.window_manager)->display_current_space(display.id); current) {
    space = *current;
  } else {
    logging::debug(kGridTarget, "overview: space of display {}: {}", display.id, lumvik::debug(current.error()));
    return std::nullopt;
  }
  // Filtering and sorting must come before the search below, since the showing index refers to the
  // final row order. The stable sort keeps query order for strips with equal virtual indices.
  std::erase_if(strips, [&](const StripRow& s) { return s.layout->id != *space; });
  std::ranges::stable_sort(strips, {}, [](const StripRow& s) { return s.layout->virtual_index; });

  std::optional<std::size_t> active;
  std::optional<std::size_t> selected;
  std::vector<std::uint32_t> indices;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    if (strips[i].active && !active) active = i;
    if (strips[i].selected && !selected) selected = i;
    indices.push_back(strips[i].layout->virtual_index);
  }
  // Falls back from the active strip to the selected one, then to row 0. With no strips at all it
  // is still 0 and the display gets a record without rows.
  input.showing = active.value_or(selected.value_or(0));
  logging::debug(kGridTarget, "overview: display {} space {}: rows {}, active {}, selected {}, showing row {}",
                 display.id, *space, lumvik::debug(indices), lumvik::debug(active), lumvik::debug(selected),
                 input.showing);

  // Must equal the parked_origin that layout_overview_grid records, as showing_origin tests for
  // exactly this point.
  const IVec2 parked{sub_i32(display.bounds.max.x, 10), sub_i32(display.bounds.max.y, 10)};
  const IVec2 display_origin = display.bounds.min;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const StripRow& s = strips[i];
    const bool showing = i == input.showing;
    GridRowInput row{s.strip, s.layout->virtual_index, {}, {}};
    if (showing)
      row.origin = showing_origin(params, s, input, parked);
    else
      row.origin = s.parked != nullptr ? s.parked->origin : input.usable.min;
    for (ecs::Entity w : row_windows(*s.layout)) {
      // Windows the query does not match are skipped, so a strip entry without the needed
      // components leaves no thumbnail.
      auto item = params.windows.get(w);
      if (!item) continue;
      auto [entity, window, layout, bounds, position, unmanaged, focused] = *item;
      if (is_floating(unmanaged)) continue;
      GridWindow g;
      // Strip position plus row origin gives screen points; less the display's origin it is
      // display-relative. On a display starting at x = 1440, layout x 500 and row origin 1440 give
      // 500. The sum is done in 64 bits so that it cannot overflow 32-bit coordinates.
      g.window = entity;
      g.frame = {static_cast<double>(std::int64_t{layout.x} + row.origin.x - display_origin.x),
                 static_cast<double>(std::int64_t{layout.y} + row.origin.y - display_origin.y),
                 static_cast<double>(bounds.width), static_cast<double>(bounds.height)};
      g.window_id = window->id();
      g.focused = focused;
      // Filled for the showing row alone, because the layout uses it for no other. Inventory
      // frames are in global points and are shifted to the display's origin.
      if (showing && inventory != nullptr) {
        if (auto found = inventory->frames.find(g.window_id); found != inventory->frames.end()) {
          g.on_screen =
              found->second.moved(-static_cast<double>(display_origin.x), -static_cast<double>(display_origin.y));
        }
      }
      row.windows.push_back(g);
    }
    input.rows.push_back(std::move(row));
  }
  return input;
}

}  // namespace

std::vector<OverviewDisplay> build_overview_displays(const OverviewGridParams& params, const WindowInventory* inventory,
                                                     std::span<const OverviewDisplay> previous) {
  struct DisplayItem {
    ecs::Entity entity;
    const manager::Display* display;
    const DockPosition* dock;
  };
  // Displays, rects and the floating lists below run in parallel: index i means the same display
  // in each, which is why the two vectors are filled in one loop.
  std::vector<DisplayItem> displays;
  std::vector<OverviewRect> rects;
  for (auto [entity, display, dock] : params.displays) {
    displays.push_back({entity, &display, dock});
    rects.push_back(screen_rect(display.bounds));
  }

  std::set<WindowId> new_hidden;
  std::vector<std::vector<GridWindow>> floating(displays.size());
  for (const FloatingEntry& e : floating_windows(params, inventory, previous, new_hidden)) {
    auto index = display_for_frame(e.frame, rects);
    // A floating window that overlaps no display is dropped from the grid, though it is not added
    // to the hidden set.
    if (!index) continue;
    floating[*index].push_back(
        {e.window, e.frame.moved(-rects[*index].x, -rects[*index].y), e.window_id, e.focused, std::nullopt});
  }
  // Has to follow the loop above, which fills new_hidden through floating_windows. A refresh
  // passes the previous pointer on, so the set survives any number of refreshes without being
  // copied.
  HiddenWindows hidden;
  if (inventory != nullptr)
    hidden = std::make_shared<const std::set<WindowId>>(std::move(new_hidden));
  else if (!previous.empty())
    hidden = previous.front().hidden_windows;
  else
    hidden = std::make_shared<const std::set<WindowId>>();

  const OverviewMetrics metrics;
  std::vector<OverviewDisplay> result;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    auto input = display_input(params, displays[i].entity, *displays[i].display, displays[i].dock, inventory);
    // A skipped display takes its floating windows with it, and positions in the result may then
    // differ from those in displays.
    if (!input) continue;
    input->floating = std::move(floating[i]);
    input->hidden = hidden;
    result.push_back(layout_overview_grid(*input, metrics));
  }
  return result;
}

}  // namespace lumvik
