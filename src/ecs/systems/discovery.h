// Processes become applications, applications hand their windows to window spawning, and the
// start-up census reconciles the strips with the window server once all of that is done.
#pragma once

#include <optional>
#include <unordered_map>

#include "ecs/task_pool.h"
#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"

namespace lumvik {

// How long (frame time) a start-up process whose application cannot be created is retried
// before it is given up as a bare process, so that start-up always ends.
inline constexpr ecs::Duration kExistingProcessRetry = ecs::Duration::seconds(2);
// How long a new application of a launched process is polled for its windows.
inline constexpr std::int64_t kFreshApplicationWindowSecs = 10;
inline constexpr ecs::Duration kFreshApplicationWindow = ecs::Duration::seconds(kFreshApplicationWindowSecs);
inline constexpr std::uint32_t kWindowRecoveryAttempts = 60;

// When the first failure of each start-up process was seen (frame time).
struct ExistingProcessRetries {
  std::unordered_map<ecs::Entity, ecs::Duration> first_failure;
};

// A window rule with `manage` for the process's bundle identifier: the process is managed
// whatever its activation policy (it is told to assume it is observable). Logs at DEBUG.
bool force_launched_process(const config::Config& config, manager::ProcessApi& process);

// While Initializing: the application of every start-up process (ExistingMarker moves from
// the process to its new application entity). A failure is retried in the next frames for at
// most 2 s of frame time; then the process is given up (a warning) and stays a bare process.
void add_existing_process(ecs::Query<ecs::Entity, const BProcess&, ecs::With<ExistingMarker>> processes,
                          ecs::Res<WindowManagerHandle> window_manager, ecs::Res<ecs::Time> time,
                          ecs::Local<ExistingProcessRetries> retries, ecs::Commands commands);

// While Initializing, after add_existing_process: observes every start-up application, hands
// the windows it has on the known Spaces to window spawning and starts a brute-force scan for
// the ones it could not resolve.
void add_existing_application(ecs::Query<ecs::Entity, Application&, ecs::With<ExistingMarker>> applications,
                              ecs::Query<const LayoutStrip&> strips, ecs::Res<WindowManagerHandle> window_manager,
                              ecs::Res<config::Config> config, ecs::Res<ecs::AsyncComputeTaskPool> pool,
                              ecs::Commands commands);

// Every 200 ms: the application of every launched process that became ready (one per
// process serial number in a run); the application is polled for windows while fresh.
void create_fresh_applications(
    ecs::Query<ecs::Entity, const BProcess&, ecs::Has<ecs::Children>, ecs::With<FreshMarker>> processes,
    ecs::Res<WindowManagerHandle> window_manager, ecs::Res<config::Config> config, ecs::Commands commands);

// Every second: registers the missing observers of applications still waiting for them.
void mark_observers_ready(
    ecs::Query<ecs::Entity, Application&, ecs::With<PendingApplicationObservation>> applications,
    ecs::Commands commands);

// While Initializing, once no start-up process or application and no scan is left: the
// census of the first row of every Space against the window server, the first focus (with the
// pass-through keys of the window given it), the end of Initializing and the session restore.
struct CensusParams {
  ecs::Query<ecs::Entity, ecs::With<ExistingMarker>> existing;
  ecs::Query<ecs::Entity, BruteforceWindows&> scans;
  ecs::Query<const Window&, ecs::Entity, ecs::Has<Unmanaged>> windows;
  ecs::Query<LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>> strips;
  ecs::Query<const Application&> applications;
  ecs::Res<WindowManagerHandle> window_manager;
  // The window given the focus, with its application, for its pass-through keys.
  WindowQuery focus_windows;
  ApplicationQuery focus_applications;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{
        ecs::field(&CensusParams::existing),         ecs::field(&CensusParams::scans),
        ecs::field(&CensusParams::windows),          ecs::field(&CensusParams::strips),
        ecs::field(&CensusParams::applications),     ecs::field("window_manager", &CensusParams::window_manager),
        ecs::field(&CensusParams::focus_windows),    ecs::field(&CensusParams::focus_applications),
        ecs::field("config", &CensusParams::config), ecs::field(&CensusParams::commands)};
  }
};
void finish_setup(CensusParams census);

}  // namespace lumvik
