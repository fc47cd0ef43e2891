// Processes launched and ended while the daemon runs.
#pragma once

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"

namespace lumvik {

// A launched process becomes (or becomes again) a fresh process entity awaiting its windows,
// for 5 s at most; an ended process loses its entity, with its application and windows, and
// its enhanced user-interface record. A termination also cancels a spawn queued for the same
// process earlier in the same run.
void process_lifecycle_trigger(ecs::MessageReader<Event> events, ecs::Query<ecs::Entity, const BProcess&> processes,
                               ecs::Commands commands);

}  // namespace lumvik
