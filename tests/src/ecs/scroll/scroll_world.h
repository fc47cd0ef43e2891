// A world for the swipe and scroll systems: one display (0,0)-(1920,1080) with a menu bar of 25
// and the Dock hidden, its active strip with whole-height columns placed by hand, the pointer
// at (960,540), and the systems run one "frame" at a time in the order of the schedule, each
// one's commands applied before the next runs. The frame clock and the virtual uptime clock
// step together.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "ecs/hierarchy.h"
#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/ecs/scroll.h"
#include "src/manager/display.h"
#include "sys/sim/control.h"
#include "tests/src/manager/manager_fixture.h"
#include "tests/support/fake_platform.h"

namespace lumvik::scroll_test {

inline config::Config scroll_config(std::string_view text) {
  auto inner = config::InnerConfig::parse_config_with_virtual_keys(text, config::generate_virtual_keymap);
  EXPECT_TRUE(inner.has_value()) << (inner ? std::string() : inner.error().to_string());
  return config::Config(std::move(*inner));
}

inline constexpr ecs::Duration kFrame = ecs::Duration::nanos(16'666'667);

class ScrollWorld : public manager_test::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    auto facade = fakes::FakeWindowManager::make();
    wm = facade->shared_state();
    wm->cursor = sys::CGPoint{960, 540};
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.add_messages<Event>();
    world.add_messages<InputEvent>();
    world.add_messages<PageFocusRequest>();
    world.add_messages<PageHapticRequest>();
    use_config("[swipe.gesture]\nfingers_count = 3\n");
    world.insert_resource(ecs::Time{});
    world.insert_resource(MissionControlActive{false});
    world.insert_resource(PageGestureState{});
    manager::Display display;
    display.id = 1;
    display.bounds = {{0, 0}, {1920, 1080}};
    display.menubar_height = 25;
    display_entity = world.spawn(display, ActiveDisplayMarker{}, DockPosition{DockPosition::Hidden{}});
    LayoutStrip layout;
    layout.id = 100;
    strip = world.spawn(layout, Position{0, 25}, ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
    world.add_observer(ecs::sys<cancel_scrolling_trigger>);
    world.add_observer(ecs::sys<scrolling_stopped_trigger>);
    world.add_observer([this](ecs::Trigger<SynthesizedEvent> trigger) { synthesized.push_back(trigger->event); });
  }

  void use_config(std::string_view text) { world.insert_resource(scroll_config(text)); }
  void set_display_width(std::int32_t width) { world.get_mut<manager::Display>(display_entity)->bounds.max.x = width; }

  // Columns of `width` placed left to right from 0, each one window laid out at its place.
  void columns(int count, std::int32_t width = 800) {
    for (int i = 0; i < count; ++i) column(i * width, width);
  }
  ecs::Entity column(std::int32_t x, std::int32_t width) {
    const ecs::Entity window = world.spawn(LayoutPosition{x, 0}, Position{x, 25}, Bounds{width, 1055});
    world.get_mut<LayoutStrip>(strip)->append(window);
    return window;
  }

  void input(Event event) { world.write_message(InputEvent{std::move(event)}); }
  void swipe(double delta, std::optional<double> elapsed = std::nullopt, std::uint64_t fingers = 3,
             double distance_cm = 0.0) {
    input(Event{Event::Swipe{delta, fingers, distance_cm, elapsed}});
  }

  // The clocks move by `dt`; then the input systems and the physics chain run once.
  void frame(ecs::Duration dt = kFrame) {
    step_clocks(dt);
    run(swipe_system);
    run(bounds_system);
    run(inertia_system);
    run(snap_system);
    run(integrator_system);
    run(constraints_system);
    run(timeout_system);
  }
  void step_clocks(ecs::Duration dt) {
    world.update_messages();
    world.resource_mut<ecs::Time>().advance_by(dt);
    sys::sim::advance(std::chrono::nanoseconds(dt.as_nanos()));
  }
  void run(std::unique_ptr<ecs::System>& system) { system->run(world); }

  const Scrolling* scrolling() { return world.get<Scrolling>(strip); }
  std::int32_t strip_x() { return world.get<Position>(strip)->x; }

  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  ecs::Entity display_entity;
  ecs::Entity strip;
  std::vector<Event> synthesized;

  std::unique_ptr<ecs::System> swipe_system = ecs::make_system(ecs::sys<swipe_gesture>);
  std::unique_ptr<ecs::System> bounds_system = ecs::make_system(ecs::sys<update_scrolling_bounds>);
  std::unique_ptr<ecs::System> inertia_system = ecs::make_system(ecs::sys<apply_inertia>);
  std::unique_ptr<ecs::System> snap_system = ecs::make_system(ecs::sys<apply_snap_force>);
  std::unique_ptr<ecs::System> integrator_system = ecs::make_system(ecs::sys<scrolling_integrator>);
  std::unique_ptr<ecs::System> constraints_system = ecs::make_system(ecs::sys<apply_scrolling_constraints>);
  std::unique_ptr<ecs::System> timeout_system = ecs::make_system(ecs::sys<swiping_timeout>);
};

}  // namespace lumvik::scroll_test
