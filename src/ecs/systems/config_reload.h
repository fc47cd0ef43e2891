// Following the configuration file while the daemon runs.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"

namespace lumvik {

struct ConfigReloadParams {
  ecs::MessageReader<Event> events;
  ecs::ResMut<config::Config> config;
  ecs::MainResMut<ConfigWatcher> watcher;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Query<manager::Display&, ecs::Opt<const DockPosition&>> displays;
  ecs::Query<ecs::Entity, const Window&, ecs::With<FocusedMarker>> focused;
  WindowQuery windows;
  ApplicationQuery applications;
  ecs::Query<ecs::Entity, LayoutStrip&, const Position&, ecs::Opt<const RepositionMarker&>,
             ecs::Opt<const ecs::ChildOf&>, ecs::Has<PreviousStripPosition>, ecs::Without<Window>>
      strips;
  std::optional<ecs::Res<DarkMode>> dark;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&ConfigReloadParams::events),
                      ecs::field("config", &ConfigReloadParams::config),
                      ecs::field("watcher", &ConfigReloadParams::watcher),
                      ecs::field("window_manager", &ConfigReloadParams::window_manager),
                      ecs::field(&ConfigReloadParams::displays),
                      ecs::field(&ConfigReloadParams::focused),
                      ecs::field(&ConfigReloadParams::windows),
                      ecs::field(&ConfigReloadParams::applications),
                      ecs::field(&ConfigReloadParams::strips),
                      ecs::field(&ConfigReloadParams::dark),
                      ecs::field(&ConfigReloadParams::commands)};
  }
};

// Each ConfigRefresh of the frame, in order. Removed: the paths are no longer watched.
// Modified (data or modification time): each path but a ".lua" one is read and parsed; a
// path that is a symbolic link first gets a new watcher (polling its target), which also
// watches the configuration file when the link is another path; a file that cannot be read
// or parsed keeps the snapshot in force. Then, for every such notice, each display's
// configured menu-bar height and the focused window's pass-through keys follow the
// configuration. `Config` is marked changed only when a snapshot was put in place; then every
// strip is laid out again and the rows every display shows move to its new usable top. A new
// snapshot that ends the brightness dimming of the current appearance gives every window its
// normal brightness (0) back.
void config_reload_system(ConfigReloadParams params);

}  // namespace lumvik
