// Tiled title-bar drags: a press on a tiled window whose application then moves the window
// with the pointer (its size unchanged) takes the window's column along: reordered within
// its strip at the slot under the window, carried into the strip shown on another display,
// put back where it started when the drag is called off; and the strip scrolled while the
// pointer rests in an edge band of its display.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/drag.h"
#include "src/ecs/params.h"

namespace lumvik {

using DragStripQuery =
    ecs::Query<ecs::Entity, LayoutStrip&, ecs::Opt<const ecs::ChildOf&>, const Position&, ecs::Has<RepositionMarker>,
               ecs::Has<Scrolling>, ecs::Has<PreviousStripPosition>, ecs::Has<SelectedVirtualMarker>,
               ecs::Without<Window>>;
using DragWindowQuery = ecs::Query<ecs::Entity, const Window&, ecs::Has<RepositionMarker>, ecs::Has<ResizeMarker>,
                                   ecs::Has<FocusedMarker>, ecs::Without<LayoutStrip>>;

// What the drag reads and writes besides WindowDrag.
struct TitlebarDragParams {
  DragStripQuery strips;
  DragWindowQuery windows;
  ecs::Query<Bounds&, ecs::Opt<const ResizeMarker&>, ecs::With<Window>> sizes;
  ecs::Query<LayoutPosition&, ecs::With<Window>> slots;
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  ecs::Query<ecs::Entity, const MouseHeldMarker&> held;
  ecs::Res<WindowManagerHandle> manager;
  std::optional<ecs::Res<MissionControlActive>> mission_control;
  ecs::Res<config::Config> config;
  std::optional<ecs::Res<DesktopCensus>> census;
  std::optional<ecs::Res<OverviewPhase>> overview;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&TitlebarDragParams::strips),
                      ecs::field(&TitlebarDragParams::windows),
                      ecs::field(&TitlebarDragParams::sizes),
                      ecs::field(&TitlebarDragParams::slots),
                      ecs::field(&TitlebarDragParams::displays),
                      ecs::field(&TitlebarDragParams::held),
                      ecs::field("manager", &TitlebarDragParams::manager),
                      ecs::field(&TitlebarDragParams::mission_control),
                      ecs::field("config", &TitlebarDragParams::config),
                      ecs::field(&TitlebarDragParams::census),
                      ecs::field(&TitlebarDragParams::overview)};
  }
};

// Update, Workspace, while WindowDrag follows a press: recognises a title-bar drag ("Started
// tiled title-bar drag"), moves the column to the slot or display under the pointer ("Carried
// tiled column to display"), and ends the drag on release or cancel ("Finished tiled
// title-bar drag"), returning the column to its start when cancelled.
void tiled_titlebar_drag(ecs::ResMut<WindowDrag> drag, TitlebarDragParams params, ecs::Commands commands);

// What the edge scroll reads and writes besides WindowDrag.
struct EdgeScrollParams {
  ecs::Query<ecs::Entity, Position&, ecs::Opt<RepositionMarker&>, const LayoutPosition&, const Bounds&,
             ecs::Opt<const ResizeMarker&>, ecs::With<Window>, ecs::Without<LayoutStrip>>
      windows;
  ecs::Query<ecs::Entity, const LayoutStrip&, Position&, ecs::Opt<RepositionMarker&>, ecs::Has<Scrolling>,
             ecs::Has<PreviousStripPosition>, ecs::Has<ManualStripOffset>, ecs::Opt<const ecs::ChildOf&>,
             ecs::Without<Window>>
      strips;
  ecs::Query<const manager::Display&> displays;
  ecs::Query<const DockPosition&> docks;
  std::optional<ecs::Res<MissionControlActive>> mission_control;
  std::optional<ecs::Res<OverviewPhase>> overview;
  ecs::Res<config::Config> config;
  ecs::Res<ecs::Time> time;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&EdgeScrollParams::windows),
                      ecs::field(&EdgeScrollParams::strips),
                      ecs::field(&EdgeScrollParams::displays),
                      ecs::field(&EdgeScrollParams::docks),
                      ecs::field(&EdgeScrollParams::mission_control),
                      ecs::field(&EdgeScrollParams::overview),
                      ecs::field("config", &EdgeScrollParams::config),
                      ecs::field("time", &EdgeScrollParams::time)};
  }
};

// Update, Workspace, while WindowDrag follows a press: during a title-bar drag with the
// pointer in the 48-point band at a side of the strip's display (an edge the pointer cannot
// travel on from), the strip scrolls towards its hidden columns, ramping up over 0.25 s to
// one usable width per second; the other windows of the strip move along.
void edge_scroll(ecs::ResMut<WindowDrag> drag, EdgeScrollParams params, ecs::Commands commands);

// The width a carried column's window takes on a display `to_width` wide after one
// `from_width` wide: scaled and rounded half away from zero, at least 1, at most `to_width`.
// Unchanged when either width is not positive or both are equal.
std::int32_t rescaled_width(std::int32_t width, std::int32_t from_width, std::int32_t to_width);

}  // namespace lumvik
