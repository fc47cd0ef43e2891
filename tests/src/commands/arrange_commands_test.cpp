// Stacks and tabs; balance, center and snap.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/commands/command_world.h"

namespace {
namespace arrange_commands_test {

using namespace lumvik;
using command_world::CommandWorld;
using ::testing::ElementsAre;

// The flag picks the direction: true joins the focused window's whole column to its west
// neighbour, false takes just the focused row out into a column of its own.
Operation stack() { return Operation{Operation::Stack{true}}; }
Operation unstack() { return Operation{Operation::Stack{false}}; }
Operation consume() { return Operation{Operation::Consume{}}; }
Operation expel() { return Operation{Operation::Expel{}}; }
Operation tabbed() { return Operation{Operation::ToggleTabbedDisplay{}}; }

StackCell cell(ecs::Entity window) { return StackCell::window(window); }

// Five windows of 600 × 300, where windows[0] has id 1. They belong to no strip until make_strip
// names them, so a test calls make_strip before run or columns, which both count on the strip
// entity.
class StackCommands : public ::testing::Test {
 protected:
  StackCommands() {
    display = w.main_display();
    for (WindowId id = 1; id <= 5; ++id) windows.push_back(w.sized(id, 600, 300));
  }
  ecs::Entity make_strip(std::vector<Column> columns) {
    strip = w.strip(display, 1, std::move(columns));
    // Scrolling is planted as a tell-tale: a command that lays the strip out again removes it, and
    // one that backs out early leaves it.
    w.world().insert(strip, Scrolling{});
    return strip;
  }
  // One command, one frame. No layout systems run in this world, so the markers the handler sets
  // are still there for the checks afterwards.
  void run(Operation op) {
    w.command(std::move(op));
    w.frame();
  }
  // Refers to the live component rather than a copy, so each call after a run sees the columns as
  // the handler left them.
  const std::deque<Column>& columns() { return w.layout(strip).columns; }

  CommandWorld w;
  ecs::Entity display;
  ecs::Entity strip;
  std::vector<ecs::Entity> windows;
};

TEST_F(StackCommands, AThreeRowStackJoinsASingleAsFourRows) {
  // std::tie makes a tuple of references and the const reference keeps that tuple alive, so the
  // names stand for the elements of windows themselves.
  const auto& [a, b, c, d] = std::tie(windows[0], windows[1], windows[2], windows[3]);
  make_strip({Column::single(a), Column::stack({cell(b), cell(c), cell(d)})});
  // Planted so that its absence below shows that stacking takes the focused window out of full
  // width.
  w.world().insert(c, FullWidthMarker{0.3});
  w.focus(c);
  run(stack());
  // The focused row does not travel alone: all three rows go under a, in their old order, and 1 +
  // 3 gives one column of four.
  EXPECT_THAT(columns(), ElementsAre(Column::stack({cell(a), cell(b), cell(c), cell(d)})));
  EXPECT_FALSE(w.world().has<FullWidthMarker>(c));
  EXPECT_FALSE(w.world().has<Scrolling>(strip));
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(c));
}

// With no column to the west there is nothing to join, but the handler still drops Scrolling and
// asks for a reshuffle. Consume without a neighbour, tested further down, does neither.
TEST_F(StackCommands, StackOnTheFirstColumnChangesNothingYetRelaysTheStripOut) {
  const auto& [a, b] = std::tie(windows[0], windows[1]);
  make_strip(CommandWorld::singles({a, b}));
  w.focus(a);
  run(stack());
  EXPECT_THAT(columns(), ElementsAre(Column::single(a), Column::single(b)));
  EXPECT_FALSE(w.world().has<Scrolling>(strip));
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(a));
}

TEST_F(StackCommands, UnstackOfTheMiddleRow) {
  const auto& [a, b, c] = std::tie(windows[0], windows[1], windows[2]);
  make_strip({Column::stack({cell(a), cell(b), cell(c)})});
  w.focus(b);
  run(unstack());
  // The rows around b close up, and b's new column stands directly east of the one it left.
  EXPECT_THAT(columns(), ElementsAre(Column::stack({cell(a), cell(c)}), Column::single(b)));
}

TEST_F(StackCommands, ConsumeOnTheLastColumnDoesNothingAtAll) {
  const auto& [a, b] = std::tie(windows[0], windows[1]);
  make_strip(CommandWorld::singles({a, b}));
  // Both planted markers, this one and Scrolling from make_strip, must outlive a consume that
  // finds no column to the east.
  w.world().insert(b, FullWidthMarker{0.3});
  w.focus(b);
  run(consume());
  EXPECT_THAT(columns(), ElementsAre(Column::single(a), Column::single(b)));
  EXPECT_TRUE(w.world().has<FullWidthMarker>(b));
  EXPECT_TRUE(w.world().has<Scrolling>(strip));
  EXPECT_FALSE(w.world().has<ReshuffleAroundMarker>(b));
  // From the first column it takes in its east neighbour, which leaves full width.
  w.focus(a);
  // Focusing a took the marker off b through the world's observer, so this consume acts for a
  // alone. The FullWidthMarker checked afterwards is the one planted on b at the start.
  run(consume());
  EXPECT_THAT(columns(), ElementsAre(Column::stack({cell(a), cell(b)})));
  EXPECT_FALSE(w.world().has<FullWidthMarker>(b));
}

TEST_F(StackCommands, ExpelHandsTheFocusToTheRowBelowElseAbove) {
  const auto& [a, b, c] = std::tie(windows[0], windows[1], windows[2]);
  make_strip({Column::stack({cell(a), cell(b), cell(c)})});
  // c is the bottom row, so there is no row below to inherit the focus and it goes up to b.
  w.focus(c);
  run(expel());
  EXPECT_THAT(columns(), ElementsAre(Column::stack({cell(a), cell(b)}), Column::single(c)));
  EXPECT_EQ(w.focused(), b);
  EXPECT_TRUE(w.world().has<VerifyFocus>(b));
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(b));

  // The strip is now [a, b], [c]. Expelling a, the top row, passes the focus down to b and puts
  // a's column between b and c, next to the column it came from.
  w.focus(a);
  run(expel());
  EXPECT_THAT(columns(), ElementsAre(Column::single(b), Column::single(a), Column::single(c)));
  EXPECT_EQ(w.focused(), b);
  // Alone in its column: nothing.
  w.seen().focus.clear();
  // b has the focus and a column to itself. The list was emptied first because the earlier expels
  // may have left requests in it, and only this run should count.
  run(expel());
  EXPECT_TRUE(w.seen().focus.empty());
}

TEST_F(StackCommands, TabbedDisplayTogglesWithAFlash) {
  const auto& [a, b] = std::tie(windows[0], windows[1]);
  make_strip({Column::stack({cell(a), cell(b)})});
  // A pending size for the row without the focus, which turning tabs on has to discard.
  w.world().insert(b, ResizeMarker{10, 10});
  w.focus(a);
  run(tabbed());
  // One stack of two rows counts as two, so the entries go by window and not by column.
  EXPECT_EQ(w.layout(strip).tabbed_stacks.size(), 2U);
  EXPECT_FALSE(w.world().has<ResizeMarker>(b));
  EXPECT_THAT(w.flashes(), ElementsAre("Tabs on"));
  run(tabbed());
  EXPECT_TRUE(w.layout(strip).tabbed_stacks.empty());
  // Contains, not ElementsAre: only 16 ms pass between the toggles, so the first flash may still
  // be alive beside this one.
  EXPECT_THAT(w.flashes(), testing::Contains("Tabs off"));
  // The flash lives one second.
  bool one_second = true;
  w.world().run_system_once([&](ecs::Query<const FlashMessage&, const Timeout&> flashes) {
    for (auto [flash, timeout] : flashes) one_second = one_second && timeout.timer.duration() == ecs::Duration::seconds(1);
  });
  EXPECT_TRUE(one_second);
}

// Two ways to have nothing to tab: a stack with one row, then a plain single column. Neither may
// show a flash, since the flash reports a change.
TEST_F(StackCommands, TabbedDisplayOnAOneRowStackDoesNothing) {
  const auto& [a, b] = std::tie(windows[0], windows[1]);
  make_strip({Column::stack({cell(a)}), Column::single(b)});
  w.focus(a);
  run(tabbed());
  w.focus(b);
  run(tabbed());
  EXPECT_TRUE(w.flashes().empty());
  EXPECT_TRUE(w.layout(strip).tabbed_stacks.empty());
}

TEST_F(StackCommands, AFloatingFocusIsLeftAlone) {
  // f is the fifth window and is never put in a column, so the focus lies outside the strip.
  const auto& [a, b, f] = std::tie(windows[0], windows[1], windows[4]);
  make_strip(CommandWorld::singles({a, b}));
  w.world().insert(f, Unmanaged::Floating);
  w.focus(f);
  run(stack());
  // Scrolling is still there, so the handler stopped before it reached the strip, unlike a stack
  // on the first column, which removes it.
  EXPECT_TRUE(w.world().has<Scrolling>(strip));
}

// ---- balance, center, snap ------------------------------------------------------------------

TEST(Balance, EveryTiledWindowTakesTheFocusedWidth) {
  // The widths other than the focused one differ from 800 and the heights vary, so the checks can
  // tell a width that was set from a height that was kept.
  CommandWorld w;
  const ecs::Entity display = w.main_display();
  const ecs::Entity focused = w.sized(1, 800, 900);
  const ecs::Entity single = w.sized(2, 500, 600);
  const ecs::Entity top = w.sized(3, 600, 300);
  const ecs::Entity tab1 = w.sized(4, 700, 400);
  const ecs::Entity tab2 = w.sized(5, 700, 400);
  const ecs::Entity full = w.sized(6, 1920, 1055);
  w.strip(display, 1,
          {Column::single(focused), Column::single(single), Column::stack({cell(top), StackCell::tab_group({tab1, tab2})}),
           Column::fullscreen(full)});
  // The same marker on two windows with opposite outcomes: the tiled one loses it when it is
  // resized, the one in the fullscreen column keeps it and gets no resize.
  w.world().insert(single, FullWidthMarker{0.3});
  w.world().insert(full, FullWidthMarker{0.3});
  w.focus(focused);
  // A pending width that must not be taken as the model: balance reads the current 800 from the
  // bounds and replaces this request with it.
  w.world().insert(focused, ResizeMarker{1200, 900});
  w.command(Operation{Operation::Balance{}});
  w.frame();
  EXPECT_EQ(w.resized(focused), (ResizeMarker{800, 900}));
  EXPECT_EQ(w.resized(single), (ResizeMarker{800, 600}));
  EXPECT_EQ(w.resized(top), (ResizeMarker{800, 300}));
  EXPECT_EQ(w.resized(tab1), (ResizeMarker{800, 400}));
  EXPECT_EQ(w.resized(tab2), (ResizeMarker{800, 400}));
  EXPECT_EQ(w.resized(full), std::nullopt);
  EXPECT_FALSE(w.world().has<FullWidthMarker>(single));
  EXPECT_TRUE(w.world().has<FullWidthMarker>(full));
}

// A display 2560 wide with two tiled windows side by side. The second is 800 wide and starts at
// 1000 within the strip, whose origin is (0, 25).
struct Wide {
  explicit Wide(std::string_view config = "") : w(config) {
    display = w.display(1, {{0, 0}, {2560, 1080}}, 25, 1);
    other = w.window(1, {{0, 25}, {1000, 1080}}, {0, 0});
    tiled = w.window(2, {{1000, 25}, {1800, 1080}}, {1000, 0});
    strip = w.strip(display, 1, CommandWorld::singles({other, tiled}));
  }
  void center() {
    w.command(Operation{Operation::Center{}});
    w.frame();
  }
  CommandWorld w;
  ecs::Entity display, other, tiled, strip;
};

TEST(Center, ATiledWindowSlidesItsStripAndThePointerFollows) {
  Wide wide;
  wide.w.focus(wide.tiled);
  wide.center();
  // Centred, the window starts at (2560 - 800) / 2 = 880. It sits 1000 into the strip, so the
  // strip goes to 880 - 1000 = -120.
  EXPECT_EQ(wide.w.moved(wide.strip), (RepositionMarker{-120, 25}));
  EXPECT_TRUE(wide.w.world().has<ManualStripOffset>(wide.strip));
  // The pointer goes to the window's middle at its new place: 880 + 400 = 1280 across, and 25 +
  // 1055 / 2 = 552 down in whole points.
  EXPECT_THAT(wide.w.wm->warps, ElementsAre(IVec2{1280, 552}));
}

TEST(Center, AFloatingWindowMovesItselfKeepingItsY) {
  Wide wide("[options]\nmouse_follows_focus = false\n");
  const ecs::Entity floating = wide.w.window(3, {{100, 300}, {900, 700}});
  wide.w.world().insert(floating, Unmanaged::Floating);
  wide.w.focus(floating);
  wide.center();
  // The same 880 as for the tiled window, as this one is 800 wide too, but set on the window
  // itself. The strip gets no request.
  EXPECT_EQ(wide.w.moved(floating), (RepositionMarker{880, 300}));
  EXPECT_EQ(wide.w.moved(wide.strip), std::nullopt);
  EXPECT_TRUE(wide.w.wm->warps.empty());
}

TEST(Snap, AWindowHalfOffTheRightEdgeComesIn) {
  CommandWorld w;
  const ecs::Entity display = w.main_display();
  const ecs::Entity left = w.window(1, {{0, 25}, {1600, 1080}}, {0, 0});
  const ecs::Entity right = w.window(2, {{1600, 25}, {2400, 1080}}, {1600, 0});
  const ecs::Entity strip = w.strip(display, 1, CommandWorld::singles({left, right}));
  w.focus(right);
  w.command(Operation{Operation::Snap{}});
  w.frame();
  // The right edge at 2400 is 480 past the display's 1920, so the strip slides left by just that
  // much.
  EXPECT_EQ(w.moved(strip), (RepositionMarker{-480, 25}));
  EXPECT_TRUE(w.world().has<ManualStripOffset>(strip));
  // A window already in view keeps the strip where it is.
  w.world().remove<RepositionMarker>(strip);
  w.focus(left);
  w.command(Operation{Operation::Snap{}});
  w.frame();
  // The request is made even when nothing needs to move. It holds the strip's present origin,
  // still 0 because no system has applied the earlier -480.
  EXPECT_EQ(w.moved(strip), (RepositionMarker{0, 25}));
}

}  // namespace arrange_commands_test
}  // namespace
