// Launched applications that never announced a window: they are asked for their windows
// directly, a bounded number of times, once they are no longer fresh.
#pragma once

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"

namespace lumvik {

using RecoveryQuery =
    ecs::Query<ecs::Entity, ecs::Opt<const Application&>, ecs::Opt<const ecs::ChildOf&>,
               ecs::Opt<PendingWindowRecovery&>, ecs::Has<PendingApplicationObservation>, ecs::Without<ecs::Children>,
               ecs::Without<FreshMarker>,
               ecs::Or<ecs::With<PendingWindowRecovery>, ecs::With<PendingApplicationObservation>>>;

// For every settled entity still without windows: an application that lists windows has them
// spawned (SpawnWindowRequest; its count untouched); otherwise one attempt is used up. When the
// attempts run out, an application with its observers in place stops being asked, one still
// waiting for its observers is given up with its process, and a process that never got an
// application only stops being asked: it stays, so that a later launch report can make it
// fresh again. An application waiting for its observers without a count is asked every run.
void retry_window_recovery(RecoveryQuery entities, ecs::Res<config::Config> config, ecs::Commands commands);

}  // namespace lumvik
