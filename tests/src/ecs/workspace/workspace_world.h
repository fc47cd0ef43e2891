// A world over the fakes for the workspace systems: the observer world (one display
// (0,0)-(1920,1080) with menu bar 25, its active row on Space 100, the application "Editor")
// with the two marker observers, rows made at will and systems run one at a time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ecs/world.h"
#include "src/ecs/timeout.h"
#include "src/ecs/workspace_systems.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace lumvik::workspace_test {

class WorkspaceWorld : public observer_test::ObserverWorld {
 protected:
  void SetUp() override {
    ObserverWorld::SetUp();
    world.add_observer(ecs::sys<cleanup_active_workspace_marker>);
    world.add_observer(ecs::sys<cleanup_selected_space_marker>);
    add_timeout_observers(world);
    world.insert_resource(ecs::Time{});
    world.get_mut<LayoutStrip>(strip)->virtual_index = 0;
    world.insert(strip, SelectedVirtualMarker{});
    wm->current_spaces[1] = kSpace;
    wm->displays.push_back({*world.get<manager::Display>(display_entity), {kSpace}});
  }

  // A row of `space` with number `index`, a child of `display` (the fixture's display when
  // absent), holding `windows` as columns.
  ecs::Entity row(std::uint64_t space, std::uint32_t index, std::vector<ecs::Entity> windows = {},
                  std::optional<ecs::Entity> display = std::nullopt) {
    LayoutStrip layout;
    layout.id = space;
    layout.virtual_index = index;
    for (const ecs::Entity w : windows) layout.append(w);
    return world.spawn(layout, Position{0, 25}, ecs::ChildOf{display.value_or(display_entity)});
  }
  // A second display (1920,0)-(3840,1080) with the id 2.
  ecs::Entity second_display(std::uint64_t current_space) {
    manager::Display display;
    display.id = 2;
    display.bounds = {{1920, 0}, {3840, 1080}};
    display.menubar_height = 25;
    wm->current_spaces[2] = current_space;
    wm->displays.push_back({display, {current_space}});
    return world.spawn(display, DockPosition{DockPosition::Hidden{}});
  }
  template <auto Fn>
  void run() {
    world.run_system_once(ecs::sys<Fn>);
  }
  const LayoutStrip& layout(ecs::Entity e) { return *world.get<LayoutStrip>(e); }
  bool active(ecs::Entity e) { return world.has<ActiveWorkspaceMarker>(e); }
  bool selected(ecs::Entity e) { return world.has<SelectedVirtualMarker>(e); }
  std::vector<ecs::Entity> rows_of(std::uint64_t space) {
    std::vector<ecs::Entity> found;
    for (auto [e, l] : world.query<ecs::Entity, const LayoutStrip&>()) {
      if (l.id == space) found.push_back(e);
    }
    return found;
  }
  std::vector<ecs::Entity> windows_of(ecs::Entity row) { return layout(row).all_windows(); }
};

}  // namespace lumvik::workspace_test
