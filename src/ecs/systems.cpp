#include "src/ecs/systems.h"

#include <algorithm>

#include "log/log.h"
#include "src/ecs/sets.h"
#include "src/ecs/display.h"
#include "src/ecs/restore.h"
#include "src/ecs/state_snapshot.h"
#include "src/ecs/systems/animate.h"
#include "src/ecs/systems/commit.h"
#include "src/ecs/systems/discovery.h"
#include "src/ecs/systems/exit_cleanup.h"
#include "src/ecs/systems/native_tabs.h"
#include "src/ecs/systems/recovery.h"
#include "src/ecs/systems/startup.h"
#include "src/ecs/systems/user_height.h"
#include "src/ecs/systems/window_creation.h"
#include "src/ecs/systems/window_defaults.h"
#include "src/ecs/systems/window_reports.h"
#include "src/overlay/systems.h"
#include "src/ecs/systems/window_spawn.h"
#include "src/ecs/timeout.h"
#include "src/ecs/restore_systems.h"
#include "src/ecs/workspace_systems.h"
#include "src/persist/script_state.h"
#include "src/manager/enhanced_ui.h"
#include "src/platform/input.h"
#include "sys/clock.h"
#include "sys/foundation.h"

namespace lumvik {

namespace {

constexpr std::string_view kEcsSystemsTarget = "lumvik::ecs::systems";

bool is_exit(const Event& event) { return std::holds_alternative<Event::Exit>(event.value); }

// Step 8 of the pump: the event tap's health, every 30 s and after a wake from sleep.
void check_event_tap(PlatformHandles& handles, PumpState& state, bool woke) {
  const std::uint64_t now = sys::uptime_nanoseconds();
  if (!woke && state.last_tap_check && now - *state.last_tap_check < kTapCheckIntervalNs) return;
  state.last_tap_check = now;
  const TapRecovery outcome = handles.input_handler ? handles.input_handler->check_health() : TapRecovery::Failed;
  if (outcome == TapRecovery::Healthy) return;
  logging::warn(kEcsSystemsTarget, "input tap not healthy (woke={}), recovery: {}", woke, tap_recovery_name(outcome));
}

// Of the Events group: stray native tabs, focus reports ahead of the model, front switches
// waiting for their window.
void add_event_systems(ecs::App& app) {
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::Configs(ecs::sys<fold_stray_native_tabs>)
                                 .run_if(ecs::sys<native_tabs_enabled>)
                                 .run_if(ecs::resource_absent<Initializing>())
                                 .run_if(ecs::resource_absent<SessionRestore>())
                                 .run_if(ecs::sys<display_retry_idle>)
                                 .run_if(ecs::on_timer(ecs::Duration::seconds(1))),
                             ecs::sys<discover_focused_window>,
                             ecs::Configs(ecs::sys<retry_front_switch>)
                                 .run_if(ecs::any_with_component<RetryFrontSwitch>()))
                      .in_set(UpdateSet::Events));
}

// The Spawn group: processes become applications, applications hand on their windows, and
// the start-up census ends the start-up.
void add_spawn_systems(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<mark_observers_ready>)
                                   .in_set(UpdateSet::Spawn)
                                   .run_if(ecs::on_timer(ecs::Duration::seconds(1))));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<create_fresh_applications>)
                                   .in_set(UpdateSet::Spawn)
                                   .run_if(ecs::on_timer(ecs::Duration::millis(200))));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<spawn_polled_windows>)
                                   .in_set(UpdateSet::Spawn)
                                   .run_if(ecs::on_timer(ecs::Duration::millis(200))));
  app.add_systems(ecs::Update, ecs::chain(ecs::sys<add_existing_process>, ecs::sys<add_existing_application>)
                                   .in_set(UpdateSet::Spawn)
                                   .run_if(ecs::resource_exists<Initializing>()));
  // New windows: their rule defaults, native tabs join their group's column, then the rest
  //    are placed; after the spawners, so windows they found in this frame are placed in this frame.
  app.add_systems(ecs::Update, ecs::chain(ecs::sys<apply_window_defaults>,
                                          ecs::Configs(ecs::sys<detect_tabbed_windows>).run_if(ecs::sys<native_tabs_enabled>),
                                          ecs::sys<apply_window_positions>)
                                   .in_set(UpdateSet::Spawn)
                                   .after(ecs::sys<spawn_polled_windows>)
                                   .after(ecs::sys<add_existing_application>));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<finish_setup>)
                                   .in_set(UpdateSet::Spawn)
                                   .after(ecs::sys<apply_window_positions>)
                                   .run_if(ecs::resource_exists<Initializing>())
                                   .run_if(ecs::no_exit_requested()));
}

}  // namespace

Drain drain_events(EventReceiver& receiver) {
  Drain drain;
  const std::uint64_t deadline = sys::uptime_nanoseconds() + kDrainTimeBudgetNs;
  std::optional<Event> held_move;
  while (true) {
    if (sys::uptime_nanoseconds() >= deadline) {
      drain.stop = Drain::Stop::Budget;
      break;
    }
    util::TryReceive<Event> got = receiver.try_receive();
    if (std::holds_alternative<util::Empty>(got)) break;
    if (std::holds_alternative<util::Closed>(got)) {
      drain.stop = Drain::Stop::Exit;
      break;
    }
    Event& event = std::get<Event>(got);
    ++drain.received;
    if (is_exit(event)) {
      drain.stop = Drain::Stop::Exit;
      break;
    }
    if (std::holds_alternative<Event::MouseMoved>(event.value)) {
      held_move = std::move(event);
      continue;
    }
    if (std::holds_alternative<Event::SystemWoke>(event.value)) drain.woke = true;
    if (held_move) drain.batch.push_back(*std::exchange(held_move, std::nullopt));
    drain.batch.push_back(std::move(event));
    if (drain.batch.size() >= kDrainCountBudget) {
      drain.stop = Drain::Stop::Budget;
      break;
    }
  }
  if (drain.stop == Drain::Stop::Budget) {
    logging::trace(kEcsSystemsTarget, "pump_events: yielding the frame with {} events taken", drain.batch.size());
  }
  if (drain.stop == Drain::Stop::Exit) {
    drain.batch.clear();  // nothing drained in the frame that takes an exit is delivered
  } else if (held_move) {
    drain.batch.push_back(std::move(*held_move));
  }
  return drain;
}

std::uint32_t next_wait_ms(std::uint32_t used_ms, bool received, std::uint32_t cap_ms) {
  const std::uint32_t current = received ? 1 : used_ms;
  const std::uint32_t base = std::min(current, cap_ms);
  return std::min(base + std::max<std::uint32_t>(base / 2, 1), cap_ms);
}

void pump_events(std::optional<ecs::MainResMut<EventReceiver>> receiver,
                 std::optional<ecs::MainResMut<PlatformHandles>> handles, ecs::MessageWriter<Event> events,
                 ecs::MessageWriter<ecs::AppExit> exits, PumpInputs inputs, ecs::Local<PumpState> state) {
  if (!receiver || !handles) return;
  PlatformHandles& platform = handles->bypass_change_detection();

  // 1. Movement; 2. display pacing on the one active display while anything moves.
  const bool dragging = inputs.drag && (*inputs.drag)->in_progress();
  const bool moving =
      !inputs.repositions.is_empty() || !inputs.resizes.is_empty() || !inputs.scrolling.is_empty() || dragging;
  std::uint32_t display_id = 0;
  bool want_link = false;
  if (moving && inputs.active_displays.count(2) == 1) {
    want_link = true;
    display_id = (*inputs.active_displays.begin()).id;
  }

  // 3. One run-loop pass; the platform callbacks run inside.
  const std::uint32_t used = state->wait_ms;
  pump_run_loop(platform, want_link, display_id, static_cast<double>(used) / 1000.0);

  // 4. Drain; 7. the exit path.
  Drain drain = drain_events(receiver->bypass_change_detection());
  if (drain.stop == Drain::Stop::Exit) {
    exits.write(ecs::AppExit::success());
    return;
  }
  // 5. Delivery.
  for (Event& event : drain.batch) events.write(std::move(event));

  // 6. The next wait bound.
  if (drain.stop == Drain::Stop::Budget) {
    state->wait_ms = 1;
  } else {
    const bool fast = moving || !inputs.flashes.is_empty() || (inputs.overview && (*inputs.overview)->step_pending());
    const bool low_power = inputs.low_power && (*inputs.low_power)->value;
    const std::uint32_t cap = fast ? kMovingWaitCapMs : low_power ? kLowPowerWaitCapMs : kIdleWaitCapMs;
    state->wait_ms = next_wait_ms(used, drain.received > 0, cap);
    // Never past a scheduled switch-back of an application's enhanced user interface.
    if (const auto restoration = manager::enhanced_ui_restoration_wait_ms()) {
      state->wait_ms = std::min(state->wait_ms, *restoration);
    }
    if (inputs.desktop_ops && (*inputs.desktop_ops)->any()) {
      state->wait_ms = std::min(state->wait_ms, kDesktopOpsWaitCapMs);
    }
  }

  // 8. The event tap.
  check_event_tap(platform, *state, drain.woke);
}

void poll_low_power_mode(std::optional<ecs::ResMut<LowPowerMode>> low_power) {
  if (!low_power) return;
  (*low_power)->value = sys::NSProcessInfo_isLowPowerModeEnabled(sys::NSProcessInfo_processInfo());
}

void register_systems(ecs::App& app) {
  // 1. The sets.
  app.configure_sets(
      ecs::First, ecs::Configs(Pump::Pump).after(ecs::RuntimeSet::MessageUpdate).before(ecs::RuntimeSet::TimeUpdate));
  app.configure_sets(ecs::PreUpdate, ecs::chain(DispatchSet::Demux, DispatchSet::Dispatch));
  app.configure_sets(ecs::Update, ecs::chain(UpdateSet::Input, UpdateSet::Events, UpdateSet::Spawn, UpdateSet::Focus,
                                             UpdateSet::Workspace, UpdateSet::Layout, UpdateSet::Housekeeping));
  app.configure_sets(ecs::PostUpdate, ecs::chain(PresentSet::Animate, PresentSet::Ui, PresentSet::Bookkeeping));

  // 2. Startup, chained: the displays and first rows, the running processes with the
  //    configuration, the further rows the configuration asks for.
  app.add_systems(ecs::Startup, ecs::chain(ecs::sys<spawn_initial_strip>, ecs::sys<gather_existing_processes>,
                                           ecs::sys<spawn_default_workspaces>));

  // 3. The derived queues, input before overview.
  app.add_message<InputEvent>();
  app.add_message<OverviewEvent>();

  // 4. First.
  app.add_systems(ecs::First, ecs::Configs(ecs::sys<pump_events>).in_set(Pump::Pump).run_if(ecs::no_exit_requested()));

  // 5. PreUpdate: the derived queues, then windows reported created.
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<route_events>).in_set(DispatchSet::Demux));
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<window_creation_event>).in_set(DispatchSet::Dispatch));

  // 6. Update. The Events group: the reactions to windows moved and resized by others (held
  //    back while a swipe scrolls the active strip) and the window discovery; the Spawn group:
  //    processes, applications and windows; the Housekeeping group: timeouts, the saves
  //    and the grace period of a session restore. The reports come after the Space change of
  //    the same frame: a window growing into full screen reports its new frame in the frame
  //    that shows its Space, and read against the row it is leaving, its left edge moving to
  //    the display's edge would scroll that row away under the windows left in it.
  app.init_resource<ReportedResizes>();
  app.add_systems(ecs::Update, ecs::chain(ecs::sys<window_resized_update_frame>, ecs::sys<window_moved_update_frame>,
                                          ecs::sys<user_height_drag>)
                                   .run_if(ecs::sys<not_swiping>)
                                   .after(ecs::sys<workspace_change_handler>)
                                   .in_set(UpdateSet::Events));
  // The answers to sizes written, after the reports that may bring them.
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<answer_size_asks>)
                                   .after(ecs::sys<window_resized_update_frame>)
                                   .run_if(ecs::any_with_component<SizeAsk>())
                                   .in_set(UpdateSet::Events));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<retry_window_recovery>)
                                   .in_set(UpdateSet::Spawn)
                                   .run_if(ecs::resource_absent<Initializing>())
                                   .run_if(ecs::on_timer(ecs::Duration::seconds(1))));
  app.add_systems(ecs::Update,
                  ecs::group(ecs::sys<clear_timeouts>, ecs::sys<expire_component_timers>).in_set(UpdateSet::Housekeeping));
  add_event_systems(app);
  add_destroy_checks(app);
  add_spawn_systems(app);
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<end_restore_grace_period>).in_set(UpdateSet::Housekeeping));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<poll_low_power_mode>)
                                   .in_set(UpdateSet::Housekeeping)
                                   .run_if(ecs::resource_exists<LowPowerMode>())
                                   .run_if(ecs::on_timer(ecs::Duration::seconds(60))));
  register_script_state_saves(app);
  register_state_saves(app);

  // 7. PostUpdate: the Animate chain (a value set in Update, or eased here, reaches the window
  //    in the same frame; nothing is committed or verified during start-up). The Ui group
  //    comes with the decorations and the menu bar.
  const auto started = [] { return ecs::resource_absent<Initializing>(); };
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::sys<animate_entities>, ecs::Configs(ecs::sys<commit_window_position>).run_if(started()),
                             ecs::Configs(ecs::sys<verify_window_position>).run_if(started()),
                             ecs::sys<animate_resize_entities>,
                             ecs::Configs(ecs::sys<commit_window_size>).run_if(started()),
                             ecs::Configs(ecs::sys<run_deferred_ui_restore>).run_if(ecs::sys<uptime_registry_sweep>))
                      .in_set(PresentSet::Animate));
  register_decorations(app);

  // 8. Last: the exit clean-up, once per exit message.
  app.add_systems(ecs::Last, ecs::Configs(ecs::sys<exit_cleanup>).run_if(ecs::on_message<ecs::AppExit>()));
}

}  // namespace lumvik
