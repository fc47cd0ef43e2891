// Keeping rows and windows in step with the system: emptied rows reaped, row numbers made
// unique, windows that moved between Spaces followed, and windows whose end was never reported
// removed; and the registration of every workspace system.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ecs/ecs.h"
#include "fmt/format.h"
#include "fmt/ranges.h"
#include "log/log.h"
#include "src/commands/handler_frame.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/display.h"
#include "src/ecs/display_orphans.h"
#include "src/ecs/display_systems.h"
#include "src/ecs/drag.h"
#include "src/ecs/restore.h"
#include "src/ecs/sets.h"
#include "src/ecs/timeout.h"
#include "src/ecs/triggers.h"
#include "src/ecs/workspace_systems.h"
#include "src/overlay/flash.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

// The row a title bar drag started from, or nothing when no such drag is under way. Both row
// tidying systems spare this row, since it can stand empty only because its window is being
// dragged.
std::optional<ecs::Entity> drag_origin(const std::optional<ecs::Res<WindowDrag>>& drag) {
  if (!drag || !(*drag)->drag || !(*drag)->drag->titlebar) return std::nullopt;
  return (*drag)->drag->titlebar->origin_strip;
}

// Sends the same kind of event that a destruction reported through accessibility would, so the
// code below never despawns a window itself. The window leaves the model through the handlers of
// that event.
void report_destroyed(ecs::Commands& commands, WindowId id) {
  commands.trigger(SynthesizedEvent{Event{Event::WindowDestroyed{id, DestroySource::Accessibility}}});
}

}  // namespace

// ---- tidying rows -------------------------------------------------------------------------

bool reap_empty_workspaces_enabled(std::optional<ecs::Res<config::Config>> config) {
  // A missing config or an unset option counts as off, so rows are despawned only when the option
  // is explicitly turned on.
  return config && (*config)->load()->options.reap_empty_workspaces.value_or(false);
}

// A restore that was not started by a display setup does not hold the condition back, nor does the
// absence of any restore.
bool no_display_setup_restore_pending(std::optional<ecs::Res<SessionRestore>> restore) {
  return !restore || !(*restore)->from_display_setup;
}

// A row is reaped only on the step from some columns to none, which is found by comparing its size
// with the remembered one. A row that went from 2 columns to 0 qualifies; a row created empty is
// remembered with 0 and stays until it has held something.
void reap_empty_virtual_workspaces(
    ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Has<SelectedVirtualMarker>,
               ecs::Without<Window>>
        rows,
    ecs::Query<ecs::Entity, ecs::Changed<LayoutStrip>, ecs::Without<Window>> changed,
    std::optional<ecs::Res<WindowDrag>> drag, ecs::Local<ReapMemory> memory, ecs::Commands commands) {
  // Runs before the early return, so that entries of rows despawned elsewhere are dropped even
  // when no strip changed.
  std::erase_if(memory->columns, [&](const auto& entry) { return !rows.contains(entry.first); });
  if (changed.is_empty()) return;
  const std::optional<ecs::Entity> origin = drag_origin(drag);
  std::vector<ecs::Entity> reaped;
  for (const ecs::Entity entity : changed.entities()) {
    auto item = rows.get(entity);
    // The drag's origin is skipped before its count is stored. It keeps the count from before the
    // drag, so a later change that finds it still empty can reap it.
    if (!item || entity == origin) continue;
    const auto& [e, row, active, selected] = *item;
    const std::size_t n = row.columns.size();
    const auto known = memory->columns.find(entity);
    // Rows reaped earlier in this run do not count as siblings, though the query can still list
    // them. When the last two rows of a Space are emptied together, the first goes and the second
    // stays, so the Space keeps a row.
    const bool sibling = any_item(rows, [&](auto other) {
      const ecs::Entity o = std::get<0>(other);
      return o != entity && std::get<1>(other).id == row.id &&
             std::find(reaped.begin(), reaped.end(), o) == reaped.end();
    });
    // An active or selected row is never taken here, even when it has just been emptied. Its count
    // is then stored as 0, so this system will not reap it later either;
    // cleanup_space_virtual_workspaces removes it once another row of its Space becomes active.
    if (known != memory->columns.end() && known->second != 0 && n == 0 && !active && !selected && sibling &&
        commands.contains(entity)) {
      logging::debug(kWorkspaceTarget, "reaping virtual workspace {} of space {}, emptied", row.virtual_index, row.id);
      memory->columns.erase(known);
      reaped.push_back(entity);
      commands.entity(entity).despawn();
      continue;
    }
    memory->columns[entity] = n;
  }
}

// Unlike the reaping above, this looks only at whether a row is empty now, not at whether it ever
// held columns. It therefore also removes rows that were created empty and then left.
void cleanup_space_virtual_workspaces(ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> activated,
                                      ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Without<Window>> rows,
                                      std::optional<ecs::Res<WindowDrag>> drag, ecs::Commands commands) {
  // With several activations at once there is no single row to treat as the shown one, so nothing
  // is removed.
  if (activated.count() != 1 || rows.is_empty()) return;
  const ecs::Entity shown = activated.entities().front();
  auto item = rows.get(shown);
  if (!item) return;
  const std::uint64_t space = std::get<1>(*item).id;
  logging::debug(kWorkspaceTarget, "cleaning up virtual workspaces on space {}", space);
  const std::optional<ecs::Entity> origin = drag_origin(drag);
  // Starts out with every row of the Space, empty or not; the columns are tested just before the
  // despawn. Sorting makes the rows go in the order of their numbers.
  std::vector<std::pair<std::uint32_t, ecs::Entity>> empty;
  for (auto [entity, row] : rows) {
    if (row.id == space) empty.emplace_back(row.virtual_index, entity);
  }
  std::stable_sort(empty.begin(), empty.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [number, entity] : empty) {
    if (entity == shown || entity == origin || !commands.contains(entity)) continue;
    if (auto row = rows.get(entity); row && std::get<1>(*row).columns.empty()) commands.entity(entity).despawn();
  }
}

// Only Spaces that gained a strip since the last run are examined. The first row with a number
// keeps it, in query order among equals, and each further one gets the lowest number still free.
void deduplicate_virtual_indices(ecs::Query<const LayoutStrip&, ecs::Added<LayoutStrip>> added,
                                 ecs::Query<ecs::Entity, LayoutStrip&, ecs::Without<Window>> rows) {
  std::set<std::uint64_t> spaces;
  for (const LayoutStrip& row : added) spaces.insert(row.id);
  for (const std::uint64_t space : spaces) {
    std::vector<std::pair<std::uint32_t, ecs::Entity>> ordered;
    for (auto [entity, row] : rows) {
      if (row.get().id == space) ordered.emplace_back(row.get().virtual_index, entity);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // All numbers in use are collected before any is handed out. With rows 0, 0 and 1, renumbering
    // during the first pass would give the second row 1 and clash with the third; this way it gets
    // 2.
    std::set<std::uint32_t> used;
    std::vector<ecs::Entity> repeated;
    for (const auto& [number, entity] : ordered) {
      if (!used.insert(number).second) repeated.push_back(entity);
    }
    for (const ecs::Entity entity : repeated) {
      std::uint32_t free = 0;
      while (used.contains(free)) ++free;
      // The number is taken at once, so that the next repeated row cannot get it too: rows 0, 0, 0
      // become 0, 1, 2.
      used.insert(free);
      if (auto item = rows.get(entity)) std::get<1>(*item)->virtual_index = free;
    }
  }
}

// ---- windows that moved between Spaces ------------------------------------------------------

namespace {

// The entity of the managed window (no Unmanaged) that reports `id`.
std::optional<ecs::Entity> managed_window(const WindowQuery& windows, WindowId id) {
  // A window that exists but is floating, minimized or hidden gives nothing here, the same as an
  // unknown id. Callers that need to tell the two apart must also ask find_window_entity.
  for (auto [window, entity, parent, unmanaged] : windows) {
    if (unmanaged == nullptr && window->id() == id) return entity;
  }
  return std::nullopt;
}

// Asks the applications for the windows of `ids` they can produce; ids none produces become
// unresolvable.
void retry_unresolved(const std::set<WindowId>& ids, MovedWindowParams& params, UnresolvableWindows& unresolvable,
                      ecs::Commands& commands) {
  // The ids are given up on only when the applications produce none of them. If one of three is
  // found, the other two are not recorded and will be asked for again at the next activation.
  if (ids.empty()) return;
  SpawnWindowRequest request;
  std::vector<WindowId> found;
  for (auto [application, entity] : params.applications) {
    for (auto& window : application->window_list(*params.config)) {
      if (!ids.contains(window->id())) continue;
      // The id is noted before the window is moved into the request, which owns it from then on.
      found.push_back(window->id());
      request.windows.push_back(std::move(window));
    }
  }
  if (found.empty()) {
    unresolvable.ids.insert(ids.begin(), ids.end());
    return;
  }
  logging::debug(kWorkspaceTarget, "retrying unresolved windows: {}", fmt::join(found, " "));
  commands.trigger(std::move(request));
}

// The windows that have to move together with the given one: itself when it has no tab shape,
// otherwise all members of its native tabs or tabbed stack.
std::vector<ecs::Entity> shape_windows(ecs::Entity window, const std::optional<TabShape>& shape) {
  if (!shape) return {window};
  if (const auto* tabs = std::get_if<TabShape::NativeTabs>(&shape->value)) return tabs->windows;
  return std::get<TabShape::TabbedStack>(shape->value).windows;
}

// Whether a strip of another Space holds candidates of more than one column unit.
bool splits_a_strip(const MovedStripQuery& strips, std::uint64_t space, const std::vector<ecs::Entity>& candidates) {
  // Compares the candidates a strip holds with the column unit of the first of them. If A and B
  // are tabs of one column and C is another column, the candidates A and B give false, while A and
  // C give true. Fullscreen rows and rows without a display are not considered.
  for (auto [entity, strip, fullscreen, parent] : strips) {
    const LayoutStrip& row = strip.get();
    if (row.id == space || fullscreen || parent == nullptr) continue;
    std::vector<ecs::Entity> held;
    for (const ecs::Entity window : row.all_windows()) {
      if (std::find(candidates.begin(), candidates.end(), window) != candidates.end()) held.push_back(window);
    }
    if (held.empty()) continue;
    const std::optional<TabShape> shape = row.tab_shape_of(held.front());
    const std::vector<ecs::Entity> unit = shape_windows(held.front(), shape);
    for (const ecs::Entity window : held) {
      if (std::find(unit.begin(), unit.end(), window) == unit.end()) return true;
    }
  }
  return false;
}

// Candidates that a strip of another connected display keeps where the layout put them (the
// window server lists them here only because of that) stay in their strips and go back to
// their Spaces.
void keep_parked_candidates(const MovedWindowParams& params, std::optional<ecs::Entity> display, std::uint64_t space,
                            std::vector<ecs::Entity>& candidates, ecs::Commands& commands) {
  // A row without a display, or one whose display is gone, offers no bounds to compare with, so
  // all candidates stay.
  if (!display) return;
  auto here = params.displays.get(*display);
  if (!here) return;
  const IRect bounds = (*here).bounds;
  WindowsBySpace sent_back;
  // The predicate does two things: it drops a candidate from the list and files its id under the
  // Space of its strip for the way back.
  std::erase_if(candidates, [&](ecs::Entity window) {
    for (auto [entity, strip, fullscreen, parent] : params.strips) {
      const LayoutStrip& row = strip.get();
      // Strips on the same display are passed over, because only a strip of another display can
      // have parked a window beyond its own edge and into these bounds.
      if (row.id == space || fullscreen || parent == nullptr || parent->parent == *display) continue;
      if (!params.displays.get(parent->parent) || !row.contains(window)) continue;
      const auto target = window_target_rect(params.geometry, window);
      auto item = params.windows.get(window);
      // The first matching strip that holds the window decides. When the target rectangle or the
      // window cannot be found, the window remains a candidate and is treated as moved.
      if (!target || !item || !kept_by_its_strip(*target, bounds)) return false;
      sent_back[row.id].push_back(std::get<0>(*item)->id());
      return true;
    }
    return false;
  });
  if (sent_back.empty()) return;
  // Sending back needs the whole world, which this function does not have, so it is queued as a
  // command that owns the collected ids.
  commands.queue(
      [sent_back = std::move(sent_back)](ecs::World& world) { send_back_to_strip_spaces(world, sent_back); });
}

}  // namespace

// Works by elimination: the ids listed on the Space become candidates, and dragged, travelling,
// parked and sticky windows are taken out in turn. What is left either causes a relayout of the
// display or is moved unit by unit into the newly active row.
void detect_moved_windows(MovedWindowParams params, ecs::Local<UnresolvableWindows> unresolvable,
                          ecs::Commands commands) {
  if (params.activated.count() != 1) return;
  const ecs::Entity trigger = params.activated.entities().front();
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "detect_moved_windows", "trigger", trigger);
  auto trigger_item = params.strips.get(trigger);
  if (!trigger_item) return;
  const std::uint64_t space = std::get<1>(*trigger_item).get().id;
  const ecs::ChildOf* parent = std::get<3>(*trigger_item);
  // Stays empty for an orphaned row. Parked windows are then not looked for and the relayout is
  // not available, so the candidates are moved one by one.
  const std::optional<ecs::Entity> display = parent != nullptr ? std::optional(parent->parent) : std::nullopt;
  logging::debug(kWorkspaceTarget, "workspace {}", space);

  auto ids = (*params.manager)->space_window_iterator(space);
  if (!ids) {
    logging::warn(kWorkspaceTarget, "unable to get windows in the current workspace: {}", ids.error().to_string());
    return;
  }
  std::vector<ecs::Entity> candidates;
  std::set<WindowId> unresolved;
  for (const WindowId id : *ids) {
    const auto window = managed_window(params.windows, id);
    if (!window) {
      // A window the model knows but does not manage, such as a floating one, is neither
      // unresolved nor a candidate. Ids that failed before are skipped, so the applications are
      // not asked about them at every switch.
      if (!unresolvable->ids.contains(id) && !find_window_entity(params.windows, id)) unresolved.insert(id);
      continue;
    }
    // Every row of the Space counts, not just the active one. A window in row 2 is also listed on
    // the Space while row 0 is shown, and must not be pulled into row 0.
    const bool held = any_item(params.strips, [&](auto item) {
      return std::get<1>(item).get().id == space && std::get<1>(item).get().contains(*window);
    });
    if (!held && std::find(candidates.begin(), candidates.end(), *window) == candidates.end()) {
      candidates.push_back(*window);
    }
  }
  // Comes before the checks below that can return early, so unknown windows are looked up even
  // when no candidate may be moved.
  retry_unresolved(unresolved, params, *unresolvable, commands);

  // While the first pass of a display reconciliation is pending, the strips are left as they are.
  if (params.reconcile && (*params.reconcile)->timer && (*params.reconcile)->first_pass) return;
  // Windows under a title bar drag or in a column in transit are already being placed by other
  // code. They are excluded before the parked check, which could otherwise send them back to a
  // Space in the middle of the move.
  std::set<ecs::Entity> excluded;
  if (params.drag && (*params.drag)->drag && (*params.drag)->drag->titlebar) {
    for (const DraggedWidth& width : (*params.drag)->drag->titlebar->widths) excluded.insert(width.window);
  }
  for (const ColumnInTransit& transit : params.in_transit) excluded.insert(transit.windows.begin(), transit.windows.end());
  std::erase_if(candidates, [&](ecs::Entity window) { return excluded.contains(window); });
  keep_parked_candidates(params, display, space, candidates, commands);
  if (candidates.empty()) return;

  // Sticky windows are shown on every Space, so being listed here does not mean that they moved.
  // Those not yet marked are asked about in a single call, and by_id leads from the answers back
  // to the entities.
  if (params.bridge) {
    std::vector<WindowId> asked;
    std::map<WindowId, ecs::Entity> by_id;
    for (const ecs::Entity window : candidates) {
      if (params.sticky.contains(window)) continue;
      auto item = params.windows.get(window);
      if (!item) continue;
      const WindowId id = std::get<0>(*item)->id();
      asked.push_back(id);
      by_id[id] = window;
    }
    if (!asked.empty()) {
      for (const auto& [id, sticky] : (**params.bridge)->window_stickiness(asked)) {
        if (!sticky || !by_id.contains(id)) continue;
        const ecs::Entity window = by_id[id];
        // The window leaves every strip before it is made floating, so that no column keeps a
        // place for it.
        for (auto [entity, strip, fullscreen, p] : params.strips) {
          if (strip.get().contains(window)) strip->remove(window);
        }
        if (commands.contains(window)) commands.entity(window).insert(StickyWindowMarker{}, Unmanaged::Floating);
        // Removed now so that a sticky window cannot make the split check below report a strip as
        // divided.
        std::erase(candidates, window);
      }
    }
  }

  // When several columns of one strip turn up here together, moving them singly could lose their
  // arrangement, so the layout of the whole display is redone instead.
  if (splits_a_strip(params.strips, space, candidates) && display) {
    relayout_displays_command(commands, *display, space);
    return;
  }

  for (const ecs::Entity window : candidates) {
    // A stack member that the index maps to another window is passed over. Only the window mapped
    // to itself is moved, and its unit brings the other members along.
    const bool hidden_tab = any_item(params.strips, [&](auto item) {
      const auto& index = std::get<1>(item).get().tabbed_stacks;
      const auto found = index.find(window);
      return found != index.end() && found->second != window;
    });
    if (hidden_tab) continue;
    // Looked up afresh for each candidate, because an earlier one may have brought this window in.
    // If native tabs A and B are both candidates and placing A added B, then B is done.
    if (auto trigger_row = params.strips.get(trigger); trigger_row && std::get<1>(*trigger_row).get().contains(window)) {
      continue;
    }
    logging::debug(kWorkspaceTarget, "Window {} moved to workspace {}.", window, space);
    // The shape must be read before anything is removed, since the strip that still holds the
    // window is what knows it. The loop ends at the first strip that reports one.
    std::optional<TabShape> shape;
    for (auto [entity, strip, fullscreen, p] : params.strips) {
      if ((shape = strip.get().tab_shape_of(window))) break;
    }
    const std::vector<ecs::Entity> unit = shape_windows(window, shape);
    for (auto it = params.strips.begin(); it != params.strips.end(); ++it) {
      auto [entity, strip, fullscreen, p] = *it;
      if (entity == trigger) {
        strip->place_with_shape(window, shape);
        continue;
      }
      // Rows that hold no member of the unit are left untouched. A row that holds even one loses
      // all of them, so no window of the unit remains in two rows.
      const bool holds =
          std::any_of(unit.begin(), unit.end(), [&](ecs::Entity member) { return strip.get().contains(member); });
      if (!holds) continue;
      LayoutStrip& row = *strip;
      for (const ecs::Entity member : unit) row.remove(member);
    }
  }
}

// ---- windows whose end was not reported -------------------------------------------------------

void resolve_deferred_destroys(ecs::Query<ecs::Entity, const Window&, PendingDestroyCheck&> pending,
                               ecs::Res<WindowManagerHandle> manager, ecs::Commands commands) {
  // Settles windows whose reported destruction was put off: a window that is no longer valid is
  // removed, and one that stays valid through its remaining checks loses the marker and lives on.
  if (pending.is_empty()) return;
  // With the screen locked or displays without Spaces, nothing is decided and no check is used up;
  // the countdown resumes in a later run.
  if ((*manager)->is_screen_locked() || (*manager)->displays_missing_spaces()) return;
  for (auto [entity, window, check] : pending) {
    const WindowId id = window->id();
    if (window->is_valid()) {
      // The decision uses the value from before the decrement. With checks_left 2, the first run
      // leaves 1 and the second clears the marker. A value of 0 is not decremented, which would
      // wrap to 255, and clears the marker at once.
      const std::uint8_t before = check.get().checks_left;
      check->checks_left = before > 0 ? static_cast<std::uint8_t>(before - 1) : 0;
      if (before <= 1) {
        logging::debug(kWorkspaceTarget, "Deferred destroy cleared for live window {}.", id);
        commands.entity(entity).remove<PendingDestroyCheck>();
      }
      continue;
    }
    logging::debug(kWorkspaceTarget, "Deferred destroy confirmed dead for window {}; removing it.", id);
    // The marker goes before the report, so that the next run does not report the same window
    // again.
    commands.entity(entity).remove<PendingDestroyCheck>();
    report_destroyed(commands, id);
  }
}

// A window is removed only when every sign agrees: ordered out, held by a strip that should be
// showing, not known to be on another Space, and no longer valid.
void drop_unordered_windows(WindowQuery windows, ecs::Query<const LayoutStrip&, ecs::Without<Window>> strips,
                            std::optional<ecs::Res<DesktopCensus>> census,
                            std::optional<ecs::MainRes<DesktopBridgeBox>> bridge,
                            ecs::Res<WindowManagerHandle> manager, ecs::Commands commands) {
  if ((*manager)->is_screen_locked()) return;
  // Left unset without a census, in which case strips of any Space count as shown and the question
  // about the window's own Spaces is skipped.
  std::optional<std::set<std::uint64_t>> current;
  if (census) {
    current.emplace();
    for (const auto& display : (*census)->displays) current->insert(display.current_space);
  }
  // Filled at the first suspicious window and reused after that, so the window manager is asked at
  // most once per run, and not at all when nothing is suspicious.
  std::optional<bool> missing_spaces;
  for (auto [window, entity, parent, unmanaged] : windows) {
    // Minimized and hidden windows are expected to be off screen, so being ordered out says
    // nothing about them.
    if (unmanaged != nullptr && *unmanaged != Unmanaged::Floating) continue;
    const WindowId id = window->id();
    if (!(*manager)->is_window_ordered_out(id)) continue;
    // Tabbed windows are excluded, because a tab behind the front one can be ordered out while it
    // is alive. A floating window gets past this only if a strip still contains it.
    const bool shown = any_item(strips, [&](const LayoutStrip& strip) {
      return (!current || current->contains(strip.id)) && strip.contains(entity) && !strip.is_tabbed(entity);
    });
    if (!shown) continue;
    if (current && bridge) {
      auto spaces = (**bridge)->spaces_for_windows(id);
      // The strip may be out of date: a window the system places only on Spaces not shown now has
      // a good reason to be ordered out. A failed or empty answer does not spare the window.
      if (spaces && !spaces->empty() &&
          std::none_of(spaces->begin(), spaces->end(), [&](std::uint64_t s) { return current->contains(s); })) {
        continue;
      }
    }
    if (!missing_spaces) missing_spaces = (*manager)->displays_missing_spaces();
    // Ends the whole run, because the answer concerns the displays and holds for the remaining
    // windows too.
    if (*missing_spaces) return;
    if (window->is_valid()) continue;
    logging::debug(kWorkspaceTarget, "Window {} is unordered; removing it.", id);
    report_destroyed(commands, id);
  }
}

// ---- registration -----------------------------------------------------------------------------

void add_workspace_systems(ecs::App& app) {
  // Both bind systems take commands from the same inbox, one per run, so further commands wait for
  // later frames.
  app.add_systems(ecs::PreUpdate, ecs::group(ecs::sys<switch_virtual_workspace_bind>, ecs::sys<move_virtual_workspace_bind>)
                                      .in_set(DispatchSet::Dispatch));
  // The orphan search sees what this frame's display reconciliation orphaned or took in.
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<find_orphaned_workspaces>)
                                      .in_set(DispatchSet::Dispatch)
                                      .after(ecs::sys<reconcile_displays>)
                                      .run_if(ecs::on_timer(ecs::Duration::seconds(1))));
  // A fullscreen Space is usually created and shown in one frame: the change handler gives it
  // its fullscreen row first, so that the created handler does not add an empty one. The
  // moved-window detection sees a Space change's activation in the next frame, after a
  // destroyed fullscreen Space handed its window back to its row.
  app.add_systems(
      ecs::Update,
      ecs::group(ecs::sys<deduplicate_virtual_indices>,
                 ecs::Configs(ecs::sys<cleanup_space_virtual_workspaces>)
                     .run_if(ecs::sys<reap_empty_workspaces_enabled>)
                     .run_if(ecs::resource_absent<Initializing>())
                     .run_if(ecs::resource_absent<SessionRestore>()),
                 ecs::Configs(ecs::sys<reap_empty_virtual_workspaces>)
                     .run_if(ecs::sys<reap_empty_workspaces_enabled>)
                     .run_if(ecs::resource_absent<Initializing>())
                     .run_if(ecs::resource_absent<SessionRestore>()),
                 ecs::sys<workspace_change_handler>,
                 ecs::Configs(ecs::sys<workspace_created_handler>).after(ecs::sys<workspace_change_handler>),
                 ecs::sys<apply_virtual_moves>,
                 ecs::Configs(ecs::sys<detect_moved_windows>)
                     .before(ecs::sys<workspace_change_handler>)
                     .run_if(ecs::resource_absent<Initializing>())
                     .run_if(ecs::sys<no_display_setup_restore_pending>))
          .in_set(UpdateSet::Events));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<show_active_workspace>).in_set(UpdateSet::Workspace));
  // The label is set up before show_flash_messages runs, so that it can appear in the frame of the
  // activation. The run condition keeps the system idle in frames where no marker was gained.
  app.add_systems(ecs::PostUpdate,
                  ecs::group(ecs::Configs(ecs::sys<workspace_destroyed_handler>)
                                 .in_set(PresentSet::Bookkeeping)
                                 .run_if(ecs::any_with_component<LayoutStrip>()),
                             ecs::Configs(ecs::sys<flash_virtual_workspace_label>)
                                 .in_set(PresentSet::Ui)
                                 .before(ecs::sys<show_flash_messages>)
                                 .run_if(ecs::sys<workspace_marker_activated>)));
  app.add_observer(ecs::sys<cleanup_active_workspace_marker>);
  app.add_observer(ecs::sys<cleanup_selected_space_marker>);
}

// Both checks wait until Initializing is gone. The one-second timer also sets the length of the
// countdown: a live window with checks_left 3 loses its marker on the third run, after about three
// seconds.
void add_destroy_checks(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::group(ecs::Configs(ecs::sys<resolve_deferred_destroys>)
                                              .run_if(ecs::resource_absent<Initializing>())
                                              .run_if(ecs::on_timer(ecs::Duration::seconds(1))),
                                          ecs::Configs(ecs::sys<drop_unordered_windows>)
                                              .run_if(ecs::resource_absent<Initializing>())
                                              .run_if(ecs::on_timer(ecs::Duration::seconds(5))))
                                   .in_set(UpdateSet::Events));
}

}  // namespace lumvik
