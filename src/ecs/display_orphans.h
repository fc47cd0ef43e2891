// What the workspace systems call of the display layout: orphaning a strip whose display went
// away, fitting a re-parented orphan to its new display, and re-laying out the rows of one
// Space after windows moved between Spaces.
#pragma once

#include <cstdint>

#include "ecs/entity.h"
#include "ecs/fwd.h"

namespace lumvik {

struct LayoutStrip;

// Queues the orphaning of `strip_entity`: its window widths are recorded against
// `display_entity` (as fractions of that display's usable width), it gets a 30 s `Timeout`
// whose follow-up logs "Orphaned strip {} ({}) could not be re-inserted after {}s.", and it is
// detached from `display_entity` when that is its parent. Queues commands only.
void reinsert_orphaned_strip(const LayoutStrip& strip, ecs::Entity strip_entity, ecs::Entity display_entity,
                             ecs::Commands& commands);

// Queues a world command that gives the windows of `strip` the sizes of its display's usable
// area (no old rectangle, the focused window kept in view).
void orphaned_strip_resize_command(ecs::Commands& commands, ecs::Entity strip);

// Queues a world command that lays the strips of `space` out again on `display`, adopting
// windows that moved between Spaces and tidying the rows of every Space involved. It never
// moves a strip to its display's place.
void relayout_displays_command(ecs::Commands& commands, ecs::Entity display, std::uint64_t space);

}  // namespace lumvik
