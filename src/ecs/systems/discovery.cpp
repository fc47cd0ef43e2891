/*
 * Turns processes into application entities, asks for their windows to be spawned, and ends the
 * start-up phase. Markers carry the state between the systems: an entity keeps its marker until a
 * step succeeds or is given up, so the next run picks it up again. Start-up processes pass
 * ExistingMarker on to their application, whose windows are then listed, with a background scan
 * for the ids left unresolved. Newly launched processes take a separate path through FreshMarker.
 * Once start-up work and scans are done, finish_setup matches the strips to the window server,
 * settles the focus and removes Initializing.
 */
#include "src/ecs/systems/discovery.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/config/passthrough.h"
#include "src/ecs/commands.h"
#include "src/ecs/params.h"
#include "src/ecs/restore.h"
#include "src/ecs/timeout.h"
#include "src/ecs/triggers.h"
#include "src/manager/bruteforce.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kDiscoveryTarget = "lumvik::ecs::systems";

void log_application_failure(const manager::ProcessApi& process) {
  logging::error(kDiscoveryTarget, "creating aplication from process '{}'", process.name());
}

// Starts the scan for the windows the listing left unresolved; the entity holding its handle
// is collected by the census.
void start_bruteforce_scan(ecs::Commands& commands, const ecs::AsyncComputeTaskPool& pool,
                           const manager::ApplicationApi& application, const config::Config& config,
                           std::vector<WindowId> unresolved) {
  // The task outlives this call, so it captures the pid, the bundle id and its own copy of the
  // configuration, and no reference to the application or to the shared configuration.
  ecs::Task<std::vector<std::unique_ptr<manager::WindowApi>>> task =
      pool.spawn([pid = application.pid(), bundle = application.bundle_id(), config, ids = std::move(unresolved)]() {
        return manager::window_brute_force_scan(pid, ids, bundle, config);
      });
  commands.spawn(BruteforceWindows{std::move(task)});
}

// Step 4 of the census for one first-row strip: the strip keeps exactly the managed windows
// the window server lists for its Space, in that order for the ones it did not hold.
void refresh_strip(CensusParams& census, ecs::Mut<LayoutStrip>& strip) {
  // Reads go through `strip.get()` and writes through `strip->`, because mutable access is what
  // marks the strip changed.
  const std::uint64_t space = strip.get().id;
  logging::debug(kDiscoveryTarget, "space {}: before refresh {}", space, debug(strip.get()));
  auto ids = (*census.window_manager)->space_window_iterator(space);
  if (!ids) {
    // A failed listing leaves the strip as it was. A listing that succeeds but is empty removes
    // every window from it.
    logging::warn(kDiscoveryTarget, "failed to get windows on workspace {}: {}", space, ids.error());
    return;
  }
  std::vector<ecs::Entity> kept;
  for (const WindowId id : *ids) {
    auto found = find_window_item(census.windows, id);
    // The server also lists windows that have no entity here; they are passed over.
    if (!found) continue;
    const auto& [window, entity, unmanaged] = *found;
    // A window that placement already took out of the strips (a rule floats it, say) stays
    // out: the census keeps only the windows that belong in a strip.
    if (unmanaged) continue;
    // This test comes after the unmanaged one, so a window that is already unmanaged for another
    // reason does not have that reason replaced by Minimized. A minimized window is not kept, so
    // the loop below also takes it out of the strip.
    if (window->is_minimized()) {
      census.commands.entity(entity).insert(Unmanaged::Minimized);
      continue;
    }
    kept.push_back(entity);
  }
  // The strip is marked changed only when it changes, so the layout runs only then.
  const std::set<ecs::Entity> kept_set(kept.begin(), kept.end());
  // Windows that stay keep their place. With a strip of A, B, C and a server list of D, C, A, B is
  // removed and D appended, while A still comes before C.
  for (const ecs::Entity window : strip.get().all_windows()) {
    if (!kept_set.contains(window)) strip->remove(window);
  }
  for (const ecs::Entity window : kept) {
    if (!strip.get().contains(window)) strip->append(window);
  }
  logging::debug(kDiscoveryTarget, "space {}: after refresh {}", space, debug(strip.get()));
}

}  // namespace

// A process matched by a window rule is set to be assumed observable; without a match its flag is
// left alone. Returns whether a rule matched.
bool force_launched_process(const config::Config& config, manager::ProcessApi& process) {
  const bool forced = config.find_window_rule_by_key(process);
  if (forced) {
    logging::debug(kDiscoveryTarget, "Forcing management of launched process '{}' despite unobservable policy.",
                   process.name());
    process.set_assume_observable(true);
  }
  return forced;
}

// Success moves ExistingMarker from the process to its new child application, which
// add_existing_application then picks up. Failure leaves the marker on the process, so the next
// run tries again until kExistingProcessRetry has passed since the first failure.
void add_existing_process(ecs::Query<ecs::Entity, const BProcess&, ecs::With<ExistingMarker>> processes,
                          ecs::Res<WindowManagerHandle> window_manager, ecs::Res<ecs::Time> time,
                          ecs::Local<ExistingProcessRetries> retries, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kDiscoveryTarget, "add_existing_process");
  const ecs::Duration now = time->elapsed();
  for (auto [entity, process] : processes) {
    auto application = (*window_manager)->new_application(*process);
    if (application) {
      retries->first_failure.erase(entity);
      commands.spawn(Application{std::move(*application)}, ExistingMarker{}, ecs::ChildOf{entity});
      commands.entity(entity).remove<ExistingMarker>();
      continue;
    }
    log_application_failure(*process);
    // `try_emplace` keeps the time already stored. After failures at 10 s and 12 s, `first` is
    // still 10 s, and the 2 s between them are compared with the limit.
    const ecs::Duration first = retries->first_failure.try_emplace(entity, now).first->second;
    if (now - first >= kExistingProcessRetry) {
      logging::warn(kDiscoveryTarget, "giving up on the application of process '{}' after {}: it stays unmanaged",
                    process->name(), kExistingProcessRetry);
      retries->first_failure.erase(entity);
      commands.entity(entity).remove<ExistingMarker>();
    }
  }
}

// Observes each start-up application and requests its listed windows. One that cannot be fully
// observed yet is not listed here; it gets PendingApplicationObservation and is observed again by
// mark_observers_ready.
void add_existing_application(ecs::Query<ecs::Entity, Application&, ecs::With<ExistingMarker>> applications,
                              ecs::Query<const LayoutStrip&> strips, ecs::Res<WindowManagerHandle> window_manager,
                              ecs::Res<config::Config> config, ecs::Res<ecs::AsyncComputeTaskPool> pool,
                              ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kDiscoveryTarget, "add_existing_application");
  std::vector<SpaceId> space_ids;
  for (const LayoutStrip& strip : strips) space_ids.push_back(strip.id);

  for (auto [entity, application] : applications) {
    // Bypassing change detection gives mutable access without marking Application as changed.
    manager::ApplicationApi& app = *application.bypass_change_detection().api;
    std::vector<WindowId> unresolved;
    auto observed = app.observe();
    if (observed && *observed) {
      auto listed = (*window_manager)->existing_application_window_list(app, space_ids, *config);
      if (listed) {
        commands.trigger(SpawnWindowRequest{std::move(listed->windows)});
        unresolved = std::move(listed->unresolved);
      } else {
        logging::warn(kDiscoveryTarget, "{}", listed.error());
      }
    } else {
      commands.entity(entity).insert(PendingApplicationObservation{});
    }
    // The marker goes whatever the outcome, so a failed listing is not repeated by this system.
    commands.entity(entity).remove<ExistingMarker>();
    if (!unresolved.empty()) start_bruteforce_scan(commands, *pool, app, *config, std::move(unresolved));
  }
}

// A process keeps FreshMarker while it is not ready, and so is looked at again in the next run.
// One that already has children only loses its markers, which prevents a second application for
// it.
void create_fresh_applications(
    ecs::Query<ecs::Entity, const BProcess&, ecs::Has<ecs::Children>, ecs::With<FreshMarker>> processes,
    ecs::Res<WindowManagerHandle> window_manager, ecs::Res<config::Config> config, ecs::Commands commands) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen_psns;
  for (auto [entity, process, has_children] : processes) {
    const ProcessSerialNumber psn = process->psn();
    // Of several entities with the same serial number, the first takes the number for this run,
    // even if it turns out not to be ready.
    if (!seen_psns.insert({psn.high, psn.low}).second) continue;
    // Must come before the readiness test, so that a forced process is tested with the flag
    // already set.
    force_launched_process(*config, *process);
    if (!process->is_ready()) continue;
    if (has_children) {
      commands.entity(entity).remove<FreshMarker, PendingWindowRecovery>();
      continue;
    }
    auto created = (*window_manager)->new_application(*process);
    if (!created) {
      log_application_failure(*process);
      return;
    }
    commands.entity(entity).remove<FreshMarker, PendingWindowRecovery>();
    std::unique_ptr<manager::ApplicationApi> application = std::move(*created);
    auto observed = application->observe();
    const bool all_observed = observed && *observed;
    // Built before the spawn, because `application` is moved from there and its pid could no
    // longer be read.
    std::string message = fmt::format("app (pid {}) did not become observable in {}s.", application->pid(),
                                      kFreshApplicationWindowSecs);
    // On expiry the timeout takes away just FreshMarker and itself; the application entity stays.
    ecs::EntityCommands spawned = commands.spawn(
        Application{std::move(application)}, FreshMarker{}, PendingWindowRecovery{kWindowRecoveryAttempts},
        Timeout(kFreshApplicationWindow, std::move(message)).with_expiry(remove_bundle<FreshMarker, Timeout>),
        ecs::ChildOf{entity});
    if (!all_observed) {
      spawned.insert(PendingApplicationObservation{});
      logging::debug(kDiscoveryTarget, "retaining application with pending observers {}", process->name());
    }
  }
}

// Calls `observe` again on each pending application in every run. An error counts the same as "not
// yet": the marker stays.
void mark_observers_ready(
    ecs::Query<ecs::Entity, Application&, ecs::With<PendingApplicationObservation>> applications,
    ecs::Commands commands) {
  for (auto [entity, application] : applications) {
    manager::ApplicationApi& app = *application.bypass_change_detection().api;
    auto observed = app.observe();
    if (!observed || !*observed) continue;
    commands.entity(entity).remove<PendingApplicationObservation>();
    logging::debug(kDiscoveryTarget, "application observers ready for pid {}", app.pid());
  }
}

namespace {

// The system may have had that window focused all along, so that no focus report follows:
// its pass-through keys are published here.
void publish_passthrough_keys(const CensusParams& census, ecs::Entity window) {
  const auto item = census.focus_windows.get(window);
  if (!item) return;
  const Application* application = application_of(*item, census.focus_applications);
  if (application == nullptr) return;
  config::update_passthrough_keys(*std::get<0>(*item).api, *application->api, *census.config);
}

}  // namespace

// Meant to run repeatedly: each early return leaves Initializing in place, and the census happens
// in the first run that finds no start-up entities and no scans.
void finish_setup(CensusParams census) {
  DebugSpan span(logging::Level::debug, kDiscoveryTarget, "finish_setup");
  // 1. Start-up processes and applications first.
  if (!census.existing.is_empty()) return;
  // 2. Every scan delivered.
  if (!census.scans.is_empty()) {
    for (auto [entity, scan] : census.scans) {
      auto windows = scan.bypass_change_detection().task.poll();
      // An unfinished scan keeps its entity and is polled again in the next run.
      if (!windows) continue;
      census.commands.trigger(SpawnWindowRequest{std::move(*windows)});
      census.commands.entity(entity).despawn();
    }
    // Returns even when the last scan has just delivered, so the census waits for a later run,
    // after the spawn requests made above.
    return;
  }

  // 3. The census.
  logging::info(kDiscoveryTarget, "Initialization: found {} windows.", census.windows.count());
  bool focus_given = false;
  for (auto [strip, active] : census.strips) {
    // Strips of the first row are refreshed whether active or not; the focus is taken from active
    // ones. An empty active strip has no head and leaves `focus_given` false.
    if (strip.get().virtual_index != 0) continue;
    refresh_strip(census, strip);
    if (!active) continue;
    if (auto head = strip.get().column_head(0)) {
      focus_entity(census.commands, *head, true);
      publish_passthrough_keys(census, *head);
      focus_given = true;
    }
  }

  // 4. The front application's focused window, when no strip gave a focus.
  if (!focus_given) {
    for (const Application& application : census.applications) {
      if (!application->is_frontmost()) continue;
      if (auto id = application->focused_window_id()) {
        if (auto entity = find_window_entity(census.windows, *id)) {
          census.commands.entity(*entity).insert(FocusedMarker{});
          publish_passthrough_keys(census, *entity);
        }
      }
      // The search ends at the first frontmost application, even if its focused window is unknown
      // here; start-up then finishes without a focus.
      break;
    }
  }

  // Reached once the strips hold their windows, so the restore request follows the census.
  census.commands.remove_resource<Initializing>();
  census.commands.trigger(RestoreRequest{});
}

}  // namespace lumvik
