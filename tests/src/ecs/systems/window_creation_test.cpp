// New windows while running and focus reports ahead of the model, in worlds over the fakes.
#include "src/ecs/systems/window_creation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/triggers.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace {
namespace window_creation_test {

using namespace lumvik;

using test::config_of;

using logging::Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how windows the model does not know yet are picked up: by polling a fresh application,
// from a focus report with an unknown id, and by a retry after a front switch. The fixture keeps
// the platform's side, the fake application's windows and the owner table, apart from the entities
// in the world, and the tests put the two out of step. Spawn requests and synthesized events are
// only recorded by observers, for the tests to compare.
constexpr std::string_view kSystems = "lumvik::ecs::systems";

class CreationWorld : public ::testing::Test {
 protected:
  CreationWorld() {
    auto facade = fakes::FakeWindowManager::make();
    // Taken before the facade is moved into the world; through this shared state the tests go on
    // changing what the platform answers.
    wm = facade->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.insert_resource(config_of(""));
    world.add_messages<Event>();
    // Keeps one list per request, so a single request for three windows differs from three
    // requests for one.
    world.add_observer([this](ecs::Trigger<SpawnWindowRequest> trigger) {
      std::vector<WindowId> ids;
      for (const auto& window : trigger->windows) ids.push_back(window->id());
      spawn_requests.push_back(ids);
    });
    world.add_observer([this](ecs::Trigger<SynthesizedEvent> trigger) { synthesized.push_back(trigger->event); });
    app_state = std::make_shared<fakes::FakeApplicationState>();
    app_state->pid = 7;
    application = world.spawn(Application{std::make_unique<fakes::FakeApplication>(app_state)});
  }

  // Makes the window exist for the platform only: the application lists it and pid 7, the
  // application's own, owns it, but no entity is spawned. spawn_window does the reverse, so a
  // window known on both sides needs both calls.
  std::shared_ptr<fakes::FakeWindowState> app_window(WindowId id) {
    auto state = fakes::FakeWindow::make(id)->shared_state();
    app_state->windows.push_back(state);
    wm->owners[id] = 7;
    return state;
  }
  ecs::Entity spawn_window(WindowId id) {
    return world.spawn(Window{fakes::FakeWindow::make(id)}, ecs::ChildOf{application});
  }
  void focus_report(WindowId id) { world.write_message(Event{Event::WindowFocused{id}}); }

  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::shared_ptr<fakes::FakeApplicationState> app_state;
  ecs::Entity application;
  std::vector<std::vector<WindowId>> spawn_requests;
  std::vector<Event> synthesized;
};

// ---- polling fresh applications ----------------------------------------------------------

TEST_F(CreationWorld, PollingHandsOnNewWindowsInOneRequest) {
  logging::Capture capture;
  world.insert(application, FreshMarker{});
  app_window(1);
  app_window(2);
  app_window(3);
  world.run_system_once(ecs::sys<spawn_polled_windows>);
  EXPECT_THAT(spawn_requests, ElementsAre(ElementsAre(1, 2, 3)));
  EXPECT_FALSE(world.has<FreshMarker>(application));
  EXPECT_TRUE(capture.contains(Level::debug, kSystems,
                               fmt::format("spawn! (polling path found 3 new windows for {})", application)));
}

TEST_F(CreationWorld, PollingKeepsPollingUntilWindowsExist) {
  logging::Capture capture;
  world.insert(application, FreshMarker{});
  world.run_system_once(ecs::sys<spawn_polled_windows>);
  EXPECT_TRUE(world.has<FreshMarker>(application)) << "no window yet: polled again";
  EXPECT_TRUE(capture.records(Level::debug, kSystems).empty());

  app_window(1);
  // The only listed window now has an entity, so there is nothing to request, yet the marker still
  // goes because polling ends once windows exist.
  spawn_window(1);  // arrived through its creation report
  world.run_system_once(ecs::sys<spawn_polled_windows>);
  EXPECT_THAT(spawn_requests, IsEmpty());
  EXPECT_FALSE(world.has<FreshMarker>(application));
  EXPECT_TRUE(capture.contains(
      Level::debug, kSystems,
      fmt::format("removing FreshMarker from {}: windows already created via AXCreated", application)));
}

// ---- discovery of unknown focused windows --------------------------------------------------

TEST_F(CreationWorld, DiscoveryOfUnknownFocusedWindows) {
  logging::Capture capture;
  // One instance serves both runs, so its place in the message queue carries over: the first
  // reports are not rotated out here, and the second run must see only the two new ones.
  auto system = ecs::make_system(ecs::sys<discover_focused_window>);
  spawn_window(1);
  app_window(2);
  app_state->focused = 2;
  app_window(3);
  wm->owners[50] = 99;  // a process without application entity

  focus_report(1);   // known: nothing
  focus_report(2);   // the application's focused window
  focus_report(3);   // found by the list scan (the focused window is another)
  focus_report(50);  // unknown pid: not cached
  focus_report(60);  // no owner: not cached
  // The owner leads to the known application, but neither its focused window nor its list has 70,
  // so the id is remembered, unlike 50 and 60.
  wm->owners[70] = 7;
  focus_report(70);  // the application does not have it: cached
  system->run(world);

  EXPECT_THAT(spawn_requests, ElementsAre(ElementsAre(2), ElementsAre(3)));
  EXPECT_TRUE(capture.contains(Level::debug, kSystems, "Discovered unknown focused window 2 via focused_window."));
  EXPECT_TRUE(capture.contains(Level::debug, kSystems, "Discovered unknown focused window 3 via window_list scan."));
  EXPECT_TRUE(
      capture.contains(Level::trace, kSystems, "Focused window 50 belongs to unknown pid 99; skipping discovery."));
  EXPECT_TRUE(capture.contains(Level::trace, kSystems, "No owner for focused window 60; skipping discovery."));

  capture.clear();
  focus_report(50);
  focus_report(70);
  system->run(world);
  const auto traces = capture.records(Level::trace, kSystems);
  // Both traces come from 50: the attempt, then the unknown pid. A cached id is dropped without a
  // trace.
  ASSERT_EQ(traces.size(), 2u) << "50 is looked for again, 70 is cached";
  EXPECT_EQ(traces[0].message, "Focus event for unknown window id 50; attempting on-the-fly discovery.");
}

TEST_F(CreationWorld, TheUnmanageableCacheIsEmptiedAboveAThousandIds) {
  logging::Capture capture;
  auto system = ecs::make_system(ecs::sys<discover_focused_window>);
  // Ids 1000 to 2000 make 1001, one above the limit. Pid 7 owns them but the application does not
  // list them, so each one is cached.
  for (WindowId id = 1000; id < 2001; ++id) {
    wm->owners[id] = 7;
    focus_report(id);
  }
  system->run(world);  // 1001 ids cached
  capture.clear();
  focus_report(1000);
  system->run(world);
  // A cached id would leave no trace, so this message shows that 1000 was forgotten and tried
  // afresh.
  EXPECT_TRUE(capture.contains(Level::trace, kSystems,
                               "Failed to discover manageable window for focused ID 1000; caching as unmanageable."));
}

// ---- the front-switch retry ----------------------------------------------------------------

TEST_F(CreationWorld, FrontSwitchRetryEndings) {
  logging::Capture capture;
  world.init_resource<ConfirmedAppFocus>();
  auto system = ecs::make_system(ecs::sys<retry_front_switch>);
  app_state->frontmost = true;
  // The retry is an entity of its own that lives until it is settled: with no focused window to
  // read, it stays for the next run.
  const ecs::Entity retry = world.spawn(RetryFrontSwitch{application});
  system->run(world);
  EXPECT_TRUE(world.contains(retry)) << "the focused window cannot be read yet";

  // The id alone is enough: window 12 is neither listed nor spawned, yet it is reported and
  // confirmed.
  app_state->focused = 12;
  system->run(world);
  EXPECT_FALSE(world.contains(retry));
  ASSERT_EQ(synthesized.size(), 1u);
  EXPECT_EQ(std::get<Event::WindowFocused>(synthesized[0].value).window_id, 12);
  EXPECT_EQ(world.resource<ConfirmedAppFocus>().by_application.at(application), 12);
  EXPECT_TRUE(capture.contains(Level::debug, kSystems, "Front switch retry succeeded for window 12."));

  // The focused window is still 12, so only the lost frontmost state ends this retry.
  app_state->frontmost = false;
  const ecs::Entity stale = world.spawn(RetryFrontSwitch{application});
  // The target has no Application component, so the retry has nothing to ask and must end rather
  // than stay.
  const ecs::Entity orphan = world.spawn(RetryFrontSwitch{world.spawn_empty()});
  system->run(world);
  EXPECT_FALSE(world.contains(stale));
  EXPECT_FALSE(world.contains(orphan));
  EXPECT_TRUE(
      capture.contains(Level::debug, kSystems, "Discarding stale front switch retry (app no longer frontmost)."));
  EXPECT_EQ(synthesized.size(), 1u);
}

}  // namespace window_creation_test
}  // namespace
