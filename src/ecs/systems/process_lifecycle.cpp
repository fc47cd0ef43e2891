/*
 * Keeps process entities in step with launch and termination events. A process is matched by its
 * serial number: a known one is marked fresh again on its existing entity, an unknown one waits in
 * a local queue that is spawned after the event loop. Terminations act on both the queue and the
 * existing entities, so the order of events within a run matters.
 */
#include "src/ecs/systems/process_lifecycle.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "src/ecs/systems/discovery.h"
#include "src/ecs/timeout.h"
#include "src/manager/enhanced_ui.h"
#include "src/manager/process.h"

namespace lumvik {

namespace {

constexpr std::string_view kProcessLifecycleTarget = "lumvik::ecs::triggers";
constexpr std::uint32_t kReadyWaitSecs = 5;

// On expiry only FreshMarker and the Timeout itself go. PendingWindowRecovery stays behind, and
// since retry_window_recovery skips fresh entities, this is what lets its attempts begin.
Timeout ready_timeout(const std::string& name) {
  return Timeout(ecs::Duration::seconds(kReadyWaitSecs),
                 fmt::format("Process '{}' did not become ready in {}s.", name, kReadyWaitSecs))
      .with_expiry(remove_bundle<FreshMarker, Timeout>);
}

std::optional<ecs::Entity> find_process_by_psn(const ecs::Query<ecs::Entity, const BProcess&>& processes,
                                               const ProcessSerialNumber& psn) {
  for (auto [entity, process] : processes) {
    if (process->psn() == psn) return entity;
  }
  return std::nullopt;
}

}  // namespace

void process_lifecycle_trigger(ecs::MessageReader<Event> events, ecs::Query<ecs::Entity, const BProcess&> processes,
                               ecs::Commands commands) {
  // Processes launched in this run, spawned only once the run's terminations are known.
  std::vector<std::unique_ptr<manager::ProcessApi>> launched;
  for (const Event& event : events.read()) {
    if (const auto* launch = std::get_if<Event::ApplicationLaunched>(&event.value)) {
      // A repeated launch must not create a second entity, so the known one gets a full set of
      // attempts and a new timeout.
      if (const auto entity = find_process_by_psn(processes, launch->psn)) {
        const std::string name = std::get<1>(*processes.get(*entity))->name();
        commands.entity(*entity).insert(FreshMarker{}, PendingWindowRecovery{kWindowRecoveryAttempts},
                                        ready_timeout(name));
        continue;
      }
      auto process = manager::ProcessOS::make(launch->psn, launch->observer);
      if (process->pid() == 0) {
        logging::debug(kProcessLifecycleTarget, "Skipping process with PID 0 (likely kernel_task).");
        continue;
      }
      // Of two launches of one process in the same run the later replaces the earlier, so a single
      // entity is spawned.
      std::erase_if(launched, [&](const auto& queued) { return queued->psn() == launch->psn; });
      launched.push_back(std::move(process));
    } else if (const auto* ended = std::get_if<Event::ApplicationTerminated>(&event.value)) {
      // A launch of the same process earlier in this run is not spawned.
      std::erase_if(launched, [&](const auto& queued) { return queued->psn() == ended->psn; });
      const auto entity = find_process_by_psn(processes, ended->psn);
      if (!entity) continue;
      manager::forget_enhanced_ui_process(std::get<1>(*processes.get(*entity))->pid());
      if (commands.contains(*entity)) commands.entity(*entity).despawn();
    }
  }
  // Launch, termination, launch of one unknown process leaves one queued entry here: the second
  // event erased the first.
  for (auto& process : launched) {
    // The name is copied out before the move below empties `process`.
    const std::string name = process->name();
    commands.spawn(FreshMarker{}, PendingWindowRecovery{kWindowRecoveryAttempts}, ready_timeout(name),
                   BProcess{std::move(process)});
  }
}

}  // namespace lumvik
