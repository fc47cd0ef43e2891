// Focus reports from applications and front-application switches from the window server,
// turned into the model's focus.
#pragma once

#include <optional>

#include "ecs/hierarchy.h"
#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/ecs/workspace.h"

namespace lumvik {

// How long a focus report for an unknown window, and a front switch whose application cannot
// name its focused window yet, are kept.
inline constexpr ecs::Duration kStrayFocusLifetime = ecs::Duration::seconds(2);
inline constexpr ecs::Duration kFrontSwitchRetryLifetime = ecs::Duration::seconds(2);

struct FrontSwitchParams {
  ecs::MessageReader<Event> events;
  ecs::Query<ecs::Entity, const BProcess&, const ecs::Children&> processes;
  ecs::Query<const Application&> applications;
  ecs::ResMut<ConfirmedAppFocus> confirmed;
  FocusGuards guards;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&FrontSwitchParams::events),       ecs::field(&FrontSwitchParams::processes),
                      ecs::field(&FrontSwitchParams::applications), ecs::field("confirmed", &FrontSwitchParams::confirmed),
                      ecs::field(&FrontSwitchParams::guards),
                      ecs::field("window_manager", &FrontSwitchParams::window_manager),
                      ecs::field(&FrontSwitchParams::commands)};
  }
};
// A process came to the front: its application names its focused window, which is remembered
// as confirmed and reported as focused; an application that cannot name it yet leaves a
// RetryFrontSwitch for 2 s. When the pointer is not over that window, the pointer's focus
// guards are cleared.
void front_switch_trigger(FrontSwitchParams params);

using FocusStripQuery = ecs::Query<ecs::Entity, LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Without<Window>>;

struct WindowFocusedParams {
  ecs::MessageReader<Event> events;
  WindowQuery windows;
  ecs::Query<const Application&> applications;
  ecs::Query<ecs::Entity, const Window&, ecs::With<FocusedMarker>> focused;
  FocusStripQuery strips;
  ecs::Query<ecs::Entity, const RestoreFocusMarker&> restores;
  ecs::Query<ecs::Entity, ecs::With<VerifyFocus>> verifying;
  ecs::ResMut<FocusHistory> focus_history;
  ecs::ResMut<ConfirmedAppFocus> global_state;
  ecs::Res<config::Config> config;
  FocusGuards guards;
  // What the window server shows: the displays, and their current Spaces through the manager.
  ecs::Query<const manager::Display&> displays;
  std::optional<ecs::Res<WindowManagerHandle>> window_manager;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&WindowFocusedParams::events),
                      ecs::field(&WindowFocusedParams::windows),
                      ecs::field(&WindowFocusedParams::applications),
                      ecs::field(&WindowFocusedParams::focused),
                      ecs::field(&WindowFocusedParams::strips),
                      ecs::field(&WindowFocusedParams::restores),
                      ecs::field(&WindowFocusedParams::verifying),
                      ecs::field("focus_history", &WindowFocusedParams::focus_history),
                      ecs::field("global_state", &WindowFocusedParams::global_state),
                      ecs::field("config", &WindowFocusedParams::config),
                      ecs::field(&WindowFocusedParams::guards),
                      ecs::field(&WindowFocusedParams::displays),
                      ecs::field(&WindowFocusedParams::window_manager),
                      ecs::field(&WindowFocusedParams::commands)};
  }
};
// Focus reports, in queue order: each is checked against the application owning the window
// (following the window the application itself names), a report for an unknown id is parked
// as a StrayFocusEvent for 2 s, a hidden window is made managed and its report handled again,
// a report for a window whose strip belongs to a Space no display shows is dropped (the active
// strip stays on a shown Space), the window's strip becomes the active one, the per-Space focus history is kept and a repeat
// of the current focus scrolls the window into view. Only the last accepted report of a run
// gets FocusedMarker.
void window_focused_trigger(WindowFocusedParams params);

// Moves `window` to the front of the native tab group that holds it in `strip` (a tab row of
// a stack, or a tabbed column). False when the strip has no such group.
bool bring_tab_to_front(LayoutStrip& strip, ecs::Entity window);

}  // namespace lumvik
