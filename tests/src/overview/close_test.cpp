// Closing into rows: pans carried to the strips, a scrolled non-active display switching its
// shown row, the active display taking the scrolled-to row as the active workspace, focus kept
// in view, and the committed flag.
#include <gtest/gtest.h>

#include "src/ecs/commands.h"
#include "src/ecs/timeout.h"
#include "src/ecs/workspace.h"
#include "src/overview/click.h"
#include "tests/src/overview/session_world.h"

namespace lumvik::overview_world {
namespace {
namespace close_test {

// Checks how closing the overview turns its pans and scroll into strip positions, shown rows and
// focus. Most tests build an Open state by hand from a settled motion, a fresh grid and a false
// committed flag, change a pan or the scroll, and call close_rows without any events or animation.
// What the close did is then read from the world's components, the log and the Open state itself.
// In log messages a display is named by its place in the grid, not by its display id.
constexpr std::string_view kCloseLog = "lumvik::overview";

using OverviewClose = SessionWorld;

TEST_F(OverviewClose, PansRoundHalfAwayFromZeroAndSmallOnesAreDropped) {
  struct Case {
    double pan, scale;
    std::int32_t points;
  };
  // Pans are divided by the scale to get strip points, so 50 at 0.5 gives 100. NaN becomes 0, and
  // the infinite quotients 1e300 / 1e-300 and 3 / 0 are held at the largest 32-bit value instead
  // of overflowing the conversion.
  for (const Case& c : {Case{120.4, 1, 120}, Case{-0.5, 1, -1}, Case{0.49, 1, 0}, Case{-0.49, 1, 0}, Case{50, 0.5, 100},
                        Case{std::nan(""), 1, 0}, Case{1e300, 1e-300, std::numeric_limits<std::int32_t>::max()},
                        Case{3, 0, std::numeric_limits<std::int32_t>::max()}}) {
    EXPECT_EQ(overview_pan_points(c.pan, c.scale), c.points) << c.pan << " at " << c.scale;
  }
}

TEST_F(OverviewClose, KeptPansMoveTheShownStripAndAreRememberedForTheOthers) {
  two_rows();
  // A row that is not shown keeps its real place here, together with the window that had the
  // focus, while its strip is parked.
  world.insert(row1, PreviousStripPosition{{0, 37}, windows[4]});
  OverviewSession::Open open{ProgressMotion{ProgressMotion::Settled{}}, grid(), false};
  OverviewDisplay& d = open.grid[0];
  ASSERT_EQ(d.rows.size(), 2u);
  // Multiplying by the scale cancels the later division, so the row is panned by 120.4 strip
  // points whatever scale the layout chose. Row 1 gets 0.49, which rounds to 0.
  d.rows[0].pan = -120.4 * d.scale;
  d.rows[1].pan = 0.49 * d.scale;
  close_rows(open, CloseChoice{CloseChoice::Current{}});

  // The shown strip moves itself: 0 - 120 = -120, with its y unchanged.
  EXPECT_EQ(*world.get<Position>(row0), (Position{-120, 37}));
  EXPECT_TRUE(world.has<ManualStripOffset>(row0));
  std::size_t snaps = 0;
  // The marker carries the strip it is meant for, so the query has to filter by that field to
  // count those for row 0.
  for (const SnapStripMarker& marker : world.query<const SnapStripMarker&>()) snaps += marker.strip == row0 ? 1 : 0;
  EXPECT_EQ(snaps, 1u);
  EXPECT_EQ(*world.get<PreviousStripPosition>(row1), (PreviousStripPosition{{0, 37}, windows[4]}))
      << "a pan under half a point is not kept";
  EXPECT_TRUE(log.contains(logging::Level::debug, kCloseLog,
                           "overview: keeping row 0 of display 0 panned by -120 at IVec2(-120, 37)"));
  EXPECT_TRUE(open.committed);

  // The other row's pan is remembered with the focus it had.
  d.rows[1].pan = 200 * d.scale;
  // For the hidden row the pan goes into the remembered position, 0 + 200 = 200, and not into the
  // strip's own Position.
  close_rows(open, CloseChoice{CloseChoice::Current{}});
  EXPECT_EQ(*world.get<PreviousStripPosition>(row1), (PreviousStripPosition{{200, 37}, windows[4]}));
}

TEST_F(OverviewClose, ANonActiveDisplayScrolledToItsSecondRowShowsItWithoutTakingTheActiveWorkspace) {
  two_rows();
  manager::Display other;
  other.id = 2;
  other.bounds = {{1512, 0}, {3024, 982}};
  const ecs::Entity display2 = world.spawn(other);
  // No strip on this display has the active marker, so its current Space has to come from the
  // window manager.
  wm->current_spaces[2] = 2;
  const ecs::Entity first = strip_on(display2, 2, 0, {window(21, 0, 1512)}, {1512, 37});
  world.insert(first, SelectedVirtualMarker{});
  // (3014, 972) is the parking spot, 10 points in from the display's lower right corner at (3024,
  // 982).
  const ecs::Entity second = strip_on(display2, 2, 1, {window(22, 0, 1512)}, {3014, 972});
  world.insert(second, PreviousStripPosition{{1512, 37}, std::nullopt});

  OverviewSession::Open open{ProgressMotion{ProgressMotion::Settled{}}, grid(), false};
  ASSERT_EQ(open.grid.size(), 2u);
  OverviewDisplay& d = open.grid[1];
  // The delta is far past the limit, so the scroll stops with the last row in the middle, and that
  // is the row the display closes into.
  ASSERT_TRUE(scroll_panel_rows(d, 1e6));
  close_rows(open, CloseChoice{CloseChoice::Current{}});

  EXPECT_TRUE(log.contains(logging::Level::debug, kCloseLog, "overview: display 1 closes into row 1"));
  EXPECT_EQ(*world.get<Position>(first), (Position{3014, 972})) << "parked";
  // The two strips trade places: the first is parked and its old position remembered, while the
  // second returns to its remembered position, which is then removed.
  EXPECT_EQ(*world.get<PreviousStripPosition>(first), (PreviousStripPosition{{1512, 37}, std::nullopt}));
  EXPECT_EQ(*world.get<Position>(second), (Position{1512, 37}));
  EXPECT_TRUE(world.has<SelectedVirtualMarker>(second));
  EXPECT_FALSE(world.has<PreviousStripPosition>(second));
  EXPECT_FALSE(world.has<ActiveWorkspaceMarker>(second));
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(row0)) << "the active workspace stays";
  EXPECT_TRUE(open.committed);
  EXPECT_TRUE(d.rows[1].showing) << "the grid closes onto the chosen row";
  // The showing row's closed frame covers the whole panel, so the closing animation ends on the
  // row that is really shown.
  EXPECT_EQ(d.rows[1].closed_frame, (OverviewRect{0, 0, d.width, d.height}));
}

// Unlike on a non-active display, the row in the middle here also becomes the active workspace,
// and one of its windows has to take the focus.
TEST_F(OverviewClose, TheActiveDisplayScrolledToAnotherRowActivatesItAndFocusesItsMiddleWindow) {
  two_rows();
  OverviewSession::Open open{ProgressMotion{ProgressMotion::Settled{}}, grid(), false};
  ASSERT_TRUE(scroll_panel_rows(open.grid[0], 1e6));
  close_rows(open, CloseChoice{CloseChoice::Current{}});
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(row1));
  EXPECT_TRUE(world.has<FocusedMarker>(windows[4])) << "window 5 stands nearest the middle";
  EXPECT_FALSE(world.has<FocusedMarker>(windows[3]));
  EXPECT_TRUE(open.committed);
}

TEST_F(OverviewClose, AFocusedWindowPannedOutOfViewHandsTheFocusToTheMiddleOne) {
  two_rows();
  world.insert(windows[0], FocusedMarker{});
  OverviewSession::Open open{ProgressMotion{ProgressMotion::Settled{}}, grid(), false};
  OverviewDisplay& d = open.grid[0];
  // An empty answer means the focus can stay where it is.
  EXPECT_EQ(pick_visible_window(d, windows[0]), std::nullopt) << "in view";

  // The pan is worth 600 strip points to the left, enough to carry window 1 out of view.
  d.rows[0].pan = -600 * d.scale;
  // Asked before the close, so that the choice is checked apart from the focus change that follows
  // from it.
  EXPECT_EQ(pick_visible_window(d, windows[0]), windows[2]);
  close_rows(open, CloseChoice{CloseChoice::Current{}});
  EXPECT_TRUE(world.has<FocusedMarker>(windows[2]));
  EXPECT_TRUE(log.contains(logging::Level::debug, kCloseLog,
                           fmt::format("overview: focused window panned out of view, focusing {}", windows[2])));
}

TEST_F(OverviewClose, NothingToChangeLeavesTheCloseUncommitted) {
  two_rows();
  OverviewSession::Open open{ProgressMotion{ProgressMotion::Settled{}}, grid(), false};
  // With no pan, no scroll and no choice, the close has nothing to write to the world.
  close_rows(open, CloseChoice{CloseChoice::Current{}});
  EXPECT_FALSE(open.committed);
  // The choice names the row already shown, so the flag follows from the choice being made and not
  // from a visible change.
  close_rows(open, CloseChoice{CloseChoice::Row{0, 0, std::nullopt}});
  EXPECT_TRUE(open.committed) << "a choice always commits";
}

}  // namespace close_test
}  // namespace
}  // namespace lumvik::overview_world
