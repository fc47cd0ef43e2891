// The overview grid: the exact numbers of rows, thumbnails and the floating band, the
// placement of rows around a new showing row, the live range, and the grid read from a world.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ecs/world.h"
#include "log/log.h"
#include "src/overview/grid.h"
#include "src/overview/grid_world.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace lumvik {
namespace {
namespace grid_test {

// Checks the overview's layout in two stages: the pure geometry first, then the grid gathered from
// a world. The geometry tests describe a 1920 x 1080 display as plain input, run
// layout_overview_grid and compare the rows, thumbnails and floating band with numbers worked out
// by hand. Some go on to change the pan, scroll or showing row of the result and call the
// functions that read it. The world tests spawn displays, strips and windows and run
// build_overview_displays as a system, with or without an inventory and a previous grid.
GridDisplayInput display_1080(std::size_t rows = 1) {
  GridDisplayInput in;
  in.display_id = 1;
  in.bounds = {{0, 0}, {1920, 1080}};
  in.usable = {{0, 25}, {1920, 1080}};
  for (std::size_t i = 0; i < rows; ++i) {
    in.rows.push_back(
        {ecs::Entity{static_cast<std::uint32_t>(100 + i), 0}, static_cast<std::uint32_t>(i), {0, 25}, {}});
  }
  return in;
}

// The last field, the on-screen frame, stays empty, so the layout derives the closed frame from
// the given one.
GridWindow window_at(std::uint32_t index, OverviewRect frame, WindowId id) {
  return {ecs::Entity{index, 0}, frame, id, false, std::nullopt};
}

// The height between top and bottom margin is 1080 - 48 - 40 = 992. The scale lets two rows fill
// it exactly: two labels of 26, one gap of 20 and two thumbnail areas of 460.
TEST(OverviewGridGeometry, RowScaleTopAndCentring) {
  const OverviewDisplay d = layout_overview_grid(display_1080(), {});
  EXPECT_EQ(d.top, 48.0);
  // avail 992; (992 - 52 - 20) / 2 / 1080.
  EXPECT_DOUBLE_EQ(d.scale, 460.0 / 1080.0);
  EXPECT_NEAR(d.scale, 0.4259259, 1e-7);
  ASSERT_EQ(d.rows.size(), 1u);
  const OverviewRow& row = d.rows[0];
  EXPECT_TRUE(row.showing);
  // The one row's thumbnail area is centred between top and H - 40.
  EXPECT_DOUBLE_EQ(row.open_frame.y + row.open_frame.height * 0.5, (48.0 + 1040.0) * 0.5);
  EXPECT_DOUBLE_EQ(row.label_frame.y + 26.0, row.open_frame.y);
  // The scaled row is about 817.8 wide and is centred, leaving about 551.1 on each side. The band
  // behind it ignores that width and runs from margin to margin: 1920 - 2 x 24 = 1872.
  EXPECT_DOUBLE_EQ(row.open_frame.x, (1920.0 - d.scale * 1920.0) * 0.5);
  EXPECT_EQ(row.band_frame, (OverviewRect{24.0, row.open_frame.y, 1872.0, row.open_frame.height}));
  EXPECT_EQ(row.closed_frame, (OverviewRect{0.0, 0.0, 1920.0, 1080.0}));
  // The display's lower right corner less 10 points each way. Strips found at this spot count as
  // parked, not as placed there.
  EXPECT_EQ(d.parked_origin, (IVec2{1910, 1070}));
  EXPECT_EQ(d.usable_left, 0.0);
  EXPECT_EQ(d.usable_right, 1920.0);
}

// The pitch is 20 + 26 + 460 = 506. It separates the open rows, while the closed ones stand a full
// display height apart, so that just the showing row is on screen once the overview is closed.
TEST(OverviewGridGeometry, RowsStackAroundTheShowingRow) {
  GridDisplayInput in = display_1080(3);
  in.showing = 1;
  const OverviewDisplay d = layout_overview_grid(in, {});
  const double pitch = 20.0 + 26.0 + d.scale * 1080.0;
  // The showing row takes the middle, (48 + 1040) / 2 = 544, and the others are placed from it.
  EXPECT_DOUBLE_EQ(d.rows[1].open_frame.y + d.rows[1].open_frame.height * 0.5, 544.0);
  EXPECT_DOUBLE_EQ(d.rows[2].label_frame.y - d.rows[1].label_frame.y, pitch);
  EXPECT_EQ(d.rows[0].closed_frame.y, -1080.0);
  EXPECT_EQ(d.rows[2].closed_frame.y, 1080.0);
  EXPECT_FALSE(d.rows[0].showing);
  EXPECT_TRUE(d.rows[1].showing);
}

TEST(OverviewGridGeometry, FloatingBandRaisesTheTop) {
  GridDisplayInput in = display_1080();
  in.floating.push_back(window_at(7, {100, 100, 400, 400}, 70));
  const OverviewDisplay d = layout_overview_grid(in, {});
  // 36 above the band, 129.6 for the band (1080 x 0.12) and 20 below it make 185.6.
  EXPECT_DOUBLE_EQ(d.top, 185.6);
  ASSERT_EQ(d.floating.size(), 1u);
  const OverviewThumbnail& t = d.floating[0];
  // R = 129.6, aspect 1, k = 1: right-aligned at the side margin, 36 below the top edge.
  EXPECT_DOUBLE_EQ(t.open_frame.height, 129.6);
  EXPECT_DOUBLE_EQ(t.open_frame.width, 129.6);
  EXPECT_DOUBLE_EQ(t.open_frame.x, 1920.0 - 24.0 - 129.6);
  EXPECT_DOUBLE_EQ(t.open_frame.y, 36.0);
  EXPECT_EQ(t.closed_frame, (OverviewRect{100, 100, 400, 400}));
}

TEST(OverviewGridGeometry, WideFloatingBandShrinksRightAlignedNarrowOneIsNotEnlarged) {
  GridDisplayInput in = display_1080();
  // Ten windows of aspect 3 (clamped from 10): 10 x 388.8 + 9 x 10 = 3978 > 1872.
  for (std::uint32_t i = 0; i < 10; ++i)
    in.floating.push_back(window_at(i, {0, 0, 1000, 100}, static_cast<WindowId>(i)));
  const OverviewDisplay wide = layout_overview_grid(in, {});
  const double total = 10 * 3 * 129.6 + 9 * 10.0;
  // About 0.47. It shrinks the gaps along with the thumbnails, so the whole band is exactly 1872
  // wide and runs from 24 to 1896.
  const double k = 1872.0 / total;
  ASSERT_EQ(wide.floating.size(), 10u);
  EXPECT_DOUBLE_EQ(wide.floating[0].open_frame.x, 24.0);
  EXPECT_DOUBLE_EQ(wide.floating[0].open_frame.width, 3 * 129.6 * k);
  EXPECT_DOUBLE_EQ(wide.floating[0].open_frame.height, 129.6 * k);
  // A shrunk thumbnail is centred in the band's full height: it is about 61 tall, so it starts
  // about 34.3 below the band's top at 36.
  EXPECT_DOUBLE_EQ(wide.floating[0].open_frame.y, (129.6 - 129.6 * k) * 0.5 + 36.0);
  const OverviewRect& last = wide.floating[9].open_frame;
  EXPECT_NEAR(last.x + last.width, 1920.0 - 24.0, 1e-9);

  GridDisplayInput narrow = display_1080();
  // A tall window: aspect 0.1 clamps to 0.4.
  narrow.floating.push_back(window_at(1, {0, 0, 10, 100}, 1));
  const OverviewDisplay n = layout_overview_grid(narrow, {});
  // The band needs just 51.84 of the 1872 points. The factor stays at 1, so the full height is
  // kept and the spare room is left on the left.
  EXPECT_DOUBLE_EQ(n.floating[0].open_frame.width, 0.4 * 129.6);
  EXPECT_DOUBLE_EQ(n.floating[0].open_frame.height, 129.6);
  EXPECT_DOUBLE_EQ(n.floating[0].open_frame.x + n.floating[0].open_frame.width, 1920.0 - 24.0);
}

TEST(OverviewGridGeometry, ThumbnailsLoseTheGapOnlyWhenWiderThanTwice) {
  GridDisplayInput in = display_1080();
  // Dividing the window sizes by the scale gives round thumbnail sizes.
  const double s = 460.0 / 1080.0;
  // 100 and 20 points wide once scaled.
  in.rows[0].windows = {window_at(1, {0, 0, 100.0 / s, 50.0 / s}, 1), window_at(2, {1000, 0, 20.0 / s, 20.0 / s}, 2)};
  const OverviewDisplay d = layout_overview_grid(in, {});
  const OverviewRow& row = d.rows[0];
  const OverviewRect& big = row.thumbnails[0].open_frame;
  // The width loses a gap of 10 and the height shrinks in the same proportion, 50 x 0.9 = 45, so
  // the picture is not distorted. Half of each loss goes to either side, which gives the offsets 5
  // and 2.5.
  EXPECT_NEAR(big.width, 90.0, 1e-9);
  EXPECT_NEAR(big.height, 45.0, 1e-9);
  EXPECT_NEAR(big.x, row.open_frame.x + 5.0, 1e-9);
  EXPECT_NEAR(big.y, row.open_frame.y + 2.5, 1e-9);
  const OverviewRect& small = row.thumbnails[1].open_frame;
  // Exactly twice the gap is not more than twice, so this thumbnail keeps its full size and place.
  EXPECT_NEAR(small.width, 20.0, 1e-9);
  EXPECT_NEAR(small.x, row.open_frame.x + 1000.0 * s, 1e-9);
  // Without an on-screen frame the closed frame is the row placement.
  EXPECT_EQ(row.thumbnails[0].closed_frame, row.thumbnails[0].frame);
}

TEST(OverviewGridGeometry, EqualOverlapGoesToTheLaterDisplay) {
  const std::vector<OverviewRect> displays{{0, 0, 1000, 1000}, {1000, 0, 1000, 1000}, {5000, 0, 10, 10}};
  // The frame spans 900 to 1100 and covers 100 points of each display, so the later index wins.
  // The next one, 800 to 1100, covers 200 against 100 and goes to the first.
  EXPECT_EQ(display_for_frame({900, 0, 200, 100}, displays), 1u);
  EXPECT_EQ(display_for_frame({800, 0, 300, 100}, displays), 0u);
  EXPECT_EQ(display_for_frame({3000, 0, 100, 100}, displays), std::nullopt);
  // Touching edges is no overlap.
  EXPECT_EQ(display_for_frame({2000, 0, 100, 100}, std::span(displays).first(2)), std::nullopt);
}

TEST(OverviewGridGeometry, PlaceRowsMovesClosedFramesAndKeepsAnUnpannedShowingRow) {
  GridDisplayInput in = display_1080(2);
  in.rows[0].windows = {window_at(1, {100, 30, 800, 600}, 1)};
  // This window spans 1700 to 2500 and so sticks out past the usable right edge at 1920.
  in.rows[1].windows = {window_at(2, {1700, 30, 800, 600}, 2)};
  OverviewDisplay d = layout_overview_grid(in, {});
  // A window already inside the usable range on the showing, unpanned row: nothing moves.
  d.rows[0].thumbnails[0].closed_frame = {1, 2, 3, 4};
  place_overview_rows(d, 0, ecs::Entity{1, 0});
  EXPECT_EQ(d.rows[0].thumbnails[0].closed_frame, (OverviewRect{1, 2, 3, 4}));
  // The hidden row is placed anew all the same, one display height down: 30 + 1080 = 1110.
  EXPECT_EQ(d.rows[1].thumbnails[0].closed_frame, (OverviewRect{1700, 1110, 800, 600}));

  // Row 1 becomes the showing row; its window is pulled back inside 0..1920 - 800.
  place_overview_rows(d, 1, ecs::Entity{2, 0});
  EXPECT_TRUE(d.rows[1].showing);
  EXPECT_FALSE(d.rows[0].showing);
  EXPECT_EQ(d.rows[0].closed_frame.y, -1080.0);
  EXPECT_EQ(d.rows[1].thumbnails[0].closed_frame, (OverviewRect{1120, 30, 800, 600}));
  // Row 0 is no longer the showing row, so the planted frame is replaced by a computed one: 30 -
  // 1080 = -1050.
  EXPECT_EQ(d.rows[0].thumbnails[0].closed_frame, (OverviewRect{100, -1050, 800, 600}));

  // A pan of the row moves the closed frames by pan / scale.
  d.rows[0].pan = -50.0 * d.scale;
  place_overview_rows(d, 0, std::nullopt);
  EXPECT_NEAR(d.rows[0].thumbnails[0].closed_frame.x, 50.0, 1e-9);

  // An unknown row changes nothing.
  const auto before = d.rows;
  // The display has rows 0 and 1, so 9 is out of range and must leave even the showing flags
  // alone.
  place_overview_rows(d, 9, std::nullopt);
  EXPECT_EQ(d.rows, before);
}

TEST(OverviewGridGeometry, LiveRangeTakesVisibleAndFloatingWindows) {
  GridDisplayInput in = display_1080(4);
  for (std::uint32_t i = 0; i < 4; ++i)
    in.rows[i].windows = {window_at(i, {100, 100, 800, 600}, static_cast<WindowId>(i))};
  // The frame is far off the display, yet this id is expected in every set below: floating windows
  // are taken without a look at scroll, pan or position.
  in.floating = {window_at(9, {-5000, 0, 10, 10}, 9)};
  OverviewDisplay d = layout_overview_grid(in, {});
  // Rows 0 and 1 fit the screen; row 2 lies below it.
  EXPECT_EQ(windows_in_live_range(d, 0.0), (std::set<WindowId>{0, 1, 9}));
  // A margin of 0.5 adds half a display height, up to 1620. That takes in row 2 at 1328 but not
  // row 3 at 1765.
  EXPECT_EQ(windows_in_live_range(d, 0.5), (std::set<WindowId>{0, 1, 2, 9}));
  // The floating band lowers the rows: row 3's thumbnail spans about 1765 to 1982.
  d.scroll = 1800.0;
  EXPECT_EQ(windows_in_live_range(d, 0.0), (std::set<WindowId>{3, 9}));
  d.scroll = 0.0;
  // A pan this large takes row 0 off the side, so a thumbnail has to be in range horizontally as
  // well.
  d.rows[0].pan = -5000.0;
  EXPECT_EQ(windows_in_live_range(d, 0.0), (std::set<WindowId>{1, 9}));
}

// ---- read from a world -------------------------------------------------------------------

class OverviewGridWorld : public ::testing::Test {
 protected:
  OverviewGridWorld() {
    world.insert_resource(test::config_of());
    auto manager = fakes::FakeWindowManager::make();
    // The shared state is fetched before the manager moves into the world, so tests can still set
    // the current Spaces afterwards.
    wm = manager->shared_state();
    world.insert_resource(WindowManagerHandle{std::move(manager)});
  }

  ecs::Entity display(DisplayId id, std::int32_t x, std::int32_t width, std::int32_t height) {
    manager::Display d;
    d.id = id;
    d.bounds = {{x, 0}, {x + width, height}};
    return world.spawn(d);
  }
  // The fake window and the world's components get the same frame. The layout position is
  // separate: it is the window's place inside its strip.
  ecs::Entity window(WindowId id, Position at, Bounds size, LayoutPosition layout = {}) {
    return world.spawn(
        Window{fakes::FakeWindow::make(id, IRect::from_origin_size({at.x, at.y}, size.width, size.height))}, at, size,
        layout);
  }
  // The strip belongs to a display through the ChildOf relation and to a Space through its id.
  ecs::Entity strip(ecs::Entity display, std::uint64_t space, std::uint32_t row, std::vector<Column> columns,
                    Position origin) {
    LayoutStrip s;
    s.id = space;
    s.virtual_index = row;
    s.columns.assign(columns.begin(), columns.end());
    return world.spawn(std::move(s), origin, ecs::ChildOf{display});
  }
  // The grid parameters can be had only inside a system, so the result is carried out through the
  // captured variable. A null inventory stands for a refresh, and previous hands over the grid it
  // may reuse.
  std::vector<OverviewDisplay> build(const WindowInventory* inventory, std::span<const OverviewDisplay> previous = {}) {
    std::vector<OverviewDisplay> out;
    world.run_system_once(
        [&](OverviewGridParams params) { out = build_overview_displays(params, inventory, previous); });
    return out;
  }

  ecs::World world;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
};

TEST_F(OverviewGridWorld, TabbedStackGivesOneThumbnailAndEveryCellOtherwise) {
  const ecs::Entity d = display(1, 0, 1920, 1080);
  const ecs::Entity a = window(1, {0, 0}, {600, 500});
  const ecs::Entity b = window(2, {0, 500}, {600, 500}, {0, 500});
  const ecs::Entity c = window(3, {600, 0}, {600, 1000}, {600, 0});
  const ecs::Entity s =
      strip(d, 5, 0, {Column::stack({StackCell::window(a), StackCell::window(b)}), Column::single(c)}, {0, 0});
  world.insert(s, ActiveWorkspaceMarker{});

  auto grid = build(nullptr);
  ASSERT_EQ(grid.size(), 1u);
  ASSERT_EQ(grid[0].rows.size(), 1u);
  EXPECT_EQ(grid[0].rows[0].thumbnails.size(), 3u);

  // Both entries point to b, so b is the tab that stands for the whole stack.
  world.get_mut<LayoutStrip>(s)->tabbed_stacks = {{a, b}, {b, b}};
  grid = build(nullptr);
  ASSERT_EQ(grid[0].rows[0].thumbnails.size(), 2u);
  EXPECT_EQ(grid[0].rows[0].thumbnails[0].window_id, 2);
  // The thumbnail keeps b's own place in the strip and is not moved to the top of the stack.
  EXPECT_EQ(grid[0].rows[0].thumbnails[0].frame, (OverviewRect{0, 500, 600, 500}));
  EXPECT_EQ(grid[0].rows[0].thumbnails[1].window_id, 3);
}

TEST_F(OverviewGridWorld, ParkedShowingRowTakesItsFirstWindowOrTheUsableOrigin) {
  const ecs::Entity d = display(4, 0, 1920, 1080);
  // Matches the strip's id below, which is how the display finds its rows when none of them is
  // active.
  wm->current_spaces[4] = 8;
  // No active marker: the selected row shows; it is parked at (1910, 1070).
  const ecs::Entity w = window(1, {300, 60}, {800, 600}, {200, 35});
  const ecs::Entity s = strip(d, 8, 0, {Column::single(w)}, {1910, 1070});
  world.insert(s, SelectedVirtualMarker{});
  logging::Capture log;
  auto grid = build(nullptr);
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(grid[0].origins, (std::vector<IVec2>{{100, 25}}));
  EXPECT_TRUE(
      log.contains(logging::Level::debug, "lumvik::overview::grid",
                   "overview: display 4 row 0 origin IVec2(1910, 1070) is the parked one, using Some(IVec2(100, 25))"));

  // An empty parked strip uses the usable area's origin and logs no derived origin.
  world.get_mut<LayoutStrip>(s)->columns.clear();
  log.clear();
  grid = build(nullptr);
  // The fallback depends on the display and the configuration, so the expected value comes from
  // the same function and not from fixed numbers.
  const IRect usable =
      manager::actual_display_bounds(*world.get<manager::Display>(d), nullptr, world.resource<config::Config>());
  EXPECT_EQ(grid[0].origins, (std::vector<IVec2>{usable.min}));
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::overview::grid",
                           "overview: display 4 row 0 origin IVec2(1910, 1070) is the parked one, using None"));
}

TEST_F(OverviewGridWorld, DisplayWithoutSpaceIsSkippedAndFloatingWindowsFollowTheInventory) {
  const ecs::Entity left = display(1, 0, 1000, 800);
  display(2, 1000, 1000, 800);  // no strip, no Space known: skipped
  const ecs::Entity right = display(3, 2000, 1000, 800);
  // The right display has no active strip; this entry is what sets it apart from display 2, which
  // is left out.
  wm->current_spaces[3] = 30;
  world.insert(strip(left, 10, 0, {}, {0, 0}), ActiveWorkspaceMarker{});
  strip(right, 30, 0, {}, {2000, 0});
  const ecs::Entity shown = window(11, {2100, 100}, {300, 200});
  const ecs::Entity transparent = window(12, {100, 100}, {300, 200});
  const ecs::Entity gone = window(13, {100, 100}, {300, 200});
  for (ecs::Entity e : {shown, transparent, gone}) world.insert(e, Unmanaged::Floating);

  // Window 11 has a frame that differs from its Position, window 12 has one but is marked
  // invisible, and window 13 is missing altogether.
  WindowInventory inventory;
  inventory.frames[11] = {2150, 120, 300, 200};
  inventory.frames[12] = {100, 100, 300, 200};
  inventory.invisible.insert(12);
  logging::Capture log;
  auto grid = build(&inventory);
  // Display 2 leaves no empty entry behind, so places in the grid do not match the order of the
  // displays.
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[0].display_id, 1u);
  EXPECT_EQ(grid[1].display_id, 3u);
  EXPECT_TRUE(grid[0].floating.empty());
  ASSERT_EQ(grid[1].floating.size(), 1u);
  // The inventory's frame wins over the Position of 2100 and is made relative to the display: 2150
  // - 2000 = 150.
  EXPECT_EQ(grid[1].floating[0].closed_frame, (OverviewRect{150, 120, 300, 200}));
  // An invisible window and one without an inventory entry both count as hidden. The set covers
  // all displays and is the same for each.
  EXPECT_EQ(*grid[0].hidden_windows, (std::set<WindowId>{12, 13}));
  EXPECT_EQ(grid[0].hidden_windows, grid[1].hidden_windows);
  EXPECT_FALSE(log.records(logging::Level::debug, "lumvik::overview::grid").empty());

  // A refresh without inventory keeps the floating frame and the shared hidden set.
  world.get_mut<Position>(shown)->x = 2500;
  auto again = build(nullptr, grid);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].floating[0].closed_frame, (OverviewRect{150, 120, 300, 200}));
  EXPECT_EQ(again[1].hidden_windows, grid[1].hidden_windows);
}

}  // namespace grid_test
}  // namespace
}  // namespace lumvik
