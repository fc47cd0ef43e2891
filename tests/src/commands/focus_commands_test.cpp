// The pointer and focus commands: mouse to display, focus (floating, display crossing,
// paging), swap.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/src/commands/command_world.h"

namespace {
namespace focus_commands_test {

using namespace lumvik;
using command_world::CommandWorld;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds small worlds of displays, strips and windows, sends them pointer, focus and swap
// commands, and checks the recorded effects. A test first lays out its strips and sets the focus,
// then queues a command and calls frame(), and after that reads pointer warps, focus requests,
// markers, layouts or log lines. Crossing to another display takes two steps: the first frame
// synthesizes a ToDisplay command, and a second frame carries it out. The recorded effects add up
// over a test, so several checks depend on clearing them or on comparing totals.
Operation focus(Direction d) { return Operation{Operation::Focus{d}}; }
Operation swap(Direction d) { return Operation{Operation::Swap{d}}; }

// Matches a part of the message and looks at debug level alone, so the same text logged at another
// level does not count.
bool logged(const logging::Capture& log, std::string_view text) {
  for (const std::string& message : log.messages(logging::Level::debug)) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

// ---- mouse to display -----------------------------------------------------------------------

class MouseToDisplay : public ::testing::Test {
 protected:
  // Display 2 covers x 1920 to 3840 and the pointer starts at (100, 100), so a warp to x 1920 or
  // beyond shows that it crossed over.
  MouseToDisplay() {
    one = w.main_display();
    two = w.display(2, {{1920, 0}, {3840, 1080}}, 25, 2, false);
    w.strip(one, 1, CommandWorld::singles({w.sized(1, 800)}));
    w.wm->cursor = sys::CGPoint{100, 100};
  }
  // Display 2's shown strip of windows spanning the given x ranges.
  std::vector<ecs::Entity> fill_two(std::vector<std::pair<std::int32_t, std::int32_t>> spans) {
    std::vector<ecs::Entity> windows;
    // Ids start at 10 to stay clear of window 1 on the main display.
    WindowId id = 10;
    for (auto [from, to] : spans) windows.push_back(w.window(id++, {{from, 25}, {to, 1080}}));
    std::vector<Column> columns;
    for (ecs::Entity window : windows) columns.push_back(Column::single(window));
    // With no spans the strip is still created, just without columns. The empty strip test needs
    // exactly that.
    w.strip(two, 2, columns, false);
    return windows;
  }

  CommandWorld w;
  ecs::Entity one;
  ecs::Entity two;
  logging::Capture log;
};

TEST_F(MouseToDisplay, TheWindowShowingMostGetsThePointerAndTheFocus) {
  // Display 2 begins at x 1920, so the first window shows 2600 − 1920 = 680 points and the second
  // all of its 800. The second wins although it comes later in the strip.
  const auto windows = fill_two({{1800, 2600}, {2600, 3400}});
  w.mouse(MouseCommand{MouseCommand::ToNextDisplay{}});
  w.frame();
  // The centre of (2600,25)–(3400,1080): x is 3000, and y is 1105 / 2 = 552.5, cut to 552.
  EXPECT_THAT(w.wm->warps, ElementsAre(IVec2{3000, 552}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair(windows[1], true)));
}

TEST_F(MouseToDisplay, OnATieTheEarlierWindowWinsAndOnlyItsVisiblePartCounts) {
  // The first window is cut off at the left edge (2500 − 1920 = 580) and the second at the right
  // edge (3840 − 3260 = 580). The warp to x 2210 is the middle of 1920 and 2500; the middle of the
  // whole window would be 2100, outside the display.
  const auto windows = fill_two({{1700, 2500}, {3260, 4060}});
  w.mouse(MouseCommand{MouseCommand::ToDisplay{2}});
  w.frame();
  // Both show 580 points; the first one's visible part is (1920,25)–(2500,1080).
  EXPECT_THAT(w.wm->warps, ElementsAre(IVec2{2210, 552}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair(windows[0], true)));
}

TEST_F(MouseToDisplay, AnEmptyStripTakesThePointerToTheOpenAreasCentre) {
  fill_two({});
  w.mouse(MouseCommand{MouseCommand::ToNextDisplay{}});
  w.frame();
  // The x is the middle of 1920 and 3840. The y is the middle of 25 and 1080, so the top 25 points
  // are left out; the middle of the full display would be 540.
  EXPECT_THAT(w.wm->warps, ElementsAre(IVec2{2880, 552}));
  EXPECT_TRUE(w.seen().focus.empty());
  EXPECT_TRUE(logged(log, "no suitable windows on the other display to move the mouse."));
}

TEST_F(MouseToDisplay, AnUnknownDisplayOrNoOtherDisplayDoesNothing) {
  fill_two({{1920, 2800}});
  w.mouse(MouseCommand{MouseCommand::ToDisplay{9}});
  w.frame();
  EXPECT_TRUE(logged(log, "no other display to move mouse to: Some(9)."));
  // With display 2 gone, the next-display command has no target, and the log shows None where the
  // command by number showed the number asked for.
  w.world().despawn(two);
  w.mouse(MouseCommand{MouseCommand::ToNextDisplay{}});
  w.frame();
  EXPECT_TRUE(logged(log, "no other display to move mouse to: None."));
  // Checked once at the end, so it covers both commands.
  EXPECT_TRUE(w.wm->warps.empty());
  EXPECT_TRUE(w.seen().focus.empty());
}

// ---- focus ----------------------------------------------------------------------------------

class FloatingFocus : public ::testing::Test {
 protected:
  FloatingFocus() {
    display = w.main_display();
    tiled = w.sized(1, 800);
    w.strip(display, 1, CommandWorld::singles({tiled}));
    focused = floating(2, {500, 500});
    w.focus(focused);
  }
  // Takes a centre because the direction tests compare centres. The 50 points on each side make a
  // 100 by 100 window. The id is also added to the window manager double's list for space 1.
  ecs::Entity floating(WindowId id, IVec2 centre) {
    const ecs::Entity window = w.window(id, {{centre.x - 50, centre.y - 50}, {centre.x + 50, centre.y + 50}});
    w.world().insert(window, Unmanaged::Floating);
    w.wm->space_windows[1].push_back(id);
    return window;
  }
  // Runs one focus command and returns the window last asked to take the focus, or nullopt if
  // there was no request. Requests from earlier steps are cleared first, so they cannot pass for
  // this answer.
  std::optional<ecs::Entity> answer(Direction direction) {
    w.seen().focus.clear();
    w.command(focus(direction));
    w.frame();
    if (w.seen().focus.empty()) return std::nullopt;
    return w.seen().focus.back().first;
  }

  CommandWorld w;
  ecs::Entity display;
  ecs::Entity tiled;
  ecs::Entity focused;
};

TEST_F(FloatingFocus, TheDiagonalBelongsToBothCones) {
  // The centre lies 200 right of and 200 below the focused one at (500, 500), exactly on the line
  // between east and south.
  const ecs::Entity diagonal = floating(3, {700, 700});
  EXPECT_EQ(answer({Direction::East{}}), diagonal);
  // The focus goes back to the start window, so that the second direction is measured from the
  // same centre as the first.
  w.focus(focused);
  EXPECT_EQ(answer({Direction::South{}}), diagonal);
}

TEST_F(FloatingFocus, APointPastTheDiagonalIsSouthOnly) {
  // The offset is 200 across and 201 down. One point more down than across is enough to leave the
  // eastern cone.
  const ecs::Entity below = floating(3, {700, 701});
  EXPECT_EQ(answer({Direction::East{}}), std::nullopt);
  EXPECT_EQ(answer({Direction::South{}}), below);
  // first and last find no floating window; with the overview closed nothing happens.
  w.focus(focused);
  EXPECT_EQ(answer({Direction::First{}}), std::nullopt);
  EXPECT_EQ(answer({Direction::North{}}), std::nullopt);
}

// Column numbers start at 0. The target is a tiled column even though the focused window floats.
TEST_F(FloatingFocus, NthGoesToThatColumn) { EXPECT_EQ(answer({Direction::Nth{0}}), tiled); }

TEST_F(FloatingFocus, WithTheOverviewOpenTheStripTakesOver) {
  w.world().insert_resource(OverviewPhase::Open);
  // No floating window lies to the north, and a closed overview would give no answer here. The
  // open one makes the command act on the strip's tiled window.
  EXPECT_EQ(answer({Direction::North{}}), tiled);
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(tiled));
}

TEST(FocusCommand, SouthFromAStacksBottomCrossesToTheDisplayBelowNextFrame) {
  CommandWorld w;
  const ecs::Entity one = w.main_display();
  const ecs::Entity two = w.display(2, {{0, 1080}, {1920, 2160}}, 25, 2, false);
  const ecs::Entity top = w.sized(1, 800, 500);
  const ecs::Entity bottom = w.sized(2, 800, 500);
  w.strip(one, 1, {Column::stack({StackCell::window(top), StackCell::window(bottom)})});
  // The window starts at 1080 + 25 = 1105, below the inset at the top of display 2. Its centre is
  // x 450 and y (1105 + 2160) / 2 = 1632.5, cut to 1632, which is the warp expected after the
  // second frame.
  const ecs::Entity below = w.window(3, {{0, 1105}, {900, 2160}});
  w.strip(two, 2, CommandWorld::singles({below}), false);
  w.focus(bottom);
  w.command(focus({Direction::South{}}));
  w.frame();
  ASSERT_EQ(w.seen().synthesized.size(), 1U);
  EXPECT_THAT(w.seen().synthesized[0], HasSubstr("ToDisplay(2)"));
  // The first frame leaves the focus alone; the synthesized command has not run yet.
  EXPECT_TRUE(w.seen().focus.empty());
  w.frame();
  EXPECT_THAT(w.wm->warps, ElementsAre(IVec2{450, 1632}));
  EXPECT_THAT(w.seen().focus, ElementsAre(std::pair(below, true)));
  // Without a display below, nothing happens.
  w.world().despawn(two);
  w.focus(bottom);
  w.command(focus({Direction::South{}}));
  w.frame();
  // The list still holds the entry from the first half, so a size of 1 means that nothing was
  // added.
  EXPECT_EQ(w.seen().synthesized.size(), 1U);
}

TEST(FocusCommand, EastFromTheLastColumnEntersAFullscreenSpaceAndWestReturns) {
  CommandWorld w;
  const ecs::Entity display = w.main_display();
  const ecs::Entity a = w.sized(1, 800);
  const ecs::Entity b = w.sized(2, 800);
  const ecs::Entity strip = w.strip(display, 1, CommandWorld::singles({a, b}));
  const ecs::Entity full = w.sized(3, 1920);
  const ecs::Entity fullscreen = w.strip(display, 9, {Column::fullscreen(full)}, false);
  // The marker names the ordinary strip that this fullscreen strip belongs to, which is where west
  // leads back to.
  w.world().insert(fullscreen, NativeFullscreenMarker{strip, 1, 2});
  w.focus(b);
  w.command(focus({Direction::East{}}));
  w.frame();
  EXPECT_EQ(w.focused(), full);
  // The fullscreen row becomes the active strip; west goes back to the last column.
  w.world().insert(fullscreen, ActiveWorkspaceMarker{});
  // The ordinary strip has to give up its marker too, or the display would have two active strips.
  w.world().remove<ActiveWorkspaceMarker>(strip);
  w.command(focus({Direction::West{}}));
  w.frame();
  EXPECT_EQ(w.focused(), b);
}

class Paging : public ::testing::Test {
 protected:
  // Three columns of 600 points stand side by side, and the last argument of each window is its
  // place within the strip. The gesture state starts with number 5 and a request already sent, so
  // a request numbered 5 is the one being waited for.
  Paging() {
    display = w.main_display();
    a = w.window(1, {{0, 25}, {600, 1080}}, {0, 0});
    b = w.window(2, {{600, 25}, {1200, 1080}}, {600, 0});
    c = w.window(3, {{1200, 25}, {1800, 1080}}, {1200, 0});
    strip = w.strip(display, 1, CommandWorld::singles({a, b, c}));
    auto& state = w.world().resource_mut<PageGestureState>();
    state.generation = 5;
    state.request.value = PageRequest::Sent{};
  }
  void page(std::uint64_t generation) {
    w.world().write_message(PageFocusRequest{Direction{Direction::East{}}, generation});
    w.frame();
  }
  PageGestureState& state() { return w.world().resource_mut<PageGestureState>(); }

  CommandWorld w;
  ecs::Entity display, a, b, c, strip;
};

TEST_F(Paging, AStaleGestureNumberIsConsumedWithoutEffect) {
  w.focus(a);
  page(4);
  EXPECT_TRUE(w.seen().focus.empty());
  // The stale request does not use up the outstanding one, so the matching request that follows
  // can still be answered.
  EXPECT_TRUE(state().request.sent());
  page(5);
  EXPECT_EQ(w.focused(), b);
  // Once the focus is asked for, the gesture waits for window b instead of counting as finished.
  EXPECT_EQ(state().request, (PageRequest{PageRequest::Awaiting{b, std::nullopt}}));
}

TEST_F(Paging, AWindowStickingOutSlidesTheStripAndTicksOnce) {
  // From x 1500 with a width of 600, the window ends at 2100, which is 180 points past the right
  // edge.
  w.world().insert(c, Position{1500, 25});
  w.world().insert(c, Bounds{600, 1055});
  w.focus(c);
  page(5);
  EXPECT_TRUE(w.seen().focus.empty());
  EXPECT_EQ(w.focused(), c);
  // c's right edge comes to the usable right edge: 1920 − 600 − 1200 = 120.
  EXPECT_EQ(w.moved(strip), (RepositionMarker{120, 25}));
  EXPECT_TRUE(w.world().has<ManualStripOffset>(strip));
  EXPECT_EQ(w.messages<PageHapticRequest>(), 1U);
  // No focus change was asked for, so there is nothing to await and the gesture is finished at
  // once.
  EXPECT_TRUE(state().request.idle());
}

TEST_F(Paging, NothingOutstandingConsumesEveryRequest) {
  state().request.value = PageRequest::Idle{};
  w.focus(a);
  page(5);
  // The request arrived while the state was idle. Setting the state to sent and running another
  // frame would make a request that was still queued take effect now.
  state().request.value = PageRequest::Sent{};
  w.frame();
  EXPECT_TRUE(w.seen().focus.empty());
}

// ---- swap -----------------------------------------------------------------------------------

class Swap : public ::testing::Test {
 protected:
  Swap() {
    display = w.main_display();
    for (WindowId id = 1; id <= 5; ++id) windows.push_back(w.sized(id, 400));
  }
  // Names each column by its head window. The head is dereferenced without a check, so the strip
  // must not hold an empty column.
  std::vector<ecs::Entity> order(ecs::Entity strip) {
    std::vector<ecs::Entity> out;
    for (const Column& column : w.layout(strip).columns) out.push_back(*column.head());
    return out;
  }
  CommandWorld w;
  ecs::Entity display;
  std::vector<ecs::Entity> windows;
  logging::Capture log;
};

TEST_F(Swap, FirstMovesTheColumnToTheFront) {
  const auto& [a, b, c, d, e] = std::tie(windows[0], windows[1], windows[2], windows[3], windows[4]);
  const ecs::Entity strip = w.strip(display, 1, CommandWorld::singles({a, b, c, d, e}));
  w.focus(d);
  w.command(swap({Direction::First{}}));
  w.frame();
  // The column is taken out and put in front while the others keep their order. Exchanging it with
  // the first column would give d, b, c, a, e.
  EXPECT_THAT(order(strip), ElementsAre(d, a, b, c, e));
  EXPECT_TRUE(w.world().has<EnsureVisibleMarker>(d));
  EXPECT_EQ(w.focused(), d);
}

TEST_F(Swap, EastFromTheLastColumnIsRefused) {
  const auto& [a, b, c, d, e] = std::tie(windows[0], windows[1], windows[2], windows[3], windows[4]);
  const ecs::Entity strip = w.strip(display, 1, CommandWorld::singles({a, b, c, d, e}));
  w.focus(e);
  w.command(swap({Direction::East{}}));
  w.frame();
  EXPECT_THAT(order(strip), ElementsAre(a, b, c, d, e));
  EXPECT_TRUE(logged(log, fmt::format("swap East: handler returned None (focused=Some({}), strip_len=5)", e)));
  EXPECT_TRUE(w.seen().synthesized.empty());
}

TEST_F(Swap, SouthExchangesAWindowRowWithATabGroupRow) {
  const auto& [x, y, z] = std::tie(windows[0], windows[1], windows[2]);
  const ecs::Entity strip =
      w.strip(display, 1, {Column::stack({StackCell::window(x), StackCell::tab_group({y, z})})});
  w.focus(x);
  w.command(swap({Direction::South{}}));
  w.frame();
  // Whole rows change places: the tab group moves up as one unit and y and z stay together.
  EXPECT_EQ(w.layout(strip).columns[0],
            Column::stack({StackCell::tab_group({y, z}), StackCell::window(x)}));
}

TEST_F(Swap, NorthOrSouthInATabbedStackIsRefused) {
  const auto& [x, y] = std::tie(windows[0], windows[1]);
  const ecs::Entity strip = w.strip(display, 1, {Column::stack({StackCell::window(x), StackCell::window(y)})});
  // Asserted, because the refusal means nothing unless the stack really became tabbed.
  ASSERT_EQ(w.world().get_mut<LayoutStrip>(strip)->toggle_tabbed(x), true);
  // A copy, since a reference would compare the strip with itself after the command.
  const LayoutStrip before = w.layout(strip);
  w.focus(x);
  w.command(swap({Direction::South{}}));
  w.frame();
  EXPECT_EQ(w.layout(strip), before);
}

TEST_F(Swap, NorthAtAStacksTopSendsTheWindowToTheDisplayAbove) {
  w.display(3, {{0, -1080}, {1920, 0}}, 25, 3, false);
  const auto& [x, y] = std::tie(windows[0], windows[1]);
  w.strip(display, 1, {Column::stack({StackCell::window(x), StackCell::window(y)})});
  w.focus(x);
  w.command(swap({Direction::North{}}));
  w.frame();
  ASSERT_EQ(w.seen().synthesized.size(), 1U);
  // One frame is run, so this checks the request to move and not the move itself.
  EXPECT_THAT(w.seen().synthesized[0], HasSubstr("ToDisplay(3, Follow)"));
}

}  // namespace focus_commands_test
}  // namespace
