// Windows that the system moved to another Space are taken into that Space's first row.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "ecs/commands.h"
#include "src/ecs/commands.h"
#include "src/ecs/display_orphans.h"
#include "src/ecs/drag.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"

namespace lumvik {

namespace {

// A strip noted by entity and not by pointer, because rows are despawned, spawned and changed
// between collecting the records and using them. `take` can hold more than the arrivals: tab mates
// of an arrival are added to it.
struct SourceRecord {
  ecs::Entity strip;
  std::uint64_t space = 0;
  std::uint32_t row = 0;
  std::set<ecs::Entity> take;
};

// The window is held by a running title-bar drag or listed by a column in transit.
bool in_transit(ecs::World& world, ecs::Entity window) {
  if (const auto* drag = world.get_resource<WindowDrag>(); drag != nullptr && drag->carries(window)) return true;
  for (const ColumnInTransit& column : world.query<const ColumnInTransit&>()) {
    if (std::find(column.windows.begin(), column.windows.end(), window) != column.windows.end()) return true;
  }
  return false;
}

// Where the layout is taking the window: its pending move, else where it is.
std::optional<IRect> target_frame(ecs::World& world, ecs::Entity window) {
  const auto* position = world.get<Position>(window);
  const auto* bounds = world.get<Bounds>(window);
  if (position == nullptr || bounds == nullptr) return std::nullopt;
  IVec2 origin{position->x, position->y};
  // Position and size are overridden separately, so a window with only a pending resize keeps its
  // present origin with the new size.
  if (const auto* target = world.get<RepositionMarker>(window)) origin = {target->x, target->y};
  ISize size{bounds->width, bounds->height};
  if (const auto* resize = world.get<ResizeMarker>(window)) size = {resize->width, resize->height};
  return IRect::from_origin_size(origin, size.width, size.height);
}

// Takes out of the arrivals the windows that a strip of another connected display keeps (the
// window server lists them here only because of where the layout put them) and sends them
// back to that strip's Space.
void keep_parked_windows(ecs::World& world, ecs::Entity display, std::uint64_t space, std::set<ecs::Entity>& arrivals) {
  // Dereferenced without a check: the caller must have made sure that `display` is a live display
  // entity, as `relayout_display_strips` does at its start.
  const IRect here = world.get<manager::Display>(display)->bounds;
  WindowsBySpace sent_back;
  for (auto [strip, parent] :
       world.query<const LayoutStrip&, const ecs::ChildOf&, ecs::Without<NativeFullscreenMarker>>()) {
    // Strips without a parent never match this query, and those whose parent is no longer a
    // display are skipped here. Their windows remain arrivals and can be adopted.
    if (strip.id == space || parent.parent == display || !world.has<manager::Display>(parent.parent)) continue;
    for (const ecs::Entity window : strip.all_windows()) {
      if (!arrivals.contains(window)) continue;
      const auto target = target_frame(world, window);
      const auto* component = world.get<Window>(window);
      // A window whose frame can't be worked out stays among the arrivals; only one that
      // `kept_by_its_strip` confirms against this display's bounds is sent back.
      if (!target || component == nullptr || !kept_by_its_strip(*target, here)) continue;
      arrivals.erase(window);
      sent_back[strip.id].push_back((*component)->id());
    }
  }
  send_back_to_strip_spaces(world, sent_back);
}

std::vector<SourceRecord> source_records(ecs::World& world, std::uint64_t space, const std::set<ecs::Entity>& arrivals) {
  std::vector<SourceRecord> records;
  // The parent is optional here, unlike in `keep_parked_windows`, so that strips which lost their
  // display also give up their windows.
  for (auto [entity, strip, parent] : world.query<ecs::Entity, const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>,
                                                  ecs::Without<NativeFullscreenMarker>>()) {
    if (strip.id == space) continue;
    SourceRecord record{entity, strip.id, strip.virtual_index, {}};
    for (ecs::Entity window : strip.all_windows()) {
      if (!arrivals.contains(window)) continue;
      // A window being dragged or in transit is left where it is, but only while its strip has a
      // parent. From a strip without one it is taken all the same.
      if (parent != nullptr && in_transit(world, window)) continue;
      // Tabs move as a group even when the window server listed just one of them. Several listed
      // tabs of one group add the same members again, which the set absorbs.
      if (auto group = strip.tab_group_of(window)) {
        record.take.insert(group->begin(), group->end());
      } else {
        record.take.insert(window);
      }
    }
    if (!record.take.empty()) records.push_back(std::move(record));
  }
  // Records are landed in this order, so it decides the order of the columns in row 0: lower Space
  // ids first, then lower rows. Without the sort it would follow the query's order.
  std::stable_sort(records.begin(), records.end(), [](const SourceRecord& a, const SourceRecord& b) {
    return a.space != b.space ? a.space < b.space : a.row < b.row;
  });
  return records;
}

// Moves the take-set's windows out of `source` into `moving`, whole columns when they all go.
void take_columns(LayoutStrip& source, LayoutStrip& moving, const std::set<ecs::Entity>& take) {
  std::size_t i = 0;
  while (i < source.columns.size()) {
    // A list of its own, still usable after the column has been moved away and erased below.
    const std::vector<ecs::Entity> windows = source.columns[i].windows();
    if (std::all_of(windows.begin(), windows.end(), [&](ecs::Entity w) { return take.contains(w); })) {
      Column column = std::move(source.columns[i]);
      source.columns.erase(source.columns.begin() + static_cast<std::ptrdiff_t>(i));
      for (ecs::Entity w : windows) {
        // The tab entries are kept in the strip and not in the column, so they have to be carried
        // over separately or the moved column would lose its tab stacks.
        if (auto entry = source.tabbed_stacks.extract(w)) moving.tabbed_stacks.insert(std::move(entry));
      }
      moving.columns.push_back(std::move(column));
      // The index stays put because the erase slid the next column into this place; advancing
      // would skip it.
      continue;
    }
    // The window list was read before any removal, so it goes stale as groups leave. `done` and
    // the `contains` check keep a tab group from being handled again when the loop reaches its
    // second member.
    std::set<ecs::Entity> done;
    for (ecs::Entity window : windows) {
      if (!take.contains(window) || done.contains(window) || !source.contains(window)) continue;
      std::vector<ecs::Entity> group;
      if (auto tabs = source.tab_group_of(window)) {
        // The group is gathered in full before the first removal, since removing a member changes
        // the strip that the group is looked up in.
        for (ecs::Entity member : *tabs) {
          if (take.contains(member)) group.push_back(member);
        }
      } else {
        group.push_back(window);
      }
      for (ecs::Entity member : group) {
        source.remove(member);
        done.insert(member);
      }
      // Each group becomes its own insertion: from a column A, B, C with A and C in the take-set,
      // A and C are inserted one after the other and B stays behind.
      moving.insert_tabs(group);
    }
    ++i;
  }
}

std::optional<ecs::Entity> row_zero(ecs::World& world, std::uint64_t space) {
  for (auto [entity, strip] :
       world.query<ecs::Entity, const LayoutStrip&, ecs::Without<NativeFullscreenMarker>>()) {
    if (strip.id == space && strip.virtual_index == 0) return entity;
  }
  return std::nullopt;
}

bool space_has_selected_row(ecs::World& world, std::uint64_t space) {
  for (const LayoutStrip& strip : world.query<const LayoutStrip&, ecs::With<SelectedVirtualMarker>>()) {
    if (strip.id == space) return true;
  }
  return false;
}

// 0 for a Space without rows, else one past its highest row.
std::uint32_t next_row(ecs::World& world, std::uint64_t space) {
  // Empty tells a Space without rows (result 0) from one whose highest row is 0 (result 1). Rows 0
  // and 2 give 3: gaps are not filled.
  std::optional<std::uint32_t> highest;
  for (const LayoutStrip& strip : world.query<const LayoutStrip&, ecs::Without<NativeFullscreenMarker>>()) {
    if (strip.id == space) highest = std::max(highest.value_or(0), strip.virtual_index);
  }
  return highest ? *highest + 1 : 0;
}

// Puts the moving strip's columns into row 0 of the Space, or spawns the row for them.
void land(ecs::World& world, ecs::Entity display, const manager::Display& d, std::uint64_t space,
          LayoutStrip moving, bool focus_moved) {
  const IVec2 origin = layout_origin(d);
  if (const auto target = row_zero(world, space)) {
    world.get_mut<LayoutStrip>(*target)->append_strip(moving);
    // Row 0 is brought on screen only if no row of the Space is selected. Otherwise the columns
    // join it wherever it is, parked or not, and the user's selected row stays shown.
    if (!space_has_selected_row(world, space)) {
      world.remove<PreviousStripPosition>(*target);
      world.insert(*target, Position{origin.x, origin.y}, SelectedVirtualMarker{});
    }
    if (focus_moved) world.insert(*target, ActiveWorkspaceMarker{});
    return;
  }
  moving.virtual_index = next_row(world, space);
  ecs::Entity spawned;
  if (moving.virtual_index == 0) {
    spawned = world.spawn(std::move(moving), Position{origin.x, origin.y}, ecs::ChildOf{display},
                          SelectedVirtualMarker{});
  } else {
    const IVec2 parked = parked_corner(d);
    // Read before the spawn call, which moves `moving` away; arguments have no fixed order of
    // evaluation, so it can't be read inside the call.
    const std::optional<ecs::Entity> focus = moving.column_head(0);
    spawned = world.spawn(std::move(moving), Position{parked.x, parked.y}, ecs::ChildOf{display},
                          PreviousStripPosition{origin, focus});
  }
  if (focus_moved) world.insert(spawned, ActiveWorkspaceMarker{});
}

}  // namespace

// Works in two stages: first it finds the arrivals and the strips that hold them, then it moves
// them strip by strip. `touched` receives the Space ids of the source strips, for the caller to
// follow up; it is added to, not cleared.
void relayout_display_strips(ecs::World& world, ecs::Commands& commands, ecs::Entity display, std::uint64_t space,
                             std::set<std::uint64_t>& touched) {
  if (!world.contains(display) || !world.has<manager::Display>(display)) return;
  const auto* handle = world.get_resource<WindowManagerHandle>();
  if (handle == nullptr) return;
  const auto listed = (*handle)->space_window_iterator(space);
  if (!listed) return;

  std::unordered_map<WindowId, ecs::Entity> managed;
  for (auto [entity, window] : world.query<ecs::Entity, const Window&, ecs::Without<Unmanaged>>()) {
    managed.emplace(window->id(), entity);
  }
  if (managed.empty()) return;

  // Windows already in a strip of this Space, or in a native fullscreen strip of whichever Space,
  // are not arrivals. The pointers lead into the world's components, so they are used up before
  // anything below changes the world.
  std::vector<const LayoutStrip*> holders;
  for (auto [strip, fullscreen] : world.query<const LayoutStrip&, ecs::Has<NativeFullscreenMarker>>()) {
    if (strip.id == space || fullscreen) holders.push_back(&strip);
  }
  std::set<ecs::Entity> arrivals;
  for (const WindowId id : *listed) {
    const auto found = managed.find(id);
    if (found == managed.end()) continue;
    if (std::any_of(holders.begin(), holders.end(), [&](const LayoutStrip* s) { return s->contains(found->second); }))
      continue;
    arrivals.insert(found->second);
  }
  // Must come before the records are built, or windows that were merely parked near this display
  // would be pulled out of their own strips.
  keep_parked_windows(world, display, space, arrivals);
  if (arrivals.empty()) return;

  const std::vector<SourceRecord> records = source_records(world, space, arrivals);
  // Arrivals that no strip holds produce no record and are not placed here.
  if (records.empty()) return;
  // Tidies the rows first, so that `land` meets either a proper row 0 or no rows at all. The
  // records stay valid because they name strips of other Spaces only.
  reposition_on_display(world, space);

  for (const SourceRecord& record : records) {
    touched.insert(record.space);
    WindowWidthRatios widths;
    bool from_component = false;
    // Widths remembered from an earlier display win over measured ones. Measuring has to happen
    // before `take_columns`, while the windows are still in the source strip. A source on this
    // same display needs no ratios, as its usable width is unchanged.
    if (auto remembered = world.take<OrphanedWindowWidths>(record.strip)) {
      widths = std::move(remembered->widths);
      from_component = true;
    } else if (const auto* parent = world.get<ecs::ChildOf>(record.strip); parent != nullptr && parent->parent != display) {
      if (const auto* source = world.get<LayoutStrip>(record.strip)) widths = measure_strip_widths(world, *source, parent->parent);
    }
    WindowWidthRatios taken;
    for (ecs::Entity window : record.take) {
      if (auto entry = widths.extract(window)) taken.insert(std::move(entry));
    }
    // The component was taken off the strip above, so the ratios of windows that stay behind are
    // put back for when that strip is fitted later. Measured ratios are not stored.
    if (from_component && !widths.empty()) world.insert(record.strip, OrphanedWindowWidths{std::move(widths)});

    LayoutStrip moving;
    moving.id = space;
    LayoutStrip* source = world.get_mut<LayoutStrip>(record.strip);
    if (source == nullptr) continue;
    take_columns(*source, moving, record.take);
    if (moving.columns.empty()) continue;
    // Noted now, because `moving` is handed over to `land` and must not be read afterwards.
    const std::vector<ecs::Entity> moved = moving.all_windows();
    const bool focus_moved =
        std::any_of(moved.begin(), moved.end(), [&](ecs::Entity w) { return world.has<FocusedMarker>(w); });
    const manager::Display d = *world.get<manager::Display>(display);
    land(world, display, d, space, std::move(moving), focus_moved);
    restore_orphaned_widths(world, commands, display, taken);
  }
}

}  // namespace lumvik
