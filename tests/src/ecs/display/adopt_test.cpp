// Windows that the system shows on another Space taken into that Space's first row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/ecs/drag.h"
#include "src/ecs/timeout.h"
#include "tests/src/ecs/display/display_world.h"

namespace {
namespace adopt_test {

using namespace lumvik;
using display_world::DisplayWorld;
using E = std::vector<ecs::Entity>;

// The fixture has one display, windows 1 to 9 and an active, selected row 0 of Space 1 that holds
// window 9. A test spreads other windows over source strips, then adopt() scripts which windows
// the system lists on a Space and runs relayout_display_strips for it. Listed windows leave their
// source strips and are appended to the Space's row. The returned set names the Spaces whose
// strips gave windows away.
class Adopt : public ::testing::Test {
 protected:
  Adopt() {
    display = w.display(1, {{0, 0}, {1920, 1080}});
    // The width of 480 matters in the width test, where it is turned into a share of the old
    // display.
    for (WindowId id = 1; id <= 9; ++id) win[id] = w.add_window(id, {480, 1000});
    target = w.add_strip(display, 1, 0, DisplayWorld::singles({win[9]}), true);
    w.world().insert(target, SelectedVirtualMarker{});
  }
  // The windows the system lists on Space 1, then the run.
  std::set<std::uint64_t> adopt(std::vector<WindowId> listed, std::uint64_t space = 1) {
    w.wm->space_windows[space] = std::move(listed);
    std::set<std::uint64_t> touched;
    w.exclusive([&](ecs::World& world, ecs::Commands& commands) {
      relayout_display_strips(world, commands, display, space, touched);
    });
    return touched;
  }
  // Sources are never active, so an active marker seen after a run belongs to the target side.
  ecs::Entity source(std::uint64_t space, std::uint32_t row, std::vector<Column> columns, ecs::Entity on) {
    return w.add_strip(on, space, row, std::move(columns), false);
  }

  DisplayWorld w;
  ecs::Entity display;
  ecs::Entity target;
  std::map<WindowId, ecs::Entity> win;
};

TEST_F(Adopt, WhatMovesWithAListedWindow) {
  // A stack member moves alone; one tab pulls its whole group; a tabbed stack moves whole with
  // its index entries; a tab group inside a stack row arrives as a Tabs column.
  const ecs::Entity twenty = w.add_window(20);
  const Column tabbed = Column::stack({StackCell::window(win[5]), StackCell::window(win[6])});
  // Both members of the stack map to window 6, the one shown. These entries have to travel with
  // the column.
  const std::map<ecs::Entity, ecs::Entity> shown{{win[5], win[6]}, {win[6], win[6]}};
  const ecs::Entity s = source(2, 0,
                               {Column::stack({StackCell::window(win[1]), StackCell::window(win[2])}),
                                Column::tabs({win[3], win[4]}), tabbed,
                                Column::stack({StackCell::window(win[7]), StackCell::tab_group({win[8], twenty})})},
                               display);
  w.world().get_mut<LayoutStrip>(s)->tabbed_stacks = shown;

  // Windows 4 and 20 are not listed. They move only because they share a tab group with 3 and 8.
  const auto touched = adopt({2, 3, 5, 6, 8});
  EXPECT_EQ(touched, (std::set<std::uint64_t>{2}));
  const LayoutStrip& from = w.strip(s);
  ASSERT_EQ(from.columns.size(), 2u);
  // A stack left with one member becomes a plain single column.
  EXPECT_EQ(from.columns[0], Column::single(win[1]));
  EXPECT_EQ(from.columns[1], Column::single(win[7]));
  EXPECT_TRUE(from.tabbed_stacks.empty());
  const LayoutStrip& to = w.strip(target);
  ASSERT_EQ(to.columns.size(), 5u);
  EXPECT_EQ(to.columns[0], Column::single(win[9]));
  EXPECT_EQ(to.columns[1], Column::single(win[2]));
  EXPECT_EQ(to.columns[2], Column::tabs({win[3], win[4]}));
  EXPECT_EQ(to.columns[3], tabbed);
  EXPECT_EQ(to.columns[4], Column::tabs({win[8], twenty}));
  EXPECT_EQ(to.tabbed_stacks, shown);
}

TEST_F(Adopt, WindowsInTransitStayOnlyInStripsThatHaveADisplay) {
  WindowDrag drag;
  // Windows 1 and 3 are carried by a running drag, 2 and 4 by a ColumnInTransit. Each kind is
  // placed once in an attached strip and once in an orphan, so both meet both outcomes.
  drag.shared->store(true);
  drag.carried = {win[1], win[3]};
  w.world().insert_resource(std::move(drag));
  w.world().spawn(ColumnInTransit{{win[2], win[4]}});
  const ecs::Entity attached = source(2, 0, DisplayWorld::singles({win[1], win[2]}), display);
  LayoutStrip orphan;
  orphan.id = 3;
  orphan.columns = {Column::single(win[3]), Column::single(win[4])};
  // Spawned without a parent, so this strip has no display. Its windows are taken even while in
  // transit.
  const ecs::Entity orphaned = w.world().spawn(std::move(orphan), Position{});
  adopt({1, 2, 3, 4});
  EXPECT_EQ(w.strip(attached).all_windows(), (E{win[1], win[2]}));
  EXPECT_TRUE(w.strip(orphaned).columns.empty());
  EXPECT_EQ(w.strip(target).all_windows(), (E{win[9], win[3], win[4]}));
}

TEST_F(Adopt, SourcesAreTakenBySpaceThenRowAndTheFocusActivatesTheTarget) {
  // The strips are made in the reverse of the expected order, and the ids are listed as 1, 2, 3.
  // The result 3, 2, 1 therefore comes from sorting the sources: Space 3 row 0, Space 3 row 1,
  // then Space 7.
  source(7, 0, DisplayWorld::singles({win[1]}), display);
  source(3, 1, DisplayWorld::singles({win[2]}), display);
  source(3, 0, DisplayWorld::singles({win[3]}), display);
  // Removed so that its return shows that adopting the focused window makes the target active.
  w.world().remove<ActiveWorkspaceMarker>(target);
  w.world().insert(win[1], FocusedMarker{});
  const auto touched = adopt({1, 2, 3});
  EXPECT_EQ(touched, (std::set<std::uint64_t>{3, 7}));
  EXPECT_EQ(w.strip(target).all_windows(), (E{win[9], win[3], win[2], win[1]}));
  EXPECT_TRUE(w.world().has<ActiveWorkspaceMarker>(target));
}

TEST_F(Adopt, WindowsAlreadyInTheTargetSpaceOrAFullscreenStripStay) {
  // Window 4 sits in a fullscreen strip and also in an ordinary one. Being in the fullscreen strip
  // is enough to keep it where it is, in both.
  const ecs::Entity fullscreen = w.add_strip(display, 8, 0, {Column::fullscreen(win[4])}, false);
  w.world().insert(fullscreen, NativeFullscreenMarker{});
  const ecs::Entity other = source(2, 0, DisplayWorld::singles({win[4]}), display);
  const auto touched = adopt({9, 4});
  EXPECT_TRUE(touched.empty());
  EXPECT_EQ(w.strip(other).all_windows(), (E{win[4]}));
}

TEST_F(Adopt, ATargetSpaceWithoutRowsGetsAShownRowZero) {
  source(2, 0, DisplayWorld::singles({win[1]}), display);
  w.world().insert(win[1], FocusedMarker{});
  // The fixture's target belongs to Space 1, so Space 5 starts without a row and the run has to
  // make one under the display.
  adopt({1}, 5);
  const auto rows = w.rows(5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(w.strip(rows[0]).all_windows(), (E{win[1]}));
  EXPECT_EQ(w.get<Position>(rows[0]), (Position{0, 25}));
  EXPECT_TRUE(w.world().has<SelectedVirtualMarker>(rows[0]));
  EXPECT_TRUE(w.world().has<ActiveWorkspaceMarker>(rows[0]));
  EXPECT_EQ(w.parent(rows[0]), display);
}

TEST_F(Adopt, WidthsFollowOnlyFromAnotherDisplayOrARememberedRecord) {
  const ecs::Entity wide = w.display(2, {{1920, 0}, {4480, 1080}});  // 2560 wide
  const ecs::Entity same = source(2, 0, DisplayWorld::singles({win[1]}), display);
  const ecs::Entity elsewhere = source(3, 0, DisplayWorld::singles({win[2]}), wide);
  const ecs::Entity remembered = source(4, 0, DisplayWorld::singles({win[3], win[4]}), wide);
  // The record keeps shares of a display's width for each window, and takes precedence over the
  // width the window has now.
  w.world().insert(remembered, OrphanedWindowWidths{{{win[3], 0.75}, {win[4], 0.5}}});
  LayoutStrip orphan;
  orphan.id = 6;
  orphan.columns = {Column::single(win[5])};
  w.world().spawn(std::move(orphan), Position{});
  adopt({1, 2, 3, 5});
  EXPECT_FALSE(w.world().has<ResizeMarker>(win[1]));               // same display
  EXPECT_EQ(w.get<ResizeMarker>(win[2]), (ResizeMarker{360, 1000}));  // 480 / 2560 of 1920
  // The record gives 0.75 × 1920 = 1440. The current width would have given 360, as for window 2.
  EXPECT_EQ(w.get<ResizeMarker>(win[3]), (ResizeMarker{1440, 1000}));
  // A used entry is taken out of the record. Window 4 was not listed, so its share stays for a
  // later move.
  EXPECT_EQ(w.world().get<OrphanedWindowWidths>(remembered)->widths, (WindowWidthRatios{{win[4], 0.5}}));
  // Without a display there is no old width to take a share of, so the window keeps its size.
  EXPECT_FALSE(w.world().has<ResizeMarker>(win[5]));  // orphan without a record
  EXPECT_FALSE(w.world().has<OrphanedWindowWidths>(same));
  EXPECT_FALSE(w.world().has<OrphanedWindowWidths>(elsewhere));
}

}  // namespace adopt_test
}  // namespace
