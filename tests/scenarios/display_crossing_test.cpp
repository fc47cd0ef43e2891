// Two displays, one above the other, as a user with a second screen has them: a window sent to
// the other display stays there, the focus crossing to a display takes the menu bar (and with
// it the daemon's active display) along, and a window leaving full screen comes back to its
// column as wide as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "src/types/messages.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"
#include "tests/support/queried_active.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace display_crossing_test {

using namespace lumvik;
using lumvik::test::frame_of;
using lumvik::test::Harness;
using ::testing::HasSubstr;
using ::testing::Not;
namespace sim = sys::sim;

// Display 1 (0,0)-(1920,1080) with A and B, 800 points wide; display 2 right below it,
// (0,1080)-(1920,2160), with C.
const std::string kStacked = lumvik::test::plain_display_desktop(R"(
[[display]]
bounds = [0, 1080, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [0, 25, 800, 1055]
[[app.window]]
title = "B"
frame = [800, 25, 800, 1055]
[[app.window]]
title = "C"
frame = [0, 1105, 800, 1055]
display = 1
)");

Harness started() {
  auto h = Harness::start({.desktop = kStacked, .config = "[options]\n"});
  h.settle();
  h.focus_window("A");
  h.settle();
  return h;
}

// The display the daemon answers as active to `query active`.
std::optional<std::uint32_t> queried_active_display(Harness& h) {
  const auto active = lumvik::test::queried_active(h);
  if (!active) return std::nullopt;
  return active->display_id;
}

bool on_display(const sys::CGRect& frame, std::size_t display) {
  const sys::CGRect bounds = sim::displays()[display].bounds;
  return frame.origin.x >= bounds.origin.x && frame.origin.y >= bounds.origin.y &&
         frame.origin.x + frame.size.width <= bounds.origin.x + bounds.size.width &&
         frame.origin.y + frame.size.height <= bounds.origin.y + bounds.size.height;
}

bool logged_a_move_back(const Harness& h) {
  for (const auto& record : h.log().records()) {
    if (record.message.find("moved to workspace") != std::string::npos) return true;
  }
  return false;
}

TEST(DisplayCrossing, AWindowSentToTheOtherDisplayStaysThereWhenTheFocusComesBack) {
  for (const char* command : {"window nextdisplay", "window swap south"}) {
    SCOPED_TRACE(command);
    auto h = started();
    h.command(command);
    h.settle();
    ASSERT_THAT(h.strip(1), HasSubstr("A*"));
    EXPECT_EQ(sim::window(h.window_id("A"))->spaces, std::vector<std::uint64_t>{sim::displays()[1].current_space})
        << "the window server lists it where it shows";

    h.advance(ecs::Duration::seconds(3));  // past the moved column's time in transit
    h.command("window focus north");
    h.settle();
    ASSERT_EQ(h.focused(), "B");
    EXPECT_EQ(h.strip(0), "B*");
    EXPECT_THAT(h.strip(1), HasSubstr("A"));
    EXPECT_TRUE(on_display(frame_of(h, "A"), 1));
    EXPECT_FALSE(logged_a_move_back(h));
  }
}

TEST(DisplayCrossing, TheDisplayOfTheFocusedWindowIsTheActiveOne) {
  auto h = started();
  ASSERT_EQ(queried_active_display(h), 1u);
  h.command("window focus south");
  h.settle();
  ASSERT_EQ(h.focused(), "C");
  EXPECT_EQ(sim::active_menu_bar_display(), 2u);
  EXPECT_EQ(queried_active_display(h), 2u);

  // Centring warps the pointer within the display that shows the window.
  h.command("window center");
  h.settle();
  EXPECT_GE(sim::cursor().y, 1080);

  // Floating, the window stays on its display.
  h.command("window manage");
  h.settle();
  EXPECT_TRUE(on_display(frame_of(h, "C"), 1)) << frame_of(h, "C").origin.y;
  h.command("window manage");
  h.settle();

  // And the focus goes back up.
  h.command("window focus north");
  h.settle();
  EXPECT_EQ(h.focused(), "A");
  EXPECT_EQ(queried_active_display(h), 1u);
}

TEST(DisplayCrossing, AWindowMovesToTheDisplayItIsAskedFor) {
  auto h = started();
  h.command("window focus south");
  h.settle();
  ASSERT_EQ(h.focused(), "C");
  h.command("window displaymove 1");
  h.settle();
  EXPECT_THAT(h.strip(0), HasSubstr("C*"));
  EXPECT_TRUE(on_display(frame_of(h, "C"), 0));
  EXPECT_EQ(queried_active_display(h), 1u);
}

TEST(DisplayCrossing, AWindowLeavingFullScreenComesBackAsWideAsItWas) {
  auto h = started();
  const sys::CGRect before = frame_of(h, "B");
  ASSERT_EQ(before.size.width, 800);
  h.enter_fullscreen("B");
  h.settle();
  // B goes full screen as the focused window; A stays where it was on the Desktop left behind.
  EXPECT_EQ(h.focused(), "B");
  const auto a = sim::window(h.window_id("A"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->frame.origin.x, 0);
  h.exit_fullscreen("B");
  h.settle();
  EXPECT_EQ(h.strip(0), "A B*");
  EXPECT_EQ(frame_of(h, "A").origin.x, 0);
  EXPECT_EQ(frame_of(h, "B").size.width, 800);
  EXPECT_EQ(frame_of(h, "B").size.height, before.size.height);
  EXPECT_EQ(frame_of(h, "B").origin.x, frame_of(h, "A").origin.x + 800);
}

}  // namespace display_crossing_test
}  // namespace
