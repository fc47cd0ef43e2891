/*
 * Turns requests about windows and strips into components: focus, resize, reshuffle, reposition
 * and visibility requests become markers on an existing entity, while a message or a strip becomes
 * a new entity. Changes are queued, so a caller must not expect to find them in the world on
 * return.
 */
#include "src/ecs/commands.h"

#include <optional>
#include <utility>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/timeout.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kCommandsTarget = "lumvik::ecs";

}  // namespace

void focus_entity(ecs::Commands& commands, ecs::Entity entity, bool raise) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "focus_entity", "entity", entity, "raise", raise);
  if (!commands.contains(entity)) return;
  // The marker is the same for both values of raise; only the request carries it to the observers.
  commands.entity(entity).insert(FocusedMarker{}).trigger(FocusRequest{entity, raise});
}

void flash_message(ecs::Commands& commands, std::string message, float duration_secs) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "flash_message", "message", message, "duration", duration_secs);
  // Each message gets an entity of its own, so a second one neither replaces the first nor extends
  // its time. A duration of 1.5 gives a Timeout of 1,500,000,000 ns.
  commands.spawn(Timeout(ecs::Duration::from_secs_f32(duration_secs)), FlashMessage{std::move(message)});
}

void resize_entity(ecs::Commands& commands, ecs::Entity entity, ISize size) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "resize_entity", "entity", entity, "size", size);
  // A size of 1 by 1 passes and 0 by 500 is dropped. A dropped request leaves a marker queued
  // earlier in place.
  if (size.width < 1 || size.height < 1) return;
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(ResizeMarker{size.width, size.height});
}

void reshuffle_around(ecs::Commands& commands, ecs::Entity entity) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "reshuffle_around", "entity", entity);
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(ReshuffleAroundMarker{});
}

void reposition_entity(ecs::Commands& commands, ecs::Entity entity, IVec2 origin) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "reposition_entity", "entity", entity, "origin", origin);
  if (!commands.contains(entity)) return;
  // Inserting replaces a component of the same type, so requests for (10, 20) and then (30, 40)
  // leave (30, 40), not a sum.
  commands.entity(entity).insert(RepositionMarker{origin.x, origin.y});
}

void ensure_visible_snap(ecs::Commands& commands, ecs::Entity entity, bool snap) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "ensure_visible_snap", "entity", entity, "snap", snap);
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(EnsureVisibleMarker{snap});
}

void ensure_visible(ecs::Commands& commands, ecs::Entity entity) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "ensure_visible", "entity", entity);
  // The existence check is left to this call.
  ensure_visible_snap(commands, entity, false);
}

ecs::EntityCommands spawn_layout_strip(ecs::Commands& commands, LayoutStrip layout_strip, IVec2 origin,
                                       ecs::Entity display, bool active) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "spawn_layout_strip", "layout_strip", layout_strip, "origin", origin,
                 "display_entity", display, "active", active);
  // Read now, because the spawn below moves the strip away.
  const std::uint32_t virtual_index = layout_strip.virtual_index;
  ecs::EntityCommands strip =
      commands.spawn(std::move(layout_strip), Position{origin.x, origin.y}, ecs::ChildOf{display});
  // Being active outranks being row 0: an active row 0 gets only ActiveWorkspaceMarker, an
  // inactive row 0 gets SelectedVirtualMarker, and an inactive row 2 gets neither.
  if (active) {
    strip.insert(ActiveWorkspaceMarker{});
  } else if (virtual_index == 0) {
    strip.insert(SelectedVirtualMarker{});
  }
  return strip;
}

ecs::EntityCommands spawn_parked_strip(ecs::Commands& commands, LayoutStrip layout_strip, IVec2 origin,
                                       ecs::Entity display, PreviousStripPosition parked) {
  DebugSpan span(logging::Level::trace, kCommandsTarget, "spawn_parked_strip", "layout_strip", layout_strip, "origin", origin,
                 "display_entity", display, "parked", parked);
  // PreviousStripPosition goes in with the spawn itself, so the strip never exists without it. Row
  // 0 gets no special treatment here, unlike in spawn_layout_strip.
  return commands.spawn(std::move(layout_strip), Position{origin.x, origin.y}, ecs::ChildOf{display},
                        std::move(parked));
}

}  // namespace lumvik
