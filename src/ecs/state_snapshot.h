// The session snapshot of the world (displays, workspaces, their rows, columns and windows)
// and its saves to state.json: every 300 s of frame time and once at exit, never during
// start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "ecs/app_exit.h"
#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/restore.h"
#include "src/manager/display.h"
#include "src/persist/state_file.h"

namespace ecs {
class App;
}

namespace lumvik {

// What a snapshot reads of the world.
struct SnapshotParams {
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>> displays;
  ecs::Query<const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>, ecs::Has<ActiveWorkspaceMarker>> strips;
  WindowQuery windows;
  ApplicationQuery applications;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&SnapshotParams::displays), ecs::field(&SnapshotParams::strips),
                      ecs::field(&SnapshotParams::windows), ecs::field(&SnapshotParams::applications)};
  }
};

// The world as a snapshot. Windows that cannot be described (not found, no application, no
// process id) are left out, and so are the columns and stack rows left empty by that; strips
// stay, empty or not. Workspaces come in the order their first strip is met, each with its
// strips by row; `uuid` and `width_ratio` are left absent.
LumvikState build_state_snapshot(const SnapshotParams& params);

void save_state_periodically(SnapshotParams params, ecs::ResMut<StateFile> file);
void save_state_on_exit(ecs::MessageReader<ecs::AppExit> exits, SnapshotParams params, ecs::ResMut<StateFile> file);

// Both saves in the Housekeeping set, only with StateFile and never while Initializing.
void register_state_saves(ecs::App& app);

}  // namespace lumvik
