/*
 * Takes destroyed windows out of the world in two stages. Destruction reports are matched to a
 * window by id, the focus is handed on while the window still has its place in the strip, and only
 * then is the entity despawned. The removal of its Window component then runs the observer, which
 * clears the entity from the focus history and from the strips that still hold it. Both stages
 * depend on the focus marker: the first looks for a successor only when the leaving window has it,
 * the second takes its holder as the anchor for the strip offset.
 */
#include "src/ecs/systems/window_destroy.h"

#include <cstdlib>
#include <vector>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/config/passthrough.h"
#include "src/ecs/commands.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kWindowDestroyTarget = "lumvik::ecs::triggers";

// The column head whose centre is nearest the display's centre; the earliest wins a tie.
std::optional<ecs::Entity> nearest_head(ecs::Entity leaving, const WindowGeometryQuery& geometry,
                                        const LayoutStrip& strip, std::int32_t left, std::int32_t right) {
  const std::int64_t centre = midpoint_i32(left, right);
  std::optional<ecs::Entity> best;
  std::int64_t best_distance = 0;
  for (const ecs::Entity head : strip.column_heads()) {
    // The leaving window may itself be a column head and must not become its own successor.
    if (head == leaving) continue;
    auto item = geometry.get(head);
    if (!item) continue;
    const auto& [layout, position, bounds, ratio, reposition, resize] = *item;
    // A negative width is turned into an ordered span: x 500 with width -200 gives 300 to 500.
    std::int32_t lo = std::min(position.x, add_i32(position.x, bounds.width));
    std::int32_t hi = std::max(position.x, add_i32(position.x, bounds.width));
    // A reposition or resize on the head replaces the model's values, so the distance is measured
    // from where the head is going. A reposition to x 100 with a resize to width 300 gives the
    // span 100 to 400.
    if (reposition) {
      lo = reposition->x;
      hi = add_i32(lo, bounds.width);
    }
    if (resize) hi = add_i32(lo, resize->width);
    // The difference is taken in 64 bits because two 32-bit midpoints can lie further apart than
    // 32 bits hold.
    const std::int64_t distance = std::llabs(std::int64_t{midpoint_i32(lo, hi)} - centre);
    if (!best || distance < best_distance) {
      best = head;
      best_distance = distance;
    }
  }
  if (best) return best;
  for (const ecs::Entity head : strip.column_heads()) {
    if (head != leaving) return head;
  }
  return std::nullopt;
}

}  // namespace

// The loop returns on its first pass, so if several windows carry the focus marker, the first in
// query order is the anchor.
std::optional<ecs::Entity> removal_anchor(const FocusedWindowQuery& focused, bool initializing) {
  if (initializing) return std::nullopt;
  for (const ecs::Entity window : focused.entities()) return window;
  return std::nullopt;
}

// The strip's own choice depends on the window still being a member, so this has to run before the
// window is taken out. A window the strip does not hold goes straight to nearest_head.
void focus_next_window(ecs::Entity leaving, std::optional<ecs::Entity> opener, const FocusedWindowQuery& focused,
                       const WindowGeometryQuery& geometry, const LayoutStrip& strip, std::int32_t left,
                       std::int32_t right, FocusGuards& guards, ecs::Commands& commands) {
  if (!focused.contains(leaving)) return;
  if (strip.is_tabbed(leaving)) return;
  std::optional<ecs::Entity> candidate;
  if (strip.contains(leaving)) candidate = strip.next_focus_candidate(leaving, opener);
  if (!candidate) candidate = nearest_head(leaving, geometry, strip, left, right);
  // A candidate without geometry ends the search; no second one is tried and the focus stays as it
  // is.
  if (!candidate || !geometry.contains(*candidate)) return;
  guards.focus_follows_mouse_id->window_id.reset();
  focus_entity(commands, *candidate, true);
}

void window_destroyed_trigger(WindowDestroyedParams params) {
  DebugSpan span(logging::Level::debug, kWindowDestroyTarget, "window_destroyed_trigger");
  // Asked once, at the first report that matches a window, then reused, so one run defers either
  // all of its matching reports or none.
  std::optional<bool> deferred;
  for (const Event& event : params.events.read()) {
    const auto* destroyed = std::get_if<Event::WindowDestroyed>(&event.value);
    if (!destroyed) continue;
    const WindowId id = destroyed->window_id;
    const auto item = find_window_by_id(params.windows, id);
    if (!item) {
      logging::debug(kWindowDestroyTarget, "Duplicate event: window {} already destroyed.", id);
      continue;
    }
    const auto& [window, entity, parent, opened_from] = *item;
    if (!deferred) {
      deferred = params.window_manager->api->is_screen_locked() || params.window_manager->api->displays_missing_spaces();
    }
    if (*deferred) {
      logging::debug(kWindowDestroyTarget,
                     "Window {} destroy ({}) deferred while the screen is locked or displays are unsettled.", id,
                     debug_string(destroyed->source));
      // On this path the window stays observed, focused and in its strip; only the marker is
      // added.
      if (params.commands.contains(entity)) params.commands.entity(entity).insert(PendingDestroyCheck{3});
      continue;
    }
    // Only this source is checked against the live window. A report from another source is acted
    // on even if the window still answers as valid.
    if (destroyed->source == DestroySource::SpaceNotification && window->is_valid()) {
      logging::debug(kWindowDestroyTarget, "Window {} still present, this was SLS workspace change.", id);
      continue;
    }
    auto application = params.applications.get(parent.parent);
    if (!application) {
      logging::error(kWindowDestroyTarget, "Window {} has no parent!", id);
      continue;
    }
    (*application)->api->unobserve_window(*window.api);
    const std::optional<ecs::Entity> opener =
        opened_from ? std::optional<ecs::Entity>(opened_from->opener) : std::nullopt;
    // The focused window's pass-through keys must not outlive it.
    if (params.focused.contains(entity)) config::clear_passthrough_keys();
    const IRect& bounds = params.workspace.active_display().bounds;
    // Runs before the despawn because the successor is chosen by the window's place in the strip,
    // and because the focus marker on the entity is what allows the hand-over.
    focus_next_window(entity, opener, params.focused, params.geometry, params.workspace.layout(), bounds.min.x,
                      bounds.max.x, params.guards, params.commands);
    if (params.commands.contains(entity)) params.commands.entity(entity).despawn();
  }
}

void window_removed_trigger(ecs::Trigger<ecs::Remove<Window>> trigger, RemovableStripQuery strips,
                            FocusedWindowQuery focused, std::optional<ecs::Res<Initializing>> initializing,
                            WindowGeometryQuery geometry, LayoutDisplayQuery displays, ecs::Res<config::Config> config,
                            std::optional<ecs::ResMut<FocusHistory>> history) {
  const ecs::Entity entity = trigger.entity();
  if (history) (*history)->forget(entity);
  const std::optional<ecs::Entity> anchor = removal_anchor(focused, initializing.has_value());
  // The walk does not stop at the first match, since more than one strip may hold the entity. The
  // same anchor, read before any strip changes, serves them all.
  for (auto item : strips) {
    const LayoutStrip& strip = std::get<1>(item).get();
    if (!strip.contains(entity)) continue;
    logging::debug(kWindowDestroyTarget, "Removing despawned entity {} from strip {}", entity, strip.id);
    compensate_strip_offset(item, entity, anchor, geometry, displays, *config);
  }
}

}  // namespace lumvik
