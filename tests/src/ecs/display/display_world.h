// The layout world with the display systems: displays, strips and windows over fakes, the
// display plugin, a manual clock, and what the display systems sent on.
#pragma once

#include <string>
#include <vector>

#include "log/log.h"
#include "src/ecs/display.h"
#include "src/ecs/display_orphans.h"
#include "src/ecs/display_systems.h"
#include "src/ecs/plugins.h"
#include "tests/src/ecs/layout_world.h"

namespace display_world {

using namespace lumvik;

// How many DisplaySetupCheck triggers were seen.
struct SetupChecks {
  int count = 0;
};

class DisplayWorld : public layout_world::LayoutWorld {
 public:
  explicit DisplayWorld(std::string_view config_text = "") : LayoutWorld(config_text) {
    app.add_plugins(DisplayEventsPlugin{});
    app.init_resource<SetupChecks>();
    app.add_observer([](ecs::Trigger<DisplaySetupCheck>, ecs::ResMut<SetupChecks> checks) { ++checks->count; });
  }

  // A scan record of the fake window manager.
  static manager::PresentDisplay record(DisplayId id, IRect bounds, std::vector<std::uint64_t> spaces,
                                        std::int32_t menubar = 25) {
    manager::PresentDisplay present;
    present.display.id = id;
    present.display.bounds = bounds;
    present.display.menubar_height = menubar;
    present.space_ids = std::move(spaces);
    return present;
  }

  // A display entity as the start-up spawns it, with the menu bar measured.
  ecs::Entity display(DisplayId id, IRect bounds, std::int32_t menubar = 25) {
    manager::Display d;
    d.id = id;
    d.bounds = bounds;
    d.menubar_height = menubar;
    return world().spawn(d);
  }

  int setup_checks() { return world().resource<SetupChecks>().count; }

  // Frames of `step` until `seconds` of frame time have passed, noting the frame times (in
  // milliseconds) at which a reconciliation pass ran.
  std::vector<std::int64_t> pass_times(logging::Capture& log, double seconds,
                                       ecs::Duration step = ecs::Duration::millis(10)) {
    const auto passes = [&] {
      std::size_t n = 0;
      for (const auto& record : log.records(logging::Level::debug, kDisplayTarget)) {
        n += record.message == "Reconciling displays against OS after wake / resize / configure";
      }
      return n;
    };
    std::vector<std::int64_t> times;
    const ecs::Duration end = clock.now() + ecs::Duration::from_secs_f64(seconds);
    std::size_t seen = passes();
    while (clock.now() < end) {
      frame(step);
      const std::size_t now = passes();
      if (now != seen) times.push_back(clock.now().as_nanos() / 1'000'000);
      seen = now;
    }
    return times;
  }

  // The strips of a Space, by row.
  std::vector<ecs::Entity> rows(std::uint64_t space) {
    std::vector<std::pair<std::uint32_t, ecs::Entity>> found;
    for (auto [entity, strip] : world().query<ecs::Entity, const LayoutStrip&>()) {
      if (strip.id == space) found.emplace_back(strip.virtual_index, entity);
    }
    std::sort(found.begin(), found.end());
    std::vector<ecs::Entity> out;
    for (const auto& [row, entity] : found) out.push_back(entity);
    return out;
  }

  std::optional<ecs::Entity> parent(ecs::Entity e) {
    const auto* child = world().get<ecs::ChildOf>(e);
    return child == nullptr ? std::nullopt : std::optional<ecs::Entity>(child->parent);
  }

  // Runs a routine that needs the whole world, then applies what it queued.
  template <class F>
  void exclusive(F&& routine) {
    ecs::CommandQueue queue;
    ecs::Commands commands(&world(), &queue);
    routine(world(), commands);
    queue.apply(world());
  }
};

}  // namespace display_world
