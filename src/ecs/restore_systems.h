// The session restore: the observer that applies a saved layout to the windows that exist
// now, and the end of its grace period.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/restore.h"
#include "src/manager/display.h"

namespace lumvik {

// Log target of the session restore.
inline constexpr std::string_view kRestoreTarget = "lumvik::ecs::restore";

struct RestoreParams {
  ecs::Query<ecs::Entity, LayoutStrip&, ecs::Opt<const ecs::ChildOf&>, ecs::Has<ActiveWorkspaceMarker>,
             ecs::Without<Window>>
      strips;
  WindowQuery windows;
  ApplicationQuery applications;
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>> displays;
  std::optional<ecs::Res<SessionRestore>> session_restore;
  std::optional<ecs::Res<LumvikState>> saved_state;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&RestoreParams::strips),          ecs::field(&RestoreParams::windows),
                      ecs::field(&RestoreParams::applications),    ecs::field(&RestoreParams::displays),
                      ecs::field(&RestoreParams::session_restore), ecs::field(&RestoreParams::saved_state),
                      ecs::field("config", &RestoreParams::config), ecs::field(&RestoreParams::commands)};
  }
};

// Applies the saved layout (the running restore's, else the loaded one, which starts the
// grace period) to the windows that exist now: matched windows leave their strips and come
// back in the saved strips, columns, stacks and tab groups, on the saved Space, with the
// saved row shown. A strip that finds no display leaves its windows where they are.
void restore_window_state(ecs::Trigger<RestoreRequest> trigger, RestoreParams params);

// Advances the grace period of a running restore; when it ends the restore and the loaded
// state are dropped.
void end_restore_grace_period(std::optional<ecs::ResMut<SessionRestore>> restore, ecs::Res<ecs::Time> time,
                              ecs::Commands commands);

}  // namespace lumvik
