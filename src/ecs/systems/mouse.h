// The pointer: focus follows the mouse, the buttons (drag tracking, click markers), the
// relayout on release and the modifier resize; the mouse plugin's run conditions.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/params.h"

namespace lumvik {

// A pointer location in whole points: each coordinate rounded half away from zero,
// saturated, NaN as 0.
IVec2 round_point(sys::CGPoint point);

// ---- run conditions -----------------------------------------------------------------------

// False while MissionControlActive exists and is set.
bool mission_control_inactive(std::optional<ecs::Res<MissionControlActive>> active);
// False while OverviewPhase exists and is not Closed.
bool overview_closed(std::optional<ecs::Res<OverviewPhase>> phase);
// True while WindowDrag follows a press.
bool window_drag_active(ecs::Res<WindowDrag> drag);

// ---- focus follows mouse ------------------------------------------------------------------

// What focus_window_under_mouse reads of the model.
struct MouseFocusParams {
  WindowQuery windows;
  ecs::Query<ecs::Entity, ecs::With<FocusedMarker>, ecs::With<Window>> focused;
  ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  ecs::Query<ecs::Entity, ecs::With<PendingFocusLayout>> pending;
  ecs::Query<ecs::Entity, ecs::With<RepositionMarker>> repositioning;
  ecs::Query<ecs::Entity, const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> active;
  ecs::Query<const LayoutStrip&, ecs::Without<ActiveWorkspaceMarker>, ecs::Without<SelectedVirtualMarker>,
             ecs::Without<Window>>
      hidden;
  ecs::Res<config::Config> config;
  ecs::Res<ecs::Time> time;
  ecs::Res<WindowManagerHandle> manager;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&MouseFocusParams::windows),       ecs::field(&MouseFocusParams::focused),
                      ecs::field(&MouseFocusParams::displays),      ecs::field(&MouseFocusParams::pending),
                      ecs::field(&MouseFocusParams::repositioning), ecs::field(&MouseFocusParams::active),
                      ecs::field(&MouseFocusParams::hidden),        ecs::field("config", &MouseFocusParams::config),
                      ecs::field("time", &MouseFocusParams::time),  ecs::field("manager", &MouseFocusParams::manager)};
  }
};

// Update, Input: each pointer move of the frame that passes the guards looks up the window
// under the pointer (at most once per 50 ms of frame time) and focuses it without a raise,
// recording it as the pointer's focus.
void focus_window_under_mouse(ecs::MessageReader<InputEvent> events, MouseFocusParams params, FocusGuards guards,
                              ecs::Local<std::optional<ecs::Duration>> last_lookup, ecs::Commands commands);

// ---- buttons ------------------------------------------------------------------------------

using ButtonStripQuery = ecs::Query<ecs::Entity, const LayoutStrip&, const Position&, ecs::Opt<const RepositionMarker&>,
                                    ecs::Opt<const ecs::ChildOf&>, ecs::Has<Scrolling>, ecs::Has<ActiveWorkspaceMarker>,
                                    ecs::Without<Window>>;
using PointerMarkerQuery =
    ecs::Query<ecs::Entity, ecs::Or<ecs::With<MouseHeldMarker>, ecs::With<ClickFocusMarker>>>;

struct MouseButtonParams {
  ButtonStripQuery strips;
  ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  PointerMarkerQuery markers;
  WindowQuery windows;
  WindowGeometryQuery geometry;
  ecs::Query<ecs::Entity, ecs::With<FocusedMarker>, ecs::With<Window>> focused;
  ecs::Res<config::Config> config;
  ecs::Res<WindowManagerHandle> manager;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&MouseButtonParams::strips),   ecs::field(&MouseButtonParams::displays),
                      ecs::field(&MouseButtonParams::markers),  ecs::field(&MouseButtonParams::windows),
                      ecs::field(&MouseButtonParams::geometry), ecs::field(&MouseButtonParams::focused),
                      ecs::field("config", &MouseButtonParams::config),
                      ecs::field("manager", &MouseButtonParams::manager)};
  }
};

// Update, Input: follows the presses, drags and releases of the frame: keeps WindowDrag up to
// date, stops the active strip's momentum on a press over a known window and spawns the
// click (1 s) and held (5 s) markers.
void mouse_button_handler(ecs::MessageReader<InputEvent> events, MouseButtonParams params,
                          ecs::ResMut<WindowDrag> drag, ecs::Commands commands);

// Update, Input: each release re-lays out the strips around the windows of the held markers
// (not during a title-bar drag) and despawns the markers.
void mouse_up_reshuffle(ecs::MessageReader<InputEvent> events,
                        ecs::Query<ecs::Entity, const MouseHeldMarker&> held, ecs::Res<WindowDrag> drag,
                        ecs::Commands commands);

// The modifier resize's state: the last location seen with the modifier held and the window
// being resized.
struct ModifierResizeState {
  std::optional<IVec2> last;
  std::optional<WindowId> window;
};

// Update, Input: while the resize modifier is held, each sideways move of the pointer moves
// the nearer edge of the window under it by five times the travel; a tiled window grows to
// the left by sliding its strip.
void mouse_modifier_resize(ecs::MessageReader<InputEvent> events, WindowQuery windows,
                           ecs::Single<ecs::Entity, const LayoutStrip&, const Position&,
                                       ecs::With<ActiveWorkspaceMarker>>
                               active,
                           ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                           ecs::Local<ModifierResizeState> state, ecs::Commands commands);

}  // namespace lumvik
