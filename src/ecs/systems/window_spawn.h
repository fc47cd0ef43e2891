// New windows: the observer that makes window entities of found windows, and the placement
// of a new window into a strip (or floating) in the Spawn group.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/ecs/restore.h"
#include "src/ecs/triggers.h"

namespace lumvik {

// Spawns one window entity (Position, Bounds, WidthRatio, Window, LayoutPosition, child of its
// application) per new window of the request, last window first, and sends WindowSpawned for
// each. An id already known, or already spawned earlier in the same request, is dropped.
// After start-up, while a session restore runs, the request ends with one RestoreRequest.
// Without exactly one active strip and one active display the request is dropped.
struct SpawnWindowParams {
  ecs::Query<const Window&> windows;
  ecs::Query<ecs::Entity, Application&> applications;
  ActiveWorkspace workspace;
  std::optional<ecs::Res<Initializing>> initializing;
  std::optional<ecs::Res<SessionRestore>> session_restore;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&SpawnWindowParams::windows),        ecs::field(&SpawnWindowParams::applications),
                      ecs::field(&SpawnWindowParams::workspace),      ecs::field(&SpawnWindowParams::initializing),
                      ecs::field(&SpawnWindowParams::session_restore), ecs::field(&SpawnWindowParams::commands)};
  }
};
void spawn_window_trigger(ecs::Trigger<SpawnWindowRequest> trigger, SpawnWindowParams params);

// Decides for every window that got its Window since the last run whether it floats or joins
// a strip (which one and at which column) and whether it takes the focus. While a saved
// session waits to be restored (and the restore is enabled), a window it names is left to it.
struct WindowPlacementParams {
  ecs::Query<ecs::Entity, ecs::With<Window>, ecs::Added<Window>> added;
  ecs::Query<ecs::Entity, LayoutStrip&, Position&, ecs::Opt<RepositionMarker&>, ecs::Has<ActiveWorkspaceMarker>,
             ecs::Has<SelectedVirtualMarker>, ecs::Without<Window>>
      strips;
  ecs::Query<const Window&, ecs::Entity, const ecs::ChildOf&, const Bounds&, ecs::Has<SentToInactiveDesktop>,
             ecs::Has<StickyWindowMarker>>
      windows;
  ecs::Query<const Application&> applications;
  ecs::Query<ecs::Entity, const Window&, ecs::With<FocusedMarker>> focused;
  std::optional<ecs::Res<Initializing>> initializing;
  std::optional<ecs::Res<SessionRestore>> session_restore;
  std::optional<ecs::Res<LumvikState>> saved_state;
  ecs::Res<config::Config> config;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&WindowPlacementParams::added),
                      ecs::field(&WindowPlacementParams::strips),
                      ecs::field(&WindowPlacementParams::windows),
                      ecs::field(&WindowPlacementParams::applications),
                      ecs::field(&WindowPlacementParams::focused),
                      ecs::field(&WindowPlacementParams::initializing),
                      ecs::field(&WindowPlacementParams::session_restore),
                      ecs::field(&WindowPlacementParams::saved_state),
                      ecs::field("config", &WindowPlacementParams::config),
                      ecs::field("window_manager", &WindowPlacementParams::window_manager),
                      ecs::field(&WindowPlacementParams::commands)};
  }
};
void apply_window_positions(WindowPlacementParams params);

// The column a new window takes in a strip of `ranks` (one per column, left to right) for a
// rule rank `rank`: right after the focused column when it has the same rank, else before
// the trailing columns ranked above it.
std::size_t ordered_insert_position(const std::vector<std::uint32_t>& ranks, std::uint32_t rank,
                                    std::optional<std::size_t> focus_index);

}  // namespace lumvik
