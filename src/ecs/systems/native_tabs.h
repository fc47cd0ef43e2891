// Native tab groups: a new tab of an application's tab group, and a tab that ended up in a
// column of its own, join the column of the group's shown window.
#pragma once

#include <optional>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"

namespace lumvik {

// Condition: the native tab systems run unless `disable_native_tabs` is true (also without a
// configuration).
bool native_tabs_enabled(std::optional<ecs::Res<config::Config>> config);

// A new window of the same size as a hidden window of its application in the active strip
// (at the same origin, else the nearest in x that is not entirely on the active display) is
// the group's new tab: it becomes the first tab of that window's column and is focused.
struct TabDetectionParams {
  ecs::Query<ecs::Entity, const ecs::ChildOf&, ecs::With<Window, Position, Bounds>, ecs::Added<Window>> added;
  ecs::Query<ecs::Entity, const Window&, const Position&, const Bounds&, const ecs::ChildOf&> windows;
  ecs::Query<const Application&> applications;
  ecs::Query<LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>> strips;
  ecs::Query<const manager::Display&, ecs::With<ActiveDisplayMarker>> active_display;
  std::optional<ecs::Res<WindowManagerHandle>> window_manager;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&TabDetectionParams::added),        ecs::field(&TabDetectionParams::windows),
                      ecs::field(&TabDetectionParams::applications), ecs::field(&TabDetectionParams::strips),
                      ecs::field(&TabDetectionParams::active_display), ecs::field(&TabDetectionParams::window_manager),
                      ecs::field(&TabDetectionParams::commands)};
  }
};
void detect_tabbed_windows(TabDetectionParams params);

// One column of the active strip whose head is in view, as the folding compares them.
struct ColumnHeadRecord {
  ecs::Entity window;
  ecs::Entity application;
  IRect frame;
  WindowId window_id = 0;
  bool single = false;
  bool operator==(const ColumnHeadRecord&) const = default;
};

// A hidden window alone in a Single column of the active strip, with a visible twin of its
// application (same frame within a point) in view there, is folded into the twin's column as
// its first tab. Nothing is asked of the system while the columns in view stay the same.
struct TabFoldingParams {
  ecs::Query<LayoutStrip&, const ecs::ChildOf&, ecs::With<ActiveWorkspaceMarker>> strips;
  ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  ecs::Query<const Window&, const Position&, const Bounds&, const ecs::ChildOf&> windows;
  ecs::Query<const Application&> applications;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;
  ecs::Local<std::vector<ColumnHeadRecord>> stored;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&TabFoldingParams::strips),       ecs::field(&TabFoldingParams::displays),
                      ecs::field(&TabFoldingParams::windows),      ecs::field(&TabFoldingParams::applications),
                      ecs::field("window_manager", &TabFoldingParams::window_manager),
                      ecs::field("config", &TabFoldingParams::config), ecs::field(&TabFoldingParams::stored),
                      ecs::field(&TabFoldingParams::commands)};
  }
};
void fold_stray_native_tabs(TabFoldingParams params);

}  // namespace lumvik
