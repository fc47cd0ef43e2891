// The core systems of the frame: the event pump, the low-power poll, and `register_systems`,
// the plugin build that gives the frame its shape (the sets, the derived queues and the core
// systems of every stage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/app.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/ops.h"
#include "src/ecs/drag.h"
#include "src/ecs/events.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/overview/view.h"
#include "src/platform/application.h"

namespace lumvik {

// ---- pump_events ---------------------------------------------------------------------------

inline constexpr std::size_t kDrainCountBudget = 256;
inline constexpr std::uint64_t kDrainTimeBudgetNs = 4'000'000;
inline constexpr std::uint32_t kMovingWaitCapMs = 16;
inline constexpr std::uint32_t kIdleWaitCapMs = 500;
inline constexpr std::uint32_t kLowPowerWaitCapMs = 2000;
inline constexpr std::uint32_t kDesktopOpsWaitCapMs = 50;
inline constexpr std::uint64_t kTapCheckIntervalNs = 30'000'000'000;

// What the pump keeps between frames.
struct PumpState {
  std::uint32_t wait_ms = 0;                    // the wait bound of the next pump; 0: poll
  std::optional<std::uint64_t> last_tap_check;  // uptime nanoseconds
};

// What one drain took from the channel.
struct Drain {
  enum class Stop : std::uint8_t { Drained, Budget, Exit };
  std::vector<Event> batch;  // in delivery order, the held mouse move last
  Stop stop = Stop::Drained;
  std::size_t received = 0;
  bool woke = false;  // a SystemWoke was among them
};

// Takes at most 256 events or 4 ms worth (uptime clock) without blocking; a run of mouse
// moves collapses into its last one; Exit or a closed channel stops at once.
Drain drain_events(EventReceiver& receiver);

// The next wait bound after a drain that emptied the channel: from 1 ms after a frame that
// took events, else from the bound just used, it grows by half (at least 1 ms) up to the cap:
// 16 ms while anything moves, 2000 ms in Low Power Mode, else 500 ms.
std::uint32_t next_wait_ms(std::uint32_t used_ms, bool received, std::uint32_t cap_ms);

// What the pump reads of the world: whether anything moves, the active display, and the
// optional states of other features.
struct PumpInputs {
  ecs::Query<ecs::Entity, ecs::With<RepositionMarker>> repositions;
  ecs::Query<ecs::Entity, ecs::With<ResizeMarker>> resizes;
  ecs::Query<ecs::Entity, ecs::With<Scrolling>> scrolling;
  ecs::Query<ecs::Entity, ecs::With<FlashMessage>> flashes;
  ecs::Query<const manager::Display&, ecs::With<ActiveDisplayMarker>> active_displays;
  std::optional<ecs::Res<WindowDrag>> drag;
  std::optional<ecs::Res<PendingDesktopOps>> desktop_ops;
  std::optional<ecs::Res<LowPowerMode>> low_power;
  std::optional<ecs::MainRes<OverviewViewState>> overview;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&PumpInputs::repositions),     ecs::field(&PumpInputs::resizes),
                      ecs::field(&PumpInputs::scrolling),       ecs::field(&PumpInputs::flashes),
                      ecs::field(&PumpInputs::active_displays), ecs::field(&PumpInputs::drag),
                      ecs::field(&PumpInputs::desktop_ops),     ecs::field(&PumpInputs::low_power),
                      ecs::field(&PumpInputs::overview)};
  }
};

// First, set Pump: waits for work with the adaptive bound (paced by the active display while
// anything moves, never past a scheduled switch-back of an application's enhanced user
// interface), drains the channel into the Event queue, turns Exit (or a closed channel)
// into the app's exit request, and checks the event tap every 30 s and after a wake from
// sleep. Without the receiver or the platform record it does nothing.
void pump_events(std::optional<ecs::MainResMut<EventReceiver>> receiver,
                 std::optional<ecs::MainResMut<PlatformHandles>> handles, ecs::MessageWriter<Event> events,
                 ecs::MessageWriter<ecs::AppExit> exits, PumpInputs inputs, ecs::Local<PumpState> state);

// Housekeeping, every 60 s: reads the system's Low Power Mode into LowPowerMode (marked
// changed on every run).
void poll_low_power_mode(std::optional<ecs::ResMut<LowPowerMode>> low_power);

// The plugin build of the core schedule: the set configuration, the Startup systems, the
// derived queues, pump_events, route_events and the core systems of Update, PostUpdate and
// Last, each with its set, order and conditions.
void register_systems(ecs::App& app);

}  // namespace lumvik
