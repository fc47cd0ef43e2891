// The start-up chain: the displays with the first row of every Space, the processes already
// running (and the configuration), then the further rows the configuration asks for. Each
// runs once, in the Startup stage, with the commands of one applied before the next.
#pragma once

#include <optional>

#include "ecs/app_exit.h"
#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/platform/event_sender.h"

namespace lumvik {

// A display entity per connected display (ActiveDisplayMarker on the one showing the active
// menu bar), each asked to measure itself (DisplayGeometryRequest); per Space of a display a
// row-0 strip at the display's top-left below its menu bar (or notch) and a floating layer.
// The one active strip is the current Space's of the active display; the current Space's
// strips of the other displays are their selected rows. A display whose current Space cannot
// be read keeps its entity without strips (a warning) and the next displays are still set up.
void spawn_initial_strip(std::optional<ecs::Res<WindowManagerHandle>> window_manager, ecs::Commands commands);

// Takes the first events of the main channel up to ProcessesLoaded: installs the received
// configuration (unless one is installed), puts the configured menu-bar height on every
// display, and makes a process entity of every running process (the last announced first),
// marked ExistingMarker when it can be managed now. A quit request (Exit, the quit command or
// a closed channel) writes one exit message and spawns no process.
void gather_existing_processes(std::optional<ecs::MainResMut<EventReceiver>> receiver,
                               std::optional<ecs::Res<config::Config>> config,
                               ecs::Query<manager::Display&> displays, ecs::MessageWriter<ecs::AppExit> exits,
                               ecs::Commands commands);

// With `default_workspaces` of n ≥ 2: rows 1 to n − 1 of every (Space, display) at the origin
// of its row 0, without selection markers.
void spawn_default_workspaces(std::optional<ecs::Res<config::Config>> config,
                              ecs::Query<const LayoutStrip&, const Position&, const ecs::ChildOf&> strips,
                              ecs::Commands commands);

}  // namespace lumvik
