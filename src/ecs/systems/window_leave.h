// Windows leaving their strip: when a window floats, is minimized or its application is
// hidden, it is taken out of every strip (the remaining columns keep their place around the
// focused window), the focus moves on when it had it, and where it stood is recorded so that it
// can come back there.
#pragma once

#include <optional>
#include <span>
#include <tuple>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/ecs/systems/window_destroy.h"

namespace lumvik {

// The active display with its Dock.
using ActiveDisplayDockQuery =
    ecs::Query<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>, ecs::With<ActiveDisplayMarker>>;

// The usable rectangle of the one active display; none when there is not exactly one.
std::optional<IRect> single_active_usable(const ActiveDisplayDockQuery& displays, const config::Config& config);

// What both leaving observers read and write.
struct LeaveParams {
  WindowQuery windows;
  ApplicationQuery applications;
  ecs::Query<const OpenedFrom&> openers;
  RemovableStripQuery strips;
  FocusedWindowQuery focused;
  WindowGeometryQuery geometry;
  LayoutDisplayQuery displays;
  ActiveDisplayDockQuery active_display;
  FocusGuards guards;
  ecs::Res<config::Config> config;
  std::optional<ecs::Res<WindowManagerHandle>> manager;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&LeaveParams::windows),
                      ecs::field(&LeaveParams::applications),
                      ecs::field(&LeaveParams::openers),
                      ecs::field(&LeaveParams::strips),
                      ecs::field(&LeaveParams::focused),
                      ecs::field(&LeaveParams::geometry),
                      ecs::field(&LeaveParams::displays),
                      ecs::field(&LeaveParams::active_display),
                      ecs::field(&LeaveParams::guards),
                      ecs::field("config", &LeaveParams::config),
                      ecs::field("manager", &LeaveParams::manager),
                      ecs::field(&LeaveParams::commands)};
  }
};

// Observer of Unmanaged added as Minimized or Hidden: the focus moves on (chosen while the
// window still stands in the active strip), then every strip holding the window lets it go
// and the window records where it was. Needs exactly one active display.
void window_minimized_trigger(ecs::Trigger<ecs::Add<Unmanaged>> trigger, LeaveParams params);

// Observer of Unmanaged added as Floating: every strip lets the window go, recording where it
// was; then, with one active display, the window gets a frame of its own: its grid rule's
// cell, else (after start-up, unless it floats by its rules or nature) its frame shrunk to 4/5
// of the usable area at most, pulled inside it and moved 32 points aside. The usable area is
// that of the window's own display: the display of the strip it left, else the one whose
// Space the window server shows it on, else the active display (a window of an orphaned row
// that no display shows any more).
void window_unmanaged_trigger(ecs::Trigger<ecs::Add<Unmanaged>> trigger, LeaveParams params);

// Queues PreviousManagedStrip on the window: the strip's Space and row and the window's column
// there (the column count when the strip does not hold it). Nothing for a dead entity.
void remember_previous_strip(ecs::Entity window, const LayoutStrip& strip, bool was_floating, ecs::Commands& commands);

// Whether a window floats by its matching rules or its nature: a desktop rule "all", else the
// first floating rule, else not resizable.
bool floats_by_rules(std::span<const config::WindowParams> rules, const manager::WindowApi& window);

// The rectangle moved by the first of the 32-point offsets (+32,+32), (+32,-32), (-32,+32),
// (-32,-32), (+32,0), (-32,0), (0,+32), (0,-32) that keeps it inside `bound` (edges may touch),
// or unchanged when none does.
IRect offset_floating_frame(IRect rect, IRect bound);

// The frame a window floated out of a strip takes: at most 4/5 of `usable` per axis, its
// origin pulled inside `usable`, then offset_floating_frame.
IRect floating_frame(IRect current, IRect usable);

// The grid cell's rectangle in `usable` (fractions rounded half away from zero, saturated).
IRect grid_frame(const config::GridCell& cell, IRect usable);

}  // namespace lumvik
