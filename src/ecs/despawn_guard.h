// Removal observers that undo a state (a window leaving the strips, a marker going away)
// must not act while their entity is being despawned: the entity and everything it owns is
// going, and putting it back (for example re-managing a window into a strip) would leave a
// dead entity in the layout.
#pragma once

#include "ecs/fwd.h"

namespace lumvik {

// True when the removal that set off `trigger` is a plain removal, false when it is part of
// despawning the entity. Observers of removals that rejoin state return at once on false.
template <class T>
bool is_plain_removal(const ecs::Trigger<ecs::Remove<T>>& trigger) {
  return !trigger.despawning();
}

}  // namespace lumvik
