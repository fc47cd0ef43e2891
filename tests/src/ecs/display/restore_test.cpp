// The session restore applied to the strips: rows rebuilt, merged, shown and parked; the
// displays they go to; the grace period.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/ecs/workspace.h"
#include "tests/src/ecs/display/restore_world.h"

namespace {
namespace restore_test {

using namespace lumvik;
using restore_world::RestoreWorld;

// Tests how a saved session is put back into the live strips. The fixture makes one active display
// and six live windows that stand in no strip yet. A test places them with active_row or
// add_strip, hands a saved state to the world's restore, which stores it and triggers the request,
// and then reads strips, markers, positions and log lines. Saved windows carry the same number,
// process, bundle and title as the live ones, so a number without a live window, such as 90,
// counts as missing. The old strips must be in place before the request.
constexpr std::string_view kMail = "com.example.mail";

// Display 1 (0,0)–(1920,1080) with a 25-point menu bar shows the active row 0 of Space 10.
class Restore : public ::testing::Test {
 protected:
  explicit Restore(std::string_view config = "") : w(config) {
    display = w.display(1, {{0, 0}, {1920, 1080}});
    w.world().insert(display, ActiveDisplayMarker{});
    mail = w.application_of(40, std::string(kMail));
    for (WindowId id = 1; id <= 6; ++id) w.window(mail, id, 40, "Window " + std::to_string(id));
  }
  SavedWindow saved(WindowId id) { return RestoreWorld::saved(id, 40, std::string(kMail), "Window " + std::to_string(id)); }
  SavedColumn single(WindowId id) { return RestoreWorld::single(saved(id)); }
  ecs::Entity win(WindowId id) { return w.by_id.at(id); }
  // Stands for the layout before the restore: one column per window in the shown row 0 of Space
  // 10, placed just below the menu bar. win() throws for an unknown number, so the windows must
  // exist first.
  ecs::Entity active_row(std::vector<WindowId> ids) {
    std::vector<Column> columns;
    for (WindowId id : ids) columns.push_back(Column::single(win(id)));
    return w.add_strip(display, 10, 0, std::move(columns), true, Position{0, 25});
  }
  bool has_active(ecs::Entity strip) { return w.world().has<ActiveWorkspaceMarker>(strip); }
  Position position(ecs::Entity strip) { return w.get<Position>(strip); }
  // The component is copied out, so the result does not depend on later changes to the strip;
  // nullopt means that the row is not parked.
  std::optional<PreviousStripPosition> parked(ecs::Entity strip) {
    const auto* p = w.world().get<PreviousStripPosition>(strip);
    return p == nullptr ? std::nullopt : std::optional(*p);
  }

  RestoreWorld w;
  ecs::Entity display;
  ecs::Entity mail;
};

// The saved active row and the restored row shown.
class RowChoice : public Restore, public ::testing::WithParamInterface<std::pair<std::uint32_t, std::uint32_t>> {};

// Of the rows that got a window back, the one nearest the saved active row is shown, and the
// smaller index wins a tie. Saved 3 is 3 away from row 0 and 1 away from row 2, so row 2 is shown;
// saved 1 is 1 away from both, so row 0 is shown.
TEST_P(RowChoice, TheRowNearestTheSavedActiveRowIsShownAndTheOthersParked) {
  // Rows 0, 2 and 5 saved; rows 0 and 2 get windows back. The census had put both windows in
  // row 0, which is emptied and absorbed by the restored row 0.
  const auto [saved_active, shown_row] = GetParam();
  const ecs::Entity census = active_row({1, 2});
  logging::Capture log;
  w.restore(RestoreWorld::state_of({RestoreWorld::workspace(
      10, {RestoreWorld::row(0, {single(1)}), RestoreWorld::row(2, {single(2)}), RestoreWorld::row(5, {single(90)})}, 1,
      saved_active)}));
  EXPECT_FALSE(w.world().contains(census));
  const auto rows = w.rows(10);
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const ecs::Entity row = rows[i];
    // The first row is row 0 with window 1, the second is row 2 with window 2.
    const WindowId id = static_cast<WindowId>(i + 1);
    EXPECT_EQ(w.text(w.strip(row)), std::to_string(id));
    EXPECT_EQ(w.parent(row), display);
    if (w.strip(row).virtual_index == shown_row) {
      EXPECT_TRUE(has_active(row));
      EXPECT_TRUE(w.world().has<RestoredActivation>(row));
      EXPECT_EQ(position(row), (Position{0, 25}));
      EXPECT_EQ(parked(row), std::nullopt);
    } else {
      EXPECT_FALSE(has_active(row));
      // A parked row stands 10 points in from the bottom right corner of the display: 1920 - 10
      // and 1080 - 10.
      EXPECT_EQ(position(row), (Position{1910, 1070}));
      // A parked row remembers the place it takes when shown, below the menu bar, together with a
      // window, here the only one it has.
      EXPECT_EQ(parked(row), (PreviousStripPosition{{0, 25}, win(id)}));
    }
  }
  // The two matches are windows 1 and 2, the two strips are rows 0 and 2, and the missing one is
  // window 90 of row 5.
  EXPECT_TRUE(log.contains(logging::Level::info, kRestoreTarget,
                           "Session restore applied: matched=2, strips=2, missing=1, ambiguous=0"));
}

INSTANTIATE_TEST_SUITE_P(SavedActiveRow, RowChoice,
                         ::testing::Values(std::pair<std::uint32_t, std::uint32_t>{3, 2},
                                           std::pair<std::uint32_t, std::uint32_t>{1, 0}));

// All six windows start as single columns, so the stack and the tab groups found afterwards can
// only come from the saved records.
TEST_F(Restore, ColumnsStacksAndTabsAreRebuiltInTheStrip) {
  // A single, a stack of a window and a tab group shown as tabs with the window in front, and
  // a saved tab pair.
  active_row({1, 2, 3, 4, 5, 6});
  // The shown record repeats the record of window 2 in full. If it differed, for example in its
  // width ratio, the stack would come back without tabbed display.
  const SavedColumn stack{SavedColumn::Stack{
      {SavedStackCell{SavedStackCell::Single{saved(2)}}, SavedStackCell{SavedStackCell::Tabs{{saved(3), saved(4)}}}},
      saved(2)}};
  w.restore(RestoreWorld::state_of(
      {RestoreWorld::workspace(10, {RestoreWorld::row(0, {single(1), stack, SavedColumn{SavedColumn::Tabs{{saved(5), saved(6)}}}})})}));
  const auto rows = w.rows(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(w.text(w.strip(rows[0])), "1 K2|3,4>2 T5,6");
  EXPECT_TRUE(has_active(rows[0]));
}

TEST_F(Restore, ClaimedWindowsLeaveTheirRowsAndTheRestOfRowZeroFollows) {
  // The normal flow put 1 and 3 into row 0 and 2 into row 1. The restore takes 1 and 2: row 1,
  // emptied, goes; row 0 keeps 3, which follows the restored columns into the new row 0.
  const ecs::Entity row0 = active_row({1, 3});
  const ecs::Entity row1 = w.add_strip(display, 10, 1, RestoreWorld::singles({win(2)}), false, Position{1910, 1070});
  w.restore(RestoreWorld::state_of({RestoreWorld::workspace(10, {RestoreWorld::row(0, {single(2), single(1)})})}));
  EXPECT_FALSE(w.world().contains(row1));
  EXPECT_FALSE(w.world().contains(row0));
  const auto rows = w.rows(10);
  ASSERT_EQ(rows.size(), 1u);
  // The claimed windows come first in saved order, 2 before 1, and the unclaimed 3 is added behind
  // them.
  EXPECT_EQ(w.text(w.strip(rows[0])), "2 1 3");
  EXPECT_TRUE(has_active(rows[0]));
}

TEST_F(Restore, AFullscreenRowComesBackAloneAndARowOfAnotherSpaceWaitsSelected) {
  // Space 30 had one fullscreen window; Space 20 (not shown on the display) had row 1.
  active_row({6});
  // Window 3 already stands in row 0 of Space 30, the same row index the fullscreen window was
  // saved with. The two rows must not be merged: the fullscreen window gets its own strip and this
  // one is parked with its window.
  const ecs::Entity other = w.add_strip(display, 30, 0, RestoreWorld::singles({win(3)}), false);
  w.restore(RestoreWorld::state_of(
      {RestoreWorld::workspace(30, {RestoreWorld::row(0, {SavedColumn{SavedColumn::Fullscreen{saved(5)}}})}),
       RestoreWorld::workspace(20, {RestoreWorld::row(1, {single(4)})}, std::nullopt, 1)}));
  const auto thirty = w.rows(30);
  ASSERT_EQ(thirty.size(), 2u);
  EXPECT_EQ(w.text(w.strip(other)), "3");
  // The new strip is found by not being the old one, so the test does not depend on the order in
  // which the two are listed.
  const ecs::Entity fullscreen = thirty[0] == other ? thirty[1] : thirty[0];
  EXPECT_EQ(w.text(w.strip(fullscreen)), "F5");
  EXPECT_EQ(position(other), (Position{1910, 1070}));
  EXPECT_EQ(parked(other), (PreviousStripPosition{{0, 25}, win(3)}));

  const auto twenty = w.rows(20);
  ASSERT_EQ(twenty.size(), 1u);
  EXPECT_EQ(position(twenty[0]), (Position{1910, 1070}));
  // Space 20 is not shown on the display, so its saved active row is marked as selected but not as
  // active, and it stays parked.
  EXPECT_TRUE(w.world().has<SelectedVirtualMarker>(twenty[0]));
  EXPECT_FALSE(has_active(twenty[0]));
  EXPECT_EQ(parked(twenty[0]), (PreviousStripPosition{{0, 25}, win(4)}));
}

TEST_F(Restore, ASavedWorkspaceGoesToTheDisplayThatHoldsItsSpaceNow) {
  // Space 10 is on display 1 now but was saved on display 3; Space 20 was saved on display 7,
  // which is gone, and no strip holds it: the active display (then the smallest id) takes it.
  const ecs::Entity second = w.display(2, {{1920, 0}, {3840, 1080}});
  // This strip ties Space 10 to display 1; without it the workspace would be placed by the same
  // rule as Space 20.
  active_row({6});
  logging::Capture log;
  w.world().remove<ActiveDisplayMarker>(display);
  // Making display 2 active separates the two rules: Space 10 must still go to display 1, where
  // its strip is, while Space 20 follows the active display.
  w.world().insert(second, ActiveDisplayMarker{});
  w.restore(RestoreWorld::state_of({RestoreWorld::workspace(10, {RestoreWorld::row(0, {single(1)})}, 3),
                                    RestoreWorld::workspace(20, {RestoreWorld::row(0, {single(2)})}, 7)}));
  EXPECT_TRUE(log.contains(logging::Level::info, kRestoreTarget,
                           "Session restore remapping workspace 10 from saved display Some(3) to current display 1"));
  EXPECT_TRUE(log.contains(logging::Level::info, kRestoreTarget,
                           "Session restore remapping workspace 20 from missing display 7"));
  EXPECT_EQ(w.parent(w.rows(10).at(0)), display);
  EXPECT_EQ(w.parent(w.rows(20).at(0)), second);

  w.world().remove<ActiveDisplayMarker>(second);
  // The first restore leaves its session running. It is removed so that the next request starts
  // from the newly stored state.
  w.world().remove_resource<SessionRestore>();
  w.restore(RestoreWorld::state_of({RestoreWorld::workspace(40, {RestoreWorld::row(0, {single(3)})}, 7)}));
  EXPECT_EQ(w.parent(w.rows(40).at(0)), display);
}

TEST_F(Restore, WithoutADisplayTheWindowsStayInTheirStrips) {
  // A strip of Space 10 without a display holds 1; no display exists.
  w.world().despawn(display);
  // The strip is spawned without a parent, so it offers no display to restore to.
  const ecs::Entity orphan = w.world().spawn(LayoutStrip{10, 0, {Column::single(win(1)), Column::single(win(2))}, {}});
  logging::Capture log;
  w.restore(RestoreWorld::state_of({RestoreWorld::workspace(10, {RestoreWorld::row(0, {single(2), single(1)})}, 1)}));
  EXPECT_TRUE(log.contains(logging::Level::warn, kRestoreTarget,
                           "Skipping restore for workspace 10 virtual 0 because no display exists"));
  ASSERT_TRUE(w.world().contains(orphan));
  // The saved order is 2 1, so the unchanged 1 2 shows that no column was moved.
  EXPECT_EQ(w.text(w.strip(orphan)), "1 2");
  EXPECT_EQ(w.rows(10).size(), 1u);
  // Windows 1 and 2 have saved records, but a skipped workspace adds nothing to the counts.
  EXPECT_TRUE(log.contains(logging::Level::info, kRestoreTarget,
                           "Session restore applied: matched=0, strips=0, missing=0, ambiguous=0"));
}

TEST_F(Restore, NoMatchChangesNothing) {
  const ecs::Entity row = active_row({1, 2});
  logging::Capture log;
  w.restore(RestoreWorld::state_of({RestoreWorld::workspace(10, {RestoreWorld::row(0, {single(90)})})}));
  EXPECT_TRUE(log.contains(logging::Level::info, kRestoreTarget, "Session restore matched 0 windows; missing=1, ambiguous=0"));
  EXPECT_EQ(w.rows(10), std::vector<ecs::Entity>{row});
  EXPECT_EQ(w.text(w.strip(row)), "1 2");
  EXPECT_TRUE(has_active(row));
  // The session stays although nothing matched, because its windows may still appear within the
  // grace period.
  EXPECT_TRUE(w.world().has_resource<SessionRestore>());
}

class DisabledRestore : public Restore {
 protected:
  DisabledRestore() : Restore("[restore]\nenabled = false\n") {}
};

TEST_F(DisabledRestore, TheSavedSessionIsDroppedUnapplied) {
  // The order is the reverse of the saved one, so a restore that ran anyway would be noticed.
  const ecs::Entity row = active_row({2, 1});
  logging::Capture log;
  w.restore(RestoreWorld::state_of({RestoreWorld::workspace(10, {RestoreWorld::row(0, {single(1), single(2)})})}));
  EXPECT_EQ(log.records(logging::Level::info, kRestoreTarget).size(), 1u);
  EXPECT_TRUE(log.contains(logging::Level::info, kRestoreTarget, "Session restore disabled by configuration"));
  EXPECT_FALSE(w.world().has_resource<LumvikState>());
  EXPECT_FALSE(w.world().has_resource<SessionRestore>());
  EXPECT_EQ(w.text(w.strip(row)), "2 1");
  // The first request dropped the saved state, so a second one finds nothing and adds no line.
  w.request();
  EXPECT_EQ(log.records(logging::Level::info, kRestoreTarget).size(), 1u);
}

class GracePeriod : public Restore, public ::testing::WithParamInterface<int> {
 protected:
  // A negative parameter leaves the key out of the configuration and so tests the default; other
  // values are written as startup_grace_ms.
  GracePeriod() : Restore(GetParam() < 0 ? "" : "[restore]\nstartup_grace_ms = " + std::to_string(GetParam()) + "\n") {}
};

TEST_P(GracePeriod, LaterWindowsAreRestoredUntilItEnds) {
  // Window 1 is back at once; the saved 7 shows up later under a relaunched process.
  const std::int64_t grace_ms = GetParam() < 0 ? 2000 : GetParam();
  active_row({1});
  w.frame();
  logging::Capture log;
  w.restore(RestoreWorld::state_of(
      {RestoreWorld::workspace(10, {RestoreWorld::row(0, {single(1), RestoreWorld::single(saved(7))})})}));
  ASSERT_TRUE(w.world().has_resource<SessionRestore>());
  const ecs::Entity relaunched = w.application_of(41, std::string(kMail));
  // Number and process both differ from the saved window 7, so the match rests on the bundle id
  // and the texts.
  w.window(relaunched, 17, 41, "Window 7");
  if (grace_ms > 0) {
    // One millisecond before the end, at 1999 of 2000 or 499 of 500, the session still exists and
    // a new request brings window 17 back.
    w.frame(ecs::Duration::millis(grace_ms - 1));
    ASSERT_TRUE(w.world().has_resource<SessionRestore>());
    w.request();
    EXPECT_EQ(w.text(w.strip(w.rows(10).at(0))), "1 17");
  }
  // The last millisecond completes the period, so it ends as soon as the full time is reached.
  // With a period of 0 the next frame ends it.
  w.frame(ecs::Duration::millis(grace_ms > 0 ? 1 : 16));
  EXPECT_FALSE(w.world().has_resource<SessionRestore>());
  EXPECT_FALSE(w.world().has_resource<LumvikState>());
  EXPECT_TRUE(log.contains(logging::Level::info, kRestoreTarget, "Session restore grace period ended"));
  const std::size_t lines = log.records(logging::Level::info, kRestoreTarget).size();
  w.request();
  EXPECT_EQ(log.records(logging::Level::info, kRestoreTarget).size(), lines);
}

INSTANTIATE_TEST_SUITE_P(StartupGrace, GracePeriod, ::testing::Values(-1, 0, 500));

}  // namespace restore_test
}  // namespace
