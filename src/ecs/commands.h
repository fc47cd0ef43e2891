// Entity commands: the one road by which a system or an observer asks for work on another
// entity. Each only queues on the caller's command queue (a marker insertion, a trigger or a
// spawn) and returns; observers and later systems do the work. A command on an entity that
// does not exist when it is called queues nothing. Each opens a TRACE span named after itself
// under "lumvik::ecs" with its arguments.
#pragma once

#include <string>

#include "ecs/entity.h"
#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/geometry.h"

namespace lumvik {

// Entity event: make `entity` the system's focused window, bringing it to the front when
// `raise`.
struct FocusRequest {
  ecs::Entity entity;
  bool raise = false;
  bool operator==(const FocusRequest&) const = default;
};

// Inserts FocusedMarker on the entity, then triggers FocusRequest on it, so the observers of
// the marker run before the one that talks to the system.
void focus_entity(ecs::Commands& commands, ecs::Entity entity, bool raise);

// Spawns one entity with a Timeout of `duration_secs` (rounded to the nearest nanosecond; NaN
// and negative durations count as zero, +infinity and anything beyond the largest duration
// give the largest) and a FlashMessage holding `message`.
void flash_message(ecs::Commands& commands, std::string message, float duration_secs);

// Inserts ResizeMarker; nothing when the width or the height is below 1.
void resize_entity(ecs::Commands& commands, ecs::Entity entity, ISize size);

// Inserts ReshuffleAroundMarker.
void reshuffle_around(ecs::Commands& commands, ecs::Entity entity);

// Inserts RepositionMarker; the last request of a frame wins.
void reposition_entity(ecs::Commands& commands, ecs::Entity entity, IVec2 origin);

// Inserts EnsureVisibleMarker with `snap`.
void ensure_visible_snap(ecs::Commands& commands, ecs::Entity entity, bool snap);

// ensure_visible_snap with snap false.
void ensure_visible(ecs::Commands& commands, ecs::Entity entity);

// Spawns a strip (LayoutStrip, Position at `origin`, child of `display`), then inserts
// ActiveWorkspaceMarker when `active`, else SelectedVirtualMarker when the strip is row 0.
// Returns the new entity's commands; its id is valid at once.
ecs::EntityCommands spawn_layout_strip(ecs::Commands& commands, LayoutStrip layout_strip, IVec2 origin,
                                       ecs::Entity display, bool active);

// Spawns a parked strip (LayoutStrip, Position, child of `display`, PreviousStripPosition)
// without a selection marker.
ecs::EntityCommands spawn_parked_strip(ecs::Commands& commands, LayoutStrip layout_strip, IVec2 origin,
                                       ecs::Entity display, PreviousStripPosition parked);

}  // namespace lumvik
