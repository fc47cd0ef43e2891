// The width and height commands.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/src/commands/command_world.h"

namespace {
namespace size_commands_test {

using namespace lumvik;
using command_world::CommandWorld;

Operation grow() { return Operation{Operation::Resize{SizeChange::Grow}}; }
Operation shrink() { return Operation{Operation::Resize{SizeChange::Shrink}}; }
Operation step(SizeChange c) { return Operation{Operation::ResizeStep{c}}; }
// The ratio is a share of the usable width, so 2.0 on 1920 asks for 3840.
Operation set_width(double ratio) { return Operation{Operation::SetWidth{ratio}}; }
Operation full_width() { return Operation{Operation::FullWidth{}}; }
Operation vertical(SizeChange c) { return Operation{Operation::ResizeVertical{c}}; }
Operation vertical_step(SizeChange c) { return Operation{Operation::ResizeVerticalStep{c}}; }
Operation equalize() { return Operation{Operation::Equalize{}}; }

// One focused window alone in the active strip on (0,0)–(1920,1080), usable width 1920.
struct OneWindow {
  explicit OneWindow(std::int32_t width, std::string_view config = "") : w(config) {
    const ecs::Entity display = w.main_display();
    window = w.sized(1, width);
    strip = w.strip(display, 1, CommandWorld::singles({window}));
    w.focus(window);
  }
  // Runs one command for one frame and reads the width from the resize marker. An empty result
  // means the window has no marker, which differs from a marker asking for the width it already
  // has: growing 3840 with cycling off gives 3840, not an empty result.
  std::optional<std::int32_t> after(Operation op) {
    w.command(std::move(op));
    w.frame();
    auto marker = w.resized(window);
    return marker ? std::optional(marker->width) : std::nullopt;
  }
  CommandWorld w;
  ecs::Entity window;
  ecs::Entity strip;
};

struct WidthCase {
  std::int32_t width;
  Operation op;
  std::string config;
  std::optional<std::int32_t> expected;
};

// Widths are compared as shares of 1920. 922 is 0.48 and 998 is 0.52, and both count as standing
// on the 0.5 preset, so they move on to 1280 and 640 instead of to 960. Past either end the
// presets wrap unless cycling is off. With an empty preset list the result is 960. Presets are
// taken in the order written: 576 is 0.3, and in [1.0, 0.5] the first larger one is 1.0, hence
// 1920. Steps stop at 1920 and at 96, but a width already beyond a limit is left as it is and not
// pulled back.
TEST(WidthCommands, PresetsAndSteps) {
  const std::vector<WidthCase> cases{
      {960, grow(), "", 1280},
      {960, shrink(), "", 640},
      {922, grow(), "", 1280},
      {998, shrink(), "", 640},
      {3840, grow(), "", 480},
      {3840, grow(), "[options]\nwindow_resize_cycle = false\n", 3840},
      {480, shrink(), "", 3840},
      {480, shrink(), "[options]\nwindow_resize_cycle = false\n", 480},
      {960, grow(), "[options]\npreset_column_widths = []\n", 960},
      {1500, shrink(), "[options]\npreset_column_widths = []\n", 960},
      {576, grow(), "[options]\npreset_column_widths = [1.0, 0.5]\n", 1920},
      {1882, step(SizeChange::Grow), "", 1920},
      {2304, step(SizeChange::Grow), "", 2304},
      {134, step(SizeChange::Shrink), "", 96},
      {58, step(SizeChange::Shrink), "", 58},
      {960, set_width(2.0), "", 3840},
  };
  for (const WidthCase& c : cases) {
    OneWindow one(c.width, c.config);
    EXPECT_EQ(one.after(c.op), c.expected) << c.width << " " << c.config << " " << debug_string(c.op);
    // This holds for the cases whose width does not change as well: a command that was carried out
    // asks for the reshuffle either way.
    EXPECT_TRUE(one.w.world().has<ReshuffleAroundMarker>(one.window));
  }
}

// A refused ratio leaves neither a resize marker nor a message, while a good one writes exactly
// one message.
TEST(WidthCommands, SetWidthWritesOneMessageAndRefusesWhatIsNoPositiveFiniteNumber) {
  // NaN compares false with every number, so a check such as "not above zero" written as a plain
  // comparison can miss it. Infinity is positive and needs a check of its own.
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    OneWindow one(960);
    EXPECT_EQ(one.after(set_width(bad)), std::nullopt) << bad;
    EXPECT_EQ(one.w.messages<LayoutOpsProcessed>(), 0U) << bad;
  }
  OneWindow one(960);
  EXPECT_EQ(one.after(set_width(2.0)), 3840);
  EXPECT_EQ(one.w.messages<LayoutOpsProcessed>(), 1U);
}

// Both commands are queued before the first frame, yet each frame carries out one. The first goes
// from 960 to 1280, and the second starts from that result and reaches 1440, with no new command
// sent for it.
TEST(WidthCommands, TwoCommandsInOneFrameGoTwoPresetsOverTwoFrames) {
  OneWindow one(960);
  one.w.command(grow());
  one.w.command(grow());
  one.w.frame();
  EXPECT_EQ(one.w.resized(one.window)->width, 1280);
  one.w.frame();
  EXPECT_EQ(one.w.resized(one.window)->width, 1440);
}

// The focused window decides the width for the whole column: 960 grows to 1280, and the 700 wide
// window takes 1280 too instead of stepping from its own width. The heights of 500 and 400 pass
// through unchanged.
TEST(WidthCommands, AStackKeepsOneWidthAndEachItsHeight) {
  CommandWorld w;
  const ecs::Entity display = w.main_display();
  const ecs::Entity a = w.sized(1, 960, 500);
  const ecs::Entity b = w.sized(2, 700, 400);
  w.strip(display, 1, {Column::stack({StackCell::window(a), StackCell::window(b)})});
  w.focus(a);
  w.command(grow());
  w.frame();
  EXPECT_EQ(w.resized(a), (ResizeMarker{1280, 500}));
  EXPECT_EQ(w.resized(b), (ResizeMarker{1280, 400}));
}

// Full width is a toggle. Entering it stores the old width as a share of the usable width, 960 /
// 1920 = 0.5, and leaving turns that share back into 0.5 * 1920 = 960 and removes the marker. The
// height is the same both times.
TEST(WidthCommands, FullWidthAndBack) {
  OneWindow one(960);
  EXPECT_EQ(one.after(full_width()), 1920);
  EXPECT_EQ(one.w.resized(one.window), (ResizeMarker{1920, 1055}));
  EXPECT_EQ(*one.w.world().get<FullWidthMarker>(one.window), FullWidthMarker{0.5});
  EXPECT_EQ(one.after(full_width()), 960);
  EXPECT_EQ(one.w.resized(one.window), (ResizeMarker{960, 1055}));
  EXPECT_FALSE(one.w.world().has<FullWidthMarker>(one.window));
}

// The shrink has to remove the full width marker. If it stayed, the next command would count as
// leaving full width and would not ask for 1920.
TEST(WidthCommands, AResizeEndsFullWidthSoTheNextFullWidthEntersAgain) {
  OneWindow one(960);
  one.after(full_width());
  one.after(shrink());
  EXPECT_FALSE(one.w.world().has<FullWidthMarker>(one.window));
  EXPECT_EQ(one.after(full_width()), 1920);
}

// The focused window is the second in the stack. It becomes a column of its own directly to the
// right of the one it left, so the order from left to right is A, then B.
TEST(WidthCommands, FullWidthTakesAStackedWindowOutFirst) {
  CommandWorld w;
  const ecs::Entity display = w.main_display();
  const ecs::Entity a = w.sized(1, 960, 500);
  const ecs::Entity b = w.sized(2, 960, 500);
  const ecs::Entity strip = w.strip(display, 1, {Column::stack({StackCell::window(a), StackCell::window(b)})});
  w.focus(b);
  w.command(full_width());
  w.frame();
  EXPECT_EQ(w.layout(strip).columns, std::deque<Column>({Column::single(a), Column::single(b)}));
}

// The padding takes 2000 of the 1920 points, so no width is left to take a share of. Each width
// command must then leave the window alone entirely, without even the reshuffle that an unchanged
// width otherwise brings.
TEST(WidthCommands, NoUsableWidthConsumesTheCommandWithoutEffect) {
  const std::string padded = "[padding]\nleft = 1000\nright = 1000\n";
  for (const Operation& op : {grow(), step(SizeChange::Shrink), set_width(0.5), full_width()}) {
    OneWindow one(960, padded);
    // The marker is put there first so that the test can tell it was left alone: a resize would
    // normally end full width, and the full width command would toggle it.
    one.w.world().insert(one.window, FullWidthMarker{0.5});
    EXPECT_EQ(one.after(op), std::nullopt) << debug_string(op);
    EXPECT_EQ(one.w.messages<LayoutOpsProcessed>(), 0U);
    EXPECT_TRUE(one.w.world().has<FullWidthMarker>(one.window));
    EXPECT_FALSE(one.w.world().has<ReshuffleAroundMarker>(one.window));
  }
}

// A stack of rows with the given heights on a display whose usable height is 1000.
struct Rows {
  // The display is 1025 high and 25 of that is taken at the top, which leaves 1000 and makes
  // heights easy to read as shares. Ids count up from 1 across all rows. At least one row with one
  // member is needed, since the first window of the first row gets the focus.
  explicit Rows(std::vector<std::vector<std::int32_t>> rows, std::string_view config = "") : w(config) {
    const ecs::Entity display = w.display(1, {{0, 0}, {1920, 1025}}, 25, 1);
    std::vector<StackCell> cells;
    WindowId id = 1;
    for (const auto& row : rows) {
      std::vector<ecs::Entity> members;
      for (const std::int32_t height : row) members.push_back(w.sized(id++, 800, height));
      windows.push_back(members);
      // A row with one height becomes a plain window cell, and one with several becomes a tab
      // group whose members share the row.
      cells.push_back(members.size() == 1 ? StackCell::window(members[0]) : StackCell::tab_group(members));
    }
    w.strip(display, 1, {Column::stack(cells)});
    w.focus(windows[0][0]);
  }
  // Empty when the window has no resize marker, which is how the tests tell an untouched row from
  // one that was resized.
  std::optional<std::int32_t> height(std::size_t row, std::size_t member = 0) {
    auto marker = w.resized(windows[row][member]);
    return marker ? std::optional(marker->height) : std::nullopt;
  }
  void run(Operation op) {
    w.command(std::move(op));
    w.frame();
  }
  CommandWorld w;
  std::vector<std::vector<ecs::Entity>> windows;
};

// The two rows keep their sum of 600. The row below may not go under 200, so the first can take at
// most 600 - 200 = 400, and that is where it ends. The width of 800 is carried along unchanged.
TEST(HeightCommands, GrowMovesTheBorderWithTheRowBelowWithinTheFloor) {
  Rows rows({{300}, {300}});
  rows.run(vertical(SizeChange::Grow));
  EXPECT_EQ(rows.height(0), 400);
  EXPECT_EQ(rows.height(1), 200);
  EXPECT_EQ(rows.w.resized(rows.windows[1][0])->width, 800);
}

// There is no row below the last one, so the row above takes the difference. 400 shrinks to a
// third of 1000, which is 333, and the 67 points set free make 300 into 367. The first row is no
// part of the pair and gets no marker.
TEST(HeightCommands, TheLastRowMovesTheBorderWithTheRowAbove) {
  Rows rows({{300}, {300}, {400}});
  rows.w.focus(rows.windows[2][0]);
  rows.run(vertical(SizeChange::Shrink));
  EXPECT_EQ(rows.height(2), 333);
  EXPECT_EQ(rows.height(1), 367);
  EXPECT_EQ(rows.height(0), std::nullopt);
}

// Together the rows have 350 points, less than the 400 that two rows at the floor of 200 need. No
// border position suits both, so neither row is touched.
TEST(HeightCommands, TwoShortRowsAreLeftAlone) {
  Rows rows({{150}, {200}});
  rows.run(vertical(SizeChange::Grow));
  EXPECT_EQ(rows.height(0), std::nullopt);
  EXPECT_EQ(rows.height(1), std::nullopt);
}

// A tab group counts as one row: the member without the focus gets the same new height as the
// focused one, and the row below gives up the 100 points only once.
TEST(HeightCommands, EveryMemberOfATabGroupRowIsResized) {
  Rows rows({{300, 300}, {300}});
  rows.run(vertical(SizeChange::Grow));
  EXPECT_EQ(rows.height(0, 0), 400);
  EXPECT_EQ(rows.height(0, 1), 400);
  EXPECT_EQ(rows.height(1), 200);
}

// Each step takes 50 points and starts from the result of the one before: 300, 250, 200. The third
// may not go below the floor of 200.
TEST(HeightCommands, StepShrinkStopsAtTheFloor) {
  Rows rows({{300}, {300}});
  std::vector<std::optional<std::int32_t>> heights;
  for (int i = 0; i < 3; ++i) {
    rows.run(vertical_step(SizeChange::Shrink));
    heights.push_back(rows.height(0));
  }
  EXPECT_EQ(heights, (std::vector<std::optional<std::int32_t>>{250, 200, 200}));
}

// Each of the three rows gets 1000 / 3, which is 333 in whole points. The sum is then 999, so one
// point stays unused. The old heights play no part.
TEST(HeightCommands, EqualizeSharesTheUsableHeight) {
  Rows rows({{100}, {500}, {400}});
  rows.run(equalize());
  EXPECT_EQ(rows.height(0), 333);
  EXPECT_EQ(rows.height(1), 333);
  EXPECT_EQ(rows.height(2), 333);
}

TEST(HeightCommands, ATabbedStackOrASingleColumnIsLeftAlone) {
  Rows rows({{300}, {300}});
  // The strip is switched to tabs directly, without a command, so the only commands in this test
  // are the two that must do nothing. A failed assertion inside the lambda leaves the lambda, not
  // the test.
  rows.w.world().run_system_once([&](ecs::Query<LayoutStrip&> strips) {
    for (auto s : strips) ASSERT_EQ(s->toggle_tabbed(rows.windows[0][0]), true);
  });
  rows.run(vertical(SizeChange::Grow));
  rows.run(equalize());
  EXPECT_EQ(rows.height(0), std::nullopt);
  EXPECT_EQ(rows.height(1), std::nullopt);
}

// The padding asks for 1200 points where 1000 are usable, so there is no height to share out or to
// measure a step by.
TEST(HeightCommands, NoUsableHeightConsumesTheCommandWithoutEffect) {
  for (const Operation& op : {vertical(SizeChange::Grow), vertical_step(SizeChange::Shrink), equalize()}) {
    Rows rows({{300}, {300}}, "[padding]\ntop = 600\nbottom = 600\n");
    rows.run(op);
    EXPECT_EQ(rows.height(0), std::nullopt) << debug_string(op);
    EXPECT_EQ(rows.height(1), std::nullopt) << debug_string(op);
  }
}

}  // namespace size_commands_test
}  // namespace
