/*
 * Asks settled, windowless applications for their windows and hands what they list to
 * SpawnWindowRequest, or else counts down their attempts and ends the wait.
 */
#include "src/ecs/systems/recovery.h"

#include <utility>

#include "src/ecs/triggers.h"

namespace lumvik {

void retry_window_recovery(RecoveryQuery entities, ecs::Res<config::Config> config, ecs::Commands commands) {
  for (auto [entity, application, parent, recovery, observing] : entities) {
    if (application != nullptr) {
      auto windows = (*application)->window_list(*config);
      if (!windows.empty()) {
        commands.trigger(SpawnWindowRequest{std::move(windows)});
        continue;
      }
    }
    if (!recovery) continue;
    // The old count decides: 2 is stored as 1 and waits, 1 is stored as 0 and gives up in this
    // run.
    const std::uint32_t left = recovery.get().attempts_left;
    recovery->attempts_left = left > 0 ? left - 1 : 0;
    if (left >= 2) continue;
    // Out of attempts.
    if (application != nullptr && observing) {
      commands.entity(parent != nullptr ? parent->parent : entity).despawn();
    } else {
      commands.entity(entity).remove<PendingWindowRecovery>();
    }
  }
}

}  // namespace lumvik
