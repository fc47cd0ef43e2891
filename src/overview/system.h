// The overview's state machine: every overview event, one by one, moves the phase and the
// session (opening by command, touch or swipe; the scrub that follows the fingers; release,
// accept, dismiss, clicks, scrolling; the teardown on a finished close or a changed
// environment), and the upkeep that releases a scrub whose fingers went quiet.
#pragma once

#include <optional>
#include <tuple>

#include "ecs/task_pool.h"
#include "ecs/world.h"
#include "src/ecs/events.h"
#include "src/ecs/resources.h"
#include "src/overview/lifecycle.h"

namespace lumvik {

// What the overview's systems read of the world besides their own resources.
struct OverviewWorldParams {
  OverviewGridParams grid;
  OverviewScrollingQuery scrolling;
  WindowGeometryQuery geometry;
  std::optional<ecs::Res<MissionControlActive>> mission_control;
  ecs::Res<ecs::AsyncComputeTaskPool> pool;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&OverviewWorldParams::grid),
                      ecs::field(&OverviewWorldParams::scrolling),
                      ecs::field(&OverviewWorldParams::geometry),
                      ecs::field(&OverviewWorldParams::mission_control),
                      ecs::field("pool", &OverviewWorldParams::pool),
                      ecs::field(&OverviewWorldParams::commands)};
  }

  CloseWorld close_world() { return {grid.strips, grid.windows, geometry, commands}; }
};

// The progress shown for the raw progress: itself up to 1, above it a rubber band that tends
// to 1.15.
double overview_rubber_band(double raw_progress);

// Whether a release at `progress` with `velocity` opens the overview (else it closes).
bool overview_release_opens(double progress, double velocity);

// Handles every pending overview event in arrival order; recomputes the process-wide flags
// after each.
void overview_system(ecs::MessageReader<OverviewEvent> events, ecs::ResMut<OverviewPhase> phase,
                     ecs::ResMut<OverviewSession> session, std::optional<ecs::MainResMut<OverviewViewState>> view,
                     OverviewWorldParams world);

// Opens or closes the overview from where the scrub left it (nothing unless the progress
// follows the fingers).
void release_scrub(OverviewPhase& phase, OverviewSession& session, OverviewViewState& view, OverviewWorldParams& world);

// Releases a scrub without an update for more than 1.5 s, then runs the overview's pump.
void release_quiet_scrub(ecs::ResMut<OverviewPhase> phase, ecs::ResMut<OverviewSession> session,
                         std::optional<ecs::MainResMut<OverviewViewState>> view, OverviewWorldParams world);

}  // namespace lumvik
