// The engine of pending desktop operations, its follow-up steps, the strips of Spaces and
// sticky windows.
#include <gmock/gmock.h>

#include "tests/src/ecs/desktop/desktop_world.h"

namespace {
namespace pending_test {

using namespace desktop_world;
using logging::Level;
using ::testing::ElementsAre;
using Check = DesktopOpCheck;
using FollowUp = DesktopFollowUp;
using Kind = BridgeError::Kind;

// Most tests queue operations with add_op and then step track_pending_desktop_ops through frames
// against the scripted bridge. A confirmed head leaves the queue and runs its follow-up, which may
// change Desktops through the bridge and queue another operation to wait for the result. A head
// that stays unconfirmed for 2 s is given up, and the session, earlier confirmations and the
// subject of the check decide between a resync and disabling native control. The remaining tests
// run the settling and sticky-window code directly. Results are read from the queue, the markers,
// the recorded bridge calls and the captured log.
constexpr auto kTrack = &track_pending_desktop_ops;
// The time of the frame that first checks a head does not count towards its timeout. A give-up
// therefore takes 101 frames: one for the first check, then 100 × 20 ms = 2 s.
const ecs::Duration kFrame = ecs::Duration::millis(20);

class Pending : public DesktopWorldTest {
 protected:
  // Starts the resource equal to the bridge's census, so a difference appears only once a test
  // changes `fake->census`.
  Pending() { world.resource_mut<DesktopCensus>().displays = fake->census.value(); }
  void frame(ecs::Duration delta = kFrame, std::vector<Event> events = {}) { run<kTrack>(delta, std::move(events)); }
  // Counts the census queries made so far, which is how the tests see whether a run checked the
  // head or resynced.
  std::size_t reads() const { return fake->count("display_spaces"); }
};

// Space 1 stays current on display 1 throughout, so neither operation can be confirmed and only
// the timers and events decide what happens.
TEST_F(Pending, TimersOfTheHeadOperation) {
  state().confirmed = true;  // a give-up then only resyncs
  add_op("show 2", Check{Check::SpaceActive{2}});
  add_op("show 3", Check{Check::SpaceActive{3}});
  frame();
  EXPECT_EQ(reads(), 1u) << "a fresh head is checked at once";
  frame(ecs::Duration::millis(20));
  EXPECT_EQ(reads(), 1u) << "no poll period completed";
  // 20 + 30 ms since the first check complete the 50 ms poll period.
  frame(ecs::Duration::millis(30));
  EXPECT_EQ(reads(), 2u) << "0.05 s completed";
  frame(ecs::Duration::millis(10), {Event{Event::DisplayMoved{1}}});
  EXPECT_EQ(reads(), 2u) << "DisplayMoved is no census event";
  // Only 20 ms have passed since the last poll, so this read can come from the event alone.
  frame(ecs::Duration::millis(10), {Event{Event::SpaceMembershipChanged{}}});
  EXPECT_EQ(reads(), 3u) << "a census event forces a check";
  // The head gives up 2 s after its first check; the second one has not aged meanwhile.
  for (int i = 0; i < 96; ++i) frame();
  // Since the first check 20 + 30 + 10 + 10 + 96 × 20 = 1990 ms have passed, just short of the
  // limit. The next frame brings 2010 ms.
  ASSERT_EQ(ops().queue.size(), 2u);
  frame();
  ASSERT_EQ(ops().queue.size(), 1u) << "given up at 2 s";
  EXPECT_EQ(ops().queue.front().label, "show 3");
  // An operation's timeout runs only while it is the head. "show 3" waited the whole time behind
  // "show 2" and still has its full 2 s.
  EXPECT_EQ(ops().queue.front().timeout.elapsed(), ecs::Duration::zero());
  EXPECT_FALSE(ops().queue.front().fresh) << "checked in the same run";
}

TEST_F(Pending, TheFirstGiveUpWithAnActiveSessionDisablesNativeControl) {
  add_op("show 2", Check{Check::SpaceActive{2}}, std::nullopt, false);
  // Space 77 is in no display, so this check would fail too, but it never gets to time out:
  // disabling drops the whole queue, and the log holds the one warning about the head.
  add_op("rule move", Check{Check::DesktopPresent{77}}, std::nullopt, false);
  for (int i = 0; i < 101; ++i) frame();
  EXPECT_EQ(state().status, BridgeStatus::Disabled);
  EXPECT_TRUE(ops().queue.empty());
  EXPECT_THAT(capture.messages(Level::warn),
              ElementsAre("native macOS Desktop controls disabled: desktop op 'show 2' timed out after 2s with no OS "
                          "confirmation. Read-only Desktop queries and Lumvik virtual workspaces remain active."));
  EXPECT_FALSE(state().notice_shown) << "only rule operations: no flash";
}

TEST_F(Pending, AGiveUpWhileLockedOrAfterAConfirmationResyncs) {
  // The session error alone turns this give-up into a resync. With an active session and no
  // earlier confirmation, the same operation disables native control in the test above.
  fake->session = std::unexpected(BridgeError{Kind::SessionLocked, "screen is locked", false});
  add_op("show 2", Check{Check::SpaceActive{2}});
  for (int i = 0; i < 101; ++i) frame();
  EXPECT_TRUE(ops().queue.empty());
  // Being given up while locked proves nothing about the bridge, so the status stays as it was
  // before any answer.
  EXPECT_EQ(state().status, BridgeStatus::Unprobed);
  EXPECT_THAT(capture.messages(Level::warn), ElementsAre("desktop op 'show 2' timed out after 2s; resyncing census"));
  EXPECT_FALSE(state().notice_shown);
}

// A check naming a window that was closed (or a Space that was removed) can never be confirmed:
// its give-up says nothing about bridged changes.
TEST_F(Pending, AGiveUpOverAVanishedSubjectResyncsInsteadOfDisabling) {
  // An empty set means that no window exists any more, so window 5 is gone.
  fake->existing = std::set<WindowId>{};
  add_op("move 5", Check{Check::WindowsOnSpaces{{5}, {2}}});
  for (int i = 0; i < 101; ++i) frame();
  EXPECT_NE(state().status, BridgeStatus::Disabled);
  EXPECT_THAT(capture.messages(Level::warn), ElementsAre("desktop op 'move 5' timed out after 2s; resyncing census"));
  // Cleared so that the exact match below sees only the second give-up.
  capture.clear();
  // Space 44 is in neither display of the census, which makes it the removed Space of the second
  // case.
  add_op("show 44", Check{Check::SpaceActive{44}});
  for (int i = 0; i < 101; ++i) frame();
  EXPECT_NE(state().status, BridgeStatus::Disabled);
  EXPECT_THAT(capture.messages(Level::warn), ElementsAre("desktop op 'show 44' timed out after 2s; resyncing census"));
}

TEST_F(Pending, EightOperationsPerRun) {
  // A check over no windows holds at once. Later tests use the same check to set off a follow-up
  // in the first frame.
  for (int i = 0; i < 9; ++i) add_op(fmt::format("op {}", i), Check{Check::WindowsOnSpaces{{}, {}}});
  frame();
  // Confirmed operations make room for the next head within the same run, but only up to eight:
  // "op 0" to "op 7" go and the ninth waits for the next frame.
  ASSERT_EQ(ops().queue.size(), 1u);
  EXPECT_EQ(ops().queue.front().label, "op 8");
  EXPECT_TRUE(state().confirmed);
  EXPECT_EQ(state().status, BridgeStatus::Available);
  EXPECT_EQ(fake->count("spaces_for_windows"), 0u) << "an empty window list needs no query";
  frame();
  EXPECT_TRUE(ops().queue.empty());
}

TEST_F(Pending, ConfirmationStoresADifferentCensusAndSettles) {
  const ecs::Entity a = window(10);
  const ecs::Entity b = window(11);
  const ecs::Entity s1 = strip(1, 0, {a});
  const ecs::Entity s2 = strip(2, 0, {b});
  // The old Space's strip starts active, so the marker on `s2` below has to come from settling.
  world.insert(s1, ActiveWorkspaceMarker{});
  add_op("show 2", Check{Check::SpaceActive{2}}, FollowUp{FollowUp::SettleOnSpace{2, std::nullopt}});
  frame();
  // The bridge still reports Space 1 as current, so the first check leaves the operation queued.
  EXPECT_EQ(ops().queue.size(), 1u);
  fake->census = two_displays(2, 9);
  // A full poll period, because the new census is noticed only when the head is checked again. A
  // 20 ms frame without a census event would pass without a check.
  frame(ecs::Duration::millis(50));
  EXPECT_TRUE(ops().queue.empty());
  EXPECT_EQ(census(), two_displays(2, 9));
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(s2));
  EXPECT_THAT(seen().focus, ElementsAre(b));
  EXPECT_TRUE(world.has<FocusedMarker>(b));
  EXPECT_TRUE(capture.contains(Level::debug, kDesktopTarget, "confirmed desktop op: show 2"));
}

// The strip of a Space: the selected row, else the lowest; a fullscreen row never.
TEST_F(Pending, SettleOnSpaceChoosesTheStripOfTheSpace) {
  const ecs::Entity w = window(10);
  const ecs::Entity low = strip(2, 1, {});
  const ecs::Entity selected = strip(2, 2, {w});
  strip(2, 3, {});
  world.insert(selected, SelectedVirtualMarker{});
  // Runs settle_on_space as a one-off system with the census from the resource, not from the
  // bridge. The fixture's copy therefore decides which Spaces count as known.
  auto settle = [&](SpaceId space) {
    world.run_system_once([&](DesktopWorld params, ecs::Res<DesktopCensus> c, ecs::Commands commands) {
      settle_on_space(space, std::nullopt, c->displays, params, commands);
    });
  };
  // Space 2 has rows 1, 2 and 3. Row 2 is selected and wins over the lower row 1.
  settle(2);
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(selected));
  EXPECT_THAT(seen().focus, ElementsAre(w));
  // With the selection gone the choice falls back to the lowest row. The active marker goes as
  // well, so that the next check cannot pass on what the first call left behind.
  world.remove<SelectedVirtualMarker>(selected);
  world.remove<ActiveWorkspaceMarker>(selected);
  settle(2);
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(low));

  // Space 3 starts with a fullscreen column only: a new empty strip for the Desktop.
  LayoutStrip full;
  full.id = 3;
  full.columns.push_back(Column::fullscreen(window(12)));
  world.spawn(std::move(full));
  settle(3);
  std::vector<ecs::Entity> new_strips;
  // The fullscreen strip has the same Space id, so empty columns are what tell the new strip
  // apart.
  for (auto [e, s] : world.query<ecs::Entity, const LayoutStrip&>()) {
    if (s.id == 3 && s.columns.empty()) new_strips.push_back(e);
  }
  ASSERT_EQ(new_strips.size(), 1u);
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(new_strips[0]));
  // The origin of display 1 moved down by its menu bar of 25.
  EXPECT_EQ(*world.get<Position>(new_strips[0]), (Position{0, 25}));

  // Space 9 of the second display has no strip but is a Desktop: spawned on display 2, which
  // becomes active. An unknown Space goes to the workspace layer.
  settle(9);
  EXPECT_TRUE(world.has<ActiveDisplayMarker>(display2));
  // Space 77 belongs to no display in the census, so there is no display to put a strip on. An
  // event is synthesized instead.
  settle(77);
  EXPECT_THAT(seen().synthesized, ElementsAre("SpaceCurrentChanged { space_id: 77 }"));
}

TEST_F(Pending, FocusCreatedShowsTheNewDesktopAndRegistersItsCheck) {
  // Space 4 is already listed, so the creation is confirmed in the first frame, while Space 1 is
  // still current.
  fake->census = Census{fakes::census_display(1, "UUID-1", {1, 2, 3, 4}, 1), fakes::census_display(2, "UUID-2", {9}, 9)};
  add_op("create", Check{Check::DesktopPresent{4}}, FollowUp{FollowUp::FocusCreated{4, true}});
  frame();
  // The bridge gets the Space to show together with the display's other Spaces, 1, 2 and 3.
  EXPECT_EQ(fake->count("show_space UUID-1 4 [1,2,3]"), 1u);
  // The follow-up queues its own operation in the run that confirmed "create". It stays there
  // because Space 4 is not current yet.
  ASSERT_EQ(ops().queue.size(), 1u);
  EXPECT_EQ(ops().queue.front().label, "focus newly created desktop 4");
  EXPECT_TRUE(std::holds_alternative<Check::SpaceActive>(ops().queue.front().check.value));

  // Without focus, or when showing fails, the Desktop only gets its strip.
  ops().queue.clear();
  // One scripted failure, used up by the show_space call of the next frame.
  fake->change_results = {std::unexpected(BridgeError{Kind::OperationFailed, "nope", false})};
  add_op("create", Check{Check::DesktopPresent{4}}, FollowUp{FollowUp::FocusCreated{4, true}});
  frame();
  EXPECT_TRUE(ops().queue.empty());
  EXPECT_TRUE(capture.contains(Level::warn, kDesktopTarget,
                               "failed to focus newly created desktop 4: operation_failed: nope (may_have_applied=false)"));
  std::size_t strips = 0;
  // Counts over both runs, so a second strip made for the same Desktop would show up here.
  for (const LayoutStrip& s : world.query<const LayoutStrip&>()) strips += s.id == 4 ? 1 : 0;
  EXPECT_EQ(strips, 1u);
}

TEST_F(Pending, DestroyVacatedMergesTheStripsIntoTheTarget) {
  const ecs::Entity a = window(10);
  const ecs::Entity b = window(11);
  const ecs::Entity c = window(12);
  const ecs::Entity target = strip(1, 0, {a});
  // Row 1 is spawned before row 0, so the merged order a, b, c can only come from sorting by row,
  // not from the order of creation.
  const ecs::Entity row1 = strip(2, 1, {c});
  const ecs::Entity row0 = strip(2, 0, {b});
  // The bridge already reports both windows on the target Space 1.
  fake->window_spaces = {{11, {1}}, {12, {1}}};
  add_op("move", Check{Check::WindowsOnSpaces{{}, {}}},
         FollowUp{FollowUp::DestroyVacated{{11, 12}, 2, 1, std::nullopt, 1, true}});
  frame();
  EXPECT_EQ(fake->count("destroy_space 2"), 1u);
  EXPECT_THAT(strip_of(target).all_windows(), ElementsAre(a, b, c)) << "lower rows first";
  // The vacated strips lose their columns at once, but their entities stay until the Space is
  // confirmed gone.
  EXPECT_TRUE(strip_of(row0).columns.empty());
  EXPECT_TRUE(strip_of(row1).columns.empty());
  EXPECT_THAT(seen().focus, ElementsAre(b)) << "the first window moved";
  ASSERT_EQ(ops().queue.size(), 1u);
  EXPECT_EQ(ops().queue.front().label, "destroy vacated desktop 2");
  // Confirmed once the Space is gone: the emptied strips are handed to the workspace layer.
  fake->census = Census{fakes::census_display(1, "UUID-1", {1, 3}, 1), fakes::census_display(2, "UUID-2", {9}, 9)};
  frame(ecs::Duration::millis(50));
  EXPECT_TRUE(ops().queue.empty());
  EXPECT_THAT(seen().synthesized, ElementsAre("SpaceDestroyed { space_id: 2 }"));
}

// Windows are never lost: without a strip of the target and without the display entity, the
// vacated strips keep their columns.
TEST_F(Pending, DestroyVacatedWithoutItsDisplayKeepsEveryWindowInAStrip) {
  const ecs::Entity b = window(11);
  const ecs::Entity vacated = strip(2, 0, {b});
  // The vacated strip is a child of display 1, the default of strip(), so it outlives display 2.
  world.despawn(display2);
  add_op("move", Check{Check::WindowsOnSpaces{{}, {}}},
         FollowUp{FollowUp::DestroyVacated{{11}, 2, 5, std::nullopt, 2, false}});
  frame();
  EXPECT_THAT(strip_of(vacated).all_windows(), ElementsAre(b));
  EXPECT_TRUE(capture.contains(Level::warn, kDesktopTarget,
                               "no display 2 to take the windows of vacated space 2; leaving them in place"));
}

// Each row fails the bridge change made by a follow-up. Only an unsupported change disables native
// control; other errors are logged, and a census is read only if the change may have gone through
// despite the error.
TEST_F(Pending, FailedFollowUpChanges) {
  struct Row {
    FollowUp follow_up;
    BridgeError error;
    std::string warn;
    bool disables;
  };
  const std::vector<Row> rows = {
      {FollowUp{FollowUp::DestroyVacated{{}, 2, 1, std::nullopt, 1, false}},
       BridgeError{Kind::OperationFailed, "x", true}, "failed to destroy vacated space 2: operation_failed: x (may_have_applied=true)",
       false},
      {FollowUp{FollowUp::SwapSecondStep{"UUID-1", {2, 1, 3}, 2, 1, 0, 1}}, BridgeError{Kind::QueryFailed, "y", false},
       "second step of desktop swap failed for 2: query_failed: y (may_have_applied=false)", false},
      {FollowUp{FollowUp::SwapSecondStep{"UUID-1", {2, 1, 3}, 2, 1, 0, 1}}, BridgeError{Kind::Unsupported, "z", false},
       "native macOS Desktop controls disabled: desktop swap step 2 for 2: z. Read-only Desktop queries and Lumvik "
       "virtual workspaces remain active.",
       true},
  };
  for (const Row& row : rows) {
    // Without the reset a row would start from the status its predecessor left, and `disables`
    // would say nothing about the row itself.
    world.resource_mut<DesktopBridgeState>() = {};
    capture.clear();
    // reads() counts recorded calls, so they are cleared to let the count below cover this row
    // alone.
    fake->calls.clear();
    fake->change_results = {std::unexpected(row.error)};
    add_op("op", Check{Check::WindowsOnSpaces{{}, {}}}, row.follow_up);
    frame();
    EXPECT_TRUE(ops().queue.empty()) << row.warn;
    EXPECT_THAT(capture.messages(Level::warn), ElementsAre(row.warn));
    EXPECT_EQ(state().status == BridgeStatus::Disabled, row.disables);
    // The check over no windows reads no census itself, so a read here can only be the resync.
    EXPECT_EQ(reads(), row.error.may_have_applied ? 1u : 0u) << "a change that may have applied resyncs";
  }
  // A successful second step waits for the display's order.
  add_op("op", Check{Check::WindowsOnSpaces{{}, {}}}, FollowUp{FollowUp::SwapSecondStep{"UUID-1", {2, 1, 3}, 2, 1, 0, 1}});
  frame();
  ASSERT_EQ(ops().queue.size(), 1u);
  EXPECT_EQ(ops().queue.front().label, "swap desktop step 2 for 2");
  fake->census = Census{fakes::census_display(1, "UUID-1", {2, 1, 3}, 1), fakes::census_display(2, "UUID-2", {9}, 9)};
  frame(ecs::Duration::millis(50));
  EXPECT_TRUE(ops().queue.empty());
}

TEST_F(Pending, ClearStickyMarkersDropsOnlyWindowsNoLongerSticky) {
  const ecs::Entity a = window(10);
  const ecs::Entity b = window(11);
  const ecs::Entity c = window(12);
  for (ecs::Entity e : {a, b, c}) world.insert(e, StickyWindowMarker{}, Unmanaged::Floating);
  // Window 12 is left out on purpose. Only an explicit false clears a marker, so a window the
  // bridge says nothing about keeps it.
  fake->sticky = {{10, false}, {11, true}};
  add_op("unassign", Check{Check::WindowsOnSpaces{{}, {}}}, FollowUp{FollowUp::ClearStickyMarkers{{10, 11, 12}}});
  frame();
  EXPECT_FALSE(world.has<StickyWindowMarker>(a));
  // Losing the marker does not put the window back under management: it goes on floating.
  EXPECT_TRUE(world.has<Unmanaged>(a));
  EXPECT_TRUE(world.has<StickyWindowMarker>(b));
  EXPECT_TRUE(world.has<StickyWindowMarker>(c)) << "not reported: kept";
}

// The operation goes in the first frame, long before its 2 s are over, because without a bridge
// nothing could ever confirm it.
TEST_F(Pending, WithoutABridgeTheQueueIsDropped) {
  world.remove_main_resource<DesktopBridgeBox>();
  add_op("show 2", Check{Check::SpaceActive{2}});
  frame();
  EXPECT_TRUE(ops().queue.empty());
}

TEST_F(Pending, NewStickyWindowsFloatMarkedAfterOneQuery) {
  const ecs::Entity a = window(10);
  const ecs::Entity b = window(11);
  const ecs::Entity c = window(12);
  // Already unmanaged for another reason. Overwriting this with Floating would lose the fact that
  // the window is minimized.
  world.insert(c, Unmanaged::Minimized);
  const ecs::Entity s = strip(1, 0, {a, b});
  fake->sticky = {{10, false}, {11, true}, {12, true}};
  run<&mark_sticky_windows>();
  // One query carries all new windows, and nothing else is asked of the bridge.
  EXPECT_EQ(fake->calls, std::vector<std::string>{"window_stickiness 10,11,12"});
  EXPECT_FALSE(world.has<StickyWindowMarker>(a));
  EXPECT_TRUE(world.has<StickyWindowMarker>(b));
  EXPECT_EQ(*world.get<Unmanaged>(b), Unmanaged::Floating);
  // A window that turns out to be sticky leaves its strip, while its neighbour stays.
  EXPECT_THAT(strip_of(s).all_windows(), ElementsAre(a));
  EXPECT_EQ(*world.get<Unmanaged>(c), Unmanaged::Minimized) << "its Unmanaged stays";
  EXPECT_TRUE(world.has<StickyWindowMarker>(c));
  fake->calls.clear();
  // The second run uses the same system instance. It asks nothing, not even about window 10, which
  // was found not to be sticky.
  run<&mark_sticky_windows>();
  EXPECT_TRUE(fake->calls.empty()) << "each window is looked at once";
}

TEST_F(Pending, SentToInactiveDesktopLastsOneFrame) {
  const ecs::Entity a = window(10);
  world.insert(a, SentToInactiveDesktop{});
  // No time step is needed: a single run removes the marker, whatever its age.
  run<&clear_sent_to_inactive_desktop>();
  EXPECT_FALSE(world.has<SentToInactiveDesktop>(a));
}

}  // namespace pending_test
}  // namespace
