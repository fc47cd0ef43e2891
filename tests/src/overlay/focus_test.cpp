/*
 * Tests the dimming windows that cover each screen and leave a hole over the focused window, and
 * the system that decides when they need redrawing. update_focus_overlay_windows compares its
 * input with the records kept from the last call and creates, redraws or just shows windows
 * accordingly, so the tests call it repeatedly on the same records. The last test leaves the
 * windows out and asks focus_overlay_changed alone, run by run, whether something has changed.
 */
#include "src/overlay/focus.h"

#include <gtest/gtest.h>

#include "overlay_fixture.h"
#include "src/config/config.h"
#include "src/config/read_config.h"

namespace {
namespace focus_test {

using namespace lumvik;
using sys::sim::DrawOp;

class FocusOverlay : public test::OverlayTest {
 protected:
  static constexpr OverlayColour kBlack{0, 0, 0};
  FocusOverlayWindows overlays;

  // Returns one drawing per record in the order of the records. A window that cannot be drawn
  // gives an empty view, which keeps the indexes aligned with the screens.
  std::vector<sys::sim::DrawnView> drawn() {
    std::vector<sys::sim::DrawnView> out;
    for (const OverlayRecord& record : overlays.records) {
      out.push_back(sys::sim::draw_own_window(static_cast<sys::CGWindowID>(sys::NSWindow_windowNumber(record.window.get())))
                        .value_or(sys::sim::DrawnView{}));
    }
    return out;
  }
};

// The border is 4 wide and centred on the window's edge, so half of it lies outside. The hole
// grows by 2 on each side: 100 becomes 98 and 1000 becomes 1004, while the stroke keeps the
// window's own rectangle.
TEST_F(FocusOverlay, TheHoleClearsHalfTheBorderBeyondTheWindowAndTheStrokeLiesOnItsEdge) {
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{100, 100, 1000, 600},
                               OverlayBorder{1, 1, 1, 1, 4, 10}, 0.4f);
  const auto views = drawn();
  ASSERT_EQ(views.size(), 1u);
  const auto& ops = views[0].ops;
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[0].rect.size.width, 1512);
  EXPECT_FLOAT_EQ(static_cast<float>(ops[0].colour.alpha), 0.4f);
  EXPECT_EQ(ops[2].operation, sys::NSCompositingOperationClear);
  EXPECT_EQ(ops[2].rect.origin.x, 98);
  EXPECT_EQ(ops[2].rect.origin.y, 98);
  EXPECT_EQ(ops[2].rect.size.width, 1004);
  EXPECT_EQ(ops[2].rect.size.height, 604);
  EXPECT_EQ(ops[4].type, DrawOp::Type::stroke);
  EXPECT_EQ(ops[4].rect.origin.x, 100);
  EXPECT_EQ(ops[4].rect.size.width, 1000);
  EXPECT_EQ(ops[4].line_width, 4);
  EXPECT_EQ(ops[4].radius, 10);
  const auto window = shown("LumvikDimView");
  EXPECT_TRUE(window.ignores_mouse);
  EXPECT_EQ(window.level, 3);
}

// The window spans x from 1400 to 1700 and the second screen begins at 1512. There the hole starts
// at 1400 - 1512 = -112, and the part left of the screen is simply cut off.
TEST_F(FocusOverlay, AWindowAcrossTwoScreensGetsAPartialHoleOnEach) {
  sys::sim::DisplaySpec right;
  right.bounds = {{1512, 0}, {1920, 1080}};
  sys::sim::add_display(right);
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{1400, 200, 300, 400}, std::nullopt, 0.5f);
  const auto views = drawn();
  ASSERT_EQ(views.size(), 2u);
  // Each hole is measured from its own screen's top-left corner.
  ASSERT_EQ(views[0].ops.size(), 4u);
  EXPECT_EQ(views[0].ops[2].rect.origin.x, 1400);
  EXPECT_EQ(views[0].ops[2].rect.origin.y, 200);
  ASSERT_EQ(views[1].ops.size(), 4u);
  EXPECT_EQ(views[1].ops[2].rect.origin.x, -112);
  EXPECT_EQ(views[1].ops[2].rect.origin.y, 200);
  // Off both screens: no hole at all.
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{5000, 200, 300, 400}, std::nullopt, 0.5f);
  // Just the dimming fill remains.
  EXPECT_EQ(drawn()[1].ops.size(), 1u);
}

// The same input must cost nothing, as the update may be called often. A change in the number of
// screens is the opposite case: the windows are all made anew, even the one for the screen that
// was there before.
TEST_F(FocusOverlay, UnchangedInputTouchesNothingAndANewScreenRecreatesEveryWindow) {
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{10, 10, 100, 100}, std::nullopt, 0.3f);
  const auto first = sys::NSWindow_windowNumber(overlays.records[0].window.get());
  sys::sim::clear_journal();
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{10, 10, 100, 100}, std::nullopt, 0.3f);
  EXPECT_TRUE(sys::sim::journal("NSView_setNeedsDisplay").empty());
  EXPECT_TRUE(sys::sim::journal("NSWindow_setFrame_display").empty());
  // A value that is not a number always counts as changed.
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{10, 10, 100, 100}, std::nullopt, std::nanf(""));
  // NaN does not compare equal even to itself, so the comparison with the kept opacity can never
  // find it unchanged.
  EXPECT_EQ(sys::sim::journal("NSView_setNeedsDisplay").size(), 1u);

  sys::sim::DisplaySpec right;
  right.bounds = {{1512, 0}, {800, 600}};
  sys::sim::add_display(right);
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{10, 10, 100, 100}, std::nullopt, 0.3f);
  ASSERT_EQ(overlays.records.size(), 2u);
  EXPECT_NE(sys::NSWindow_windowNumber(overlays.records[0].window.get()), first);
  // Two windows and not three: the old one was released when the new ones were made.
  EXPECT_EQ(count_of("LumvikDimView", false), 2u);
}

// Hiding takes the windows off the screen but keeps them and their records, so showing them again
// needs no drawing. Closing gives them up.
TEST_F(FocusOverlay, HidingKeepsTheWindowsAndClosingReleasesThem) {
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{10, 10, 100, 100}, std::nullopt, 0.3f);
  hide_overlay_windows(overlays);
  // With false the count includes hidden windows, with true just the visible ones.
  EXPECT_EQ(count_of("LumvikDimView", false), 1u);
  EXPECT_EQ(count_of("LumvikDimView", true), 0u);
  // Shown again unchanged: ordered front, not redrawn.
  sys::sim::clear_journal();
  update_focus_overlay_windows(overlays, kBlack, OverlayRect{10, 10, 100, 100}, std::nullopt, 0.3f);
  EXPECT_EQ(count_of("LumvikDimView", true), 1u);
  EXPECT_TRUE(sys::sim::journal("NSView_setNeedsDisplay").empty());
  close_overlay_windows(overlays);
  EXPECT_EQ(count_of("LumvikDimView", false), 0u);
}

TEST_F(FocusOverlay, WhileADragCarriesAColumnNothingIsRedrawnButItsStartAndEndAre) {
  struct Case {
    std::string config;
    bool drawn;  // something to draw: the drag's start and end redraw
  };
  const Case cases[] = {
      {"[decorations.inactive.dim]\ncolor = \"#000000\"\nopacity = 0.4\n", true},
      {"[decorations.active.border]\nenabled = true\n", true},
      {"[options]\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // A new world for each configuration, so no change seen in one case can leak into the next.
    ecs::World w;
    auto inner = config::read_inner_config(c.config);
    ASSERT_TRUE(inner.has_value()) << inner.error();
    w.insert_resource(config::Config(std::move(*inner)));
    w.insert_resource(DarkMode{});
    w.insert_resource(MissionControlActive{});
    w.insert_resource(WindowDrag{});
    bool changed = false;
    // Registered once and run by its id, because the system must remember between runs what it has
    // already seen. Its answer lands in the variable changed.
    const auto id = w.register_system(test::keeping_answer(&focus_overlay_changed, changed));
    auto run = [&] {
      w.run_system(id);
      return changed;
    };
    EXPECT_TRUE(run());  // the configuration is new
    const ecs::Entity focused = w.spawn(FocusedMarker{}, Position{}, Bounds{});
    EXPECT_EQ(run(), c.drawn);
    // Nothing happened since the last run, so the change reported there must not be reported
    // again.
    EXPECT_FALSE(run());
    // The drag picks the column up.
    auto start_drag = [&](bool on) {
      WindowDrag& drag = w.resource_mut<WindowDrag>();
      // The shared flag and the list of carried entities are set together, since a drag that
      // carries a column consists of both.
      drag.shared->store(on);
      drag.carried = on ? std::vector<ecs::Entity>{focused} : std::vector<ecs::Entity>{};
    };
    start_drag(true);
    // The start of the drag counts as one change, and later runs stay silent until it ends.
    EXPECT_EQ(run(), c.drawn);
    // While it carries: the window moves, the focus and the theme change, nothing redraws.
    w.get_mut<Position>(focused)->x += 40;
    EXPECT_FALSE(run());
    // A second focused entity stands for a change of focus during the drag.
    w.spawn(FocusedMarker{}, Position{}, Bounds{});
    w.resource_mut<DarkMode>().value = true;
    EXPECT_FALSE(run());
    start_drag(false);
    // One redraw at the end makes up for the move, the focus and the theme that were passed over.
    // With the third configuration there is nothing to draw, so it stays false here too.
    EXPECT_EQ(run(), c.drawn);
    // Afterwards a move redraws again.
    w.get_mut<Position>(focused)->x += 40;
    EXPECT_EQ(run(), c.drawn);
  }
}

}  // namespace focus_test
}  // namespace
