// Row numbers made unique, emptied rows reaped, windows that moved between Spaces, and windows
// whose end was never reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/drag.h"
#include "src/ecs/triggers.h"
#include "tests/support/fake_desktop_bridge.h"
#include "tests/src/ecs/workspace/workspace_world.h"

namespace {
namespace tidy_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Checks the systems that repair the rows after the fact: numbering, reaping of emptied rows,
// adoption of windows found on another Space, and removal of windows that are gone. The fakes
// supply what the desktop reports, a system runs, and the rows or the events it synthesized are
// compared. Some systems compare a run with what an earlier one saw. Their tests hold on to one
// system instance, while the others make a new one through `run`.
constexpr std::string_view kTarget = "lumvik::ecs::workspace";

class Tidy : public workspace_test::WorkspaceWorld {
 protected:
  // Numbers come back in the order `rows_of` finds the rows, not sorted, so a test can tell which
  // row received which number.
  std::vector<std::uint32_t> numbers(std::uint64_t space) {
    std::vector<std::uint32_t> found;
    for (const ecs::Entity e : rows_of(space)) found.push_back(layout(e).virtual_index);
    return found;
  }
  // Reads the events the systems synthesized, in order and with repeats kept, so a window reported
  // twice would fail an exact match.
  std::vector<WindowId> destroyed() {
    std::vector<WindowId> ids;
    for (const Event& event : synthesized) {
      if (const auto* d = std::get_if<Event::WindowDestroyed>(&event.value)) ids.push_back(d->window_id);
    }
    return ids;
  }
  // The returned state is shared with the bridge now in the world, so a test can go on changing it
  // after this call and the systems see the change.
  std::shared_ptr<fakes::FakeDesktopState> bridge() {
    auto state = std::make_shared<fakes::FakeDesktopState>();
    world.insert_main_resource(DesktopBridgeBox{std::make_unique<fakes::FakeDesktopBridge>(state)});
    return state;
  }
};

TEST_F(Tidy, RepeatedNumbersGetTheLowestFreeOne) {
  row(kSpace, 3);
  row(kSpace, 3);
  row(200, 0);
  row(200, 1);
  row(200, 0);
  run<deduplicate_virtual_indices>();
  // `strip` already holds number 0 in Space 100, followed by the two rows numbered 3. The first 3
  // keeps its number and the second takes 1, the lowest free one. Space 200 is numbered on its
  // own: 0, 1, 0 becomes 0, 1, 2.
  EXPECT_THAT(numbers(kSpace), ElementsAre(0, 3, 1));
  EXPECT_THAT(numbers(200), ElementsAre(0, 1, 2));
}

TEST_F(Tidy, AnEmptiedRowIsReapedOnceItsCountWasSeen) {
  logging::Capture capture;
  // One instance serves both passes, because a row counts as emptied only against the count
  // recorded before. A new system for the second pass would have nothing to compare with.
  auto reap = ecs::make_system(ecs::sys<reap_empty_virtual_workspaces>);
  const ecs::Entity w = window(1);
  const ecs::Entity one = row(kSpace, 1, {w});
  const ecs::Entity lonely = row(300, 0, {window(2)});
  const ecs::Entity dragged = row(kSpace, 2, {window(3)});
  WindowDrag drag;
  drag.drag = Drag{};
  drag.drag->titlebar = TitlebarDrag{};
  drag.drag->titlebar->origin_strip = dragged;
  world.insert_resource(std::move(drag));
  reap->run(world);  // records the counts
  // The three rows are emptied in the same way, so the difference in outcome comes from their
  // situation. `one` can go because Space 100 has other rows.
  for (const ecs::Entity e : {one, lonely, dragged}) world.get_mut<LayoutStrip>(e)->columns.clear();
  reap->run(world);
  EXPECT_FALSE(world.contains(one));
  EXPECT_TRUE(world.contains(lonely));   // the only row of its Space
  EXPECT_TRUE(world.contains(dragged));  // the drag started there
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "reaping virtual workspace 1 of space 100, emptied"));
}

TEST_F(Tidy, ActivatingARowCleansUpTheEmptyRowsOfItsSpace) {
  const ecs::Entity one = row(kSpace, 1);
  const ecs::Entity two = row(kSpace, 2);
  const ecs::Entity full = row(kSpace, 3, {window(1)});
  // Activating `two` takes the active marker from `strip`, which is empty and so is removed in
  // spite of its number 0. `two` is just as empty but stays because it is the active row, and
  // `full` stays because it holds a window.
  world.insert(two, ActiveWorkspaceMarker{});
  run<cleanup_space_virtual_workspaces>();
  EXPECT_FALSE(world.contains(strip));
  EXPECT_FALSE(world.contains(one));
  EXPECT_TRUE(world.contains(two));
  EXPECT_TRUE(world.contains(full));
}

// ---- windows that moved between Spaces ------------------------------------------------------

class Moved : public Tidy {
 protected:
  void SetUp() override {
    Tidy::SetUp();
    a = tile(1);
    elsewhere = row(200, 0);
  }
  // The active row of Space 100 is activated anew.
  void activate() {
    // The marker comes off first so that the insert counts as a new activation, which is what the
    // detection reacts to.
    world.remove<ActiveWorkspaceMarker>(strip);
    world.insert(strip, ActiveWorkspaceMarker{});
    detect->run(world);
  }
  // Kept for the whole test, so what the system remembers between runs, such as the ids it has
  // already tried, carries over from one `activate` to the next.
  std::unique_ptr<ecs::System> detect = ecs::make_system(ecs::sys<detect_moved_windows>);
  ecs::Entity a, elsewhere;
};

TEST_F(Moved, AWindowListedOnTheSpaceJoinsItsRowWithItsTabGroup) {
  logging::Capture capture;
  const ecs::Entity x = window(5);
  const ecs::Entity t = window(6);
  const ecs::Entity other = window(7);
  world.get_mut<LayoutStrip>(elsewhere)->columns.push_back(Column::tabs({x, t}));
  world.get_mut<LayoutStrip>(elsewhere)->append(other);
  // Window 6 is not listed, though it shares a tab group with 5. The whole column has to move with
  // 5, still as tabs, while 7 has a column of its own and stays behind.
  wm->space_windows[kSpace] = {1, 5};
  activate();
  EXPECT_THAT(windows_of(strip), ElementsAre(a, x, t));
  EXPECT_TRUE(layout(strip).columns.back().is_tabs());
  EXPECT_THAT(windows_of(elsewhere), ElementsAre(other));
  std::size_t lines = 0;
  for (const auto& message : capture.messages(logging::Level::debug)) {
    lines += message == fmt::format("Window {} moved to workspace 100.", x);
  }
  EXPECT_EQ(lines, 1u);
}

TEST_F(Moved, WindowsOfTwoColumnsOfOneRowMoveThroughTheDisplayRelayoutOrWithoutADisplay) {
  const ecs::Entity x = window(5);
  const ecs::Entity y = window(6);
  world.get_mut<LayoutStrip>(elsewhere)->append(x);
  world.get_mut<LayoutStrip>(elsewhere)->append(y);
  wm->space_windows[kSpace] = {5, 6};
  activate();  // a split: the display re-layout adopts both columns
  EXPECT_THAT(windows_of(strip), ElementsAre(a, x, y));
  EXPECT_THAT(windows_of(elsewhere), IsEmpty());

  // Without a display there is no re-layout: the detection moves them itself.
  world.get_mut<LayoutStrip>(strip)->columns.pop_back();
  world.get_mut<LayoutStrip>(strip)->columns.pop_back();
  // Popping `x` and `y` from `strip` and appending them here restores the starting layout, so the
  // second half differs from the first in the missing parent alone.
  world.get_mut<LayoutStrip>(elsewhere)->append(x);
  world.get_mut<LayoutStrip>(elsewhere)->append(y);
  world.remove<ecs::ChildOf>(strip);
  activate();
  EXPECT_THAT(windows_of(strip), ElementsAre(a, x, y));
  EXPECT_THAT(windows_of(elsewhere), IsEmpty());
}

TEST_F(Moved, StickyCarriedAndDraggedWindowsAreNotMoved) {
  auto desktop = bridge();
  const ecs::Entity sticky = window(5);
  const ecs::Entity carried = window(6);
  const ecs::Entity dragged = window(7);
  world.get_mut<LayoutStrip>(elsewhere)->append(sticky);
  world.get_mut<LayoutStrip>(elsewhere)->append(carried);
  world.get_mut<LayoutStrip>(row(300, 0))->append(dragged);
  desktop->sticky[5] = true;
  world.spawn(ColumnInTransit{{carried}});
  WindowDrag drag;
  drag.drag = Drag{};
  drag.drag->titlebar = TitlebarDrag{};
  drag.drag->titlebar->widths.push_back(DraggedWidth{dragged, true, 800});
  world.insert_resource(std::move(drag));
  // Space 100 lists the three windows, so each would be adopted but for its own exemption: the
  // bridge calls 5 sticky, 6 belongs to a column in transit and 7 is named in the drag's widths.
  wm->space_windows[kSpace] = {5, 6, 7};
  activate();
  EXPECT_TRUE(world.has<StickyWindowMarker>(sticky));
  EXPECT_EQ(*world.get<Unmanaged>(sticky), Unmanaged::Floating);
  // The sticky window does not join `strip`, but it does not keep its column either: it is marked,
  // made floating and taken out of its old row, which leaves `carried` alone there.
  EXPECT_THAT(windows_of(elsewhere), ElementsAre(carried));
  EXPECT_THAT(windows_of(rows_of(300).front()), ElementsAre(dragged));
  EXPECT_THAT(windows_of(strip), ElementsAre(a));
}

TEST_F(Moved, AnIdNoApplicationKnowsIsTriedOnce) {
  logging::Capture capture;
  wm->space_windows[kSpace] = {1, 77};
  // Nothing can produce window 77 yet, so this activation uses up its one try.
  activate();
  // Later activations skip the id even once an application could produce it.
  app_state->windows.push_back(fakes::FakeWindow::make(77, {{0, 25}, {400, 1080}})->shared_state());
  activate();
  EXPECT_FALSE(capture.contains(logging::Level::debug, kTarget, "retrying unresolved windows: 77"));

  // An id seen for the first time that an application produces is handed to window spawning.
  app_state->windows.push_back(fakes::FakeWindow::make(78, {{0, 25}, {400, 1080}})->shared_state());
  // The skip applies to single ids: 77 having failed does not stop 78 from being looked up.
  wm->space_windows[kSpace] = {1, 78};
  activate();
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "retrying unresolved windows: 78"));
}

// ---- windows whose end was not reported -------------------------------------------------------

TEST_F(Tidy, ADeferredWindowThatStaysValidIsClearedOnTheThirdCheck) {
  logging::Capture capture;
  const ecs::Entity w = tile(5);
  // Each run that finds the window valid uses up one check: 3 becomes 2, then 1, and the third run
  // removes the component. The log line belongs to that last run, and no destruction is reported.
  world.insert(w, PendingDestroyCheck{3});
  run<resolve_deferred_destroys>();
  run<resolve_deferred_destroys>();
  EXPECT_EQ(world.get<PendingDestroyCheck>(w)->checks_left, 1u);
  run<resolve_deferred_destroys>();
  EXPECT_FALSE(world.has<PendingDestroyCheck>(w));
  std::size_t lines = 0;
  for (const auto& message : capture.messages(logging::Level::debug)) {
    lines += message == "Deferred destroy cleared for live window 5.";
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_THAT(destroyed(), IsEmpty());
}

TEST_F(Tidy, ADeadWindowIsReportedOnlyOnceTheScreenIsUnlocked) {
  logging::Capture capture;
  const ecs::Entity w = tile(5);
  world.insert(w, PendingDestroyCheck{3});
  states[5]->valid = false;
  // While the screen is locked a window that looks dead is not taken as gone, so neither system
  // may report it.
  wm->screen_locked = true;
  run<resolve_deferred_destroys>();
  run<drop_unordered_windows>();
  EXPECT_THAT(destroyed(), IsEmpty());
  EXPECT_FALSE(capture.contains(logging::Level::debug, kTarget,
                                "Deferred destroy confirmed dead for window 5; removing it."));
  wm->screen_locked = false;
  // Three checks were granted, but the first run after unlocking already reports the window: the
  // countdown is for windows that still look valid, and a dead one does not have to wait it out.
  run<resolve_deferred_destroys>();
  EXPECT_THAT(destroyed(), ElementsAre(5));
  EXPECT_FALSE(world.has<PendingDestroyCheck>(w));
}

TEST_F(Tidy, OnlyAShownTiledWindowWhoseElementIsGoneIsUnordered) {
  logging::Capture capture;
  auto desktop = bridge();
  DesktopCensus census;
  // The census names Space 100 as the one display 1 shows, so the windows of `strip` count as
  // shown and window 10, in a row of Space 200, does not.
  census.displays.push_back({1, "Main", kSpace, {}});
  world.insert_resource(census);
  tile(5);
  const ecs::Entity minimized = tile(6);
  world.insert(minimized, Unmanaged::Minimized);
  const ecs::Entity shown_tab = window(7);
  const ecs::Entity hidden_tab = window(8);
  world.get_mut<LayoutStrip>(strip)->columns.push_back(Column::tabs({shown_tab, hidden_tab}));
  tile(9);
  // The desktop places window 9 on Space 200 although its column is in `strip`. It has moved away
  // rather than ended, so it must not be reported.
  desktop->window_spaces[9] = {200};
  row(200, 0, {window(10)});
  for (const WindowId id : {5, 6, 7, 8, 9, 10}) {
    wm->ordered_out.insert(id);
    states[id]->valid = false;
  }
  // The loop made every listed window ordered out and invalid, and this revives 7 alone. So 7 is
  // spared by its live element, 6 by being minimized and 8 by being the hidden tab of its group.
  // Window 5 has no such excuse and is the one reported.
  states[7]->valid = true;
  run<drop_unordered_windows>();
  EXPECT_THAT(destroyed(), ElementsAre(5));
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Window 5 is unordered; removing it."));
}

}  // namespace tidy_test
}  // namespace
