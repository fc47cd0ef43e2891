// The window commands as the client sends them, on the simulated desktop: focus and swap,
// widths, the focus crossing to the display below and into a fullscreen Space, stacks and
// tabs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace window_commands_test {

using namespace lumvik;
using lumvik::test::entity_of;
using lumvik::test::expect_left_to_right;
using lumvik::test::frame_of;
using lumvik::test::Harness;

const std::string kOneDisplay = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
)");

// Each pair is a window's title and its width in points. The widths test relies on this: A is
// given as 960 and has to come back to 960 after full width.
Harness started_with(const std::vector<std::pair<std::string, double>>& windows, std::string desktop = kOneDisplay) {
  // The option lists have their defaults only with an [options] table.
  return lumvik::test::with_editor_windows({.desktop = std::move(desktop), .config = "[options]\n"}, windows);
}

std::vector<std::string> flashes(Harness& h) {
  std::vector<std::string> texts;
  // Only messages that exist at the moment of the call are seen, so a caller has to ask soon after
  // the command that raises one.
  for (const FlashMessage& flash : h.world().query<const FlashMessage&>()) texts.push_back(flash.text);
  return texts;
}

TEST(WindowCommands, FocusMovesInTheFrameTheCommandIsReadAndSwapKeepsTheFocus) {
  auto h = started_with({{"A", 600}, {"B", 600}, {"C", 600}});
  h.focus_window("A");
  h.settle();
  ASSERT_EQ(h.focused(), "A");
  h.command("window focus east");
  h.frame();  // the request is read and handed over
  int frames = 0;
  // The focus should already be on B here, which leaves frames at 0. The loop allows three more
  // frames only so that a late focus is reported with its delay; a count of 3 can also mean that
  // it never came.
  while (h.focused() != "B" && frames < 3) {
    h.frame();
    ++frames;
  }
  EXPECT_EQ(frames, 0) << "the system is asked in the frame that reads the command";
  h.settle();
  h.command("window focus east");
  h.settle();
  EXPECT_EQ(h.focused(), "C");
  // C trades places with its western neighbour B, so A B C becomes A C B while the focus stays
  // with C.
  h.command("window swap west");
  h.settle();
  expect_left_to_right(h, {"A", "C", "B"});
  EXPECT_EQ(h.focused(), "C");
}

// A command that comes while its handler cannot run (no active strip for some frames, as
// while a display is being replaced) waits for the handler instead of being lost.
TEST(WindowCommands, ACommandWaitsWhileItsHandlerCannotRun) {
  auto h = started_with({{"A", 600}, {"B", 600}, {"C", 600}});
  h.focus_window("A");
  h.settle();
  ASSERT_EQ(h.focused(), "A");
  std::optional<ecs::Entity> active;
  for (auto [strip, layout] : h.world().query<ecs::Entity, const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>>()) {
    // The entity is kept because, once the marker is gone, this query no longer finds the strip
    // that has to get it back.
    active = strip;
  }
  ASSERT_TRUE(active.has_value());
  h.world().remove<ActiveWorkspaceMarker>(*active);
  h.command("window focus east");
  h.frames(4);
  EXPECT_EQ(h.focused(), "A") << "nothing moves without an active strip";
  // The command is not sent again, so the move to B can only come from the one that has been
  // waiting since before the four frames.
  h.world().insert(*active, ActiveWorkspaceMarker{});
  h.settle();
  EXPECT_EQ(h.focused(), "B");
}

TEST(WindowCommands, WidthsGrowByPresetsAndFullWidthComesBack) {
  auto h = started_with({{"A", 960}});
  h.focus_window("A");
  h.settle();
  h.command("window fullwidth");
  h.settle();
  EXPECT_EQ(frame_of(h, "A").size.width, 1920);
  EXPECT_EQ(frame_of(h, "A").size.height, 1055);
  h.command("window fullwidth");
  h.settle();
  EXPECT_EQ(frame_of(h, "A").size.width, 960);
  EXPECT_EQ(frame_of(h, "A").size.height, 1055);
  h.command("window resize grow");
  h.settle();
  EXPECT_EQ(frame_of(h, "A").size.width, 1280);
  // Two in one frame: one preset per frame (the target width: pending, else the frame's).
  h.command("window resize grow");
  h.command("window resize grow");
  std::vector<std::int32_t> targets;
  for (int i = 0; i < 2; ++i) {
    h.frame();
    const ecs::Entity a = *entity_of(h, "A");
    const ResizeMarker* marker = h.world().get<ResizeMarker>(a);
    // A width still being applied is held in ResizeMarker; without one, Bounds has the width to
    // compare.
    targets.push_back(marker != nullptr ? marker->width : h.world().get<Bounds>(a)->width);
  }
  // Starting from 1280, the first frame takes the step to 1440 and the second the step to 1920. If
  // one frame took both commands, the first entry would already be 1920.
  EXPECT_EQ(targets, (std::vector<std::int32_t>{1440, 1920}));
  h.settle();
  EXPECT_EQ(frame_of(h, "A").size.width, 1920);
}

TEST(WindowCommands, StackTabsAndExpelShowOnScreen) {
  auto h = started_with({{"A", 600}, {"B", 600}, {"C", 600}});
  h.focus_window("B");
  h.settle();
  h.command("window stack");
  h.settle();
  // Parentheses enclose the windows of one column from top to bottom, and the star marks the
  // focused one. Stacking has put B into the column to its west, under A.
  EXPECT_EQ(h.strip(), "(A B*) C");
  EXPECT_EQ(frame_of(h, "A").origin.x, frame_of(h, "B").origin.x);
  EXPECT_LT(frame_of(h, "A").origin.y, frame_of(h, "B").origin.y);
  h.command("window tabbeddisplay");
  // The message is looked for after two frames, before the longer wait of settle, since flashes
  // sees only what exists right then.
  h.frames(2);
  EXPECT_THAT(flashes(h), ::testing::Contains("Tabs on"));
  h.settle();
  // B shows for the whole column; A is parked beyond the right edge.
  EXPECT_EQ(frame_of(h, "B").size.height, 1055);
  EXPECT_GE(frame_of(h, "A").origin.x, frame_of(h, "C").origin.x + frame_of(h, "C").size.width);
  h.command("window tabbeddisplay");
  h.frames(2);
  EXPECT_THAT(flashes(h), ::testing::Contains("Tabs off"));
  h.settle();
  h.command("window expel");
  h.settle();
  // The shared column is split in two again, with A still to the west of B. The star is now on A,
  // although B carried it in the stack.
  EXPECT_EQ(h.strip(), "A* B C");
  expect_left_to_right(h, {"A", "B", "C"});
}

// The second display starts at y 1080, directly below the first. Its windows start at 1105, which
// is 1080 plus the menu bar's 25, and display = 1 is its index counted from 0.
const std::string kStackedDisplays = lumvik::test::plain_display_desktop(R"(
[[display]]
bounds = [0, 1080, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
[[app.window]]
title = "Top"
frame = [0, 25, 800, 500]
[[app.window]]
title = "Bottom"
frame = [0, 525, 800, 500]
[[app.window]]
title = "Low1"
frame = [0, 1105, 700, 900]
display = 1
[[app.window]]
title = "Low2"
frame = [700, 1105, 1000, 900]
display = 1
)");

TEST(WindowCommands, FocusSouthFromAStacksBottomCrossesToTheDisplayBelow) {
  auto h = Harness::start({.desktop = kStackedDisplays});
  h.settle();
  h.focus_window("Bottom");
  h.settle();
  // Top and Bottom become one column with Bottom last, so the strip has nothing further south and
  // the focus has to leave the display.
  h.command("window stack");
  h.settle();
  ASSERT_EQ(h.strip(0), "(Top Bottom*)");
  ASSERT_EQ(h.strip(1), "Low1 Low2");
  h.command("window focus south");
  h.settle();
  EXPECT_EQ(h.focused(), "Low2");
  const sys::CGRect low = frame_of(h, "Low2");
  // The pointer comes along to the middle of the newly focused window, cut to whole points: a
  // middle at 500.5 would be expected as 500.
  EXPECT_EQ(sys::sim::cursor().x, std::trunc(low.origin.x + low.size.width / 2));
  EXPECT_EQ(sys::sim::cursor().y, std::trunc(low.origin.y + low.size.height / 2));
}

TEST(WindowCommands, FocusEastEntersAFullscreenSpaceAndWestComesBack) {
  auto h = started_with({{"A", 600}, {"B", 600}, {"F", 600}});
  h.enter_fullscreen("F");
  h.settle();
  // The focus goes back to B first, so that the step east starts in the ordinary row and not in
  // the fullscreen Space.
  h.focus_window("B");
  h.settle();
  ASSERT_EQ(h.focused(), "B");
  h.command("window focus east");
  h.settle();
  EXPECT_EQ(h.focused(), "F");
  h.command("window focus west");
  h.settle();
  EXPECT_EQ(h.focused(), "B");
}

// ---- paging with the trackpad -----------------------------------------------------------------

const std::string kFiveColumns = lumvik::test::five_columns_desktop();

// Three fingers touching, moving left by `centimetres` in half-centimetre steps of one frame
// each, lifting.
void three_finger_swipe(Harness& h, double centimetres) {
  const double width = 500;  // trackpad points
  // Position of the leftmost finger as a fraction of the pad's width; the others sit 0.05 and 0.1
  // to its right. Half a centimetre takes about 0.028, so beyond roughly 10.5 cm this finger would
  // pass 0.
  double x = 0.6;
  double t = static_cast<double>(sys::uptime_nanoseconds()) / 1e9;
  // Reads x at each call, so every event carries the current position. The ids stay 1 to 3
  // throughout, which makes them the same three fingers from touch to lift.
  auto touches = [&](unsigned long phase) {
    std::vector<sys::sim::TouchSpec> out;
    for (std::int64_t i = 0; i < 3; ++i) out.push_back({i + 1, x + 0.05 * static_cast<double>(i), 0.5, width, phase});
    return out;
  };
  h.input({sys::sim::gesture(touches(sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan, t)});
  // Turns half a centimetre into a fraction of the pad: 500 points at 72 to the inch are about
  // 17.64 cm, and 0.5 / 17.64 is about 0.0283.
  const double step = 0.5 / (width * 2.54 / 72);
  // Steps of 0.5 add up exactly in a double, so 7 cm gives 14 moves. Other lengths are rounded up
  // to the next half: 0.7 makes two moves, 1 cm in all. With 0 the fingers only touch and lift.
  for (double done = 0; done < centimetres; done += 0.5) {
    x -= step;
    t += 0.01;
    h.input({sys::sim::gesture(touches(sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, t)});
  }
  t += 0.01;
  h.input({sys::sim::gesture(touches(sys::NSTouchPhaseEnded), sys::NSEventPhaseEnded, t)});
}

TEST(WindowCommands, PagingMovesTheFocusOneColumnPerPageWithATickEach) {
  auto h = Harness::start(
      {.desktop = kFiveColumns, .config = "[options]\n[swipe.gesture]\nfingers_count = 3\npaging = true\n"});
  h.settle();
  h.focus_window("A");
  h.settle();
  ASSERT_EQ(h.focused(), "A");
  const std::size_t ticks = sys::sim::haptic_ticks().size();
  // Seven centimetres hold three pages of 2 cm, from A over B and C to D; the centimetre left over
  // turns no page.
  three_finger_swipe(h, 7);
  h.settle();
  EXPECT_EQ(h.focused(), "D") << "three pages of 2 cm";
  EXPECT_EQ(sys::sim::haptic_ticks().size() - ticks, 3u);
}

}  // namespace window_commands_test
}  // namespace
