// The one focused window: the marker is kept single, and focus reports that came before their
// window are replayed once it is known.
#pragma once

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/focus.h"
#include "src/ecs/params.h"

namespace lumvik {

// Observer of FocusedMarker added: every other window loses it ("window {} lost focus."). A
// focus that did not come from focus-follows-mouse clears skip_reshuffle and marks the window
// PendingFocusLayout; focus_follows_mouse_id is cleared either way.
void maintain_focus_singleton(ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                              ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, FocusGuards guards,
                              ecs::Commands commands);

// PostUpdate, Bookkeeping, while some entity holds PendingFocusLayout: removes it from all.
void clear_pending_focus_layout(ecs::Query<ecs::Entity, ecs::With<PendingFocusLayout>> pending,
                                ecs::Commands commands);

// Observer of Window added: a focus report parked for the new window's id (StrayFocusEvent)
// is reported again and its entity despawned.
void requeue_stray_focus_trigger(ecs::Trigger<ecs::Add<Window>> trigger, WindowQuery windows,
                                 ecs::Query<ecs::Entity, const StrayFocusEvent&> strays, ecs::Commands commands);

}  // namespace lumvik
