// The tiled title-bar drag in a world over the fakes: recognition, the reorder at a
// neighbour's midpoint, the return to the start on a cancel, and the carry to another display.
#include "src/ecs/systems/titlebar_drag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/timeout.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace titlebar_drag_test {

using namespace lumvik;
using ::testing::ElementsAre;

constexpr std::string_view kTarget = "lumvik::ecs::drag";

// Columns A (600 wide), B (600) and C (601) from x 0; B is pressed at (700, 35).
class TitlebarDragTest : public observer_test::ObserverWorld {
 protected:
  void SetUp() override {
    ObserverWorld::SetUp();
    world.insert_resource(MissionControlActive{false});
    wm->current_spaces[1] = kSpace;
    a = column(1, 0, 600);
    b = column(2, 600, 600);
    c = column(3, 1200, 601);
    world.insert(b, FocusedMarker{});
    WindowDrag state;
    state.drag = Drag{b, strip, states[2]->frame, IVec2{700, 35}, DragButton::Held, std::nullopt, std::nullopt};
    world.insert_resource(std::move(state));
  }
  ecs::Entity column(WindowId id, std::int32_t x, std::int32_t width) {
    const ecs::Entity e = tile(id, {{x, 25}, {x + width, 1080}});
    world.insert(e, LayoutPosition{x, 0});
    return e;
  }
  // The application moved B so that its left edge is at `left`, the pointer along with it.
  void move_b(std::int32_t left) {
    states[2]->frame = IRect{{left, 25}, {left + 600, 1080}};
    world.resource_mut<WindowDrag>().drag->pointer = IVec2{left + 100, 35};
  }
  void run() { system->run(world); }
  std::vector<ecs::Entity> order(ecs::Entity of) {
    return world.get<LayoutStrip>(of)->column_heads();
  }
  WindowDrag& drag() { return world.resource_mut<WindowDrag>(); }

  std::unique_ptr<ecs::System> system = ecs::make_system(ecs::sys<tiled_titlebar_drag>);
  ecs::Entity a, b, c;
};

TEST_F(TitlebarDragTest, AColumnPassesANeighbourAtItsTruncatedMidpoint) {
  logging::Capture capture;
  run();
  EXPECT_FALSE(drag().titlebar()) << "the window has not moved yet";
  ASSERT_TRUE(drag().active());
  // Walking A (0..600) and then C (600 wide from x 600 once B is skipped, 601 points): half
  // of 601 is 300, so C's midpoint is at 900.
  move_b(900);
  run();
  ASSERT_TRUE(drag().titlebar());
  EXPECT_TRUE(drag().in_progress());
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Started tiled title-bar drag"));
  EXPECT_THAT(order(strip), ElementsAre(a, b, c)) << "at the midpoint B stays";
  move_b(901);
  run();
  EXPECT_THAT(order(strip), ElementsAre(a, c, b));
  move_b(299);
  run();
  EXPECT_THAT(order(strip), ElementsAre(b, a, c)) << "past A's midpoint to the left";
  drag().drag->button = DragButton::Released;
  run();
  EXPECT_FALSE(drag().active());
  EXPECT_FALSE(drag().in_progress());
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Finished tiled title-bar drag"));
}

TEST_F(TitlebarDragTest, AResizeByTheBorderGivesUp) {
  states[2]->frame = IRect{{500, 25}, {1200, 1080}};  // the left edge moved, the width changed
  run();
  EXPECT_FALSE(drag().active());
  EXPECT_FALSE(drag().in_progress());
  EXPECT_THAT(order(strip), ElementsAre(a, b, c));
}

TEST_F(TitlebarDragTest, AParkedRowOrAFullscreenStripNeverStartsADrag) {
  world.insert(strip, PreviousStripPosition{});
  move_b(1500);
  run();
  EXPECT_FALSE(drag().active()) << "a parked row";
  world.remove<PreviousStripPosition>(strip);

  LayoutStrip fullscreen;
  fullscreen.id = kSpace;
  const ecs::Entity row = world.spawn(std::move(fullscreen), Position{0, 25}, ecs::ChildOf{display_entity});
  const ecs::Entity full = window(4);
  world.get_mut<LayoutStrip>(row)->columns.push_back(Column::fullscreen(full));
  drag().drag = Drag{full, row, states[4]->frame, IVec2{100, 35}, DragButton::Held, std::nullopt, std::nullopt};
  states[4]->frame = IRect{{300, 25}, {800, 1080}};
  run();
  EXPECT_FALSE(drag().active()) << "a fullscreen strip";
}

TEST_F(TitlebarDragTest, ACancelPutsTheColumnBackAndTheScrolledStripToo) {
  logging::Capture capture;
  move_b(1500);
  run();
  ASSERT_TRUE(drag().titlebar());
  EXPECT_THAT(order(strip), ElementsAre(a, c, b));
  // The edge scroll moved the strip by -150 meanwhile.
  drag().drag->titlebar->scrolled_strips.emplace_back(strip, 0);
  world.get_mut<Position>(strip)->x = -150;
  drag().drag->button = DragButton::Cancelled;
  run();
  EXPECT_THAT(order(strip), ElementsAre(a, b, c)) << "back at its first index";
  ASSERT_TRUE(world.has<RepositionMarker>(strip));
  EXPECT_EQ(world.get<RepositionMarker>(strip)->x, 0) << "the scrolled strip goes back";
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTarget, "Finished tiled title-bar drag"));
  EXPECT_FALSE(drag().in_progress());
}

TEST_F(TitlebarDragTest, ACancelAfterAColumnLeftPutsTheColumnInTheLastSlot) {
  drag().drag = Drag{c, strip, states[3]->frame, IVec2{1300, 35}, DragButton::Held, std::nullopt, std::nullopt};
  states[3]->frame = IRect{{0, 25}, {601, 1080}};
  drag().drag->pointer = IVec2{100, 35};
  run();
  ASSERT_TRUE(drag().titlebar());
  EXPECT_THAT(order(strip), ElementsAre(c, a, b));
  world.get_mut<LayoutStrip>(strip)->remove(a);  // A closed meanwhile
  drag().drag->button = DragButton::Cancelled;
  run();
  EXPECT_THAT(order(strip), ElementsAre(b, c)) << "index 2 no longer exists";
  EXPECT_FALSE(drag().active());
}

TEST_F(TitlebarDragTest, ACarriedColumnTakesTheOtherDisplaysWidthAndStaysInTransitFor2Seconds) {
  add_timeout_observers(world);
  // A second display, 1500 wide, to the right, with its own strip on Space 200.
  manager::Display right;
  right.id = 2;
  right.bounds = {{1920, 0}, {3420, 1080}};
  right.menubar_height = 25;
  const ecs::Entity other_display = world.spawn(right, DockPosition{DockPosition::Hidden{}});
  LayoutStrip other;
  other.id = 200;
  const ecs::Entity other_strip = world.spawn(std::move(other), Position{1920, 25}, ecs::ChildOf{other_display});
  wm->current_spaces[2] = 200;
  // B's column is 1000 wide on a display 1920 wide: carried, it becomes 1000 × 1500 / 1920.
  world.get_mut<Bounds>(b)->width = 1000;
  states[2]->frame = IRect{{600, 25}, {1600, 1080}};
  drag().drag->start_frame = states[2]->frame;
  states[2]->frame = IRect{{2000, 25}, {3000, 1080}};
  drag().drag->pointer = IVec2{2100, 35};
  drag().drag->button = DragButton::Released;
  run();
  EXPECT_THAT(order(strip), ElementsAre(a, c));
  EXPECT_THAT(order(other_strip), ElementsAre(b));
  EXPECT_EQ(world.get<Bounds>(b)->width, 781) << "1000 × 1500 / 1920 = 781.25";
  EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(other_strip)) << "the focused window's strip becomes active";
  EXPECT_TRUE(world.has<ActiveDisplayMarker>(other_display));
  const auto transit = world.query<ecs::Entity, const ColumnInTransit&>().entities();
  ASSERT_EQ(transit.size(), 1u);
  EXPECT_THAT(world.get<ColumnInTransit>(transit.front())->windows, ElementsAre(b));
  ASSERT_TRUE(world.has<Timeout>(transit.front()));
  EXPECT_EQ(world.get<Timeout>(transit.front())->timer.duration(), ecs::Duration::seconds(2));
}

}  // namespace titlebar_drag_test
}  // namespace
