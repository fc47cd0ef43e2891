// Windows that are gone: the destruction reports, the focus passed on from a leaving window,
// and the strips that still hold a removed window.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"

namespace lumvik {

// Focused windows.
using FocusedWindowQuery = ecs::Query<ecs::Entity, ecs::With<FocusedMarker, Window>>;

// The window the remaining columns of a strip are kept in place around when a window leaves
// it: the focused window; none during start-up.
std::optional<ecs::Entity> removal_anchor(const FocusedWindowQuery& focused, bool initializing);

// When `leaving` holds the focus, focuses its successor in `strip` (the next row of its stack,
// its opener right left of it, the neighbouring columns, else the column head nearest the
// centre of the display spanning `left`..`right`) with raise. Members of native tab groups pass
// the focus on themselves.
void focus_next_window(ecs::Entity leaving, std::optional<ecs::Entity> opener, const FocusedWindowQuery& focused,
                       const WindowGeometryQuery& geometry, const LayoutStrip& strip, std::int32_t left,
                       std::int32_t right, FocusGuards& guards, ecs::Commands& commands);

struct WindowDestroyedParams {
  ecs::MessageReader<Event> events;
  ActiveWorkspace workspace;
  FocusGuards guards;
  ecs::Query<const Window&, ecs::Entity, const ecs::ChildOf&, ecs::Opt<const OpenedFrom&>> windows;
  ecs::Query<Application&> applications;
  FocusedWindowQuery focused;
  WindowGeometryQuery geometry;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&WindowDestroyedParams::events),      ecs::field(&WindowDestroyedParams::workspace),
                      ecs::field(&WindowDestroyedParams::guards),      ecs::field(&WindowDestroyedParams::windows),
                      ecs::field(&WindowDestroyedParams::applications), ecs::field(&WindowDestroyedParams::focused),
                      ecs::field(&WindowDestroyedParams::geometry),
                      ecs::field("window_manager", &WindowDestroyedParams::window_manager),
                      ecs::field(&WindowDestroyedParams::commands)};
  }
};
// WindowDestroyed reports: the window stops being observed, passes the focus on (the focused
// window's pass-through keys are cleared) and is despawned; while the screen is locked or the
// displays lack Spaces it gets PendingDestroyCheck instead, and a window-server report about a
// window still alive is passed over.
void window_destroyed_trigger(WindowDestroyedParams params);

// Observer of the removal of Window: the focus history forgets the entity, and every strip
// that still holds it lets it go, keeping the focused window where it stands.
void window_removed_trigger(ecs::Trigger<ecs::Remove<Window>> trigger, RemovableStripQuery strips,
                            FocusedWindowQuery focused, std::optional<ecs::Res<Initializing>> initializing,
                            WindowGeometryQuery geometry, LayoutDisplayQuery displays, ecs::Res<config::Config> config,
                            std::optional<ecs::ResMut<FocusHistory>> history);

}  // namespace lumvik
