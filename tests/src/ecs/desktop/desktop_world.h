// A world for the native-desktop systems over the scripted bridge: two displays (1: active,
// Spaces 1 2 3; 2: Space 9), resources as the plugin makes them, the systems run one at a time
// with a time step, and the synthesized events and focus requests they queued.
#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/ecs.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/desktop.h"
#include "src/types/debug_text.h"
#include "tests/support/fake_desktop_bridge.h"
#include "tests/support/fake_platform.h"

namespace desktop_world {

using namespace lumvik;
using manager::spaces::Census;

// The constructor fills a world with default resources, two observers and two display entities. A
// test then scripts `fake`, spawns windows and strips, queues operations with add_op and calls
// run<F> once per frame. The bridge in the world is built over the same `fake`, so answers changed
// between frames reach the next run and the calls a system makes can be counted afterwards. Seen
// gathers what the two observers receive, in order, until the test ends.
struct Seen {
  std::vector<std::string> synthesized;
  std::vector<ecs::Entity> focus;
};

class DesktopWorldTest : public ::testing::Test {
 protected:
  DesktopWorldTest() {
    world.add_messages<Event>();
    world.insert_resource(ecs::Time{});
    world.init_resource<DesktopCensus>();
    world.init_resource<DesktopBridgeState>();
    world.init_resource<PendingDesktopOps>();
    world.init_resource<Seen>();
    world.insert_main_resource(DesktopBridgeBox{std::make_unique<fakes::FakeDesktopBridge>(fake)});
    // Events are kept as debug text, so a test compares them with plain strings such as
    // "SpaceDestroyed { space_id: 2 }".
    world.add_observer([](ecs::Trigger<SynthesizedEvent> t, ecs::ResMut<Seen> seen) {
      seen->synthesized.push_back(debug_string(t->event));
    });
    world.add_observer([](ecs::Trigger<FocusRequest> t, ecs::ResMut<Seen> seen) { seen->focus.push_back(t->entity); });
    display1 = world.spawn(display(1, IRect{{0, 0}, {1920, 1080}}, 25), ActiveDisplayMarker{});
    display2 = world.spawn(display(2, IRect{{1920, 0}, {3360, 900}}, 30));
    // Only the bridge knows this census. The DesktopCensus resource keeps its default until a test
    // copies the value over or a system stores one.
    fake->census = two_displays(1, 9);
    fake->session = {};
  }

  static Census two_displays(SpaceId current1, SpaceId current2) {
    return {fakes::census_display(1, "UUID-1", {1, 2, 3}, current1), fakes::census_display(2, "UUID-2", {9}, current2)};
  }

  static manager::Display display(DisplayId id, IRect bounds, std::int32_t menubar) {
    manager::Display d;
    d.id = id;
    d.bounds = bounds;
    d.menubar_height = menubar;
    return d;
  }
  ecs::Entity window(WindowId id) { return world.spawn(Window{fakes::FakeWindow::make(id)}); }
  // Each window becomes a column of its own, in the given order. No active or selected marker is
  // set, so a test that depends on one has to insert it.
  ecs::Entity strip(SpaceId space, std::uint32_t row, std::vector<ecs::Entity> windows,
                    std::optional<ecs::Entity> display = std::nullopt) {
    LayoutStrip s;
    s.id = space;
    s.virtual_index = row;
    for (ecs::Entity w : windows) s.columns.push_back(Column::single(w));
    return world.spawn(std::move(s), ecs::ChildOf{display.value_or(display1)});
  }
  // Dereferences without a check: `e` must carry a LayoutStrip.
  const LayoutStrip& strip_of(ecs::Entity e) { return *world.get<LayoutStrip>(e); }

  // One frame of `system` with the time step and the events written before it.
  template <auto F>
  void run(ecs::Duration delta = ecs::Duration::zero(), std::vector<Event> events = {}) {
    // The buffers advance before the new events are written, so these are fresh for the run below.
    // Time moves before the run too, so the system sees `delta` as the step of this very frame.
    world.update_messages();
    for (Event& e : events) world.write_message(std::move(e));
    world.resource_mut<ecs::Time>().advance_by(delta);
    system<F>().run(world);
  }
  template <auto F>
  ecs::System& system() {
    // The function pointer is wrapped in a type, which gives two systems of the same signature
    // separate slots. The instance is kept, so what a system remembers between runs survives from
    // one frame to the next.
    auto& slot = systems_[std::type_index(typeid(std::integral_constant<decltype(F), F>))];
    if (!slot) slot = ecs::make_system(ecs::sys<F>);
    return *slot;
  }

  PendingDesktopOps& ops() { return world.resource_mut<PendingDesktopOps>(); }
  DesktopBridgeState& state() { return world.resource_mut<DesktopBridgeState>(); }
  const Census& census() { return world.resource<DesktopCensus>().displays; }
  Seen& seen() { return world.resource_mut<Seen>(); }
  // `user` set to false marks a rule operation, whose give-up shows no notice.
  void add_op(std::string label, DesktopOpCheck check, std::optional<DesktopFollowUp> follow_up = std::nullopt,
              bool user = true) {
    register_desktop_op(ops(), PendingDesktopOp(std::move(label), std::move(check), std::move(follow_up), user));
  }

  ecs::World world;
  std::shared_ptr<fakes::FakeDesktopState> fake = std::make_shared<fakes::FakeDesktopState>();
  ecs::Entity display1;
  ecs::Entity display2;
  logging::Capture capture;

 private:
  std::map<std::type_index, std::unique_ptr<ecs::System>> systems_;
};

}  // namespace desktop_world
