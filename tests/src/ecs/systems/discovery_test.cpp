// Processes into applications and the start-up census, in worlds over the fake facade.
#include "src/ecs/systems/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/restore.h"
#include "src/ecs/timeout.h"
#include "src/ecs/triggers.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace {
namespace discovery_test {

using namespace lumvik;

using test::config_of;

using logging::Level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Rows of one Space share its id and differ only in virtual_index, so strip_of(100, 0) and
// strip_of(100, 1) are two rows of Space 100.
LayoutStrip strip_of(std::uint64_t space, std::uint32_t row) {
  LayoutStrip strip;
  strip.id = space;
  strip.virtual_index = row;
  return strip;
}

constexpr std::string_view kSystems = "lumvik::ecs::systems";

// Tests change the fakes' shared state, run one system by hand and then look at the markers on the
// entities and at the requests the observers recorded. No schedule runs here, so a step that a
// test does not call does not happen.
class DiscoveryWorld : public ::testing::Test {
 protected:
  DiscoveryWorld() {
    auto facade = fakes::FakeWindowManager::make();
    // The shared state has to be fetched before the facade is moved into the world. Afterwards it
    // is the tests' way to change what the window server reports.
    wm = facade->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(facade)});
    world.insert_resource(config_of(""));
    world.insert_resource(ecs::Time{});
    world.insert_resource(ecs::AsyncComputeTaskPool(0));
    world.init_resource<TimeoutMessageSystems>();
    add_timeout_observers(world);
    // Each request becomes its own inner list, so a test can tell one request for {71, 72} from
    // two requests for one window each.
    world.add_observer([this](ecs::Trigger<SpawnWindowRequest> trigger) {
      std::vector<WindowId> ids;
      for (const auto& window : trigger->windows) ids.push_back(window->id());
      spawn_requests.push_back(ids);
    });
    world.add_observer([this](ecs::Trigger<RestoreRequest>) { ++restores; });
    world.add_observer([this](ecs::Trigger<FocusRequest> trigger) { focus_requests.push_back(trigger.event()); });
  }

  // The serial number is derived from the pid in the same way as in register_application, so
  // process 7 and application 7 both carry {0, 7} and match each other.
  std::shared_ptr<fakes::FakeProcessState> process_state(std::int32_t pid, std::string name) {
    auto state = std::make_shared<fakes::FakeProcessState>();
    state->pid = pid;
    state->name = std::move(name);
    state->psn = {0, static_cast<std::uint32_t>(pid)};
    return state;
  }
  // Each call wraps the given state in a new FakeProcess. Passing the same state twice therefore
  // gives two entities with one serial number, and later changes to the state reach both.
  template <class... C>
  ecs::Entity spawn_process(const std::shared_ptr<fakes::FakeProcessState>& state, C... markers) {
    return world.spawn(BProcess{std::make_unique<fakes::FakeProcess>(state)}, markers...);
  }
  // Makes an application available to the systems under test without spawning it. Creating an
  // application for a pid that was not registered here fails, which the 'Broken' process relies
  // on.
  std::shared_ptr<fakes::FakeApplicationState> register_application(std::int32_t pid) {
    auto state = std::make_shared<fakes::FakeApplicationState>();
    state->pid = pid;
    state->psn = {0, static_cast<std::uint32_t>(pid)};
    wm->applications[pid] = state;
    return state;
  }
  // Puts an application straight under its process, past the systems under test, for cases where
  // it has to exist beforehand.
  ecs::Entity spawn_application(const std::shared_ptr<fakes::FakeApplicationState>& state, ecs::Entity process) {
    return world.spawn(Application{std::make_unique<fakes::FakeApplication>(state)}, ecs::ChildOf{process});
  }
  ecs::Entity spawn_window(WindowId id, ecs::Entity application, bool minimized = false) {
    // The minimized flag is set before the window is moved into its component, since the local
    // pointer is empty after that.
    auto window = fakes::FakeWindow::make(id);
    window->state().minimized = minimized;
    return world.spawn(Window{std::move(window)}, ecs::ChildOf{application});
  }
  std::vector<ecs::Entity> applications_under(ecs::Entity process) {
    std::vector<ecs::Entity> found;
    for (auto [entity, child_of] : world.query<ecs::Entity, const ecs::ChildOf&, ecs::With<Application>>()) {
      if (child_of.parent == process) found.push_back(entity);
    }
    return found;
  }
  // Only the clock moves; the system has to be run separately to notice the elapsed time.
  void frame(ecs::Duration delta) { world.resource_mut<ecs::Time>().advance_by(delta); }

  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::vector<std::vector<WindowId>> spawn_requests;
  std::vector<FocusRequest> focus_requests;
  int restores = 0;
};

// ---- launched processes ------------------------------------------------------------------

TEST_F(DiscoveryWorld, TwoFreshProcessesWithOneSerialNumberMakeOneApplication) {
  // Without this registration the first process could not get an application either, and the test
  // would not show the duplicate check.
  register_application(7);
  auto state = process_state(7, "Editor");
  const ecs::Entity first = spawn_process(state, FreshMarker{}, PendingWindowRecovery{});
  const ecs::Entity second = spawn_process(state, FreshMarker{}, PendingWindowRecovery{});
  world.run_system_once(ecs::sys<create_fresh_applications>);

  // The first process gets the application. The second is passed over, not finished: it keeps its
  // FreshMarker and so stays a candidate for later runs.
  ASSERT_EQ(applications_under(first).size(), 1u);
  EXPECT_TRUE(applications_under(second).empty());
  EXPECT_TRUE(world.has<FreshMarker>(second));
  EXPECT_FALSE(world.has<FreshMarker>(first));
  EXPECT_FALSE(world.has<PendingWindowRecovery>(first));
  const ecs::Entity application = applications_under(first)[0];
  // The markers move down from the process to the new application, which gets its own count of 60
  // recovery attempts and a Timeout.
  EXPECT_TRUE(world.has<FreshMarker>(application));
  EXPECT_EQ(world.get<PendingWindowRecovery>(application)->attempts_left, 60u);
  EXPECT_TRUE(world.has<Timeout>(application));
  EXPECT_FALSE(world.has<PendingApplicationObservation>(application));
}

// The application is already a child of the process, so the run must not add a second one; the
// process is merely taken off the list of fresh ones.
TEST_F(DiscoveryWorld, AFreshProcessWhoseApplicationExistsOnlyLosesItsMarkers) {
  auto app_state = register_application(7);
  const ecs::Entity process = spawn_process(process_state(7, "Editor"), FreshMarker{}, PendingWindowRecovery{});
  spawn_application(app_state, process);
  world.run_system_once(ecs::sys<create_fresh_applications>);
  EXPECT_EQ(applications_under(process).size(), 1u);
  EXPECT_FALSE(world.has<FreshMarker>(process));
  EXPECT_FALSE(world.has<PendingWindowRecovery>(process));
}

// The three processes stand for three outcomes in one run: 'Slow' is skipped and the run goes on,
// 'Broken' has no registered application and stops it, and 'Later' could succeed but is not
// reached. Both 'Slow' and 'Broken' keep their FreshMarker for another try.
TEST_F(DiscoveryWorld, AFailingApplicationEndsTheRunAndAnUnreadyProcessWaits) {
  logging::Capture capture;
  register_application(8);
  auto unready = process_state(6, "Slow");
  unready->ready = false;
  const ecs::Entity slow = spawn_process(unready, FreshMarker{});
  const ecs::Entity broken = spawn_process(process_state(7, "Broken"), FreshMarker{});
  const ecs::Entity later = spawn_process(process_state(8, "Later"), FreshMarker{});
  world.run_system_once(ecs::sys<create_fresh_applications>);

  EXPECT_TRUE(world.has<FreshMarker>(slow));
  EXPECT_TRUE(world.has<FreshMarker>(broken));
  EXPECT_TRUE(applications_under(later).empty()) << "the run ended at the failure";
  EXPECT_TRUE(capture.contains(Level::error, kSystems, "creating aplication from process 'Broken'"));
  // With the failing process gone, the next run gets as far as 'Later', which shows that its
  // marker had survived the aborted run.
  world.despawn(broken);
  world.run_system_once(ecs::sys<create_fresh_applications>);
  EXPECT_EQ(applications_under(later).size(), 1u);
}

TEST_F(DiscoveryWorld, AManagingRuleForcesALaunchedProcess) {
  world.insert_resource(
      config_of("[windows.agent]\ntitle = \"\"\nbundle_id = \"org.example.agent\"\nmanage = true\n"));
  // The process says it is not observable, and the rule matches it by bundle id. No application is
  // registered for pid 9, so the flag on the process state is the only result checked.
  auto state = process_state(9, "Agent");
  state->bundle_id = "org.example.agent";
  state->observable = false;
  spawn_process(state, FreshMarker{});
  world.run_system_once(ecs::sys<create_fresh_applications>);
  EXPECT_TRUE(state->assume_observable);
}

// A result of false does not prevent the application from being created; it only leaves
// PendingApplicationObservation on it. Each run of mark_observers_ready asks again and takes the
// marker off once the answer is true.
TEST_F(DiscoveryWorld, ObserversPendingAreRetriedUntilRegistered) {
  auto app_state = register_application(7);
  app_state->observe_result = false;
  const ecs::Entity process = spawn_process(process_state(7, "Editor"), FreshMarker{});
  world.run_system_once(ecs::sys<create_fresh_applications>);
  const ecs::Entity application = applications_under(process).at(0);
  EXPECT_TRUE(world.has<PendingApplicationObservation>(application));

  world.run_system_once(ecs::sys<mark_observers_ready>);
  EXPECT_TRUE(world.has<PendingApplicationObservation>(application));
  app_state->observe_result = true;
  world.run_system_once(ecs::sys<mark_observers_ready>);
  EXPECT_FALSE(world.has<PendingApplicationObservation>(application));
}

// ---- start-up processes ------------------------------------------------------------------

TEST_F(DiscoveryWorld, AStartUpProcessWithoutApplicationIsGivenUpAfterTwoSeconds) {
  logging::Capture capture;
  const ecs::Entity process = spawn_process(process_state(5, "Ghost"), ExistingMarker{});
  // One system object serves all five frames, so that anything it remembers between runs is kept.
  // A new system for each frame would begin without it.
  auto system = ecs::make_system(ecs::sys<add_existing_process>);
  // The clock reads 500, 1000, 1500 and 2000 ms in these runs, and the marker survives each of
  // them. The fifth run, at 2500 ms, is the one that gives up.
  for (int i = 0; i < 4; ++i) {
    frame(ecs::Duration::millis(500));
    system->run(world);
    EXPECT_TRUE(world.has<ExistingMarker>(process)) << "frame " << i;
  }
  frame(ecs::Duration::millis(500));
  system->run(world);
  EXPECT_FALSE(world.has<ExistingMarker>(process));
  EXPECT_TRUE(world.contains(process)) << "it stays a bare process";
  // Every one of the five runs logs an error for the failed attempt, while the warning appears a
  // single time.
  EXPECT_EQ(capture.records(Level::error, kSystems).size(), 5u);
  const auto warnings = capture.records(Level::warn, kSystems);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0].message, HasSubstr("'Ghost'"));
}

TEST_F(DiscoveryWorld, StartUpApplicationsHandOnTheirWindows) {
  logging::Capture capture;
  // The strip makes Space 100 known to the world. Windows are looked up on known Spaces, so
  // without it 71 and 72 would not be found.
  world.spawn(strip_of(100, 0));
  auto with_windows = register_application(7);
  with_windows->windows = {fakes::FakeWindow::make(71)->shared_state(), fakes::FakeWindow::make(72)->shared_state()};
  wm->space_windows[100] = {71, 72};
  // Maps window ids to the pid that owns them, which ties both windows on the Space to application
  // 7.
  wm->owners = {{71, 7}, {72, 7}};
  register_application(8);  // no window on the known Spaces
  auto unobserved = register_application(9);
  // This is an error, unlike the plain false of an observer that is not registered yet. The
  // application is still created and ends up with the same pending marker.
  unobserved->observe_result = Result<bool>(std::unexpected(Error::invalid_input("cannot observe")));

  const ecs::Entity p7 = spawn_process(process_state(7, "Editor"), ExistingMarker{});
  const ecs::Entity p8 = spawn_process(process_state(8, "Empty"), ExistingMarker{});
  const ecs::Entity p9 = spawn_process(process_state(9, "Deaf"), ExistingMarker{});
  // Start-up takes two systems in this order: the first turns processes into applications and
  // passes ExistingMarker down to them, the second consumes that marker and hands on the windows.
  world.run_system_once(ecs::sys<add_existing_process>);
  for (ecs::Entity p : {p7, p8, p9}) {
    EXPECT_FALSE(world.has<ExistingMarker>(p));
    ASSERT_EQ(applications_under(p).size(), 1u);
    EXPECT_TRUE(world.has<ExistingMarker>(applications_under(p)[0]));
  }
  world.run_system_once(ecs::sys<add_existing_application>);

  // Applications 8 and 9 have no windows and cause no request at all, not even an empty one.
  EXPECT_THAT(spawn_requests, ElementsAre(ElementsAre(71, 72)));
  EXPECT_TRUE((world.query<ecs::Entity, ecs::With<ExistingMarker>>().is_empty()));
  EXPECT_TRUE(world.has<PendingApplicationObservation>(applications_under(p9)[0]));
  EXPECT_TRUE((world.query<ecs::Entity, ecs::With<BruteforceWindows>>().is_empty()));
  // Neither 8 nor 9 has a window, yet just one warning is logged.
  const auto warnings = capture.records(Level::warn, kSystems);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0].message, HasSubstr("No windows found for"));
}

// ---- the census --------------------------------------------------------------------------

class Census : public DiscoveryWorld {
 protected:
  // The Initializing resource is what the census removes when it is done, so its presence tells
  // the tests that the census is still owed. The process here carries no ExistingMarker and
  // therefore does not hold the census up.
  Census() {
    world.insert_resource(Initializing{});
    app_state = register_application(7);
    process = spawn_process(process_state(7, "Editor"));
    application = spawn_application(app_state, process);
  }
  void census() { world.run_system_once(ecs::sys<finish_setup>); }

  std::shared_ptr<fakes::FakeApplicationState> app_state;
  ecs::Entity process;
  ecs::Entity application;
};

TEST_F(Census, TheFirstRowFollowsTheWindowServerAndTheHeadIsFocused) {
  logging::Capture capture;
  const ecs::Entity a = spawn_window(1, application);
  const ecs::Entity b = spawn_window(2, application);
  const ecs::Entity minimized = spawn_window(3, application, true);
  const ecs::Entity stale = spawn_window(4, application);
  // The strip starts as 4, 1, 3 and the window server lists 2, 3, 99, 1. Window 4 is dropped
  // because the server does not list it, 3 leaves because it is minimized, 1 keeps its place, 2 is
  // appended, and 99 has no entity and is ignored. The result is 1, 2 rather than the server's
  // order.
  LayoutStrip first = strip_of(100, 0);
  first.append(stale);
  first.append(a);
  first.append(minimized);
  const ecs::Entity strip = world.spawn(std::move(first), ActiveWorkspaceMarker{});
  // The same stale window also sits in row 1, to show that only row 0 is brought in line with the
  // server.
  LayoutStrip second_row = strip_of(100, 1);
  second_row.append(stale);
  const ecs::Entity row1 = world.spawn(std::move(second_row));
  wm->space_windows[100] = {2, 3, 99, 1};
  census();

  std::vector<ecs::Entity> expected{a, b};
  EXPECT_EQ(world.get<LayoutStrip>(strip)->all_windows(), expected) << "kept in place, missing ones appended";
  EXPECT_EQ(world.get<LayoutStrip>(row1)->all_windows(), std::vector<ecs::Entity>{stale}) << "row 1 untouched";
  ASSERT_NE(world.get<Unmanaged>(minimized), nullptr);
  EXPECT_EQ(*world.get<Unmanaged>(minimized), Unmanaged::Minimized);
  EXPECT_TRUE(world.has<FocusedMarker>(a));
  // The request goes to the head of the strip after the clean-up. The head beforehand was the
  // stale window 4.
  EXPECT_THAT(focus_requests, ElementsAre(FocusRequest{a, true}));
  EXPECT_FALSE(world.has_resource<Initializing>());
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(capture.contains(Level::info, kSystems, "Initialization: found 4 windows."));
}

TEST_F(Census, AnEmptyActiveStripFallsBackToTheFrontApplicationsFocusedWindow) {
  // The window exists as an entity but is in no strip, so it can only be found by asking the
  // frontmost application, which names window 5.
  const ecs::Entity w = spawn_window(5, application);
  world.spawn(strip_of(100, 0), ActiveWorkspaceMarker{});
  wm->space_windows[100] = {};
  app_state->frontmost = true;
  app_state->focused = 5;
  census();
  EXPECT_TRUE(world.has<FocusedMarker>(w));
  EXPECT_TRUE(focus_requests.empty()) << "no raise, no focus request";
}

// Two things hold the census back, one after the other: a process that still has its
// ExistingMarker, and a scan task that has not delivered its windows.
TEST_F(Census, TheCensusWaitsForStartUpProcessesAndScans) {
  const ecs::Entity waiting = spawn_process(process_state(8, "Late"), ExistingMarker{});
  census();
  EXPECT_TRUE(world.has_resource<Initializing>());
  world.despawn(waiting);

  ecs::AsyncComputeTaskPool pool(1);
  // The latch keeps the task unfinished for as long as the test wants. The task refers to it by
  // reference, so it must outlive the task; the loop further down does not end before the scan has
  // been collected.
  std::latch release(1);
  auto task = pool.spawn([&release]() {
    release.wait();
    std::vector<std::unique_ptr<manager::WindowApi>> found;
    found.push_back(fakes::FakeWindow::make(42));
    return found;
  });
  const ecs::Entity scan = world.spawn(BruteforceWindows{std::move(task)});
  // These runs have to poll the task without waiting for it. A census that blocked here would hang
  // the test, since the latch is released only afterwards.
  for (int i = 0; i < 3; ++i) census();
  EXPECT_TRUE(world.contains(scan));
  EXPECT_TRUE(world.has_resource<Initializing>());

  // The worker finishes at an unknown moment after the release, so the test repeats the run until
  // the scan entity is gone instead of counting frames.
  release.count_down();
  while (world.contains(scan)) census();
  EXPECT_THAT(spawn_requests, ElementsAre(ElementsAre(42)));
  EXPECT_TRUE(world.has_resource<Initializing>()) << "the census runs in a later frame";
  census();
  EXPECT_FALSE(world.has_resource<Initializing>());
}

}  // namespace discovery_test
}  // namespace
