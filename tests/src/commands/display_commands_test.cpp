// Moving the focused window to the strip shown on another display.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/ecs/drag.h"
#include "tests/src/commands/command_world.h"

namespace {
namespace display_commands_test {

using namespace lumvik;
using command_world::CommandWorld;
using ::testing::ElementsAre;

// Moves a window between two displays of different size and checks strips, markers, pointer, focus
// and log after each command. A move acts in two stages: the command's own frame changes the
// strips and positions, and a one-shot system held by a Timeout sets the size again a little
// later. Tests of the second stage therefore have to run further frames. The fixture's world
// starts with the window in the second column of the active display, and single tests reshape the
// strips before they send the command.
constexpr std::string_view kTarget = "lumvik::commands";

Operation next_display(MoveFocus move = MoveFocus::Follow) { return Operation{Operation::ToNextDisplay{move}}; }
Operation to_display(std::uint32_t id) { return Operation{Operation::ToDisplay{id, MoveFocus::Follow}}; }

// Display 1 (0,0)–(2000,1025), active, shows V and W (W 1000 wide, focused); display 2
// (2000,0)–(5000,1625) shows X. Both have a 25-point menu bar.
class MoveToDisplay : public ::testing::Test {
 protected:
  MoveToDisplay() {
    // The follow test waits for a delayed refresh and for the end of the in-transit mark, so
    // component timers must run in this world.
    w.app.add_systems(ecs::Last, ecs::Configs(ecs::sys<expire_component_timers>));
    // Below the menu bars the usable areas are 2000x1000 and 3000x1600. The different widths and
    // heights make a size that was merely copied show up as wrong.
    one = w.display(1, {{0, 0}, {2000, 1025}}, 25, 1);
    two = w.display(2, {{2000, 0}, {5000, 1625}}, 25, 2, false);
    v = w.window(1, IRect::from_origin_size({0, 25}, 1000, 1000));
    win = w.window(2, IRect::from_origin_size({1000, 25}, 1000, 1000));
    x = w.window(3, IRect::from_origin_size({2000, 25}, 1000, 1600));
    source = w.strip(one, 1, CommandWorld::singles({v, win}));
    target = w.strip(two, 2, CommandWorld::singles({x}), false);
    w.focus(win);
  }
  void run(Operation op) {
    w.command(std::move(op));
    w.frame();
  }
  // One inner list for each column on its way, holding the windows that travel together in it.
  std::vector<std::vector<ecs::Entity>> in_transit() {
    std::vector<std::vector<ecs::Entity>> out;
    for (const ColumnInTransit& transit : w.world().query<const ColumnInTransit&>()) out.push_back(transit.windows);
    return out;
  }
  // The one-shot systems that Timeouts will run.
  std::vector<ecs::SystemId> pending_refreshes() {
    std::vector<ecs::SystemId> out;
    for (const Timeout& timeout : w.world().query<const Timeout&>()) {
      if (timeout.message_system) out.push_back(*timeout.message_system);
    }
    return out;
  }

  CommandWorld w;
  logging::Capture log;
  ecs::Entity one, two, v, win, x, source, target;
};

TEST_F(MoveToDisplay, FollowTakesTheWindowThePointerAndTheMarkersAndSizesItAgainOnce) {
  run(next_display());
  EXPECT_TRUE(log.contains(logging::Level::debug, kTarget, fmt::format("moving window (id 2, {}) to display 2: 1500.", win)));
  // The pointer goes to the middle of the area below the menu bar: x is (2000 + 5000) / 2 = 3500
  // and y is 25 + 1600 / 2 = 825. The middle of the whole display would have y 812.
  EXPECT_THAT(w.wm->warps, ElementsAre(IVec2{3500, 825}));
  EXPECT_EQ(w.moved(win), (RepositionMarker{3000, 25}));
  EXPECT_EQ(w.columns(source), CommandWorld::singles({v}));
  EXPECT_EQ(w.columns(target), CommandWorld::singles({x, win}));
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(v));
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(win));
  EXPECT_TRUE(w.world().has<ActiveWorkspaceMarker>(target));
  EXPECT_TRUE(w.world().has<ActiveDisplayMarker>(two));
  EXPECT_TRUE(w.seen().focus.empty()) << "the moved window keeps the focus";
  EXPECT_THAT(in_transit(), ElementsAre(std::vector{win}));
  const std::vector<ecs::SystemId> refreshes = pending_refreshes();
  // Must stop the test on failure, since front() is called on this list further down.
  ASSERT_EQ(refreshes.size(), 1U);

  // 0.15 s later: half of display 1's usable width is half of display 2's, the full height.
  w.world().remove<ResizeMarker>(win);
  const std::string refreshing = fmt::format("Refreshing size of window {}", win);
  for (int i = 0; i < 12; ++i) w.frame();
  // The message carries the entity, so exactly one match means that the refresh ran for this
  // window and did not repeat in the later frames.
  EXPECT_EQ(std::ranges::count(log.messages(logging::Level::debug), refreshing), 1);
  // The width is 1000 / 2000 * 3000 = 1500 and the height 1625 - 25 = 1600. The marker left by the
  // move was removed above, so this one comes from the refresh.
  EXPECT_EQ(w.resized(win), (ResizeMarker{1500, 1600}));
  EXPECT_FALSE(w.world().has_system(refreshes.front())) << "the one-shot is gone once it ran";
  // No command is sent in these frames, so the in-transit mark has to end by itself.
  for (int i = 0; i < 130; ++i) w.frame();
  EXPECT_TRUE(in_transit().empty());
}

// The strips change just as with Follow. The focus stays on display 1 and goes to V, the column to
// the left of the one that left.
TEST_F(MoveToDisplay, StayLeavesTheMarkersAndThePointerAndFocusesTheNeighbour) {
  run(next_display(MoveFocus::Stay));
  EXPECT_EQ(w.columns(target), CommandWorld::singles({x, win}));
  EXPECT_TRUE(w.wm->warps.empty());
  EXPECT_FALSE(w.world().has<ActiveWorkspaceMarker>(target));
  EXPECT_FALSE(w.world().has<ActiveDisplayMarker>(two));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair{v, false}));
}

// V has no column to its left, so the choice falls to the right.
TEST_F(MoveToDisplay, TheFirstColumnsWindowHandsTheFocusToItsRightNeighbour) {
  w.focus(v);
  run(next_display(MoveFocus::Stay));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair{win, false}));
}

TEST_F(MoveToDisplay, ATabGroupGoesAsOneTabColumnAStackRowAlone) {
  const ecs::Entity tab = w.window(4, IRect::from_origin_size({1000, 25}, 1000, 1000));
  // The focused window is one tab of the group. Both must arrive in one column, at the same
  // position, and count as one column in transit.
  w.world().get_mut<LayoutStrip>(source)->columns = {Column::single(v), Column::tabs({win, tab})};
  run(next_display());
  EXPECT_EQ(w.columns(target), (std::vector{Column::single(x), Column::tabs({win, tab})}));
  EXPECT_EQ(w.moved(tab), (RepositionMarker{3000, 25}));
  EXPECT_THAT(in_transit(), ElementsAre(std::vector{win, tab}));

}

TEST_F(MoveToDisplay, AnOrdinaryStackRowLeavesAlone) {
  const ecs::Entity below = w.window(4, IRect::from_origin_size({1000, 525}, 1000, 500));
  w.world().get_mut<LayoutStrip>(source)->columns = {
      Column::single(v), Column::stack({StackCell::window(win), StackCell::window(below)})};
  run(next_display());
  // The stack is left with one row and must equal a plain single column, in its old place.
  EXPECT_EQ(w.columns(source), CommandWorld::singles({v, below}));
  EXPECT_EQ(w.columns(target), CommandWorld::singles({x, win}));
}

TEST_F(MoveToDisplay, NoOtherDisplayIsLoggedWithTheRequestAndChangesNothing) {
  struct Case {
    Operation op;
    std::string requested;
  };
  // Display 1 is where the window already is, and display 9 does not exist. Both are refused
  // alike, and the log names the id that was asked for.
  for (const Case& c : {Case{to_display(1), "Some(1)"}, Case{to_display(9), "Some(9)"}}) {
    run(c.op);
    EXPECT_TRUE(log.contains(logging::Level::debug, kTarget,
                             fmt::format("no other display to move window to: {}.", c.requested)));
  }
  // With display 2 and its strip gone, the next-display command has nowhere to go. It carries no
  // id, so the log says None.
  w.world().despawn(target);
  w.world().despawn(two);
  run(next_display());
  EXPECT_TRUE(log.contains(logging::Level::debug, kTarget, "no other display to move window to: None."));
  EXPECT_EQ(w.columns(source), CommandWorld::singles({v, win}));
  EXPECT_TRUE(w.wm->warps.empty());
  EXPECT_TRUE(pending_refreshes().empty());
}

TEST_F(MoveToDisplay, FloatingWindowsAndFullscreenStripsStay) {
  w.world().insert(win, Unmanaged::Floating);
  run(next_display());
  // The window is made tiled again, so that the second refusal can only come from the fullscreen
  // strip on the target display.
  w.world().remove<Unmanaged>(win);
  w.world().get_mut<LayoutStrip>(target)->columns = {Column::fullscreen(x)};
  run(next_display());
  EXPECT_EQ(w.columns(source), CommandWorld::singles({v, win}));
  EXPECT_TRUE(in_transit().empty());
  // A successful move logs this line, so its absence shows that neither attempt was carried out.
  EXPECT_FALSE(log.contains(logging::Level::debug, kTarget, fmt::format("moving window (id 2, {}) to display 2: 1500.", win)));
}

}  // namespace display_commands_test
}  // namespace
