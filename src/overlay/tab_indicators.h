// Tab indicators: beside the shown window of each tabbed stack, a thin bar with one segment
// per window of the stack; a click on a segment focuses its window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ecs/system.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/menubar/preference.h"
#include "src/overlay/focus.h"
#include "src/platform/event_sender.h"

namespace lumvik {

// A segment in the bar's flipped coordinates.
struct Segment {
  std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const Segment&) const = default;
};

struct IndicatorRecord {
  overlay::WindowRef window;
  std::vector<Segment> segments;
  std::vector<std::uint32_t> window_ids;
  double width = 0, height = 0;
  std::size_t active = 0;
  OverlayColour active_colour, inactive_colour;
};

// The bars (main thread only), keyed by the id of the stack's first window.
struct TabIndicatorWindows {
  EventSender sender;
  std::map<std::uint32_t, IndicatorRecord> bars;
};

void close_tab_indicator_windows(TabIndicatorWindows& indicators);

// The segments of a bar of `length` along its long axis for `count` windows: equal parts
// with `gap` between them, the last taking the remainder; zero-length parts when the gaps
// leave no room. `thickness` is the short axis; `vertical` bars run along y.
std::vector<Segment> bar_segments(std::int32_t length, std::int32_t thickness, std::size_t count, std::int32_t gap,
                                  bool vertical);

struct TabIndicatorInputs {
  std::optional<ecs::Res<config::Config>> config;
  std::optional<ecs::Res<MenuBarVisibility>> visibility;
  std::optional<ecs::Res<MissionControlActive>> mission_control;
  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&TabIndicatorInputs::config), ecs::field(&TabIndicatorInputs::visibility),
                      ecs::field(&TabIndicatorInputs::mission_control)};
  }
};
bool tab_indicators_changed(
    TabIndicatorInputs inputs, ecs::RemovedComponents<Scrolling> scrolling_removed,
    ecs::Query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> active_strips,
    ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::Or<ecs::Changed<LayoutStrip>, ecs::Added<Scrolling>>>
        active_changed,
    ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_gained,
    ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> focus_gained,
    ecs::Query<ecs::Entity, ecs::With<Window>, ecs::Without<Unmanaged>,
               ecs::Or<ecs::Changed<Position>, ecs::Changed<Bounds>>>
        managed_moved);

struct TabIndicatorParams {
  ecs::Query<const LayoutStrip&, ecs::Has<Scrolling>, ecs::Opt<const ecs::ChildOf&>, ecs::With<ActiveWorkspaceMarker>>
      strips;
  ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  WindowQuery windows;
  std::optional<ecs::MainResMut<TabIndicatorWindows>> indicators;
  ecs::Res<MissionControlActive> mission_control;
  ecs::Res<config::Config> config;
  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&TabIndicatorParams::strips),     ecs::field(&TabIndicatorParams::displays),
                      ecs::field(&TabIndicatorParams::windows),    ecs::field(&TabIndicatorParams::indicators),
                      ecs::field(&TabIndicatorParams::mission_control), ecs::field(&TabIndicatorParams::config)};
  }
};
// Makes, moves, redraws or closes one bar per tabbed stack of the active strips.
void update_tab_indicators(TabIndicatorParams params);

}  // namespace lumvik
