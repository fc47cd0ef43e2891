// Rows and native Spaces: the marker observers, Spaces made current, created and destroyed,
// fullscreen rows, and orphaned rows.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/display_orphans.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/timeout.h"
#include "src/ecs/workspace_systems.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

using manager::spaces::SpaceKind;

// The pointer leads into the census itself, so use it before the census changes. Both a null
// census and an unlisted display give null, which lets callers fall back to the window manager
// with one test.
const manager::spaces::CensusDisplay* census_display(const DesktopCensus* census, DisplayId id) {
  if (census == nullptr) return nullptr;
  for (const auto& display : census->displays) {
    if (display.display_id == id) return &display;
  }
  return nullptr;
}

// Space id 0 counts as no Space and is not looked up. The search goes through the displays in
// turn, because callers may not know which display holds the Space; workspace_created_handler
// learns the display from the entry found here.
const manager::spaces::CensusSpace* census_space(const DesktopCensus* census, std::uint64_t space) {
  if (census == nullptr || space == 0) return nullptr;
  for (const auto& display : census->displays) {
    for (const auto& entry : display.spaces) {
      if (entry.space_id == space) return &entry;
    }
  }
  return nullptr;
}

// Whether the display's current Space is a fullscreen Space: the census's kind of `space` when
// it lists it, else the window manager's answer for the display.
bool space_is_fullscreen(std::uint64_t space, DisplayId display, const DesktopCensus* census,
                         const manager::WindowManagerApi& manager) {
  if (const auto* entry = census_space(census, space)) return std::holds_alternative<SpaceKind::Fullscreen>(entry->kind.value);
  return manager.is_fullscreen_space(display);
}

// Turns an absent census resource into a null pointer, which the lookups above accept, so the
// systems need no separate path for running without a census.
const DesktopCensus* census_of(const std::optional<ecs::Res<DesktopCensus>>& census) {
  return census ? &census->get() : nullptr;
}

// The first window that `ids` lists and `row` holds.
std::optional<ecs::Entity> first_listed_window(const std::vector<WindowId>& ids, const LayoutStrip& row,
                                               const WindowQuery& windows) {
  // The order of `ids` decides, not the order of the row: with ids 8, 3 and a row holding 3 then
  // 8, the window with id 8 is returned.
  for (const WindowId id : ids) {
    auto entity = find_window_entity(windows, id);
    if (entity && row.contains(*entity)) return entity;
  }
  return std::nullopt;
}

// Sets the Space id and leaves the other fields at their defaults; callers add the columns, the
// position and the parent display.
LayoutStrip row_of_space(std::uint64_t space) {
  LayoutStrip row;
  row.id = space;
  return row;
}

}  // namespace

// Returns the index of the first active row. The result is 0 both when the first row is active and
// when no row is, and also for an empty list, so check for emptiness before indexing with it.
std::size_t current_place(const std::vector<OrderedRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].active) return i;
  }
  return 0;
}

// Rows are matched by Space id alone, whatever their parent display. PreferredRow settles the
// choice among several virtual rows from the selected marker and the virtual index; the result is
// empty when the Space has no row.
std::optional<ecs::Entity> preferred_row(const RowMutQuery& rows, std::uint64_t space) {
  PreferredRow best;
  for (auto [entity, strip, active, selected, parent] : rows) {
    if (strip.get().id == space) best.offer(entity, selected, strip.get().virtual_index);
  }
  return best.entity;
}

// The census answer wins whenever it lists the display; the window manager is asked only
// otherwise. A failed query becomes an empty result, which callers must treat as unknown rather
// than as a Space.
std::optional<std::uint64_t> display_current_space(const manager::Display& display, const DesktopCensus* census,
                                                   const manager::WindowManagerApi& manager) {
  if (const auto* entry = census_display(census, display.id)) return entry->current_space;
  auto space = manager.display_current_space(display.id);
  if (!space) return std::nullopt;
  return *space;
}

// ---- markers ----------------------------------------------------------------------------

void cleanup_active_workspace_marker(ecs::Trigger<ecs::Add<ActiveWorkspaceMarker>> trigger,
                                     ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::With<LayoutStrip>> active,
                                     ecs::Commands commands) {
  // The row that has just gained the marker wins, and the other rows lose it. Code that makes a
  // row active therefore just inserts the marker on the new row and leaves the old one to this
  // observer.
  const ecs::Entity target = trigger.entity();
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "cleanup_active_workspace_marker", "trigger", target);
  for (const ecs::Entity other : active.entities()) {
    if (other != target && commands.contains(other)) commands.entity(other).remove<ActiveWorkspaceMarker>();
  }
  // An active row is also the selected row of its Space. Adding this marker in turn runs
  // cleanup_selected_space_marker, which clears it from sibling rows. The row that lost the active
  // marker keeps its selected one, so its Space can return to the same virtual row later.
  if (commands.contains(target)) commands.entity(target).insert(SelectedVirtualMarker{});
}

void cleanup_selected_space_marker(ecs::Trigger<ecs::Add<SelectedVirtualMarker>> trigger,
                                   ecs::Query<ecs::Entity, const LayoutStrip&, ecs::With<SelectedVirtualMarker>> selected,
                                   ecs::Commands commands) {
  const ecs::Entity target = trigger.entity();
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "cleanup_selected_space_marker", "trigger", target);
  // The query needs a LayoutStrip, so a marker put on an entity without one ends here.
  auto own = selected.get(target);
  if (!own) return;
  const std::uint64_t space = std::get<1>(*own).id;
  for (auto [other, strip] : selected) {
    // Selection is exclusive per Space, not overall. If rows A and B belong to Space 7 and C to
    // Space 9, selecting B clears A and leaves C selected.
    if (other != target && strip.id == space && commands.contains(other)) {
      commands.entity(other).remove<SelectedVirtualMarker>();
    }
  }
}

// ---- fullscreen rows --------------------------------------------------------------------

std::optional<ecs::Entity> find_fullscreen_window(std::uint64_t space, const LayoutStrip& row,
                                                  const WindowQuery& windows, const FocusedWindows& focused,
                                                  const manager::WindowManagerApi& manager) {
  // The window manager's listing is the strongest evidence, since it is tied to this very Space. A
  // failed listing, or one naming no window of the row, falls through to the weaker tests below.
  if (auto ids = manager.space_window_iterator(space)) {
    if (auto found = first_listed_window(*ids, row, windows)) return found;
  }
  // A window's own full-screen state does not say which Space it is on, so this comes second.
  // Unmanaged windows are passed over.
  for (auto [window, entity, parent, unmanaged] : windows) {
    if (unmanaged == nullptr && row.contains(entity) && window->is_full_screen()) return entity;
  }
  // Last resort: a lone focused window is taken as the one that went full screen. With two or more
  // focus markers there is no telling which is meant, so nothing is guessed.
  if (focused.count() == 1) {
    const ecs::Entity only = focused.entities().front();
    if (row.contains(only)) return only;
  }
  return std::nullopt;
}

// What an application took in one mode says nothing of the other: a full-screen window refuses
// every size, and a window that leaves full screen takes its column's sizes again.
namespace {
void forget_size_fit(ecs::Commands& commands, ecs::Entity window) {
  if (commands.contains(window)) commands.entity(window).remove<SizeFit, SizeAsk>();
}
}  // namespace

std::optional<ecs::Entity> spawn_fullscreen_strip(ecs::Entity source_entity, LayoutStrip& source,
                                                  ecs::Entity window, std::uint64_t space,
                                                  ecs::Entity display_entity, const manager::Display& display,
                                                  bool select, ecs::Commands& commands) {
  // The index must be read before the removal below, which loses it. If the window is not in the
  // source row, the function returns with that row untouched and nothing spawned.
  auto index = source.index_of(window);
  if (!index) return std::nullopt;
  const std::uint64_t from_space = source.id;
  source.remove(window);
  forget_size_fit(commands, window);
  LayoutStrip row = row_of_space(space);
  row.columns.push_back(Column::fullscreen(window));
  const IVec2 origin = display_frame(display).min;
  // The marker records the way back: source row, its Space and the column index. A window taken
  // from column 2 of a row on Space 5 can return to column 2 of that row, or to another row of
  // Space 5 if that entity is gone. workspace_destroyed_handler does this when the fullscreen
  // Space ends.
  ecs::EntityCommands spawned =
      commands.spawn(Position{origin.x, origin.y}, NativeFullscreenMarker{source_entity, from_space, *index},
                     std::move(row), ecs::ChildOf{display_entity});
  if (select) spawned.insert(SelectedVirtualMarker{});
  return spawned.id();
}

// ---- Spaces made current ------------------------------------------------------------------

namespace {

// Reads the queue up to the first Space change; the rest of the queue is consumed unread.
bool take_space_change(ecs::MessageReader<Event>& events) {
  bool found = false;
  // The loop runs on after a match instead of breaking out, so that later changes in the same
  // batch do not start another pass. The id in the event is merely logged; the handler asks each
  // display for its current Space.
  for (const Event& event : events.read()) {
    if (found) continue;
    if (const auto* current = std::get_if<Event::SpaceCurrentChanged>(&event.value)) {
      logging::debug(kWorkspaceTarget, "space current changed: {}", current->space_id);
      found = true;
    } else if (std::holds_alternative<Event::SpaceChanged>(event.value)) {
      found = true;
    }
  }
  return found;
}

// The fullscreen Space of a display that is not active: the first row of the display whose
// first column is not fullscreen and that holds a window listed on the Space.
void follow_fullscreen_space(ecs::Entity display_entity, const manager::Display& display, std::uint64_t space,
                             SpaceParams& spaces, ecs::Commands& commands) {
  auto ids = (*spaces.manager)->space_window_iterator(space);
  if (!ids) return;
  for (auto [entity, strip, active, selected, parent] : spaces.rows) {
    // Orphaned rows have no parent and are skipped along with those of other displays.
    if (parent == nullptr || parent->parent != display_entity) continue;
    const LayoutStrip& row = strip.get();
    if (row.is_fullscreen()) continue;
    auto window = first_listed_window(*ids, row, spaces.windows);
    if (!window) continue;
    // Selected but not active: this display shows the row, while the active marker stays with the
    // active display.
    spawn_fullscreen_strip(entity, *strip, *window, space, display_entity, display, true, commands);
    // One Space gets one fullscreen row, so the search ends at the first match. It also ends the
    // walk over the rows right after one of them was changed.
    return;
  }
}

}  // namespace

// Inactive displays are settled first and receive only selected markers or fullscreen rows. The
// active display comes last, since moving the active marker needs the row that held it before. On
// either kind of display an existing row is preferred, and a new one is made only for a fullscreen
// Space.
void workspace_change_handler(ecs::MessageReader<Event> events, SpaceParams spaces, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "workspace_change_handler");
  if (!take_space_change(events)) return;
  const DesktopCensus* census = census_of(spaces.census);
  const manager::WindowManagerApi& manager = **spaces.manager;

  std::optional<std::pair<ecs::Entity, const manager::Display*>> active_display;
  for (auto [display_entity, display, active] : spaces.displays) {
    if (active) {
      if (!active_display) active_display = std::pair{display_entity, &display};
      continue;
    }
    const auto space = display_current_space(display, census, manager);
    if (!space) continue;
    if (auto row = preferred_row(spaces.rows, *space)) {
      auto item = spaces.rows.get(*row);
      // Element 3 of the item is the selected marker; inserting it only where it is absent avoids
      // needless marker changes.
      if (item && !std::get<3>(*item) && commands.contains(*row)) commands.entity(*row).insert(SelectedVirtualMarker{});
      continue;
    }
    // An ordinary Space without a row is left alone here; workspace_created_handler makes its row.
    if (!space_is_fullscreen(*space, display.id, census, manager)) continue;
    follow_fullscreen_space(display_entity, display, *space, spaces, commands);
  }

  if (!active_display) return;
  const auto [display_entity, display] = *active_display;
  const auto space = display_current_space(*display, census, manager);
  // With the current Space unknown, the active marker stays where it is.
  if (!space) {
    logging::error(kWorkspaceTarget, "Unable to get active workspace id!");
    return;
  }
  std::optional<ecs::Entity> previous;
  for (auto [entity, strip, active, selected, parent] : spaces.rows) {
    if (!active) continue;
    const std::uint64_t id = strip.get().id;
    // The Space already has an active row, so it is kept even if preferred_row would pick another.
    // This matters with several virtual rows on one Space, where the Space id alone does not tell
    // which is in use.
    if (id == *space) {
      logging::debug(kWorkspaceTarget, "Workspace id {} already active", id);
      return;
    }
    logging::debug(kWorkspaceTarget, "Workspace id {} no longer active", id);
    // Remembered as the likely source of a window that went full screen: the row active until now
    // is where that window is looked for.
    previous = entity;
  }
  if (auto row = preferred_row(spaces.rows, *space)) {
    // The observer cleanup_active_workspace_marker takes the marker off the previous row and
    // selects this one.
    if (commands.contains(*row)) commands.entity(*row).insert(ActiveWorkspaceMarker{});
    return;
  }
  // Without a previously active row there is nowhere to take the window from, so no fullscreen row
  // can be built.
  if (!previous || !space_is_fullscreen(*space, display->id, census, manager)) return;
  auto item = spaces.rows.get(*previous);
  if (!item) return;
  auto source = std::get<1>(*item);
  auto window = find_fullscreen_window(*space, source.get(), spaces.windows, spaces.focused, manager);
  if (!window) return;
  logging::debug(kWorkspaceTarget, "workspace_change: space={} fullscreen", *space);
  // Passes false for `select` because the active marker inserted next brings the selected one
  // through the observer.
  auto spawned = spawn_fullscreen_strip(*previous, *source, *window, *space, display_entity, *display, false, commands);
  if (spawned && commands.contains(*spawned)) commands.entity(*spawned).insert(ActiveWorkspaceMarker{});
}

// ---- Spaces created ---------------------------------------------------------------------------

void workspace_created_handler(ecs::MessageReader<Event> events, SpaceParams spaces, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "workspace_created_handler");
  // Catches a second event for the same Space within one batch without relying on the query to
  // show a row spawned earlier in this loop.
  std::set<std::uint64_t> seen;
  // Fetched at most once per run, and only when the census does not list a created Space.
  std::optional<std::vector<manager::PresentDisplay>> present;
  const DesktopCensus* census = census_of(spaces.census);
  for (const Event& event : events.read()) {
    const auto* created = std::get_if<Event::SpaceCreated>(&event.value);
    if (created == nullptr) continue;
    const std::uint64_t space = created->space_id;
    const bool has_row = any_item(spaces.rows,
                                     [&](auto item) { return std::get<1>(item).get().id == space; });
    // With no rows yet and events for Spaces 12, 12 and 15, the first 12 and the 15 get rows and
    // the second 12 is skipped.
    if (!seen.insert(space).second || has_row) {
      logging::debug(kWorkspaceTarget, "Workspace {} already exists", space);
      continue;
    }
    std::optional<DisplayId> display_id;
    if (const auto* entry = census_space(census, space)) display_id = entry->display_id;
    if (!display_id) {
      if (!present) present = (*spaces.manager)->present_displays();
      for (const auto& listed : *present) {
        if (std::find(listed.space_ids.begin(), listed.space_ids.end(), space) != listed.space_ids.end()) {
          display_id = listed.display.id;
          break;
        }
      }
    }
    std::optional<std::pair<ecs::Entity, const manager::Display*>> owner;
    std::optional<std::pair<ecs::Entity, const manager::Display*>> active_display;
    for (auto [entity, display, active] : spaces.displays) {
      if (display_id && display.id == *display_id && !owner) owner = std::pair{entity, &display};
      if (active && !active_display) active_display = std::pair{entity, &display};
    }
    // Reached when neither source names a display for the Space, or the named display has no
    // entity. The active display then takes the row; without one the event is dropped.
    if (!owner) owner = active_display;
    if (!owner) continue;
    logging::debug(kWorkspaceTarget, "Workspace create {} on display {}", space, owner->second->id);
    // A Space is often created and shown at once, and its current change may be handled
    // before it had a row: when the active display already shows it, its row starts active.
    const bool shown = active_display && owner->first == active_display->first &&
                       display_current_space(*owner->second, census, **spaces.manager) == space;
    // If the current Space cannot be read, the empty optional compares unequal to `space` and the
    // row starts inactive.
    spawn_layout_strip(commands, row_of_space(space), display_frame(*owner->second).min, owner->first, shown);
  }
}

// ---- Spaces destroyed -------------------------------------------------------------------------

namespace {

// A snapshot of one row of the destroyed Space, taken before rows are changed. `from` is filled in
// only together with `fullscreen_window`, so read it only when that is set.
struct DestroyedRow {
  ecs::Entity row;
  std::optional<ecs::Entity> display;
  std::optional<ecs::Entity> fullscreen_window;
  NativeFullscreenMarker from;
};

// The row that takes the windows of a despawned row of `display`: the preferred row of the
// Space the display shows, else the display's selected row of another Space.
std::optional<ecs::Entity> heir_row(std::optional<ecs::Entity> display, std::uint64_t destroyed,
                                    const DestroyedRowQuery& rows,
                                    const ecs::Query<ecs::Entity, const manager::Display&>& displays,
                                    const DesktopCensus* census, const manager::WindowManagerApi& manager) {
  if (!display) return std::nullopt;
  auto record = displays.get(*display);
  if (!record) return std::nullopt;
  const auto shown = display_current_space(std::get<1>(*record), census, manager);
  PreferredRow best;
  std::optional<ecs::Entity> fallback;
  for (auto [entity, strip, parent, fullscreen, selected] : rows) {
    const LayoutStrip& row = strip.get();
    // Excludes every virtual row of the destroyed Space, not just the one being emptied, and
    // fullscreen rows, which hold a window belonging elsewhere.
    if (row.id == destroyed || row.is_fullscreen()) continue;
    if (shown && row.id == *shown) {
      best.offer(entity, selected, row.virtual_index);
    } else if (!fallback && selected && parent != nullptr && parent->parent == *display) {
      fallback = entity;
    }
  }
  // If the display shows Space 9, which has no row, but has a selected row on Space 4, that row
  // becomes the heir. With neither, the result is empty.
  return best.entity ? best.entity : fallback;
}

// Hands the columns of a row about to be despawned to its heir, each column keeping its shape
// (a fullscreen column becomes a plain one).
void hand_down_columns(LayoutStrip& from, LayoutStrip& to) {
  for (Column& column : from.columns) {
    // The window is read out of the fullscreen variant before the assignment replaces it, so
    // `fullscreen` must not be used afterwards.
    if (const auto* fullscreen = std::get_if<Column::Fullscreen>(&column.value)) column = Column::single(fullscreen->window);
    // Columns go at the end, so the heir's own columns keep their indices.
    to.columns.push_back(std::move(column));
  }
  // Moving the columns leaves moved-from elements in the vector; clearing makes the source truly
  // empty before it is despawned.
  from.columns.clear();
  to.tabbed_stacks.merge(from.tabbed_stacks);
  from.tabbed_stacks.clear();
}

}  // namespace

// For each destroyed Space, its rows are collected first and then handled one by one. A fullscreen
// window goes back to its source row; a row with windows whose display is gone is kept; otherwise
// remaining columns pass to an heir and the row is despawned.
void workspace_destroyed_handler(ecs::MessageReader<Event> events, DestroyedRowQuery rows,
                                 ecs::Query<ecs::Entity, const manager::Display&> displays,
                                 std::optional<ecs::Res<DesktopCensus>> census, ecs::Res<WindowManagerHandle> manager,
                                 std::optional<ecs::ResMut<FocusHistory>> history,
                                 ecs::Query<ecs::Entity, ecs::With<FocusedMarker, Window>> focused,
                                 ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "workspace_destroyed_handler");
  std::optional<std::set<DisplayId>> present_ids;
  const DesktopCensus* census_record = census_of(census);
  for (const Event& event : events.read()) {
    const auto* destroyed = std::get_if<Event::SpaceDestroyed>(&event.value);
    if (destroyed == nullptr) continue;
    const std::uint64_t space = destroyed->space_id;
    // Focus history is dropped for the Space even when it has no row.
    if (history) (*history)->spaces.erase(space);

    std::vector<DestroyedRow> entries;
    entries.reserve(4);
    for (auto [entity, strip, parent, fullscreen, selected] : rows) {
      const LayoutStrip& row = strip.get();
      if (row.id != space) continue;
      DestroyedRow entry{entity, std::nullopt, std::nullopt, {}};
      if (parent != nullptr) entry.display = parent->parent;
      // A default entity in `from_strip` means no source row was recorded, and an empty row has no
      // window to return; both are treated as ordinary rows.
      if (fullscreen != nullptr && fullscreen->from_strip != ecs::Entity{} && !row.columns.empty()) {
        entry.fullscreen_window = row.columns.front().head();
        entry.from = *fullscreen;
      }
      entries.push_back(entry);
    }

    // A separate loop, because the body removes and inserts windows in the same rows that the
    // collecting loop walks.
    for (const DestroyedRow& entry : entries) {
      auto item = rows.get(entry.row);
      if (entry.fullscreen_window) {
        std::optional<ecs::Entity> target;
        if (rows.get(entry.from.from_strip)) target = entry.from.from_strip;
        if (!target) {
          // The source row itself may be gone; the first row on the same Space stands in for it.
          for (auto [entity, strip, parent, fullscreen, selected] : rows) {
            if (strip.get().id == entry.from.from_space) {
              target = entity;
              break;
            }
          }
        }
        logging::debug(kWorkspaceTarget, "previously fullscreened window {} inserted at {}", *entry.fullscreen_window,
                       entry.from.from_index);
        if (target) {
          // Removal comes before insertion so that the window does not sit in two rows at once.
          if (item) std::get<1>(*item)->remove(*entry.fullscreen_window);
          auto destination = rows.get(*target);
          LayoutStrip& row = *std::get<1>(*destination);
          // The source row may have shrunk meanwhile, so the index is clamped: a recorded index of
          // 5 with 3 columns left inserts at 3, the end.
          row.insert_at(static_cast<std::size_t>(std::min<std::uint64_t>(entry.from.from_index, row.columns.size())),
                        *entry.fullscreen_window);
          forget_size_fit(commands, *entry.fullscreen_window);
          reshuffle_around(commands, *entry.fullscreen_window);
        }
      } else if (item && !std::get<1>(*item).get().columns.empty()) {
        // The window manager is asked at most once per run, and only once a row that still holds
        // windows comes up.
        if (!present_ids) {
          present_ids.emplace();
          for (const auto& listed : (*manager)->present_displays()) present_ids->insert(listed.display.id);
        }
        bool connected = false;
        if (entry.display) {
          // Being connected takes both a live display entity and its id in the window manager's
          // list; an entity that outlasts its unplugged display does not count.
          if (auto display = displays.get(*entry.display)) connected = present_ids->contains(std::get<1>(*display).id);
        }
        if (!connected) {
          logging::debug(kWorkspaceTarget, "Workspace destroyed {} with its display; keeping its windows", space);
          if (entry.display) reinsert_orphaned_strip(std::get<1>(*item).get(), entry.row, *entry.display, commands);
          // Skips the hand-over and the despawn, so the row stays alive with its columns.
          continue;
        }
      }
      // Looked up again so that the checks below see the row after a fullscreen window may have
      // left it.
      item = rows.get(entry.row);
      if (!item || !commands.contains(entry.row)) continue;
      // The windows still in the row are handed to the row its display shows, so that none is
      // left managed in no strip.
      if (!std::get<1>(*item).get().columns.empty()) {
        if (auto heir = heir_row(entry.display, space, rows, displays, census_record, **manager)) {
          // Both rows are needed mutably at once. They are distinct, as heir_row rejects rows of
          // the destroyed Space.
          auto pair = rows.get_many(entry.row, *heir);
          if (pair) {
            auto& [from, to] = *pair;
            logging::debug(kWorkspaceTarget, "Windows of workspace {} handed to workspace {}", space,
                           std::get<1>(to).get().id);
            // The focused window among them is brought into view in its new row.
            std::optional<ecs::Entity> shown;
            // Must run before hand_down_columns, which empties the row and would make this
            // membership test fail.
            for (const ecs::Entity window : focused) {
              if (std::get<1>(from).get().contains(window)) shown = window;
            }
            hand_down_columns(*std::get<1>(from), *std::get<1>(to));
            if (shown) reshuffle_around(commands, *shown);
          }
        }
      }
      logging::debug(kWorkspaceTarget, "Workspace destroyed {} {}", space, entry.row);
      commands.entity(entry.row).despawn();
    }
  }
}

// ---- orphaned rows ----------------------------------------------------------------------------

void find_orphaned_workspaces(ecs::Query<ecs::Entity, const LayoutStrip&, const Timeout&,
                                         ecs::Opt<const ecs::ChildOf&>>
                                  candidates,
                              ecs::Query<ecs::Entity, const manager::Display&> displays,
                              ecs::Res<WindowManagerHandle> manager, ecs::Commands commands) {
  // With no orphan candidates or no displays, the window manager is not queried.
  if (candidates.is_empty() || displays.is_empty()) return;
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "find_orphaned_workspaces");
  const std::vector<manager::PresentDisplay> present = (*manager)->present_displays();
  bool reparented = false;
  for (auto [row, strip, timeout, parent] : candidates) {
    // Applies to empty extra virtual rows, whether or not they have a parent. An empty row with
    // virtual index 0 is kept and goes on to the checks below.
    if (strip.columns.empty() && strip.virtual_index != 0) {
      if (commands.contains(row)) commands.entity(row).despawn();
      logging::debug(kWorkspaceTarget, "despawning empty orphan workspace {}", strip.id);
      continue;
    }
    // A parent means the row has a display again, so the countdown must stop before it can float
    // the windows.
    if (parent != nullptr) {
      if (commands.contains(row)) commands.entity(row).remove<Timeout>();
      logging::debug(kWorkspaceTarget, "layout strip {} was re-parented, removing timeout.", strip.id);
      continue;
    }
    // Tested before the search for a display, so an expired row has its windows rescued even if
    // its Space is listed again in this same run.
    if (timeout.timer.finished()) {
      logging::debug(kWorkspaceTarget, "Rescue windows from timed out orphan {}.", strip.id);
      std::vector<ecs::Entity> rescued;
      for (const ecs::Entity window : strip.all_windows()) {
        // Windows despawned while the row was orphaned are left out of the rescue.
        if (!commands.contains(window)) continue;
        commands.entity(window).insert(Unmanaged::Floating);
        rescued.push_back(window);
      }
      show_rescued_windows_command(commands, std::move(rescued));
      continue;
    }
    std::optional<std::pair<ecs::Entity, DisplayId>> home;
    // A home needs both a present display listing the row's Space and an entity with that
    // display's id. If the entity is missing, the search moves on to the next listed display.
    for (const auto& listed : present) {
      if (std::find(listed.space_ids.begin(), listed.space_ids.end(), strip.id) == listed.space_ids.end()) continue;
      for (auto [entity, display] : displays) {
        if (display.id == listed.display.id) {
          home = std::pair{entity, display.id};
          break;
        }
      }
      if (home) break;
    }
    // The timer stays on the row, so a later run can try again until it expires.
    if (!home) continue;
    logging::debug(kWorkspaceTarget, "Re-parenting orphaned strip {} to display {}", strip.id, home->second);
    if (commands.contains(row)) {
      commands.entity(row).remove<Timeout>();
      commands.entity(row).insert(ecs::ChildOf{home->first});
      orphaned_strip_resize_command(commands, row);
    }
    reparented = true;
  }
  // Sent once after the loop, however many rows found a home, so that one display change covers
  // them together.
  if (reparented) commands.trigger(SynthesizedEvent{Event{Event::DisplayChanged{}}});
}

}  // namespace lumvik
