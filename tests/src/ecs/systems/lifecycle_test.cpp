// Timeouts, the window-recovery retry, the deferred enhanced-UI switch-back and the exit
// clean-up, in the frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/app_exit.h"
#include "geometry_world.h"
#include "log/log.h"
#include "src/ecs/systems/exit_cleanup.h"
#include "src/ecs/systems/recovery.h"
#include "src/ecs/timeout.h"
#include "src/ecs/triggers.h"
#include "src/manager/enhanced_ui.h"
#include "tests/support/fake_platform.h"

namespace {
namespace lifecycle_test {

using namespace lumvik;
using namespace lumvik::systems_test;
using ::testing::ElementsAre;

// Fixture of one Editor application with three windows, run through the real schedule. Every test
// calls build() itself and creates entities just for the windows it needs.
class Lifecycle : public GeometryWorld {
 protected:
  sim::Scenario scenario() override {
    auto s = manager_test::editor_scenario({sim::standard_window("one", {{100, 100}, {800, 600}}),
                                            sim::standard_window("two", {{200, 150}, {600, 400}}),
                                            sim::standard_window("three", {{300, 200}, {500, 400}})});
    // Switched on from the start, so that moving a window has to turn the attribute off and a
    // later frame has to turn it back on.
    s.apps[0].enhanced_ui = true;
    return s;
  }
  sys::CGWindowID id(std::string_view title) { return manager_test::window_titled(manager_test::editor_pid(), title); }
  std::optional<bool> enhanced_ui() { return sim::app(manager_test::editor_pid())->enhanced_ui; }
};

// ---- timeouts ---------------------------------------------------------------------------

TEST_F(Lifecycle, AZeroDurationTimeoutExpiresInTheSecondRun) {
  build();
  // No expiry is given, so running out despawns the whole entity. Even a zero duration outlives
  // the first frame, which gives other systems one frame to see it.
  const ecs::Entity flash = world().spawn(Timeout(ecs::Duration::zero()));
  frame();
  EXPECT_TRUE(world().contains(flash));
  frame();
  EXPECT_FALSE(world().contains(flash));
}

TEST_F(Lifecycle, SettledProcessesAndApplicationsLoseTheirTimeout) {
  build();
  // A minute is far longer than the single frame run here, so a Timeout that is gone was taken off
  // and did not run out.
  const auto long_timeout = [] { return Timeout(ecs::Duration::seconds(60)); };
  const ecs::Entity settled = world().spawn(BProcess{fakes::FakeProcess::make(10)}, long_timeout());
  const ecs::Entity fresh = world().spawn(BProcess{fakes::FakeProcess::make(11)}, long_timeout(), FreshMarker{});
  const ecs::Entity application = world().spawn(Application{fakes::FakeApplication::make(12)}, long_timeout());
  const ecs::Entity other = world().spawn(long_timeout());
  frame();
  EXPECT_FALSE(world().has<Timeout>(settled));
  EXPECT_TRUE(world().has<Timeout>(fresh));
  EXPECT_FALSE(world().has<Timeout>(application));
  EXPECT_TRUE(world().has<Timeout>(other));
  // Only the component is removed. Had the timers run out instead, the entities would be gone with
  // them.
  EXPECT_TRUE(world().contains(settled) && world().contains(application));
}

// ---- window recovery ---------------------------------------------------------------------

// Counts the windows handed to the window spawner.
struct SpawnRequests {
  // One entry for each request, holding its number of windows, so both a missing and a repeated
  // request show up.
  std::vector<std::size_t> sizes;
};
void count_spawn_requests(ecs::Trigger<SpawnWindowRequest> trigger, ecs::ResMut<SpawnRequests> requests) {
  requests->sizes.push_back(trigger->windows.size());
}

class Recovery : public Lifecycle {
 protected:
  void build_recovery() {
    // The extra step runs before build() finishes the app and runs its first frame, so the
    // resource exists before the observer can be called.
    build(WorldOptions::with_extra([](ecs::App& app) {
      app.insert_resource(SpawnRequests{});
      app.add_observer(ecs::sys<count_spawn_requests>);
    }));
  }
  // A process and its application, neither fresh, the application with `attempts` left.
  std::pair<ecs::Entity, ecs::Entity> launched(std::shared_ptr<fakes::FakeApplicationState> state,
                                               std::uint32_t attempts, bool observed) {
    const ecs::Entity process = world().spawn(BProcess{fakes::FakeProcess::make(state->pid)});
    // The application is a child of its process, so despawning the process takes the application
    // with it. WhenTheAttemptsRunOut relies on this.
    const ecs::Entity application = world().spawn(Application{std::make_unique<fakes::FakeApplication>(state)},
                                                  PendingWindowRecovery{attempts}, ecs::ChildOf{process});
    // Marks an application whose observers are not ready yet; this decides what happens to it once
    // the attempts are used up.
    if (!observed) world().insert(application, PendingApplicationObservation{});
    return {process, application};
  }
  // One run of the retry: it runs once a second.
  void poll() { frame(std::chrono::seconds(1)); }
  // The entity must still have the component, since the pointer is used unchecked. Once the
  // attempts may have run out, the tests ask with has instead.
  std::uint32_t attempts(ecs::Entity e) { return world().get<PendingWindowRecovery>(e)->attempts_left; }
};

TEST_F(Recovery, WindowsFoundOnTheTenthPollAreSpawnedAndTheCountStays) {
  build_recovery();
  auto state = std::make_shared<fakes::FakeApplicationState>();
  state->pid = 40;
  const auto [process, application] = launched(state, 60, true);
  for (int i = 0; i < 9; ++i) poll();
  // Nine polls without a window take one attempt each: 60 - 9 = 51.
  EXPECT_EQ(attempts(application), 51u);
  EXPECT_TRUE(world().resource<SpawnRequests>().sizes.empty());
  state->windows.push_back(std::make_shared<fakes::FakeWindowState>());
  poll();
  EXPECT_THAT(world().resource<SpawnRequests>().sizes, ElementsAre(1u));
  // The tenth poll finds the window and costs nothing, so the count is still 51 and not 50.
  EXPECT_EQ(attempts(application), 51u);
}

TEST_F(Recovery, WhenTheAttemptsRunOut) {
  build_recovery();
  auto observed_state = std::make_shared<fakes::FakeApplicationState>();
  observed_state->pid = 41;
  auto waiting_state = std::make_shared<fakes::FakeApplicationState>();
  waiting_state->pid = 42;
  waiting_state->observe_result = false;  // its observers never become ready
  // Two attempts each: the first poll leaves 1 and the second uses up the last. The three entities
  // differ only in what they have by then: a ready application, one still waiting for its
  // observers, or none at all.
  const auto [observed_process, observed] = launched(observed_state, 2, true);
  const auto [waiting_process, waiting] = launched(waiting_state, 2, false);
  // A process that never got an application: it stays, so that a later launch report can
  // still make it fresh and give it one.
  const ecs::Entity bare = world().spawn(BProcess{fakes::FakeProcess::make(43)}, PendingWindowRecovery{2});
  poll();
  EXPECT_EQ(attempts(observed), 1u);
  EXPECT_EQ(attempts(bare), 1u);
  poll();
  EXPECT_TRUE(world().contains(observed));
  // A ready application without windows is kept and merely no longer polled.
  EXPECT_FALSE(world().has<PendingWindowRecovery>(observed));
  // An application whose observers never became ready is given up together with its process.
  EXPECT_FALSE(world().contains(waiting_process));
  EXPECT_FALSE(world().contains(waiting));
  EXPECT_TRUE(world().contains(bare));
  EXPECT_FALSE(world().has<PendingWindowRecovery>(bare));
  EXPECT_TRUE(world().contains(observed_process));
}

TEST_F(Recovery, NothingIsPolledDuringStartUpOrWhileFresh) {
  build_recovery();
  auto state = std::make_shared<fakes::FakeApplicationState>();
  state->pid = 44;
  const auto [process, application] = launched(state, 60, true);
  // While the marker is on, a poll neither looks for windows nor takes an attempt, so the count
  // stays at 60.
  world().insert(application, FreshMarker{});
  poll();
  EXPECT_EQ(attempts(application), 60u);
  world().remove<FreshMarker>(application);
  // Start-up: a start-up entity not yet handled holds the census back, so the phase lasts
  // through the whole frame whatever the order of the Spawn systems.
  world().insert_resource(Initializing{});
  const ecs::Entity unhandled = world().spawn(ExistingMarker{});
  poll();
  // Had the phase ended within the frame, the unchanged count below would say nothing about
  // start-up.
  ASSERT_TRUE(world().has_resource<Initializing>());
  EXPECT_EQ(attempts(application), 60u);
  // The entity goes before the resource, so that no unhandled start-up entity is left in the
  // normal frames that follow.
  world().despawn(unhandled);
  world().remove_resource<Initializing>();
  poll();
  // The same application loses an attempt as soon as neither condition holds, which shows that
  // nothing else was keeping it from being polled.
  EXPECT_EQ(attempts(application), 59u);
}

// ---- deferred enhanced-UI switch-back ----------------------------------------------------

TEST_F(Lifecycle, ABusySwitchBackWaitsForALaterFrame) {
  build();
  const ecs::Entity one = window(id("one"));
  // Lets the new window pass through a frame before it is moved, so that the next frame sees a
  // plain change of position.
  frame();
  *world().get_mut<Position>(one) = Position{10, 40};
  frame();  // the move switches the attribute off and schedules the switch-back
  ASSERT_EQ(system_frame(id("one")).origin.x, 10);
  EXPECT_EQ(enhanced_ui(), false);
  // One millisecond short of the delay, so the switch-back is not due yet.
  frame(manager::kEnhancedUiRestoreDelay - 1ms);
  EXPECT_EQ(enhanced_ui(), false);
  {
    // While a mover holds the record, the switch-back is not looked at.
    auto record = manager::enhanced_ui_record(manager_test::editor_pid());
    // The lock is held by the thread that runs the frame, and build() without options runs tasks
    // inline. The frame can therefore only finish if the switch-back does not wait for the mutex.
    std::lock_guard busy(record->mutex);
    // This millisecond completes the delay, so only the held record keeps the attribute off.
    frame(1ms);
    EXPECT_EQ(enhanced_ui(), false);
  }
  // No time passes here. The switch-back was already due and runs in the first frame that finds
  // the record free.
  frame(0ns);
  EXPECT_EQ(enhanced_ui(), true);
}

TEST_F(Lifecycle, ASwitchBackDueExactlyNowRuns) {
  build();
  const ecs::Entity one = window(id("one"));
  frame();
  *world().get_mut<Position>(one) = Position{10, 40};
  frame();
  // A single step of exactly the delay: the due time itself counts as reached.
  frame(manager::kEnhancedUiRestoreDelay);
  EXPECT_EQ(enhanced_ui(), true);
}

// ---- exit clean-up -----------------------------------------------------------------------

class Exit : public Lifecycle {
 protected:
  // All messages are written before one single frame, so the clean-up meets them together.
  void exit(int messages = 1) {
    for (int i = 0; i < messages; ++i) world().write_message(ecs::AppExit::success());
    frame();
  }
  // A display entity of the given bounds below a 25-point menu bar.
  ecs::Entity display_at(IRect bounds, std::uint32_t id) {
    // Unlike display() of the base, this takes any bounds and does not mark the display active, so
    // a test can lay out displays the scenario does not have.
    manager::Display d;
    d.id = id;
    d.bounds = bounds;
    d.menubar_height = 25;
    return world().spawn(d);
  }
  IRect frame_of(std::string_view title) { return rect_of(system_frame(id(title))); }
};

TEST_F(Exit, EveryWindowIsUndimmedAndTiledOnesComeBackWholeAndCentred) {
  build();
  const ecs::Entity small = display_at(IRect::from_origin_size({0, 0}, 1000, 825), 1);  // usable 1000 x 800 at (0, 25)
  const ecs::Entity wide = display_at(IRect::from_origin_size({1000, 0}, 920, 1080), 2);
  const ecs::Entity one = window(id("one"));
  const ecs::Entity two = window(id("two"));
  const ecs::Entity three = window(id("three"));
  strip(small, {Column::single(one)});
  // An inactive strip, to show that its windows are brought back as well.
  strip(wide, {Column::single(two)}, false);
  world().insert(three, Unmanaged::Floating);
  frame();
  // The frames are changed on the simulated windows directly, behind the model. At 1200 points,
  // window one is now wider than its whole display.
  sim::resize_window(id("one"), {1200, 500});
  sim::move_window(id("two"), {-3000, 150});  // scrolled far off; its strip is on the wide display
  // The model's records see the new frames, and two windows are dimmed.
  ASSERT_TRUE(world().get_mut<Window>(one)->api->update_frame().has_value());
  ASSERT_TRUE(world().get_mut<Window>(two)->api->update_frame().has_value());
  const std::vector<WindowId> dimmed{static_cast<WindowId>(id("one")), static_cast<WindowId>(id("three"))};
  world().resource<WindowManagerHandle>()->dim_windows(dimmed, 0.6f);
  ASSERT_EQ(sim::window(id("three"))->brightness, 0.6f);
  logging::Capture log;
  exit();
  // The width of 1200 is cut to 900 and the height of 500 fits. Centred in the usable 1000 by 800
  // at (0, 25), x is (1000 - 900) / 2 = 50 and y is 25 + (800 - 500) / 2 = 175.
  EXPECT_EQ(frame_of("one"), IRect::from_origin_size({50, 175}, 900, 500));
  // The size fits and is kept. The usable area is 920 by 1055 at (1000, 25), so x is 1000 + (920 -
  // 600) / 2 = 1160 and y is 25 + (1055 - 400) / 2, with the half point dropped: 25 + 327 = 352.
  EXPECT_EQ(frame_of("two"), IRect::from_origin_size({1000 + 160, 25 + 327}, 600, 400));
  EXPECT_EQ(frame_of("three"), IRect::from_origin_size({300, 200}, 500, 400)) << "floating: not moved";
  EXPECT_EQ(sim::window(id("three"))->brightness, 0.0f) << "but undimmed";
  EXPECT_EQ(sim::window(id("one"))->brightness, 0.0f);
  // The floating window is counted too, although only its dimming is undone.
  EXPECT_TRUE(log.contains(logging::Level::info, "lumvik::ecs::systems", "exit cleanup: restoring 3 window(s)"));
  EXPECT_TRUE(log.contains(logging::Level::info, "lumvik::ecs::systems",
                           fmt::format("exit cleanup: window {} -> origin IVec2(50, 175), size ISize(900, 500)", id("one"))));
}

TEST_F(Exit, MinimizedStaysHiddenIsRestoredAndEachMessageRunsAgain) {
  build();
  display_at(IRect::from_origin_size({0, 0}, 1920, 1080), 1);
  const ecs::Entity one = window(id("one"));
  const ecs::Entity two = window(id("two"));
  world().insert(one, Unmanaged::Minimized);
  world().insert(two, Unmanaged::Hidden);
  frame();
  logging::Capture log;
  exit(2);
  // A minimized window keeps its frame, even though it is included in the count of restored
  // windows.
  EXPECT_EQ(frame_of("one"), IRect::from_origin_size({100, 100}, 800, 600));
  // Window two belongs to no strip and is centred on the only display: x is (1920 - 600) / 2 =
  // 660, and y is worked out from a usable height of 1055 as in the test above.
  EXPECT_EQ(frame_of("two"), IRect::from_origin_size({660, 25 + 327}, 600, 400));
  // Two messages in one frame give two full passes. The frames checked above are those after the
  // second pass, so repeating the clean-up moves nothing further.
  EXPECT_EQ(std::ranges::count(log.messages(logging::Level::info), "exit cleanup: restoring 2 window(s)"), 2);
}

// build() removes the displays of the start-up and this test adds none, so there is no area to
// centre a window in.
TEST_F(Exit, PendingSwitchBacksAreForcedAndNoDisplayMovesNothing) {
  build();
  const ecs::Entity one = window(id("one"));
  frame();
  *world().get_mut<Position>(one) = Position{10, 40};
  frame();
  // The move must have left a switch-back pending, or the check after the exit would prove
  // nothing.
  ASSERT_EQ(enhanced_ui(), false);
  exit();
  EXPECT_EQ(enhanced_ui(), true);
  // The window stays where the test moved it, at its full size.
  EXPECT_EQ(frame_of("one"), IRect::from_origin_size({10, 40}, 800, 600));
}

}  // namespace lifecycle_test
}  // namespace
