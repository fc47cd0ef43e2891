// The focus observers, the check of what the system made of a focus request, the recovery of
// a lost focus and tab-indicator clicks, in a world over the fakes.
#include "src/ecs/systems/focus_singleton.h"
#include "src/ecs/systems/focus_verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/timeout.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace focus_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Captured log records are matched on this target as well as on level and text.
constexpr std::string_view kTarget = "lumvik::ecs::focus";

// The windows whose LayoutPosition a probe saw changed.
struct ChangedSlots {
  // Overwritten by each run of the probe, so it holds only what changed since the probe's previous
  // run, not a running total.
  std::vector<ecs::Entity> entities;
};

// Fixture for the focus observers. It makes app_state, tile and world public because the
// free-standing lambdas of the NoRejection cases reach into the fixture from outside.
class Focus : public observer_test::ObserverWorld {
 public:
  using ObserverWorld::app_state;
  using ObserverWorld::tile;
  using ObserverWorld::world;

  // Adds only the timeout observers. The focus observers are left to observe(), so that a test can
  // first put the world into a state which they would otherwise react to.
  void SetUp() override {
    ObserverWorld::SetUp();
    add_timeout_observers(world);
  }
  // The focus observers, in the plugin's order.
  void observe() {
    // Most tests call this before they create a window.
    // RaiseOffWithTwoFocusedWindowsFallsBackToARaise calls it after placing its two markers.
    world.add_observer(ecs::sys<focus_lost_trigger>);
    world.add_observer(ecs::sys<focus_gained_trigger>);
    world.add_observer(ecs::sys<maintain_focus_singleton>);
    world.add_observer(ecs::sys<clear_opened_from_trigger>);
    world.add_observer(ecs::sys<maintain_verify_focus_singleton>);
    world.add_observer(ecs::sys<virtual_strip_activated>);
    world.add_observer(ecs::sys<show_focused_tab_trigger>);
    world.add_observer(ecs::sys<focus_window_trigger>);
  }
  template <class F>
  void with_commands(F&& f) {
    // Runs f as a one-shot system. Everything f queues is applied, in order, by the time this
    // returns, so the tests can check straight after it. Requests that must arrive in one batch
    // have to go through a single call.
    world.run_system_once([&](ecs::Commands commands) { f(commands); });
  }
  void focus(ecs::Entity window, bool raise = true) {
    with_commands([&](ecs::Commands& c) { focus_entity(c, window, raise); });
  }
  // The verification the focus command inserts before it focuses the window.
  void verified_focus(ecs::Entity window) {
    with_commands([&](ecs::Commands& c) {
      // The expiry takes just these two components off the window. A Timeout built without an
      // expiry despawns its entity when it runs out, as the zero-duration test in
      // lifecycle_test.cpp shows.
      c.entity(window).insert(VerifyFocus{}, Timeout(ecs::Duration::millis(300))
                                                 .with_expiry(remove_bundle<Timeout, VerifyFocus>));
      focus_entity(c, window, true);
    });
  }
  // The verification's timer has run `d` further.
  void elapse(ecs::Entity window, ecs::Duration d) { world.get_mut<Timeout>(window)->timer.tick(d); }
  // Counts the calls that reached the fake window, not the moves of the marker, so a repeated
  // request for the focused window counts again.
  int raised(WindowId id) { return states[id]->focus_with_raise_calls; }
  int unraised(WindowId id) { return states[id]->focus_without_raise_calls; }
  // Tells whether gaining the focus had an effect on the layout. A test can remove the component
  // by hand and see whether a later focus brings it back.
  bool pending_layout(ecs::Entity e) { return world.has<PendingFocusLayout>(e); }
};

// The first focus leaves a pending layout and dim calls behind. Both are wiped before the second
// one, so whatever is found afterwards can come only from the repeated request.
TEST_F(Focus, FocusingTheFocusedWindowOnlyAsksTheSystemAgain) {
  use_config("[options]\ndim_inactive_windows = 0.4\n");
  observe();
  const ecs::Entity a = tile(1);
  focus(a);
  world.remove<PendingFocusLayout>(a);
  wm->dims.clear();
  focus(a);
  // One raise for each of the two requests: the system is asked even though the marker is already
  // on the window.
  EXPECT_EQ(raised(1), 2);
  EXPECT_FALSE(pending_layout(a)) << "the addition observers did not run again";
  EXPECT_THAT(wm->dims, IsEmpty());
}

// The focus on a first shows that an ordinary request leaves a pending layout, which makes its
// absence on b meaningful.
TEST_F(Focus, APointerFocusLeavesTheLayoutAloneButClearsTheGuard) {
  observe();
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  focus(a);
  EXPECT_TRUE(pending_layout(a));
  world.resource_mut<SkipReshuffle>().value = true;
  // The id is that of b, the window about to be focused, as when the pointer caused the focus.
  world.resource_mut<FocusFollowsMouse>().window_id = 2;
  focus(b, false);
  EXPECT_FALSE(pending_layout(b));
  // The two resources fare differently: SkipReshuffle keeps its value, while the id in
  // FocusFollowsMouse is emptied, so that it cannot also apply to a later focus.
  EXPECT_TRUE(world.resource<SkipReshuffle>().value);
  EXPECT_EQ(world.resource<FocusFollowsMouse>().window_id, std::nullopt);
  EXPECT_THAT(focused(), ElementsAre(b));
  EXPECT_EQ(unraised(2), 1) << "raise off with one focused window";
  // The fake notes which window was focused at the moment of the call. Finding 2 there means that
  // b already held the marker when the system was asked.
  EXPECT_THAT(states[2]->focused_before, ElementsAre(2)) << "the marker moved before the request";
}

TEST_F(Focus, ASecondRequestCancelsTheFirstVerificationAndBothReachTheSystem) {
  observe();
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  // All three commands go into one batch, so the request for b is queued before the one for a has
  // had any effect.
  with_commands([&](ecs::Commands& c) {
    c.entity(a).insert(VerifyFocus{}, Timeout(ecs::Duration::millis(300)));
    focus_entity(c, a, true);
    focus_entity(c, b, true);
  });
  EXPECT_EQ(raised(1), 1);
  EXPECT_EQ(raised(2), 1);
  // The request for a is not dropped when b's follows it: both windows are raised, in the order of
  // the queue.
  EXPECT_THAT(*calls, ElementsAre(1, 2));
  EXPECT_FALSE(world.has<VerifyFocus>(a));
  // The timer has to go together with VerifyFocus, or it would still run out on a window that no
  // longer waits for anything.
  EXPECT_FALSE(world.has<Timeout>(a));
  EXPECT_THAT(focused(), ElementsAre(b));
}

TEST_F(Focus, ANewVerificationReplacesTheOlderOne) {
  observe();
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  verified_focus(a);
  // Inserted directly, without a focus request for b. The marker stays on a, so it is the new
  // VerifyFocus alone that removes the older one.
  world.insert(b, VerifyFocus{}, Timeout(ecs::Duration::millis(300)));
  EXPECT_FALSE(world.has<VerifyFocus>(a));
  EXPECT_TRUE(world.has<VerifyFocus>(b));
}

// window() leaves the strip alone, unlike tile(), so a, b and c can be put into it as one tabbed
// column in front of d, with a as the shown tab.
TEST_F(Focus, AHiddenTabBecomesTheShownTabOfItsWholeColumn) {
  observe();
  const ecs::Entity a = window(1);
  const ecs::Entity b = window(2);
  const ecs::Entity c = window(3);
  const ecs::Entity d = tile(4);
  const std::vector<ecs::Entity> stack{a, b, c};
  world.get_mut<LayoutStrip>(strip)->insert_stack_at(0, stack, a);
  auto slots = ecs::make_system([](ecs::Query<ecs::Entity, ecs::Changed<LayoutPosition>> changed,
                                   ecs::ResMut<ChangedSlots> out) { out->entities = changed.entities(); });
  world.insert_resource(ChangedSlots{});
  // The first run uses up the changes made by spawning the windows. Without it the second run
  // would report those too, d among them.
  slots->run(world);
  focus(b);
  slots->run(world);
  const LayoutStrip& layout = *world.get<LayoutStrip>(strip);
  // Each member of the column maps to the shown tab, so switching tabs has to rewrite the entries
  // of all three, not only that of b.
  for (const ecs::Entity member : stack) EXPECT_EQ(layout.tabbed_stacks.at(member), b);
  EXPECT_THAT(world.resource<ChangedSlots>().entities, ElementsAre(a, b, c));
  // Moving to d and back makes b gain the focus a second time while it is still the shown tab of
  // its column.
  focus(d);
  focus(b);
  slots->run(world);
  EXPECT_THAT(world.resource<ChangedSlots>().entities, IsEmpty()) << "the shown tab changes nothing";
}

TEST_F(Focus, TheNewWindowIsUndimmedAndTheOldOneDimmed) {
  use_config("[options]\ndim_inactive_windows = 0.4\n");
  observe();
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  const ecs::Entity floating = window(3);
  world.insert(floating, Unmanaged::Floating);
  focus(a);
  // Drops the calls of the first focus, so that the list below starts with the change from a to b.
  wm->dims.clear();
  focus(b);
  focus(floating);
  focus(a);
  using Dim = std::pair<std::vector<WindowId>, float>;
  // Each focus undims the new window first and then dims the old one: b gives 2 at 0.0 and 1 at
  // 0.4, the floating window 3 at 0.0 and 2 at 0.4. The return to a gives 1 at 0.0 and no entry
  // for 3, hence five entries and not six.
  EXPECT_THAT(wm->dims, ElementsAre(Dim{{2}, 0.0F}, Dim{{1}, 0.4F}, Dim{{3}, 0.0F}, Dim{{2}, 0.4F},
                                            Dim{{1}, 0.0F}))
      << "a floating window is not dimmed when it loses the focus";
}

TEST_F(Focus, WithoutADimOpacityNothingIsDimmed) {
  observe();
  const ecs::Entity a = tile(1);
  focus(a);
  focus(tile(2));
  // The list is empty altogether: without the option not even the undimming call is made.
  EXPECT_THAT(wm->dims, IsEmpty());
}

TEST_F(Focus, RaiseOffWithTwoFocusedWindowsFallsBackToARaise) {
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  // Both markers are placed before the observers exist, which is how the world comes to hold two
  // focused windows.
  world.insert(a, FocusedMarker{});
  world.insert(b, FocusedMarker{});
  observe();
  // Triggered straight on b, past focus_entity, so that the request meets the two markers as they
  // stand. With a single marker the same raise-off request is carried out without a raise, as in
  // the pointer test.
  world.trigger_targets(FocusRequest{b, false}, b);
  EXPECT_EQ(raised(2), 1);
  EXPECT_EQ(unraised(2), 0);
}

TEST_F(Focus, AWindowOfAnotherRowMakesItsStripActiveAndOpenersOfOtherColumnsAreForgotten) {
  observe();
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  const ecs::Entity c = tile(3);
  world.insert(b, OpenedFrom{a});
  world.insert(c, OpenedFrom{a});
  LayoutStrip row;
  row.id = kSpace;
  row.virtual_index = 1;
  const ecs::Entity other = world.spawn(row, Position{0, 25}, ecs::ChildOf{display_entity});
  const ecs::Entity d = window(4);
  world.get_mut<LayoutStrip>(other)->append(d);
  // The strip now has two columns, a alone and b with c, while d sits in the other row.
  world.get_mut<LayoutStrip>(strip)->stack(c);  // c joins b's column
  focus(b);
  EXPECT_TRUE(world.has<OpenedFrom>(c)) << "same column";
  EXPECT_TRUE(world.has<OpenedFrom>(b));
  // Both windows name a as their opener, yet focusing a makes them forget it. What counts is
  // whether they share the column of the focused window, not whom they were opened from.
  focus(a);
  EXPECT_FALSE(world.has<OpenedFrom>(b));
  EXPECT_FALSE(world.has<OpenedFrom>(c));
  focus(d);
  // The row was spawned without the marker and is never activated by hand, so it can only have
  // come from focusing d.
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(other));
}

// ---- the check of a verified request ------------------------------------------------------

class FocusCheck : public Focus {
 public:
  void SetUp() override {
    Focus::SetUp();
    observe();
    w = tile(1);
    // F starts at x 600, away from the frame of W. Were the frames alike, F would pass for a tab
    // of the same group and no rejection would be found.
    f = tile(2, {{600, 25}, {1100, 1080}});
  }
  void run() { detect->run(world); }
  // The application ends the request on F: its focus report moves the marker there.
  void app_keeps_f() {
    // The application's own answer and the marker are set together. A second request moves the
    // marker back to W, so a test must call this again to keep F focused.
    app_state->focused = 2;
    world.insert(f, FocusedMarker{});
  }

  std::unique_ptr<ecs::System> detect = ecs::make_system(ecs::sys<detect_focus_rejection>);
  ecs::Entity w, f;
};

// Follows one request through both stages: a second request after 0.3 s, then, after a further
// full second of refusal, W is floated and the focus is left with F.
TEST_F(FocusCheck, AnApplicationKeepingItsWindowIsAskedOnceMoreThenFollowed) {
  logging::Capture capture;
  verified_focus(w);
  app_keeps_f();
  run();
  EXPECT_FALSE(capture.contains(logging::Level::debug, kTarget, "app focused window 2 instead of 1; asking again."))
      << "not before the 0.3 s have passed";
  elapse(w, ecs::Duration::millis(300));
  run();
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "app focused window 2 instead of 1; asking again."));
  EXPECT_EQ(raised(1), 2);
  ASSERT_TRUE(world.has<VerifyFocus>(w));
  EXPECT_TRUE(world.get<VerifyFocus>(w)->asked_again);
  // The 300 ms had run out, so an unfinished timer means that the second request started a new
  // wait.
  EXPECT_FALSE(world.get<Timeout>(w)->timer.finished());
  app_keeps_f();
  // At 999 ms W is still managed, and the one further millisecond below completes the second. The
  // wait therefore ends at exactly 1 s, not just after it.
  elapse(w, ecs::Duration::millis(999));
  run();
  EXPECT_EQ(world.get<Unmanaged>(w), nullptr);
  elapse(w, ecs::Duration::millis(1));
  run();
  EXPECT_TRUE(capture.contains(
      logging::Level::info, kTarget,
      fmt::format("focus rejection detected: requested window 1 ({}), app focused window 2 ({}) instead; floating {}.",
                  w, f, w)));
  ASSERT_NE(world.get<Unmanaged>(w), nullptr);
  EXPECT_EQ(*world.get<Unmanaged>(w), Unmanaged::Floating);
  EXPECT_FALSE(world.has<VerifyFocus>(w));
  // Floating W also takes it out of the strip, so no empty place is kept for it among the tiles.
  EXPECT_FALSE(world.get<LayoutStrip>(strip)->contains(w));
  EXPECT_THAT(focused(), ElementsAre(f));
  EXPECT_EQ(unraised(2), 1) << "the application's window is focused without a raise";
}

TEST_F(FocusCheck, AnApplicationThatGivesInTheSecondTimeIsLeftAlone) {
  verified_focus(w);
  app_keeps_f();
  elapse(w, ecs::Duration::millis(300));
  run();
  // Only the application's answer is changed, since the second request has already put the marker
  // on W.
  app_state->focused = 1;
  elapse(w, ecs::Duration::seconds(1));
  run();
  EXPECT_EQ(world.get<Unmanaged>(w), nullptr);
  EXPECT_TRUE(world.get<LayoutStrip>(strip)->contains(w));
  // The first request and the one repeat; a third is not made.
  EXPECT_EQ(raised(1), 2);
}

// What a first look lets pass: the request stays verified and is not asked again.
struct NoRejection {
  // Serves as the suffix of the test name and is also compared with "tab_sibling" in the test
  // body, so renaming that case means changing both places.
  const char* name;
  void (*arrange)(FocusCheck&);
};

class NotARejection : public FocusCheck, public ::testing::WithParamInterface<NoRejection> {};

// Same course as the rejection test up to the 300 ms, with one circumstance altered by arrange
// just before the timer runs out.
TEST_P(NotARejection, IsNotAskedAgain) {
  logging::Capture capture;
  verified_focus(w);
  app_keeps_f();
  GetParam().arrange(*this);
  elapse(w, ecs::Duration::millis(300));
  run();
  EXPECT_EQ(raised(1), 1);
  ASSERT_TRUE(world.has<VerifyFocus>(w));
  EXPECT_FALSE(world.get<VerifyFocus>(w)->asked_again);
  // Every case must stay silent about a tab sibling except the one that is about it.
  const bool sibling = std::string_view(GetParam().name) == "tab_sibling";
  EXPECT_EQ(capture.contains(logging::Level::debug, kTarget,
                             fmt::format("focus landed on tab sibling {} of {}; not a rejection.", f, w)),
            sibling);
}

// Each case alters a single condition: F's frame, the application being frontmost, F's owner, or
// which window was focused last. The lambdas must stay without captures to convert to the plain
// function pointer.
INSTANTIATE_TEST_SUITE_P(
    FocusCheck, NotARejection,
    ::testing::Values(
        // The same frame within a point: a native tab of the same group.
        NoRejection{"tab_sibling", [](FocusCheck& t) { t.world.insert(t.f, Position{1, 24}, Bounds{501, 1054}); }},
        NoRejection{"not_frontmost", [](FocusCheck& t) { t.app_state->frontmost = false; }},
        NoRejection{"another_application",
                    [](FocusCheck& t) {
                      // F becomes the child of a second application entity with its own state,
                      // while W stays with the first.
                      auto other = std::make_shared<fakes::FakeApplicationState>();
                      const ecs::Entity app =
                          t.world.spawn(Application{std::make_unique<fakes::FakeApplication>(other)});
                      t.world.insert(t.f, ecs::ChildOf{app});
                    }},
        NoRejection{"user_focused_another", [](FocusCheck& t) { t.world.insert(t.tile(3), FocusedMarker{}); }}),
    [](const ::testing::TestParamInfo<NoRejection>& info) { return std::string(info.param.name); });

// ---- focus kept alive ------------------------------------------------------------------

TEST_F(Focus, ALostMarkerGoesToTheHeadOfTheActiveStrip) {
  observe();
  auto recover = ecs::make_system(ecs::sys<recover_lost_focus>);
  logging::Capture capture;
  recover->run(world);
  EXPECT_TRUE(capture.records(logging::Level::error, kTarget).empty()) << "an empty strip: nothing to do";
  const ecs::Entity a = tile(1);
  tile(2);
  recover->run(world);
  EXPECT_TRUE(capture.contains(logging::Level::error, kTarget, "Lost focus marker, recovering!"));
  EXPECT_THAT(focused(), ElementsAre(a));
  // Either way of focusing is accepted; what matters is that the system is asked exactly once.
  EXPECT_EQ(unraised(1) + raised(1), 1);
  capture.clear();
  // With no active strip there is no head to choose, so the run logs an error and leaves the world
  // without a focused window.
  world.remove<ActiveWorkspaceMarker>(strip);
  world.remove<FocusedMarker>(a);
  recover->run(world);
  EXPECT_TRUE(capture.contains(logging::Level::error, kTarget,
                               "Unable to get current workspace: No matching entities"));
  EXPECT_THAT(focused(), IsEmpty());
}

TEST_F(Focus, AWindowGainingFocusTakesTheSizeItReallyHas) {
  observe();
  auto fix = ecs::make_system(ecs::sys<fix_window_size_on_focus>);
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  fix->run(world);
  world.insert(a, VerifyWindowSize{});
  world.insert(b, VerifyWindowSize{}, ResizeMarker{700, 700});
  // The corners (0, 25) and (640, 1080) make 640 by 1055, against the width of 500 the model
  // holds.
  states[1]->system_frame = IRect{{0, 25}, {640, 1080}};
  states[2]->system_frame = IRect{{0, 25}, {640, 1080}};
  focus(b);
  fix->run(world);
  // The check is used up even though the size is not taken over, so b is not looked at again once
  // its resize ends.
  EXPECT_FALSE(world.has<VerifyWindowSize>(b));
  EXPECT_EQ(world.get<Bounds>(b)->width, 500) << "a resize is under way";
  focus(a);
  fix->run(world);
  EXPECT_FALSE(world.has<VerifyWindowSize>(a));
  EXPECT_EQ(*world.get<Bounds>(a), (Bounds{640, 1055}));
}

// ---- tab-indicator clicks ----------------------------------------------------------------

TEST_F(Focus, TabIndicatorClicksFocusTheirWindowMarkedAsClicks) {
  observe();
  auto clicks = ecs::make_system(ecs::sys<tab_indicator_click_handler>);
  const ecs::Entity a = tile(1);
  const ecs::Entity b = tile(2);
  const ecs::Entity c = tile(3);
  focus(a);
  // Five seconds are far from over when the click arrives, so it is the click that removes this
  // entity and not its timer.
  const ecs::Entity stale = world.spawn(MouseHeldMarker{a}, Timeout(ecs::Duration::seconds(5)));
  send(Event{Event::TabIndicatorClicked{1}});
  clicks->run(world);
  EXPECT_FALSE(world.contains(stale));
  EXPECT_TRUE(world.query<const ClickFocusMarker&>().is_empty()) << "the focused tab";
  // One raise from focus(a) and one from the click: a click on the focused tab still asks the
  // system, but leaves no click marker.
  EXPECT_EQ(raised(1), 2);
  world.update_messages();
  send(Event{Event::TabIndicatorClicked{2}});
  // No window has the id 99. It stands between two valid clicks to show that it is skipped without
  // stopping the ones after it.
  send(Event{Event::TabIndicatorClicked{99}});
  send(Event{Event::TabIndicatorClicked{3}});
  clicks->run(world);
  std::vector<ecs::Entity> marked;
  for (const ClickFocusMarker& marker : world.query<const ClickFocusMarker&>()) marked.push_back(marker.window);
  EXPECT_THAT(marked, ElementsAre(b, c));
  EXPECT_EQ(raised(2), 1);
  EXPECT_EQ(raised(3), 1);
  EXPECT_THAT(focused(), ElementsAre(c)) << "the second request applies last";
}

}  // namespace focus_test
}  // namespace
