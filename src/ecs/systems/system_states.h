// Two system-wide states the window manager follows but does not control: Mission Control and
// the light or dark appearance.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"

namespace lumvik {

struct MissionControlParams {
  ecs::MessageReader<Event> events;
  ecs::ResMut<MissionControlActive> active;
  RemovableStripQuery strips;
  WindowQuery windows;
  ecs::Query<ecs::Entity, ecs::With<FocusedMarker, Window>> focused;
  WindowGeometryQuery geometry;
  LayoutDisplayQuery displays;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&MissionControlParams::events),
                      ecs::field("mission_control", &MissionControlParams::active),
                      ecs::field(&MissionControlParams::strips),
                      ecs::field(&MissionControlParams::windows),
                      ecs::field(&MissionControlParams::focused),
                      ecs::field(&MissionControlParams::geometry),
                      ecs::field(&MissionControlParams::displays),
                      ecs::field("window_manager", &MissionControlParams::window_manager),
                      ecs::field("config", &MissionControlParams::config),
                      ecs::field(&MissionControlParams::commands)};
  }
};
// Mission Control shown: MissionControlActive is set and every swipe in progress ends (the
// strips lose Scrolling). Mission Control closed: the flag is cleared and every window that
// the window server no longer lists on its strip's Space is taken out of that strip, the
// remaining columns kept in place around the focused window. A member of a native tab group
// counts as moved only when no member of its group is listed (the window server lists the
// shown tab only); a hidden tab of a stack shown as tabs stays.
void mission_control_trigger(MissionControlParams params);

struct ThemeChangeParams {
  ecs::MessageReader<Event> events;
  std::optional<ecs::ResMut<DarkMode>> dark_mode;
  ecs::Query<const Window&, ecs::Has<FocusedMarker>> windows;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&ThemeChangeParams::events),      ecs::field(&ThemeChangeParams::dark_mode),
                      ecs::field(&ThemeChangeParams::windows),
                      ecs::field("window_manager", &ThemeChangeParams::window_manager),
                      ecs::field("config", &ThemeChangeParams::config)};
  }
};
// The appearance changed: DarkMode follows it ("System theme changed: dark_mode={}") and every
// window but the focused one is dimmed with the opacity configured for the new appearance.
// When the new appearance has no opacity but the old one had, every window gets its normal
// brightness (0) back. A notification that changes nothing, or no opacity in either
// appearance, leaves the windows alone.
void theme_change_trigger(ThemeChangeParams params);

}  // namespace lumvik
