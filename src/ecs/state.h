// State answers: what a client's state and window-set queries see of the world. Everything is
// gathered anew for each query from the world of the current frame; a lookup that fails makes
// the answer smaller (a window left out, a field absent), never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/events.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/types/state.h"
#include "src/types/window_set.h"

namespace ecs {
class App;
}

namespace lumvik {

inline constexpr std::string_view kStateTarget = "lumvik::ecs::state";

// The displays in query order, with whether each carries ActiveDisplayMarker.
using StateDisplayQuery = ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>>;

// What the state answers read of the world.
struct StateParams {
  StateDisplayQuery displays;
  ecs::Query<ecs::Entity, const LayoutStrip&, const ecs::ChildOf&, ecs::Has<ActiveWorkspaceMarker>,
             ecs::Has<SelectedVirtualMarker>, ecs::Without<Window>>
      strips;
  ecs::Query<ecs::Entity, ecs::With<FocusedMarker, Window>> focused;
  WindowQuery windows;
  ecs::Query<const Application&> applications;
  ecs::Query<ecs::Opt<const Position&>, ecs::Opt<const Bounds&>, ecs::Opt<const WidthRatio&>, ecs::With<Window>>
      layout;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&StateParams::displays),     ecs::field(&StateParams::strips),
                      ecs::field(&StateParams::focused),      ecs::field(&StateParams::windows),
                      ecs::field(&StateParams::applications), ecs::field(&StateParams::layout),
                      ecs::field("window_manager", &StateParams::window_manager),
                      ecs::field("config", &StateParams::config)};
  }
};

// Where a rectangle lies: on no display, on one but with too little of its width, or on one.
enum class FrameOutcome : std::uint8_t { None, Off, On };

struct FramePlacement {
  std::uint32_t display_id = 0;
  FrameOutcome outcome = FrameOutcome::None;
  bool operator==(const FramePlacement&) const = default;
};

// The wall clock in whole seconds since 1970; 0 before 1970.
std::uint64_t unix_timestamp_now();

// The display below its menu bar or notch (no padding taken off).
IRect uncovered_rect(const manager::Display& display);

// The display holding most of the rectangle (on equal areas the later one in query order);
// On when more than `sliver_width` points of its width lie there.
FramePlacement display_of_frame(const IRect& rect, const StateDisplayQuery& displays, std::uint16_t sliver_width);

// One record per Space of the census, displays in census order, Spaces in display order.
std::vector<DesktopState> desktop_states(const manager::spaces::Census& census);

// `census` is the census of native desktops, null when there is none.
QueryState gather_query_state(const StateParams& params, const manager::spaces::Census* census);
WindowSet build_window_set(const StateParams& params);

// The visible windows of the sorted virtual workspaces, ordered by display, then x, then id.
std::vector<WindowState> on_screen_windows(const QueryState& state);

// Answers every StateQuery and WindowSetQuery queued since its last run.
void state_query_system(ecs::MessageReader<Event> events, StateParams params,
                        std::optional<ecs::Res<DesktopCensus>> census);

void register_state_queries(ecs::App& app);

}  // namespace lumvik
