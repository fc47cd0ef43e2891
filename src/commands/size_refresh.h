// Sizing windows again once they have landed on another display: a one-shot system run by
// the follow-up of a short Timeout, after the window server has moved them.
#pragma once

#include <optional>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"

namespace lumvik {

// What one refresh carries, fixed when it is scheduled.
struct SizeRefresh {
  // The window the strip is found by (and reshuffled around).
  ecs::Entity window;
  // The windows to size.
  std::vector<ecs::Entity> windows;
  // The display the windows were moved to.
  ecs::Entity display;
  // The width as a fraction of the usable width; without one, the window's current width.
  std::optional<double> ratio;
  // Every listed window gets the width and the full usable height, and the strip is laid out
  // around the window; otherwise only the listed windows of the window's column whose width
  // differs are resized, keeping their heights.
  bool whole_group = false;
};

// The refresh. It does nothing when no strip of the display holds the window, the display's
// usable area is empty, or the window is gone or has no Bounds.
void refresh_window_size(const SizeRefresh& refresh, ecs::Query<ecs::Entity, const Bounds&> windows,
                         ecs::Query<const LayoutStrip&, const ecs::ChildOf&> strips,
                         ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays,
                         ecs::Res<config::Config> config, ecs::Commands commands);

// Registers the refresh as a one-shot system and spawns an entity whose Timeout of 0.15 s runs
// it once when it ends; the system is unregistered after it ran, or unrun with the Timeout.
void spawn_size_refresh(ecs::Commands& commands, SizeRefresh refresh);

// The refresh of the whole group after a move to another display.
void schedule_refresh_window_size(ecs::Commands& commands, ecs::Entity window, std::vector<ecs::Entity> windows,
                                  ecs::Entity display, std::optional<double> ratio);

}  // namespace lumvik
