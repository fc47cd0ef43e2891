// A world over the fakes for the event observers: one display (0,0)-(1920,1080) with its
// active strip on Space 100, one frontmost application "Editor" (pid 7) and window entities
// made from fake windows. The simulated desktop is reset per test (the appearance is read
// from it).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "ecs/hierarchy.h"
#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "tests/src/manager/manager_fixture.h"
#include "tests/support/fake_platform.h"

namespace lumvik::observer_test {

inline config::Config config_of(std::string_view text) {
  auto inner = config::InnerConfig::parse_config_with_virtual_keys(text, config::generate_virtual_keymap);
  EXPECT_TRUE(inner.has_value()) << (inner ? std::string() : inner.error().to_string());
  return config::Config(std::move(*inner));
}

class ObserverWorld : public manager_test::ManagerTest {
 protected:
  static constexpr std::uint64_t kSpace = 100;

  void SetUp() override {
    ManagerTest::SetUp();
    auto facade = fakes::FakeWindowManager::make();
    wm = facade->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.add_messages<Event>();
    use_config("");
    world.insert_resource(FocusHistory{});
    world.insert_resource(ConfirmedAppFocus{});
    world.insert_resource(FocusFollowsMouse{});
    world.insert_resource(SkipReshuffle{false});
    world.insert_resource(MissionControlActive{false});
    world.insert_resource(DarkMode{false});
    world.insert_resource(ecs::Time{});
    manager::Display display;
    display.id = 1;
    display.bounds = {{0, 0}, {1920, 1080}};
    display.menubar_height = 25;
    display_entity = world.spawn(display, ActiveDisplayMarker{}, DockPosition{DockPosition::Hidden{}});
    app_state = std::make_shared<fakes::FakeApplicationState>();
    app_state->pid = 7;
    app_state->name = "Editor";
    app_state->frontmost = true;
    application = world.spawn(Application{std::make_unique<fakes::FakeApplication>(app_state)});
    LayoutStrip layout;
    layout.id = kSpace;
    strip = world.spawn(layout, Position{0, 25}, ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
    world.add_observer([this](ecs::Trigger<SynthesizedEvent> trigger) { synthesized.push_back(trigger->event); });
  }

  void use_config(std::string_view text) { world.insert_resource(config_of(text)); }

  // A window entity of the application with that id and frame (not in any strip).
  ecs::Entity window(WindowId id, IRect frame = {{0, 25}, {500, 1080}}) {
    auto fake = fakes::FakeWindow::make(id, frame);
    fake->state().pid = 7;
    fake->state().call_order = calls;
    states[id] = fake->shared_state();
    return world.spawn(Window{std::move(fake)}, Position{frame.min.x, frame.min.y},
                       Bounds{frame.width(), frame.height()}, WidthRatio{frame.width() / 1920.0}, LayoutPosition{},
                       ecs::ChildOf{application});
  }
  // A window appended to the active strip as a column of its own.
  ecs::Entity tile(WindowId id, IRect frame = {{0, 25}, {500, 1080}}) {
    const ecs::Entity e = window(id, frame);
    world.get_mut<LayoutStrip>(strip)->append(e);
    return e;
  }
  void send(Event event) { world.write_message(std::move(event)); }
  std::vector<ecs::Entity> focused() {
    return world.query<ecs::Entity, ecs::With<FocusedMarker>>().entities();
  }
  std::vector<WindowId> synthesized_focus() {
    std::vector<WindowId> ids;
    for (const Event& event : synthesized) {
      if (const auto* f = std::get_if<Event::WindowFocused>(&event.value)) ids.push_back(f->window_id);
    }
    return ids;
  }

  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::shared_ptr<fakes::FakeApplicationState> app_state;
  std::map<WindowId, std::shared_ptr<fakes::FakeWindowState>> states;
  // The focus and raise calls of every window made here, in order (by window id).
  std::shared_ptr<std::vector<WindowId>> calls = std::make_shared<std::vector<WindowId>>();
  ecs::Entity display_entity;
  ecs::Entity application;
  ecs::Entity strip;
  std::vector<Event> synthesized;
};

}  // namespace lumvik::observer_test
