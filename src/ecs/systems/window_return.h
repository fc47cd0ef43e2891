// Windows rejoining strips: a window that is managed again gets its rule paddings and width
// and goes back to the strip and column it left (or the active strip), and the strip is laid
// out around it. A window that cannot be placed yet waits with AwaitingStrip and is placed by
// retry_window_returns once it can.
#pragma once

#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/systems/window_leave.h"

namespace lumvik {

// A window that became managed while it could not be placed (no single active display, start-up,
// no active strip): it is in no strip and not floating until retry_window_returns places it.
struct AwaitingStrip {};

struct ReturnParams {
  ActiveDisplayDockQuery active_display;
  ecs::Query<const PreviousManagedStrip&> previous;
  WindowQuery windows;
  ApplicationQuery applications;
  WindowGeometryQuery geometry;
  ecs::Query<ecs::Entity, LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Without<Window>> strips;
  std::optional<ecs::Res<Initializing>> initializing;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&ReturnParams::active_display), ecs::field(&ReturnParams::previous),
                      ecs::field(&ReturnParams::windows),        ecs::field(&ReturnParams::applications),
                      ecs::field(&ReturnParams::geometry),       ecs::field(&ReturnParams::strips),
                      ecs::field(&ReturnParams::initializing),   ecs::field("config", &ReturnParams::config),
                      ecs::field(&ReturnParams::commands)};
  }
};

// Observer of the removal of Unmanaged (not of a despawn): the window goes back into a strip,
// or waits with AwaitingStrip when it cannot be placed now.
void window_managed_trigger(ecs::Trigger<ecs::Remove<Unmanaged>> trigger, ReturnParams params);

// Places the windows that wait with AwaitingStrip, once there is one active display and an
// active strip. A window that floats again, or that some strip already holds (the start-up
// census places its windows itself), just stops waiting. Not run during start-up.
void retry_window_returns(ecs::Query<ecs::Entity, ecs::Has<Unmanaged>, ecs::With<AwaitingStrip, Window>> waiting,
                          ReturnParams params);

// The window's rule paddings (set through its operation table) and, for a usable ratio, its
// width: ratio × (usable width − the layout's left and right padding) by the usable height.
void apply_rule_padding_and_width(ecs::Entity window, IRect usable, std::span<const config::WindowParams> rules,
                                  const config::Config& config, ecs::Commands& commands);

// The column before which a window spanning `left`..`right` belongs: the first column head
// whose centre lies right of the window's centre. False when none does (append then).
std::pair<bool, std::size_t> insertion_column(const LayoutStrip& strip, const WindowGeometryQuery& geometry,
                                              std::int32_t left, std::int32_t right);

}  // namespace lumvik
