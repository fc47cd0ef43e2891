/*
 * Applies a saved session to the live strips, and ends the restore once its grace period has run
 * out. The trigger handler picks the state, matches its windows to live ones, picks a display for
 * each rebuilt strip, takes the claimed windows out of their present strips, then builds, merges
 * and places the new strips. ExistingStrips carries the picture taken before any change through
 * these steps and collects the strips being despawned. The order matters: the survey and the
 * display choice must precede the release of windows, since they rely on the strips as they were.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/display.h"
#include "src/ecs/restore_match.h"
#include "src/ecs/restore_systems.h"
#include "src/ecs/workspace.h"
#include "src/types/debug_span.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

using DisplayRow = std::tuple<ecs::Entity, const manager::Display*>;

// What the existing strips tell about Spaces and displays before anything changes.
struct ExistingStrips {
  // Space id → the parent display of the first strip of that Space that has one.
  std::unordered_map<std::uint64_t, ecs::Entity> space_displays;
  // Spaces of the active strips, and their displays.
  std::unordered_set<std::uint64_t> active_spaces;
  std::unordered_set<ecs::Entity> active_displays;
  // Strips this run despawns.
  std::unordered_set<ecs::Entity> retired;
};

// The saved state to apply and whether a display setup made it; none when there is nothing
// to restore (or the restore is disabled, which drops the loaded state).
struct ChosenState {
  // Borrowed from the SessionRestore or LumvikState resource, not a copy, so it must not be used
  // once that resource is gone.
  const LumvikState* state = nullptr;
  bool from_display_setup = false;
};

// A restore already running wins over the loaded state, so a further request reuses its state and
// leaves its timer as it is. Otherwise the loaded state is copied into a new SessionRestore, which
// starts the grace period.
std::optional<ChosenState> choose_state(RestoreParams& params) {
  if (params.session_restore) {
    const SessionRestore& running = params.session_restore->get();
    return ChosenState{&running.state, running.from_display_setup};
  }
  if (!params.saved_state) return std::nullopt;
  const auto config = params.config->load();
  if (!config->restore_enabled()) {
    logging::info(kRestoreTarget, "Session restore disabled by configuration");
    params.commands.remove_resource<LumvikState>();
    return std::nullopt;
  }
  const LumvikState& loaded = params.saved_state->get();
  // The cap of INT64_MAX / 1,000,000 milliseconds leaves room for a multiplication by 1,000,000 in
  // signed 64 bits, so a huge configured value cannot overflow there.
  const auto grace = ecs::Duration::millis(static_cast<std::int64_t>(
      std::min<std::uint64_t>(config->restore_startup_grace_ms(), std::uint64_t{INT64_MAX} / 1'000'000)));
  params.commands.insert_resource(SessionRestore{loaded, ecs::Timer(grace, ecs::TimerMode::Once),
                                                 index_saved_windows(loaded.workspaces), false});
  return ChosenState{&loaded, false};
}

// Maps each window to the Space id of the strip that lists it; if two strips list the same window,
// the later one visited wins.
WindowSpaces window_spaces_of(const RestoreParams& params) {
  WindowSpaces spaces;
  for (auto [entity, strip, parent, active] : params.strips) {
    for (ecs::Entity window : strip.get().all_windows()) spaces[window] = strip.get().id;
  }
  return spaces;
}

ExistingStrips survey_strips(const RestoreParams& params) {
  ExistingStrips existing;
  for (auto [entity, strip, parent, active] : params.strips) {
    if (active) {
      existing.active_spaces.insert(strip.get().id);
      if (parent != nullptr) existing.active_displays.insert(parent->parent);
    }
    // try_emplace keeps the first parent found for a Space; later strips of the same Space do not
    // replace it.
    if (parent != nullptr) existing.space_displays.try_emplace(strip.get().id, parent->parent);
  }
  return existing;
}

// Empty when the entity does not match the display query, so a strip whose parent is no longer a
// display counts as having no holder.
std::optional<DisplayRow> display_row(const RestoreParams& params, ecs::Entity entity) {
  auto found = params.displays.get(entity);
  if (!found) return std::nullopt;
  return DisplayRow{std::get<0>(*found), &std::get<1>(*found)};
}

// The display a rebuilt strip goes to: the one that holds its Space now, else the saved one,
// else the active display, else the one with the smallest id.
std::optional<DisplayRow> choose_display(const RestoreParams& params, const ExistingStrips& existing,
                                         const RebuiltStrip& strip) {
  const std::uint64_t workspace = strip.workspace_id;
  const std::optional<DisplayId> saved = strip.display_id;
  std::optional<DisplayRow> current;
  if (auto holder = existing.space_displays.find(workspace); holder != existing.space_displays.end()) {
    current = display_row(params, holder->second);
  }
  // The live holder beats the saved display even when both are connected: a Space saved on display
  // 1 but now held by display 2 stays on 2.
  if (current && saved && *saved != std::get<1>(*current)->id) {
    logging::info(kRestoreTarget, "Session restore remapping workspace {} from saved display {} to current display {}",
                  workspace, debug_string(saved), std::get<1>(*current)->id);
    return current;
  }
  // Reached with a saved id when no display holds the Space now or when the holder is the saved
  // display itself.
  if (saved) {
    for (auto [entity, display, active] : params.displays) {
      if (display.id == *saved) return DisplayRow{entity, &display};
    }
    logging::info(kRestoreTarget, "Session restore remapping workspace {} from missing display {}", workspace,
                  *saved);
  }
  if (current) return current;
  std::optional<DisplayRow> smallest;
  for (auto [entity, display, active] : params.displays) {
    // The first active display ends the search at once; the smallest id counts only after the
    // whole loop found none active. The result is empty only when there are no displays.
    if (active) return DisplayRow{entity, &display};
    if (!smallest || display.id < std::get<1>(*smallest)->id) smallest = DisplayRow{entity, &display};
  }
  return smallest;
}

// The strip as saved, built from its restored columns.
LayoutStrip build_strip(const RebuiltStrip& rebuilt) {
  LayoutStrip strip;
  strip.id = rebuilt.workspace_id;
  strip.virtual_index = rebuilt.virtual_index;
  // A lone fullscreen column is copied whole, because the loop below would pass on just its head
  // window and lose the fullscreen form.
  if (rebuilt.columns.size() == 1 && rebuilt.columns.front().column.is_fullscreen()) {
    strip.columns.push_back(rebuilt.columns.front().column);
    return strip;
  }
  for (const RestoredColumn& restored : rebuilt.columns) {
    const Column& column = restored.column;
    if (const auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
      strip.insert_tabs(tabs->windows);
    } else if (const auto* stack = column.as_stack()) {
      // Each row is first added as its own column, then joined to the stack. For rows A, B and tab
      // group C+D: A is appended, B is appended and stacked, C+D is inserted as tabs and stacked
      // through C. Row 0 is not stacked, as it opens the column.
      for (std::size_t row = 0; row < stack->rows.size(); ++row) {
        const StackCell& cell = stack->rows[row];
        if (cell.is_tab_group()) {
          strip.insert_tabs(cell.windows());
        } else {
          strip.append(std::get<StackCell::Window>(cell.value).window);
        }
        // A row that cannot join stays a column of its own.
        if (auto first = cell.first_window(); row > 0 && first) (void)strip.stack(*first);
      }
      // Done after the loop, so that the rows are already in place when the tabbed display is
      // turned on.
      if (restored.shown) strip.toggle_tabbed(*restored.shown);
    } else if (auto head = column.head()) {
      strip.append(*head);
    }
  }
  return strip;
}

// Takes the claimed windows out of the existing strips; an emptied row other than row 0 is
// retired.
void release_claimed(RestoreParams& params, const RestorePlan& plan, ExistingStrips& existing) {
  // The windows to take are gathered before the first removal, so the strip is not changed while
  // its windows are being listed.
  for (auto [entity, strip, parent, active] : params.strips) {
    std::vector<ecs::Entity> taken;
    for (ecs::Entity window : strip.get().all_windows()) {
      if (plan.claimed.contains(window)) taken.push_back(window);
    }
    // A strip that loses nothing is left untouched, so one that was already empty is not retired
    // here.
    if (taken.empty()) continue;
    for (ecs::Entity window : taken) strip->remove(window);
    if (strip.get().columns.empty() && strip.get().virtual_index != 0) existing.retired.insert(entity);
  }
  for (ecs::Entity strip : existing.retired) params.commands.entity(strip).despawn();
  // Claimed windows are about to be laid out in a strip, so they lose Unmanaged; the check skips
  // entities that no longer exist.
  for (ecs::Entity window : plan.claimed) {
    if (params.commands.contains(window)) params.commands.entity(window).remove<Unmanaged>();
  }
}

// Moves the columns of the first existing strip of the same row behind the restored ones.
void merge_existing_row(RestoreParams& params, LayoutStrip& restored, ExistingStrips& existing) {
  if (restored.is_fullscreen()) return;
  for (auto [entity, strip, parent, active] : params.strips) {
    // A retired strip is already queued for despawning. Skipping it also keeps its columns from
    // being merged twice when two rebuilt strips share a Space and row.
    if (existing.retired.contains(entity)) continue;
    const LayoutStrip& current = strip.get();
    if (current.id != restored.id || current.virtual_index != restored.virtual_index) continue;
    // Fullscreen strips are left out on both sides, so a fullscreen window never shares a row with
    // others through a merge.
    if (current.is_fullscreen()) continue;
    restored.append_strip(*strip);
    // Recording the strip here keeps hide_other_rows from queuing changes to an entity that is
    // being despawned.
    existing.retired.insert(entity);
    params.commands.entity(entity).despawn();
    return;
  }
}

// Parks every other strip of the Space on `display` before its restored row is shown.
void hide_other_rows(RestoreParams& params, std::uint64_t space, const manager::Display& display,
                     const ExistingStrips& existing) {
  for (auto [entity, strip, parent, active] : params.strips) {
    if (strip.get().id != space || existing.retired.contains(entity)) continue;
    const IVec2 corner = parked_corner(display);
    // The strip loses its active and selected markers, so the restored row can take them over.
    // PreviousStripPosition keeps the layout origin and first column head while the strip sits in
    // the corner.
    params.commands.entity(entity)
        .remove<ActiveWorkspaceMarker, SelectedVirtualMarker>()
        .insert(Position{corner.x, corner.y}, PreviousStripPosition{layout_origin(display), strip.get().column_head(0)});
  }
}

// Spawns the strip in one of four ways: parked when its row is not the shown one, active when its
// Space was active, parked but waiting when the display shows another Space, and at the layout
// origin without activation when the display has no active strip.
void place_strip(RestoreParams& params, LayoutStrip strip, const DisplayRow& target, bool shown,
                 const ExistingStrips& existing) {
  const auto [display_entity, display] = target;
  const std::uint64_t space = strip.id;
  const std::uint32_t row = strip.virtual_index;
  // The Space id, row and parked position are read here because the strip is moved away in each
  // branch below.
  const PreviousStripPosition parked{layout_origin(*display), strip.column_head(0)};
  if (!shown) {
    spawn_parked_strip(params.commands, std::move(strip), parked_corner(*display), display_entity, parked);
    return;
  }
  hide_other_rows(params, space, *display, existing);
  // Tests the earlier survey, not the live markers, because hide_other_rows has just queued their
  // removal.
  if (existing.active_spaces.contains(space)) {
    spawn_layout_strip(params.commands, std::move(strip), layout_origin(*display), display_entity, true)
        .insert(RestoredActivation{});
  } else if (existing.active_displays.contains(display_entity)) {
    // The display shows another Space: the row waits, selected, until its Space is shown.
    auto spawned = spawn_layout_strip(params.commands, std::move(strip), parked_corner(*display), display_entity, false);
    spawned.insert(parked);
    if (row != 0) spawned.insert(SelectedVirtualMarker{});
  } else {
    auto spawned = spawn_layout_strip(params.commands, std::move(strip), layout_origin(*display), display_entity, false);
    if (row != 0) spawned.insert(SelectedVirtualMarker{});
  }
}

}  // namespace

void restore_window_state(ecs::Trigger<RestoreRequest> /*trigger*/, RestoreParams params) {
  DebugSpan span(logging::Level::debug, kRestoreTarget, "restore_window_state");
  const std::optional<ChosenState> chosen = choose_state(params);
  if (!chosen) return;
  const LumvikState& state = *chosen->state;

  RestoreContext context;
  context.index = index_saved_windows(state.workspaces);
  // A state made by a display setup turns this off, and the candidates below then get an empty
  // Space map too.
  context.keep_saved_tabs = !chosen->from_display_setup;
  for (auto [entity, strip, parent, active] : params.strips) add_live_tab_groups(context.tab_groups, strip.get());
  std::vector<RestoreCandidate> candidates = gather_restore_candidates(
      params.windows, params.applications, chosen->from_display_setup ? WindowSpaces{} : window_spaces_of(params));
  read_candidate_texts(candidates, params.windows, state, context);

  RestorePlan plan = plan_restore(state, candidates, context);
  // Leaves before any strip is touched. A SessionRestore inserted by choose_state remains, and its
  // grace period still runs.
  if (plan.claimed.empty()) {
    logging::info(kRestoreTarget, "Session restore matched 0 windows; missing={}, ambiguous={}", plan.missing,
                  plan.ambiguous);
    return;
  }

  // Each rebuilt strip's display is chosen before any window leaves its strip: the windows of
  // a strip that finds no display stay where they are.
  ExistingStrips existing = survey_strips(params);
  // Parallel to plan.strips: targets[i] belongs to plan.strips[i], and an empty entry marks a
  // strip to skip.
  std::vector<std::optional<DisplayRow>> targets;
  targets.reserve(plan.strips.size());
  for (const RebuiltStrip& rebuilt : plan.strips) {
    targets.push_back(choose_display(params, existing, rebuilt));
    if (targets.back()) continue;
    logging::warn(kRestoreTarget, "Skipping restore for workspace {} virtual {} because no display exists",
                  rebuilt.workspace_id, rebuilt.virtual_index);
    for (const RestoredColumn& restored : rebuilt.columns) {
      // Dropping the claim is what keeps release_claimed from pulling these windows out of their
      // strips; it also lowers the matched count logged at the end.
      for (ecs::Entity window : restored.column.windows()) plan.claimed.erase(window);
    }
  }

  release_claimed(params, plan, existing);

  std::size_t placed = 0;
  for (std::size_t i = 0; i < plan.strips.size(); ++i) {
    if (!targets[i]) continue;
    const RebuiltStrip& rebuilt = plan.strips[i];
    LayoutStrip strip = build_strip(rebuilt);
    if (strip.columns.empty()) continue;
    merge_existing_row(params, strip, existing);
    const auto row = plan.active_rows.find(rebuilt.workspace_id);
    // If active_rows maps Space 5 to row 2, then of its rebuilt rows 0, 1 and 2 only row 2 is
    // shown and the others are parked.
    const bool shown = row != plan.active_rows.end() && row->second == rebuilt.virtual_index;
    place_strip(params, std::move(strip), *targets[i], shown, existing);
    ++placed;
  }
  logging::info(kRestoreTarget, "Session restore applied: matched={}, strips={}, missing={}, ambiguous={}",
                plan.claimed.size(), placed, plan.missing, plan.ambiguous);
}

// Advances the timer by the time passed since the last update, and does nothing when no restore is
// running.
void end_restore_grace_period(std::optional<ecs::ResMut<SessionRestore>> restore, ecs::Res<ecs::Time> time,
                              ecs::Commands commands) {
  if (!restore) return;
  (*restore)->timer.tick(time->delta());
  if (!(*restore)->timer.finished()) return;
  logging::info(kRestoreTarget, "Session restore grace period ended");
  commands.remove_resource<SessionRestore>();
  // The loaded state goes as well; if it stayed, a later RestoreRequest would find it in
  // choose_state and start the restore again.
  commands.remove_resource<LumvikState>();
}

}  // namespace lumvik
