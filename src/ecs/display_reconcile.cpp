// The display entities kept in step with the displays the system lists.
#include <map>
#include <utility>
#include <vector>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/display_orphans.h"
#include "src/ecs/display_systems.h"
#include "src/ecs/timeout.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

// Brings the display entities in line with the displays the system lists. Events that hint at a
// change only start a settle timer; when it runs out, a pass scans the displays, orphans the
// strips of missing ones, spawns new ones, updates the rest and queues the re-layout.
// DisplayReconcileState carries the timer, the retry count and the first-pass flag between runs,
// so a pass can ask for a retry or for a confirming second pass. Known Display components are
// written directly, while structural changes go through commands.
constexpr ecs::Duration kSettleTime = ecs::Duration::millis(350);
constexpr ecs::Duration kConfirmTime = ecs::Duration::seconds(1);
constexpr std::uint64_t kMaxRetries = 4;

ecs::Timer one_shot(ecs::Duration duration) { return ecs::Timer(duration, ecs::TimerMode::Once); }

using ScanMap = std::map<std::uint32_t, manager::PresentDisplay>;
using DisplayQuery = ecs::Query<ecs::Entity, manager::Display&>;

// The display entity whose Display has that id, first in query order.
std::optional<ecs::Entity> display_entity_of(const DisplayQuery& displays, std::uint32_t id) {
  for (auto [entity, display] : displays) {
    if (display.get().id == id) return entity;
  }
  return std::nullopt;
}

void remove_display(std::uint32_t id, const DisplayQuery& displays, const DisplayStripQuery& strips,
                    ecs::Commands& commands) {
  DebugSpan span(logging::Level::debug, kDisplayTarget, "remove_display", "display_id", id);
  logging::debug(kDisplayTarget, "Display Removed: {}", id);
  const auto entity = display_entity_of(displays, id);
  if (!entity) {
    logging::error(kDisplayTarget, "Unable to find removed display!");
    return;
  }
  for (auto [strip_entity, strip, parent] : strips) {
    // Just the strips parented to this display are orphaned; those of other displays and earlier
    // orphans are left alone.
    if (parent == nullptr || parent->parent != *entity) continue;
    logging::debug(kDisplayTarget, "orphaning strip {} after removal of display {}.", strip.id, id);
    reinsert_orphaned_strip(strip, strip_entity, *entity, commands);
  }
  // Queued after the orphaning commands, so the widths are measured and the strips detached while
  // the entity still exists.
  if (commands.contains(*entity)) commands.entity(*entity).despawn();
}

void add_display(manager::PresentDisplay record, const DisplayStripQuery& strips, ecs::Commands& commands) {
  const std::uint32_t id = record.display.id;
  DebugSpan span(logging::Level::debug, kDisplayTarget, "add_display", "display_id", id);
  logging::debug(kDisplayTarget, "Display Added: {}", id);
  // The id and the origin are read before record.display is moved into the new entity.
  const IVec2 origin = layout_origin(record.display);
  ecs::EntityCommands spawned = commands.spawn(std::move(record.display));
  spawned.trigger(DisplayGeometryRequest{});
  // Spaces listed for the new display may belong to strips orphaned earlier, which are taken in
  // here; a Space without a strip gets a new one.
  reparent_workspace(record.space_ids, spawned.id(), origin, strips, commands);
}

void move_display(const manager::PresentDisplay& record, DisplayQuery& displays, const DisplayStripQuery& strips,
                  ecs::Commands& commands) {
  const std::uint32_t id = record.display.id;
  DebugSpan span(logging::Level::debug, kDisplayTarget, "move_display", "display_id", id);
  logging::debug(kDisplayTarget, "Display Moved: {}", id);
  const auto entity = display_entity_of(displays, id);
  if (!entity) {
    logging::error(kDisplayTarget, "Unable to find moved display!");
    return;
  }
  auto item = displays.get(*entity);
  if (!item) return;
  manager::Display& display = *std::get<1>(*item);
  // The component is updated in place, so the entity and the strips parented to it stay linked.
  // This height and the notch height are reset so that neither outlasts the old geometry, and
  // DisplayGeometryRequest is triggered after that.
  display.configured_menubar_height = std::nullopt;
  display.id = record.display.id;
  display.bounds = record.display.bounds;
  display.menubar_height = record.display.menubar_height;
  display.notch_height = 0;
  commands.entity(*entity).trigger(DisplayGeometryRequest{});
  reparent_workspace(record.space_ids, *entity, layout_origin(display), strips, commands);
}

// Builds the scan map; false when the scan is not to be applied (yet).
bool take_scan(const manager::WindowManagerApi& wm, DisplayReconcileState& state, ScanMap& scan) {
  for (manager::PresentDisplay& record : wm.present_displays()) {
    const std::uint32_t id = record.display.id;
    // If the system lists an id twice, the later record replaces the earlier one.
    scan.insert_or_assign(id, std::move(record));
  }
  const bool incomplete =
      scan.empty() || std::any_of(scan.begin(), scan.end(), [](const auto& e) { return e.second.space_ids.empty(); });
  if (!incomplete) return true;
  // The count is 0, 1, 2 and 3 for the four retries. A fifth incomplete scan falls through to the
  // cases below.
  if (state.attempts < kMaxRetries) {
    const ecs::Duration delay = display_retry_delay(state.attempts);
    ++state.attempts;
    logging::warn(kDisplayTarget, "Display list is incomplete; retrying in {}", duration_text(delay));
    state.timer = one_shot(delay);
    return false;
  }
  if (scan.empty()) {
    logging::warn(kDisplayTarget,
                  "Display list is still empty after retries; keeping current layout until a display returns");
    // The caller has cleared the timer and none is set here, so no further pass runs until another
    // event starts a round. Applying an empty scan would have removed every display entity.
    state.first_pass = false;
    return false;
  }
  // A display still without Spaces is added or updated all the same; reparent_workspace then has
  // no ids to go through, so no strip changes hands for it.
  logging::warn(kDisplayTarget, "Display list is still incomplete after retries; applying the latest scan");
  return true;
}

void run_pass(const manager::WindowManagerApi& wm, DisplayReconcileState& state, const DisplayStripQuery& strips,
              DisplayQuery& displays, ecs::Commands& commands) {
  logging::debug(kDisplayTarget, "Reconciling displays against OS after wake / resize / configure");
  ScanMap scan;
  if (!take_scan(wm, state, scan)) return;

  std::unordered_map<ecs::Entity, IRect> previous;
  std::map<std::uint32_t, ecs::Entity> known;
  for (auto [entity, display] : displays) {
    // The rectangles are taken before move_display overwrites the bounds; the re-layout needs them
    // to work out how far each display moved.
    previous.emplace(entity, layout_rect(display.get()));
    // For a repeated id, emplace keeps the first entity, the same one display_entity_of finds.
    known.emplace(display.get().id, entity);
  }
  OldStripRects old_rects;
  for (auto [strip_entity, strip, parent] : strips) {
    if (parent == nullptr) continue;
    if (auto found = previous.find(parent->parent); found != previous.end()) old_rects.emplace(strip_entity, found->second);
  }

  // Removal goes first: a Space that passes from a lost display to another is orphaned and then
  // reparented, which drops its timeout. The other way round, the timeout would be put on a strip
  // that already has a home.
  for (const auto& [id, entity] : known) {
    if (!scan.contains(id)) remove_display(id, displays, strips, commands);
  }
  for (auto it = scan.begin(); it != scan.end();) {
    if (known.contains(it->first)) {
      ++it;
      continue;
    }
    add_display(std::move(it->second), strips, commands);
    // Added displays leave the scan, so what remains is what move_display has to update. With
    // displays 1 and 2 known and 2 and 3 scanned, 1 is removed, 3 added and 2 updated.
    it = scan.erase(it);
  }
  for (const auto& [id, record] : scan) move_display(record, displays, strips, commands);

  // Queued after the changes above, so it runs on the new set of displays and parents.
  display_relayout_command(commands, std::move(old_rects));
  commands.trigger(SynthesizedEvent{Event{Event::DisplayChanged{}}});
  // The first pass books a second one a second later, with its retries counted afresh. That pass
  // triggers DisplaySetupCheck and sets no timer, which ends the round.
  if (state.first_pass) {
    state.first_pass = false;
    state.attempts = 0;
    state.timer = one_shot(kConfirmTime);
  } else {
    commands.trigger(DisplaySetupCheck{});
  }
}

}  // namespace

// DisplayChanged is not on the list: run_pass sends it itself, and counting it could make one pass
// start the next.
bool starts_display_reconciliation(const Event& event) {
  return std::visit(
      []<class V>(const V&) {
        return std::is_same_v<V, Event::DisplayAdded> || std::is_same_v<V, Event::DisplayRemoved> ||
               std::is_same_v<V, Event::DisplayMoved> || std::is_same_v<V, Event::DisplayResized> ||
               std::is_same_v<V, Event::DisplayConfigured> || std::is_same_v<V, Event::DockDidChangePref> ||
               std::is_same_v<V, Event::DockDidRestart> || std::is_same_v<V, Event::MenuBarHiddenChanged> ||
               std::is_same_v<V, Event::SystemWoke>;
      },
      event.value);
}

void reconcile_displays(ecs::MessageReader<Event> events, DisplayStripQuery strips,
                        ecs::Query<ecs::Entity, manager::Display&> displays,
                        ecs::Res<WindowManagerHandle> window_manager, ecs::Res<ecs::Time> time,
                        ecs::ResMut<DisplayReconcileState> state, ecs::Commands commands) {
  bool triggered = false;
  // The loop does not stop at the first match, so no event is left over to restart the timer on a
  // later run.
  for (const Event& event : events.read()) triggered = triggered || starts_display_reconciliation(event);
  if (triggered) {
    // Each new trigger starts the wait again, so a burst leads to one pass: events at 0, 200 and
    // 300 ms give a first pass at about 650 ms.
    state->timer = one_shot(kSettleTime);
    state->attempts = 0;
    state->first_pass = true;
    return;
  }
  if (!state.get().timer) return;
  DisplayReconcileState& s = *state;
  s.timer->tick(time->delta());
  if (!s.timer->finished()) return;
  // Cleared before the pass, because run_pass may set a new timer for a retry or the confirming
  // pass, and clearing afterwards would lose it.
  s.timer.reset();
  run_pass(**window_manager, s, strips, displays, commands);
}

}  // namespace lumvik
