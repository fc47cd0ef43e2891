// Focus reports and front-application switches, in a world over the fakes.
#include "src/ecs/systems/focus_reports.h"
#include "src/ecs/systems/focus_singleton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/config/passthrough.h"
#include "src/ecs/timeout.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace focus_reports_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::string_view kTarget = "lumvik::ecs::triggers";

// Reports are queued as messages and have no effect until run() is called, so several reports can
// be put into a single run. The observers added in SetUp also react between runs, when a window is
// spawned.
class FocusReports : public observer_test::ObserverWorld {
 protected:
  void SetUp() override {
    ObserverWorld::SetUp();
    world.add_observer(ecs::sys<requeue_stray_focus_trigger>);
    add_timeout_observers(world);
  }
  // Only queues the report; nothing is decided before the next run().
  void reported(WindowId id) { send(Event{Event::WindowFocused{id}}); }
  // One run of the focus reports, then the messages of the frame rotate.
  void run() {
    focus->run(world);
    world.update_messages();
  }
  FocusHistory& history() { return world.resource_mut<FocusHistory>(); }

  // The same system object is used for all runs of a test, so what it keeps from one run to the
  // next carries over.
  std::unique_ptr<ecs::System> focus = ecs::make_system(ecs::sys<window_focused_trigger>);
};

TEST_F(FocusReports, AReportIsCheckedAgainstTheWindowTheApplicationNames) {
  logging::Capture capture;
  tile(7);
  const ecs::Entity nine = tile(9);
  // The application's own answer outranks the report: 7 is reported, 9 is named, and 9 gets the
  // focus although no report for it was sent.
  app_state->focused = 9;
  reported(7);
  run();
  EXPECT_THAT(focused(), ElementsAre(nine));
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "app Editor reports window 9 focused, not 7; following it"));
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, fmt::format("window 9 ({}) focused.", nine)));
}

// When the named window cannot be resolved, the report is dropped; there is no fallback to window
// 7, even though it exists and is in the strip.
TEST_F(FocusReports, AWindowOfAnotherApplicationNamedByTheAppDropsTheReport) {
  tile(7);
  app_state->focused = 9;  // no window 9 at all
  reported(7);
  run();
  EXPECT_THAT(focused(), IsEmpty());
}

TEST_F(FocusReports, OfTwoReportsInOneRunOnlyTheLastTakesTheMarkerButBothAreRecorded) {
  const ecs::Entity one = tile(1);
  const ecs::Entity two = tile(2);
  reported(1);
  reported(2);
  run();
  EXPECT_THAT(focused(), ElementsAre(two));
  // The counter rises once for each managed window and its value is stored as that window's rank:
  // 1 for the first report, 2 for the second. The slot of the Space holds just the latest one.
  EXPECT_EQ(history().counter, 2u);
  EXPECT_THAT(history().managed_focus_order, UnorderedElementsAre(Pair(one, 1u), Pair(two, 2u)));
  EXPECT_EQ(history().spaces[kSpace].managed, two);
  EXPECT_EQ(history().spaces[kSpace].floating, std::nullopt);
}

TEST_F(FocusReports, FloatingAndMinimizedWindowsFillTheirOwnSlots) {
  const ecs::Entity floating = window(3);
  world.insert(floating, Unmanaged::Floating);
  const ecs::Entity minimized = window(4);
  world.insert(minimized, Unmanaged::Minimized);
  reported(3);
  run();
  EXPECT_THAT(focused(), ElementsAre(floating));
  EXPECT_EQ(history().spaces[kSpace].floating, floating);
  // A floating window takes the focus marker and the floating slot, but it does not advance the
  // counter, which ranks managed windows only.
  EXPECT_EQ(history().counter, 0u);
  reported(4);
  run();
  // The minimized window changes neither slot: the floating one still names window 3, the managed
  // one is still empty.
  EXPECT_EQ(history().spaces[kSpace].floating, floating);
  EXPECT_EQ(history().spaces[kSpace].managed, std::nullopt);
  EXPECT_FALSE(history().managed_focus_order.contains(minimized));
}

TEST_F(FocusReports, ReportsThatChangeNothing) {
  struct Case {
    const char* what;
    bool frontmost;
    bool in_strip;
  };
  const Case cases[] = {
      {"an application that is not in front", false, true},
      {"a managed window that no strip holds", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_state->frontmost = c.frontmost;
    // Each case uses its own id, so the window left over from the first case, which is in the
    // strip, cannot satisfy the second.
    const WindowId id = c.in_strip ? 11 : 12;
    c.in_strip ? tile(id) : window(id);
    reported(id);
    run();
    EXPECT_THAT(focused(), IsEmpty());
    EXPECT_EQ(history().counter, 0u);
  }
}

// The first report only removes the Unmanaged marker and sends a new report for the same window.
// No focus is given in this run; that is left to the handling of the repeated report.
TEST_F(FocusReports, AHiddenWindowIsManagedAgainAndItsReportHandledOnceMore) {
  const ecs::Entity hidden = tile(5);
  world.insert(hidden, Unmanaged::Hidden);
  reported(5);
  run();
  EXPECT_FALSE(world.has<Unmanaged>(hidden));
  EXPECT_THAT(synthesized_focus(), ElementsAre(5));
  EXPECT_THAT(focused(), IsEmpty());
}

TEST_F(FocusReports, AReportOfTheFocusedWindowOnlyScrollsToIt) {
  const ecs::Entity a = tile(1);
  world.insert(a, FocusedMarker{});
  reported(1);
  run();
  EXPECT_TRUE(world.has<EnsureVisibleMarker>(a));

  // Not while the next reshuffle is to be skipped, nor during start-up.
  world.remove<EnsureVisibleMarker>(a);
  // The marker from the first report was removed just above, because otherwise its absence could
  // not be checked here.
  world.resource_mut<SkipReshuffle>().value = true;
  reported(1);
  run();
  EXPECT_FALSE(world.has<EnsureVisibleMarker>(a));
  // The skip flag is put back first, so that Initializing alone accounts for the missing marker in
  // the last step.
  world.resource_mut<SkipReshuffle>().value = false;
  world.insert_resource(Initializing{});
  reported(1);
  run();
  EXPECT_FALSE(world.has<EnsureVisibleMarker>(a));
}

TEST_F(FocusReports, TheStripOfTheWindowBecomesActiveAndOtherFocusRestoresAreCancelled) {
  // The window lies only in a second strip, Space 200 on the same display, so focusing it means
  // switching the active strip as well.
  LayoutStrip other;
  other.id = 200;
  const ecs::Entity second = world.spawn(other, Position{0, 25}, ecs::ChildOf{display_entity});
  const ecs::Entity w = window(8);
  world.get_mut<LayoutStrip>(second)->append(w);
  const ecs::Entity for_w = world.spawn(RestoreFocusMarker{w});
  // The strip entity serves simply as a target other than the focused window. A restore that names
  // the focused window agrees with the report and is kept, while this one would compete with it
  // and is despawned.
  const ecs::Entity for_other = world.spawn(RestoreFocusMarker{strip});
  reported(8);
  run();
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(second));
  EXPECT_TRUE(world.contains(for_w));
  EXPECT_FALSE(world.contains(for_other));
  EXPECT_EQ(history().spaces[200].managed, w);
}

TEST_F(FocusReports, AConfirmedAnswerStandsInForAskingTheApplicationAndIsTakenWhole) {
  tile(7);
  const ecs::Entity nine = tile(9);
  app_state->focused = 7;  // the application would keep the report
  // The two sources disagree on purpose: the application says 7 and the confirmed answer says 9.
  // Focus on 9 proves that the confirmed answer was used, and the emptied map that it serves only
  // one run.
  world.resource_mut<ConfirmedAppFocus>().by_application[application] = 9;
  reported(7);
  run();
  EXPECT_THAT(focused(), ElementsAre(nine));
  EXPECT_THAT(world.resource<ConfirmedAppFocus>().by_application, IsEmpty());
}

TEST_F(FocusReports, AStrayReportIsReplayedOnceItsWindowArrivesWithinTwoSeconds) {
  // A non-empty key list is stored first, so that finding it empty after the run shows that even a
  // report without a known window clears it.
  config::passthrough_keys().store({config::PassthroughKey{13, {}}});
  reported(55);
  run();
  const auto strays = world.query<ecs::Entity, const StrayFocusEvent&>().entities();
  ASSERT_EQ(strays.size(), 1u);
  EXPECT_TRUE(world.has<Timeout>(strays.front()));
  EXPECT_THAT(*config::passthrough_keys().load(), IsEmpty());

  // Spawning the window is enough to send the parked report again, through the observer and
  // without a run of the focus system. The parked entity is removed with it, so the report cannot
  // be replayed twice.
  tile(55);
  EXPECT_THAT(synthesized_focus(), ElementsAre(55));
  EXPECT_TRUE((world.query<ecs::Entity, ecs::With<StrayFocusEvent>>().is_empty()));
  tile(56);  // nothing is parked for it
  EXPECT_THAT(synthesized_focus(), ElementsAre(55));
}

TEST_F(FocusReports, AStrayReportIsGoneAfterTwoSeconds) {
  auto expire = ecs::make_system(ecs::sys<expire_component_timers>);
  reported(56);
  run();
  // Three steps of one second carry the clock past the two-second limit. The timers are checked
  // only when the expiry system runs, hence the run after each step.
  for (int i = 0; i < 3; ++i) {
    world.resource_mut<ecs::Time>().advance_by(ecs::Duration::seconds(1));
    expire->run(world);
  }
  EXPECT_TRUE((world.query<ecs::Entity, ecs::With<StrayFocusEvent>>().is_empty()));
  tile(56);
  EXPECT_THAT(synthesized_focus(), IsEmpty());
}

TEST_F(FocusReports, TheMarkerStaysSingle) {
  world.add_observer(ecs::sys<maintain_focus_singleton>);
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  // Set beforehand so that the test can see the new focus clear it.
  world.resource_mut<SkipReshuffle>().value = true;
  world.insert(a, FocusedMarker{});
  world.insert(b, FocusedMarker{});
  EXPECT_THAT(focused(), ElementsAre(b));
  EXPECT_TRUE(world.has<PendingFocusLayout>(b));
  EXPECT_FALSE(world.resource<SkipReshuffle>().value);

  // A focus that focus-follows-mouse gave: no layout pass is owed, and its record is spent.
  world.remove<PendingFocusLayout>(a);
  // Window 1 is the one focused next, so the record matches it. The earlier PendingFocusLayout was
  // taken off first, since the marker left by the first focus would hide the difference.
  world.resource_mut<FocusFollowsMouse>().window_id = 1;
  world.insert(a, FocusedMarker{});
  EXPECT_THAT(focused(), ElementsAre(a));
  EXPECT_FALSE(world.has<PendingFocusLayout>(a));
  EXPECT_FALSE(world.resource<FocusFollowsMouse>().window_id.has_value());
}

// The two windows trade places and the rest stay put: a, b, c becomes c, b, a, where moving c to
// the front would have given c, a, b.
TEST(BringTabToFront, TheWindowSwapsWithTheFirstOfItsGroup) {
  const ecs::Entity a = ecs::Entity{1, 0}, b = ecs::Entity{2, 0}, c = ecs::Entity{3, 0};
  LayoutStrip strip;
  strip.columns.push_back(Column::tabs({a, b, c}));
  EXPECT_TRUE(bring_tab_to_front(strip, c));
  EXPECT_EQ(strip.columns[0], Column::tabs({c, b, a}));

  // Inside a stack only the tab group that holds the window is reordered, so a keeps its cell
  // above the group. A window in no group gives false.
  LayoutStrip stacked;
  stacked.columns.push_back(Column::stack({StackCell::window(a), StackCell::tab_group({b, c})}));
  EXPECT_TRUE(bring_tab_to_front(stacked, c));
  EXPECT_EQ(stacked.columns[0], Column::stack({StackCell::window(a), StackCell::tab_group({c, b})}));
  EXPECT_FALSE(bring_tab_to_front(stacked, ecs::Entity{9, 0}));
}

// ---- front switches -------------------------------------------------------------------------

class FrontSwitches : public observer_test::ObserverWorld {
 protected:
  // The switch event carries only a serial number. The process is found by {0, 42} and the
  // application through its ChildOf link to that process, so both have to be set up here.
  void SetUp() override {
    ObserverWorld::SetUp();
    add_timeout_observers(world);
    auto state = std::make_shared<fakes::FakeProcessState>();
    state->name = "Editor";
    state->psn = {0, 42};
    process = world.spawn(BProcess{std::make_unique<fakes::FakeProcess>(state)});
    world.insert(application, ecs::ChildOf{process});
  }
  void run() {
    switches->run(world);
    world.update_messages();
  }
  ecs::Entity process;
  std::unique_ptr<ecs::System> switches = ecs::make_system(ecs::sys<front_switch_trigger>);
};

TEST_F(FrontSwitches, TheApplicationsFocusedWindowIsConfirmedAndReported) {
  struct Case {
    std::optional<WindowId> under_pointer;
    bool guards_cleared;
  };
  // The application names window 5 in both cases. With the pointer over 5 the two guards stay as
  // they were; over window 6 they are cleared.
  const Case cases[] = {{5, false}, {6, true}};
  for (const Case& c : cases) {
    // The world is shared by both cases, so everything the first one may have changed is set
    // again.
    synthesized.clear();
    world.resource_mut<FocusFollowsMouse>().window_id = 3;
    world.resource_mut<SkipReshuffle>().value = true;
    wm->cursor = sys::CGPoint{10, 10};
    wm->window_at_point = c.under_pointer;
    app_state->focused = 5;
    send(Event{Event::ApplicationFrontSwitched{{0, 42}}});
    run();
    // The answer is stored by application entity; the focus report handler takes it from there
    // instead of asking the application again.
    EXPECT_EQ(world.resource<ConfirmedAppFocus>().by_application.at(application), 5);
    EXPECT_THAT(synthesized_focus(), ElementsAre(5));
    EXPECT_EQ(world.resource<FocusFollowsMouse>().window_id.has_value(), !c.guards_cleared);
    EXPECT_EQ(world.resource<SkipReshuffle>().value, !c.guards_cleared);
  }
}

TEST_F(FrontSwitches, AnApplicationThatCannotNameItsWindowLeavesARetry) {
  logging::Capture capture;
  // No focused window is set on the application, so the first switch finds its process but gets no
  // window and leaves a retry. The second names serial number 99, which belongs to no process, and
  // leaves just a debug line.
  send(Event{Event::ApplicationFrontSwitched{{0, 42}}});
  send(Event{Event::ApplicationFrontSwitched{{0, 99}}});
  run();
  const auto retries = world.query<const RetryFrontSwitch&>();
  ASSERT_EQ(retries.count(), 1u);
  EXPECT_EQ((*retries.begin()).application, application);
  EXPECT_THAT(synthesized_focus(), IsEmpty());
  EXPECT_EQ(capture.records(logging::Level::warn, kTarget).size(), 1u);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "front switching process: Editor"));
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget,
                               "Unable to find process with PSN ProcessSerialNumber { high: 0, low: 99 }"));
}

}  // namespace focus_reports_test
}  // namespace
