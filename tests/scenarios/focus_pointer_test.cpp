// Focus and the pointer on the simulated desktop: focus follows the mouse, clicks, the
// pointer following the focus, an application that keeps another window focused, title-bar
// drags and the horizontal warp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "src/ecs/commands.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/timeout.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace focus_pointer_test {

using namespace lumvik;
using lumvik::test::entity_of;
using lumvik::test::frame_of;
using lumvik::test::Harness;

// Adds an Editor without windows, since the tests open their own. Their arithmetic counts on a
// display 1920 wide and 1080 high, with the top 25 pixels taken.
const std::string kDesktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
)");

// Takes pairs of title and width, opened in the order given. An empty config leaves the options at
// their defaults.
Harness with_windows(const std::vector<std::pair<std::string, double>>& windows, std::string config = {}) {
  return lumvik::test::with_editor_windows({.desktop = kDesktop, .config = std::move(config)}, windows);
}

sys::CGPoint centre(const sys::CGRect& r) { return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}; }

TEST(FocusPointer, ThePointerMovingOntoAWindowFocusesItWithoutARaise) {
  // Two windows of 800 make 1600, which fits the 1920 wide display, so B can be pointed at without
  // the strip having to move.
  auto h = with_windows({{"A", 800}, {"B", 800}});
  h.focus_window("A");
  h.settle();
  ASSERT_EQ(h.focused(), "A");
  // Both the stacking order and B's position are recorded before the move, because focusing by
  // pointer must change neither.
  const auto z_before = sys::sim::z_order();
  const sys::CGRect strip_b = frame_of(h, "B");
  h.move_pointer(centre(frame_of(h, "B")));
  h.settle();
  EXPECT_EQ(h.focused(), "B");
  EXPECT_EQ(sys::sim::z_order(), z_before) << "no raise";
  EXPECT_EQ(frame_of(h, "B").origin.x, strip_b.origin.x) << "the strip stays";
}

TEST(FocusPointer, ThePointerLooksUpTheWindowUnderItAtMostEvery50Milliseconds) {
  auto h = with_windows({{"A", 800}, {"B", 800}});
  h.focus_window("A");
  h.settle();
  const sys::CGPoint over_a = centre(frame_of(h, "A"));
  const sys::CGPoint over_b = centre(frame_of(h, "B"));
  const auto lookups = [] { return sys::sim::journal("SLSFindWindowAndOwner").size(); };
  // Forgets the lookups made while setting up, so the counts below start at zero.
  sys::sim::clear_journal();
  const ecs::Duration start = h.now();
  h.move_pointer(over_b);
  // Stops as soon as B is focused and within 25 ms, which leaves room to test a second move before
  // the 50 ms are over.
  ASSERT_TRUE(h.run_until([&] { return h.world().has<FocusedMarker>(*entity_of(h, "B")); },
                          ecs::Duration::millis(25)));
  ASSERT_GT(lookups(), 0u);
  const std::size_t first = lookups();
  h.advance(start + ecs::Duration::millis(30) - h.now());
  // Guards the premise: if the frames overshot 50 ms, a new lookup would be allowed and the next
  // check would mean nothing.
  ASSERT_LT(h.now() - start, ecs::Duration::millis(50));
  h.move_pointer(over_a);
  EXPECT_EQ(lookups(), first) << "30 ms after the first lookup";
  EXPECT_EQ(h.focused(), "B");
  h.advance(start + ecs::Duration::millis(60) - h.now());
  // The pointer already rests on over_a, so it is moved one pixel further to give a new movement
  // to react to.
  h.move_pointer({over_a.x + 1, over_a.y});
  EXPECT_GT(lookups(), first) << "60 ms after the first lookup";
  h.settle();
  EXPECT_EQ(h.focused(), "A");
}

TEST(FocusPointer, AClickFocusesTheWindowAndLeavesThePointerWhereItWas) {
  auto h = with_windows({{"A", 1200}, {"B", 1200}});
  h.focus_window("A");
  h.settle();
  const sys::CGRect b = frame_of(h, "B");
  ASSERT_GT(b.origin.x + b.size.width, 1920) << "B sticks out past the right edge";
  // Lies 100 pixels inside B's left edge, on the part that is visible. B then shifts under the
  // pointer, which has to stay although following the focus is on by default.
  const sys::CGPoint click{b.origin.x + 100, 500};
  h.click(click);
  h.settle();
  EXPECT_EQ(h.focused(), "B");
  EXPECT_EQ(sys::sim::cursor().x, click.x);
  EXPECT_EQ(sys::sim::cursor().y, click.y);
  const sys::CGRect after = frame_of(h, "B");
  EXPECT_LE(after.origin.x + after.size.width, 1920) << "laid out so that B is visible";
  EXPECT_GE(after.origin.x, 0);
}

// The parameter says whether the pointer follows the focus: true leaves the config empty, which
// also tests the default, and false switches the option off.
class MouseFollowsFocus : public ::testing::TestWithParam<bool> {};

TEST_P(MouseFollowsFocus, ThePointerGoesToTheMiddleOfTheVisiblePart) {
  const bool follows = GetParam();
  auto h = with_windows({{"A", 1200}, {"B", 1200}, {"C", 1200}},
                        follows ? std::string() : std::string("[options]\nmouse_follows_focus = false\n"));
  h.focus_window("A");
  h.settle();
  // Parks the pointer in the bottom left corner, far from the middle of C, so that following and
  // staying give different results.
  h.move_pointer({5, 1075});
  h.settle();
  // Read after settling, and just before the focus change, so it holds the position the pointer
  // must keep when the option is off.
  const sys::CGPoint before = sys::sim::cursor();
  h.focus_window("C");
  h.settle();
  const sys::CGRect c = frame_of(h, "C");
  // Clips C's frame to the usable area, x from 0 to 1920 and y from 25 to 1080. A visible part
  // from x 720 to 1920 gives 1320. A height from 25 to 1080 gives 552.5, which is cut to 552.
  const double left = std::max(c.origin.x, 0.0);
  const double right = std::min(c.origin.x + c.size.width, 1920.0);
  const double top = std::max(c.origin.y, 25.0);
  const double bottom = std::min(c.origin.y + c.size.height, 1080.0);
  if (follows) {
    EXPECT_EQ(sys::sim::cursor().x, std::trunc((left + right) / 2));
    EXPECT_EQ(sys::sim::cursor().y, std::trunc((top + bottom) / 2));
  } else {
    EXPECT_EQ(sys::sim::cursor().x, before.x);
    EXPECT_EQ(sys::sim::cursor().y, before.y);
  }
}

INSTANTIATE_TEST_SUITE_P(FocusPointer, MouseFollowsFocus, ::testing::Bool());

TEST(FocusPointer, AnApplicationKeepingAnotherWindowFocusedGetsItsWay) {
  auto h = with_windows({{"F", 600}, {"W", 600}});
  h.focus_window("F");
  h.settle();
  const auto w = entity_of(h, "W");
  ASSERT_TRUE(w.has_value());
  // From here on the simulated Editor holds on to F, whatever window it is asked to focus.
  sys::sim::set_focus_policy(*sys::sim::pid_of("Editor"), h.window_id("F"));
  // What the focus command does: the verification, then the focus.
  h.world().run_system_once([&](ecs::Commands commands) {
    // VerifyFocus is put on before the focus request and lives for 300 ms; on expiry both it and
    // its Timeout are removed.
    commands.entity(*w).insert(VerifyFocus{}, Timeout(ecs::Duration::millis(300))
                                                  .with_expiry(remove_bundle<Timeout, VerifyFocus>));
    focus_entity(commands, *w, true);
  });
  // Well beyond the 300 ms, so the verification has run its course.
  h.advance(ecs::Duration::seconds(2));
  h.settle();
  ASSERT_NE(h.world().get<Unmanaged>(*w), nullptr);
  // The daemon gives in: W becomes floating and leaves the active strip, while F keeps the focus
  // and its marker.
  EXPECT_EQ(*h.world().get<Unmanaged>(*w), Unmanaged::Floating);
  EXPECT_EQ(h.focused(), "F");
  EXPECT_TRUE(h.world().has<FocusedMarker>(*entity_of(h, "F")));
  EXPECT_FALSE(h.world().get<LayoutStrip>(*h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>>()
                                              .entities()
                                              .begin())
                   ->contains(*w));
}

TEST(FocusPointer, DraggingATitleBarReordersTheColumns) {
  auto h = with_windows({{"A", 600}, {"B", 600}, {"C", 600}});
  // The star marks the focused window, here C, the last one opened.
  ASSERT_EQ(h.strip(), "A B C*");
  const sys::CGRect b = frame_of(h, "B");
  const sys::CGRect c = frame_of(h, "C");
  // Ten pixels below the top edge, so the press lands on the title bar and not in the window's
  // content.
  const sys::CGPoint grip{b.origin.x + 100, b.origin.y + 10};
  // Dropped 150 pixels right of C's middle. C is 600 wide, so that is 450 from its left edge,
  // clearly in the half where B belongs after C.
  h.drag(grip, {c.origin.x + c.size.width / 2 + 150, grip.y}, 6);
  h.settle();
  EXPECT_EQ(h.strip(), "A C B*");
  EXPECT_TRUE(h.log().contains(logging::Level::debug, "lumvik::ecs::drag", "Finished tiled title-bar drag"));
}

TEST(FocusPointer, EscapeDuringADragPutsTheColumnBack) {
  auto h = with_windows({{"A", 600}, {"B", 600}, {"C", 600}});
  const sys::CGRect b = frame_of(h, "B");
  const sys::CGRect c = frame_of(h, "C");
  const sys::CGPoint grip{b.origin.x + 100, b.origin.y + 10};
  h.drag(grip, {c.origin.x + c.size.width / 2 + 150, grip.y}, 6, [&] {
    for (int i = 0; i < 3; ++i) {
      // Holds the drag at the drop point for three more events, so the reordering has its chance
      // to happen before Escape takes it back.
      h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseDragged,
                                     {c.origin.x + c.size.width / 2 + 150, grip.y})});
    }
    h.key("escape");
  });
  h.settle();
  // The order is the old one, but the star has moved from C to B, as the grabbed window keeps the
  // focus.
  EXPECT_EQ(h.strip(), "A B* C");
}

// Two displays that meet at x = 1000 and differ in width, 1000 and 1500, so a column that changes
// display has to be rescaled.
const std::string kSideBySide = R"(
[[display]]
bounds = [0, 0, 1000, 1080]
menubar_height = 25
dock = "hidden"
[[display]]
bounds = [1000, 0, 1500, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
)";

TEST(FocusPointer, ATitleBarDragCarriesTheColumnToTheOtherDisplay) {
  auto h = Harness::start({.desktop = kSideBySide});
  h.settle();
  for (const char* title : {"A", "W"}) {
    h.open_window("Editor", sys::sim::standard_window(title, {{100, 100}, {1000, 600}}));
    h.settle();
  }
  h.focus_window("W");
  h.settle();
  const sys::CGRect w = frame_of(h, "W");
  ASSERT_EQ(w.size.width, 1000) << "as wide as its display";
  ASSERT_GE(w.origin.x, 0);
  ASSERT_LE(w.origin.x + w.size.width, 1000);
  const sys::CGPoint grip{w.origin.x + 200, w.origin.y + 10};
  // x = 1700 lies inside the second display, which spans 1000 to 2500.
  h.drag(grip, {1700, grip.y}, 8);
  h.settle();
  EXPECT_EQ(h.strip(1), "W*");
  EXPECT_EQ(h.focused(), "W");
  EXPECT_EQ(frame_of(h, "W").origin.x, 1000);
  const auto window = entity_of(h, "W");
  ASSERT_TRUE(window.has_value());
  // The column's width is scaled to the wider display, and the first display's strip gave up
  // being active, so the window takes that width on screen too.
  EXPECT_EQ(h.world().get<Bounds>(*window)->width, 1500);
  EXPECT_EQ((h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>>().count()), 1u);
  EXPECT_EQ(frame_of(h, "W").size.width, 1500);
  // Without this flag the loop would pass unnoticed if no active strip contained the window.
  bool landed_active = false;
  for (auto [strip, parent] :
       h.world().query<const LayoutStrip&, const ecs::ChildOf&, ecs::With<ActiveWorkspaceMarker>>()) {
    if (!strip.contains(*window)) continue;
    landed_active = true;
    EXPECT_TRUE(h.world().has<ActiveDisplayMarker>(parent.parent)) << "and so is its display";
  }
  EXPECT_TRUE(landed_active) << "the strip it landed in is active";
}

// The second display sits directly below the first and covers y from 1080 to 2160.
const std::string kStackedDisplays = lumvik::test::plain_display_desktop(R"(
[[display]]
bounds = [0, 1080, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
)");

TEST(FocusPointer, TheHorizontalWarpMovesThePointerToTheDisplayBelow) {
  auto h = Harness::start({.desktop = kStackedDisplays, .config = "[options]\nhorizontal_mouse_warp = 1\n"});
  h.settle();
  // One pixel from the left edge, where the warp sets in.
  h.move_pointer({1, 500});
  h.settle();
  // The pointer comes out near the opposite edge, 6 pixels short of 1920. Its height within the
  // display is kept: 500 on the upper one becomes 1080 + 500 = 1580.
  EXPECT_EQ(sys::sim::cursor().x, 1914);
  EXPECT_EQ(sys::sim::cursor().y, 1580);
}

}  // namespace focus_pointer_test
}  // namespace
