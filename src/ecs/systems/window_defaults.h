// The geometry keys of the window rules: paddings and initial width of a new tiled window, the
// grid cell of a new floating window, and paddings applied again after a reload.
#pragma once

#include <optional>

#include "ecs/hierarchy.h"
#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"

namespace lumvik {

// The width ratio "complement_focused" gives: 1 less the focused window's ratio when that is
// finite, not zero and below 0.95; else the whole display (1.0).
double complement_of_focused(std::optional<double> focused_ratio);

struct WindowDefaultsParams {
  ecs::Query<ecs::Entity, Window&, Position&, Bounds&, WidthRatio&, const ecs::ChildOf&, ecs::Added<Window>> added;
  ecs::Query<const WidthRatio&, ecs::With<FocusedMarker, Window>> focused;
  ecs::Query<const Application&> applications;
  ActiveWorkspace workspace;
  ecs::Res<config::Config> config;
  std::optional<ecs::Res<Initializing>> initializing;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&WindowDefaultsParams::added),        ecs::field(&WindowDefaultsParams::focused),
                      ecs::field(&WindowDefaultsParams::applications), ecs::field(&WindowDefaultsParams::workspace),
                      ecs::field("config", &WindowDefaultsParams::config),
                      ecs::field(&WindowDefaultsParams::initializing)};
  }
};
// Every window that got its Window since the last run, once: a tiled one gets its rule
// paddings and, with a `width` rule, that share of the active display's width (the model
// follows the window's frame); a floating one is put into its grid cell of the active
// display's usable area (not during start-up). Windows without an application are skipped.
void apply_window_defaults(WindowDefaultsParams params);

// After a reload: every managed window whose rule paddings changed gets them, and unless it
// is in native fullscreen its geometry is marked for placing again.
void refresh_window_padding(
    ecs::Query<const Window&, const ecs::ChildOf&, Position&, Bounds&, LayoutPosition&, ecs::Without<Unmanaged>>
        windows,
    ecs::Query<const Application&> applications, ecs::Res<config::Config> config);

}  // namespace lumvik
