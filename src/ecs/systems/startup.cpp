/*
 * Builds the world the daemon starts with. One system spawns the displays, each with a first-row
 * strip and a floating layer per Space; another drains the event channel up to ProcessesLoaded,
 * installs the configuration and spawns the running processes; the last adds further rows. That
 * last one copies position and parent from the first-row strips, so these must already exist when
 * it runs.
 */
#include "src/ecs/systems/startup.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/display.h"
#include "src/ecs/events.h"
#include "src/ecs/layout_systems.h"
#include "src/manager/process.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

constexpr std::string_view kStartupTarget = "lumvik::ecs::systems";

// Strips start at the top-left of the display below its menu bar or notch.
IVec2 strip_origin(const manager::Display& display) { return display_frame(display).min; }

LayoutStrip empty_strip(std::uint64_t space, std::uint32_t row) {
  LayoutStrip strip;
  strip.id = space;
  strip.virtual_index = row;
  return strip;
}

// A quit arrives in two forms, as an event of its own or as a command.
bool is_quit(const Event& event) {
  if (std::holds_alternative<Event::Exit>(event.value)) return true;
  const auto* command = std::get_if<Event::Command>(&event.value);
  return command != nullptr && std::holds_alternative<Command::Quit>(command->command.value);
}

// What the drain of the start-up events found.
struct Gathered {
  bool quit_requested = false;
  std::optional<config::Config> config;
  std::vector<std::unique_ptr<manager::ProcessApi>> processes;
};

Gathered drain_startup_events(EventReceiver& receiver) {
  Gathered gathered;
  while (true) {
    std::optional<Event> received = receiver.receive();
    // An empty result means nothing more will come. It counts as a request to quit, and the loop
    // has to end here because ProcessesLoaded can no longer arrive.
    if (!received) {
      gathered.quit_requested = true;
      break;
    }
    Event& event = *received;
    // Whatever follows this event stays in the channel for later readers.
    if (std::holds_alternative<Event::ProcessesLoaded>(event.value)) break;
    if (is_quit(event)) {
      // The drain goes on after a quit, so a configuration that follows is still picked up, while
      // launches are dropped.
      gathered.quit_requested = true;
    } else if (auto* initial = std::get_if<Event::InitialConfig>(&event.value)) {
      gathered.config = std::move(initial->config);
    } else if (auto* launched = std::get_if<Event::ApplicationLaunched>(&event.value)) {
      if (gathered.quit_requested) continue;
      auto process = manager::ProcessOS::make(launched->psn, launched->observer);
      if (process->pid() == 0) {
        logging::debug(kStartupTarget, "Skipping process with PID 0 (likely kernel_task).");
        continue;
      }
      gathered.processes.push_back(std::move(process));
    } else {
      logging::warn(kStartupTarget, "Stray event during initial process gathering: {}", debug(event));
    }
  }
  return gathered;
}

void spawn_existing_process(ecs::Commands& commands, std::unique_ptr<manager::ProcessApi> process,
                            const config::Config* config) {
  // A matching window rule outranks the process's own state. Without one, an observable process is
  // taken as existing, an unobservable one that is not ready is only watched, and an unobservable
  // one that is ready falls through and is spawned as existing too.
  const bool forced = config != nullptr && config->find_window_rule_by_key(*process);
  const bool observable = process->is_observable();
  if (forced) {
    logging::debug(kStartupTarget, "Forcing management of existing process '{}' despite unobservable policy.",
                   process->name());
    process->set_assume_observable(true);
  } else if (observable) {
    logging::debug(kStartupTarget, "Adding existing process {}", process->name());
  } else if (!process->is_ready()) {
    logging::debug(kStartupTarget, "Existing application '{}' is not observable yet, watching its activation policy.",
                   process->name());
    // Spawned without ExistingMarker, which sets it apart from the processes spawned below.
    commands.spawn(BProcess{std::move(process)});
    return;
  }
  commands.spawn(BProcess{std::move(process)}, ExistingMarker{});
}

}  // namespace

void spawn_initial_strip(std::optional<ecs::Res<WindowManagerHandle>> window_manager, ecs::Commands commands) {
  if (!window_manager) return;
  const manager::WindowManagerApi& wm = ***window_manager;
  // Without an active display nothing is spawned at all, not even the displays that are present.
  auto active = wm.active_display_id();
  if (!active) {
    logging::error(kStartupTarget, "Unable to get active display id!");
    return;
  }
  for (manager::PresentDisplay& present : wm.present_displays()) {
    const manager::Display& display = present.display;
    const bool is_active_display = display.id == *active;
    const IVec2 origin = strip_origin(display);
    const DisplayId display_id = display.id;
    ecs::EntityCommands entity = commands.spawn(display);
    if (is_active_display) entity.insert(ActiveDisplayMarker{});
    const ecs::Entity display_entity = entity.id();
    entity.trigger(DisplayGeometryRequest{});

    auto current = wm.display_current_space(display_id);
    if (!current) {
      // The display entity stays; it merely has no strips and no floating layers.
      logging::warn(kStartupTarget, "current space of display {} unavailable, no strips for it: {}", display_id,
                    current.error());
      continue;
    }
    for (const std::uint64_t space : present.space_ids) {
      // Only the active display's current Space is the active strip; the other displays'
      // current Spaces become their selected rows.
      const bool active_strip = is_active_display && space == *current;
      // If the active display has Spaces 1 and 2 and shows 2, only the strip of 2 is passed as
      // active; on another display the flag is false for each Space.
      spawn_layout_strip(commands, empty_strip(space, 0), origin, display_entity,
                         active_strip);
      commands.spawn(FloatingLayer{.space_id = space, .front = true}, ecs::ChildOf{display_entity});
    }
  }
}

void gather_existing_processes(std::optional<ecs::MainResMut<EventReceiver>> receiver,
                               std::optional<ecs::Res<config::Config>> config,
                               ecs::Query<manager::Display&> displays, ecs::MessageWriter<ecs::AppExit> exits,
                               ecs::Commands commands) {
  Gathered gathered;
  if (receiver) {
    gathered = drain_startup_events(receiver->bypass_change_detection());
  } else {
    gathered.quit_requested = true;  // no channel: nothing can ever arrive
  }

  // A configuration already in the world wins over one received during the drain. In the second
  // case the pointer refers to `gathered`, which outlives its uses here; the resource is inserted
  // from an lvalue, so `gathered` keeps its value.
  const config::Config* installed = nullptr;
  if (config) {
    installed = &config->get();
  } else if (gathered.config) {
    commands.insert_resource(*gathered.config);
    installed = &*gathered.config;
  }

  // Checked after the configuration is installed but before any process is spawned.
  if (gathered.quit_requested) {
    exits.write(ecs::AppExit::success());
    return;
  }

  if (installed != nullptr) {
    const std::optional<std::uint16_t> height = installed->menubar_height();
    for (ecs::Mut<manager::Display> display : displays) {
      // Without a configured height the field is cleared, so an earlier value does not linger.
      display->configured_menubar_height =
          height ? std::optional<std::int32_t>(static_cast<std::int32_t>(*height)) : std::nullopt;
    }
  }

  // Spawned in reverse: launches received as A, B, C become entities in the order C, B, A.
  for (auto process = gathered.processes.rbegin(); process != gathered.processes.rend(); ++process) {
    spawn_existing_process(commands, std::move(*process), installed);
  }
}

void spawn_default_workspaces(std::optional<ecs::Res<config::Config>> config,
                              ecs::Query<const LayoutStrip&, const Position&, const ecs::ChildOf&> strips,
                              ecs::Commands commands) {
  if (!config) return;
  const auto snapshot = (*config)->load();
  const std::uint32_t rows = snapshot->start_workspaces();
  // `rows` is the number actually used; a larger configured value is only reported.
  if (snapshot->default_workspaces.value_or(0) > rows) {
    logging::warn(kStartupTarget, "default_workspaces = {} is more than a Space can have; starting with {} rows",
                  *snapshot->default_workspaces, rows);
  }
  if (rows < 2) return;
  // Keyed by Space and display, so a second first-row strip for the same pair does not add the
  // rows twice.
  std::set<std::pair<std::uint64_t, ecs::Entity>> seen;
  for (auto [strip, position, parent] : strips) {
    if (strip.virtual_index != 0) continue;
    if (!seen.insert({strip.id, parent.parent}).second) continue;
    // Row 0 exists already: 3 rows means spawning rows 1 and 2, at the same position and under the
    // same display.
    for (std::uint32_t row = 1; row < rows; ++row) {
      commands.spawn(empty_strip(strip.id, row), Position{position.x, position.y},
                     ecs::ChildOf{parent.parent});
    }
  }
}

}  // namespace lumvik
