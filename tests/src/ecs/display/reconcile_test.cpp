// The display reconciliation on the frame clock: settling, retries, the confirming pass, and
// what an applied pass does to display entities and strips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/ecs/display/display_world.h"

namespace {
namespace reconcile_test {

using namespace lumvik;
using display_world::DisplayWorld;
using ::testing::ElementsAre;

// Drives display reconciliation with a hand-stepped clock and reads the moments of its passes from
// the debug log. A test sets the fake window manager's display list, sends an event and steps
// frames; the passes then compare that list with the display entities. The list therefore has to
// be in place before the pass is due, not just before the event. The second fixture already
// removes a display while it is built, and its tests continue from the orphaned strips.
const IRect kOne{{0, 0}, {1920, 1080}};
const IRect kTwo{{1920, 0}, {3840, 1080}};

// The messages keep their logged order, so a test can check the whole sequence of retries and not
// just that a warning occurred.
std::vector<std::string> warnings(const logging::Capture& log) {
  std::vector<std::string> out;
  for (const auto& record : log.records(logging::Level::warn, kDisplayTarget)) out.push_back(record.message);
  return out;
}

std::size_t count_lines(const logging::Capture& log, std::string_view text) {
  std::size_t n = 0;
  // Only a whole message counts, not a part of one; the comparison adds 1 or 0.
  for (const auto& record : log.records(logging::Level::debug, kDisplayTarget)) n += record.message == text;
  return n;
}

class Reconcile : public ::testing::Test {
 protected:
  Reconcile() {
    one = w.display(1, kOne);
    // The scan agrees with the spawned display and its Space, so a pass has nothing to add or
    // remove unless a test changes the list.
    w.wm->displays = {DisplayWorld::record(1, kOne, {10})};
    w.add_strip(one, 10, 0, {}, true);
    w.frame();
  }
  // Declared before the world, so the capture is running before the world is built and until after
  // it is gone.
  logging::Capture log;
  DisplayWorld w;
  ecs::Entity one;
};

TEST_F(Reconcile, OneEventGivesASettledPassAndAConfirmingPass) {
  w.send(Event{Event::DisplayResized{1}});
  w.frame(ecs::Duration::millis(10));
  // Taken after the frame that read the event, because the settling time counts from there and not
  // from the sending.
  const auto start = w.clock.now().as_nanos() / 1'000'000;
  auto times = w.pass_times(log, 3.0);
  for (auto& t : times) t -= start;
  // The first pass comes after 350 ms without another event, the confirming one 1000 ms later.
  // Three seconds leave room for a third pass, which must not come.
  EXPECT_THAT(times, ElementsAre(350, 1350));
  EXPECT_EQ(w.setup_checks(), 1);
  EXPECT_FALSE(w.world().resource<DisplayReconcileState>().timer.has_value());
}

TEST_F(Reconcile, EveryPassRefreshesAPresentDisplayAndOnlyTheSecondChecksTheSetup) {
  w.send(Event{Event::DisplayResized{1}});
  w.frame(ecs::Duration::millis(10));
  w.synthesized().clear();
  // 35 frames of 10 ms reach exactly the settled pass at 350 ms, and the 100 frames further down
  // reach the confirming pass at 1350 ms.
  for (int i = 0; i < 35; ++i) w.frame(ecs::Duration::millis(10));
  EXPECT_EQ(count_lines(log, "Display Moved: 1"), 1u);
  EXPECT_THAT(w.synthesized(), ElementsAre("DisplayChanged"));
  EXPECT_EQ(w.setup_checks(), 0);
  for (int i = 0; i < 100; ++i) w.frame(ecs::Duration::millis(10));
  EXPECT_EQ(count_lines(log, "Display Moved: 1"), 2u);
  EXPECT_EQ(w.setup_checks(), 1);
}

TEST_F(Reconcile, ABurstSettlesIntoOnePassAfterItsLastEvent) {
  for (int i = 0; i < 5; ++i) {
    w.send(Event{Event::DisplayMoved{1}});
    w.frame(ecs::Duration::millis(50));
  }
  // The fifth event was read at 200 ms after the first.
  const auto last = w.clock.now().as_nanos() / 1'000'000;
  // One second covers the settled pass but ends before the confirming one at 1350 ms, so a single
  // time is expected. A pass for each event of the burst would show up as more.
  auto times = w.pass_times(log, 1.0);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.front() - last, 350);
  EXPECT_EQ(times.size(), 1u);
}

TEST_F(Reconcile, DisplayChangedAloneStartsNoPass) {
  w.send(Event{Event::DisplayChanged{}});
  // Two seconds would cover both passes, at 350 and 1350 ms, if this event had started any.
  EXPECT_TRUE(w.pass_times(log, 2.0).empty());
}

TEST_F(Reconcile, IncompleteScansAreRetriedThenAppliedOrKept) {
  struct Case {
    const char* name;
    std::vector<manager::PresentDisplay> scan;
    // The warning of the fifth and last scan, which tells whether that scan was applied or
    // dropped.
    const char* last_warning;
    bool display_kept;
  };
  // The first list names a display but none of its Spaces, and it is finally applied, so display
  // 1, which is not on it, goes. An empty list is not applied, because that would remove every
  // display at once.
  const Case cases[] = {
      {"a display without Spaces", {DisplayWorld::record(2, kTwo, {})},
       "Display list is still incomplete after retries; applying the latest scan", false},
      {"no display at all", {}, "Display list is still empty after retries; keeping current layout until a display returns",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayWorld v;
    const ecs::Entity display = v.display(1, kOne);
    const ecs::Entity strip = v.add_strip(display, 10, 0, {}, true);
    v.wm->displays = c.scan;
    v.frame();
    // Started after the first frame, so only messages from the wake-up onwards are counted.
    logging::Capture seen;
    v.send(Event{Event::SystemWoke{}});
    v.frame(ecs::Duration::millis(10));
    const auto start = v.clock.now().as_nanos() / 1'000'000;
    auto times = v.pass_times(seen, 9.0);
    for (auto& t : times) t -= start;
    // After the settling time of 350 ms the waits are 1, 1, 2 and 4 seconds: 1350, 2350, 4350 and
    // 8350.
    EXPECT_THAT(times, ElementsAre(350, 1350, 2350, 4350, 8350));
    EXPECT_THAT(warnings(seen), ElementsAre("Display list is incomplete; retrying in 1s",
                                            "Display list is incomplete; retrying in 1s",
                                            "Display list is incomplete; retrying in 2s",
                                            "Display list is incomplete; retrying in 4s", c.last_warning));
    EXPECT_EQ(v.world().contains(display), c.display_kept);
    // The strip outlives its display in either case; when the display is removed it only loses its
    // parent.
    EXPECT_EQ(v.world().contains(strip), true);
    EXPECT_EQ(v.parent(strip).has_value(), c.display_kept);
  }
}

TEST_F(Reconcile, ATriggerDuringARetryStartsOver) {
  w.wm->displays = {};
  w.send(Event{Event::DockDidRestart{}});
  w.frame(ecs::Duration::millis(10));
  auto times = w.pass_times(log, 0.5);  // the first scan at 350 ms finds nothing
  ASSERT_EQ(times.size(), 1u);
  // The next retry would be due 1350 ms after the first event. The new event replaces that wait
  // with a fresh settling time of 350 ms.
  w.send(Event{Event::MenuBarHiddenChanged{}});
  w.frame(ecs::Duration::millis(10));
  const auto again = w.clock.now().as_nanos() / 1'000'000;
  times = w.pass_times(log, 0.5);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times.front() - again, 350);
  // One failed scan since the second event. A count carried over from before it would be 2 and
  // would use up the retries too early.
  EXPECT_EQ(w.world().resource<DisplayReconcileState>().attempts, 1u);
  EXPECT_TRUE(w.world().resource<DisplayReconcileState>().first_pass);
}

TEST_F(Reconcile, ADisplayListedTwiceKeepsTheLaterRecord) {
  w.wm->displays = {DisplayWorld::record(1, kOne, {10}), DisplayWorld::record(1, {{0, 0}, {2560, 1440}}, {10})};
  w.send(Event{Event::DisplayConfigured{1}});
  // 0.4 seconds include the settled pass at 350 ms and end well before the confirming one.
  w.pass_times(log, 0.4);
  EXPECT_EQ(w.world().get<manager::Display>(one)->bounds, (IRect{{0, 0}, {2560, 1440}}));
}

TEST_F(Reconcile, AnAddedDisplayGetsAnEntityAndARowPerSpace) {
  w.wm->displays = {DisplayWorld::record(1, kOne, {10}), DisplayWorld::record(2, kTwo, {20, 21}, 30)};
  w.send(Event{Event::DisplayAdded{2}});
  w.pass_times(log, 0.4);
  std::optional<ecs::Entity> two;
  for (auto [entity, display] : w.world().query<ecs::Entity, const manager::Display&>()) {
    if (display.id == 2) two = entity;
  }
  ASSERT_TRUE(two);
  // Each Space of the new display gets exactly one row, selected and placed at the layout origin:
  // x 1920 and, with a menu bar of 30, y 30.
  for (std::uint64_t space : {20u, 21u}) {
    const auto rows = w.rows(space);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(w.parent(rows[0]), two);
    EXPECT_TRUE(w.world().has<SelectedVirtualMarker>(rows[0]));
    EXPECT_EQ(w.get<Position>(rows[0]), (Position{1920, 30}));
  }
  EXPECT_TRUE(log.contains(logging::Level::debug, kDisplayTarget,
                           fmt::format("new workspace 20 on display {}", *two)));
}

// A display with two Spaces of three rows each is removed, then comes back or never does.
class Orphans : public ::testing::Test {
 protected:
  Orphans() {
    one = w.display(1, kOne);
    two = w.display(2, kTwo);
    w.add_strip(one, 10, 0, {}, true);
    // Window ids run from 100 to 111: two Spaces of three rows with two windows each.
    std::int32_t n = 100;
    for (std::uint64_t space : {20u, 21u}) {
      for (std::uint32_t row = 0; row < 3; ++row) {
        const ecs::Entity a = w.add_window(n++, {960, 1000});
        const ecs::Entity b = w.add_window(n++, {480, 1000});
        // The first row of each Space has a resize pending, so its second window has to be
        // remembered with 640 and not with its current 480.
        if (row == 0) w.world().insert(b, ResizeMarker{640, 1000});
        strips.push_back(w.add_strip(two, space, row, DisplayWorld::singles({a, b}), false));
        windows.push_back({a, b});
      }
    }
    // Display 2 is missing from the scan, so the pass that follows the removal event despawns it
    // and orphans its six strips.
    w.wm->displays = {DisplayWorld::record(1, kOne, {10})};
    w.frame();
    w.send(Event{Event::DisplayRemoved{2}});
    w.pass_times(log, 0.4);
  }
  logging::Capture log;
  DisplayWorld w;
  ecs::Entity one;
  ecs::Entity two;
  std::vector<ecs::Entity> strips;
  // Runs parallel to `strips`: entries 0 to 2 are the rows of Space 20, 3 to 5 those of Space 21.
  std::vector<std::pair<ecs::Entity, ecs::Entity>> windows;
};

TEST_F(Orphans, EveryRowOfTheRemovedDisplayWaitsWithItsWidths) {
  EXPECT_FALSE(w.world().contains(two));
  for (std::size_t i = 0; i < strips.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(w.world().contains(strips[i]));
    EXPECT_FALSE(w.parent(strips[i]).has_value());
    EXPECT_TRUE(w.world().has<Timeout>(strips[i]));
    const auto* widths = w.world().get<OrphanedWindowWidths>(strips[i]);
    ASSERT_NE(widths, nullptr);
    EXPECT_DOUBLE_EQ(widths->widths.at(windows[i].first), 0.5);
    // Indexes 0 and 3 are the first rows with the pending width, 640 / 1920; the others have 480 /
    // 1920 = 0.25.
    EXPECT_DOUBLE_EQ(widths->widths.at(windows[i].second), i % 3 == 0 ? 640.0 / 1920.0 : 0.25);
  }
  EXPECT_EQ(count_lines(log, "orphaning strip 20 after removal of display 2."), 3u);
}

TEST_F(Orphans, TheFirstMeasurementWins) {
  // Measured again against a narrower display, the recorded ratios stay.
  const ecs::Entity narrow = w.display(3, {{0, 0}, {960, 1080}});
  // Measured against this display, the 960-point window would get the ratio 1.0 instead of 0.5.
  w.exclusive([&](ecs::World& world, ecs::Commands&) { record_orphaned_widths(world, strips[0], narrow); });
  EXPECT_DOUBLE_EQ(w.world().get<OrphanedWindowWidths>(strips[0])->widths.at(windows[0].first), 0.5);
}

TEST_F(Orphans, APluggedBackDisplayTakesEveryRowInAndDropsTheTimeouts) {
  // It comes back wider: 2560 points.
  w.wm->displays = {DisplayWorld::record(1, kOne, {10}), DisplayWorld::record(2, {{1920, 0}, {4480, 1440}}, {20, 21})};
  w.send(Event{Event::DisplayAdded{2}});
  // 31 seconds go past the 30 the orphans were given, so a timeout left on a strip would fire
  // within this stretch and remove it.
  w.pass_times(log, 31.0, ecs::Duration::millis(100));
  std::optional<ecs::Entity> back;
  for (auto [entity, display] : w.world().query<ecs::Entity, const manager::Display&>()) {
    // The old entity was despawned, so the returned display is a new one and has to be found by
    // its id.
    if (display.id == 2) back = entity;
  }
  ASSERT_TRUE(back);
  for (ecs::Entity strip : strips) {
    ASSERT_TRUE(w.world().contains(strip));
    EXPECT_EQ(w.parent(strip), back);
    EXPECT_FALSE(w.world().has<Timeout>(strip));
    EXPECT_FALSE(w.world().has<OrphanedWindowWidths>(strip));
  }
  // The re-layout gave the windows their ratios of the new display's width.
  EXPECT_EQ(w.get<ResizeMarker>(windows[1].first).width, 1280);
  // A quarter of 2560 is 640. For the window below, the remembered third gives 2560 / 3 = 853.33,
  // rounded to 853.
  EXPECT_EQ(w.get<ResizeMarker>(windows[1].second).width, 640);
  EXPECT_EQ(w.get<ResizeMarker>(windows[0].second).width, 853);
  const auto rows = w.rows(20);
  // Still three rows: the returning Space takes its old strips back instead of getting a fresh row
  // beside them.
  EXPECT_EQ(rows.size(), 3u);
  for (const auto& record : log.records()) EXPECT_THAT(record.message, ::testing::Not(::testing::HasSubstr("could not be re-inserted")));
}

TEST_F(Orphans, AnOrphanNobodyTakesInFloatsItsWindowsAndGoes) {
  // The display list stays without display 2, so the 30 seconds run out within this stretch.
  w.pass_times(log, 31.0, ecs::Duration::millis(100));
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::ecs",
                           fmt::format("Orphaned strip 20 ([Single({}), Single({})]) could not be re-inserted after 30s.",
                                       windows[0].first, windows[0].second)));
  for (std::size_t i = 0; i < strips.size(); ++i) {
    EXPECT_FALSE(w.world().contains(strips[i]));
    for (ecs::Entity window : {windows[i].first, windows[i].second}) {
      ASSERT_TRUE(w.world().contains(window));
      // A window without the component is read as Hidden, so the comparison fails with a message
      // instead of following a null pointer.
      EXPECT_EQ(w.world().get<Unmanaged>(window) != nullptr ? *w.world().get<Unmanaged>(window) : Unmanaged::Hidden,
                Unmanaged::Floating);
    }
  }
}

}  // namespace reconcile_test
}  // namespace
