// Windows that open while the daemon runs, and focus reports the model has not caught up
// with: each system builds windows through the window layer and hands them to window
// spawning (SpawnWindowRequest).
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_set>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/resources.h"

namespace lumvik {

// Window ids whose focus reports led to no window; emptied once it holds more than this.
inline constexpr std::size_t kUnmanageableCacheLimit = 1000;

struct UnmanageableFocusCache {
  std::unordered_set<WindowId> ids;
};

// Dispatch: every WindowCreated report becomes a window (refused ones at TRACE) handed on
// alone. No window rule applies on this path.
void window_creation_event(ecs::MessageReader<Event> events, ecs::Commands commands);

// Every 200 ms: every fresh application is asked for its windows (with the window rules);
// those without entity are handed on in one list and the application stops being polled.
void spawn_polled_windows(
    ecs::Query<ecs::Entity, const Application&, ecs::Has<ecs::Children>, ecs::With<FreshMarker>> applications,
    ecs::Query<const Window&, ecs::Entity> windows, ecs::Res<config::Config> config, ecs::Commands commands);

// A focus report for a window without entity: its owner application is asked for it (its
// focused window, then its window list) and the window is handed on; a window that cannot be
// found is remembered and not looked for again.
void discover_focused_window(ecs::MessageReader<Event> events, ecs::Query<const Window&, ecs::Entity> windows,
                             ecs::Query<const Application&> applications,
                             ecs::Res<WindowManagerHandle> window_manager, ecs::Res<config::Config> config,
                             ecs::Local<UnmanageableFocusCache> cache, ecs::Commands commands);

// Every frame while a front switch waits: reads the application's focused window again and,
// once it can, reports it as focused; gives up when the application left the front or is gone.
void retry_front_switch(ecs::Query<ecs::Entity, const RetryFrontSwitch&> retries,
                        ecs::Query<const Application&> applications,
                        std::optional<ecs::ResMut<ConfirmedAppFocus>> confirmed, ecs::Commands commands);

}  // namespace lumvik
