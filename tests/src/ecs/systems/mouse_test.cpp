// The pointer systems in a world over the fakes: focus follows mouse, the buttons, the
// modifier resize, the horizontal warp and the edge scroll of a title-bar drag.
#include "src/ecs/systems/mouse.h"
#include "src/ecs/systems/mouse_warp.h"
#include "src/ecs/systems/titlebar_drag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/systems/focus_singleton.h"
#include "src/ecs/timeout.h"
#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace mouse_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two separate bits, so a test can hold the left or the right key alone.
constexpr std::uint16_t kLalt = 0x1;
constexpr std::uint16_t kRalt = 0x2;

// Each test writes InputEvents, calls one system by hand through run() and then reads the markers
// and resources it left behind; no schedule runs in between.
class Pointer : public observer_test::ObserverWorld {
 protected:
  void SetUp() override {
    ObserverWorld::SetUp();
    world.add_messages<InputEvent>();
    // focus() only inserts a FocusedMarker. This observer takes the marker off the previous
    // holder, which the checks for exactly one focused window rely on.
    world.add_observer(ecs::sys<maintain_focus_singleton>);
    world.insert_resource(WindowDrag{});
  }
  void input(Event event) { world.write_message(InputEvent{std::move(event)}); }
  void move(double x, double y, std::uint16_t modifiers = 0) {
    input(Event{Event::MouseMoved{{x, y}, config::Modifiers{modifiers}}});
  }
  void press(double x, double y, MouseButton button = MouseButton::Left) {
    input(Event{Event::MouseDown{{x, y}, config::Modifiers{}, button}});
  }
  void release(double x, double y, MouseButton button = MouseButton::Left) {
    input(Event{Event::MouseUp{{x, y}, config::Modifiers{}, button}});
  }
  // Runs the system and rotates the frame's messages; the frame clock moves by `step`.
  void run(ecs::System& system, ecs::Duration step = ecs::Duration::zero()) {
    // The clock moves before the system runs, so the step already counts as elapsed in this frame.
    // With the default of zero, two runs happen at the same instant.
    world.resource_mut<ecs::Time>().advance_by(step);
    system.run(world);
    world.update_messages();
  }
  void focus(ecs::Entity window) { world.insert(window, FocusedMarker{}); }
  template <class T>
  std::vector<ecs::Entity> marked() {
    // The markers name their window in a field instead of sitting on it, so there is one entry per
    // marker and a window marked twice appears twice.
    std::vector<ecs::Entity> windows;
    for (const T& marker : world.query<const T&>()) windows.push_back(marker.window);
    return windows;
  }
};

// ---- focus follows mouse ----------------------------------------------------------------

class PointerFocus : public Pointer {
 protected:
  void SetUp() override {
    Pointer::SetUp();
    a = tile(1, {{0, 25}, {600, 1080}});
    b = tile(2, {{600, 25}, {1200, 1080}});
    c = tile(3, {{1200, 25}, {1800, 1080}});
    focus(a);
    // A PendingFocusLayout on the focused window holds back focus follows mouse, so it is taken
    // off to let the tests start from a settled focus.
    world.remove<PendingFocusLayout>(a);
  }
  // One system object serves all runs of a test, so whatever it keeps between runs carries over
  // from one run() to the next.
  std::unique_ptr<ecs::System> ffm = ecs::make_system(ecs::sys<focus_window_under_mouse>);
  ecs::Entity a, b, c;
};

TEST_F(PointerFocus, LooksUpAtMostOncePer50MillisecondsOfFrameTime) {
  // The fake answers with this id whatever the coordinates are, so it has to be set along with
  // each move that should hit another window.
  wm->window_at_point = 2;
  move(700, 500);
  run(*ffm);
  EXPECT_THAT(focused(), ElementsAre(b));
  // Focus gained by hovering sets SkipReshuffle and leaves no PendingFocusLayout on b, which would
  // otherwise block the next hover.
  EXPECT_TRUE(world.resource<SkipReshuffle>().value);
  EXPECT_FALSE(world.has<PendingFocusLayout>(b));
  wm->window_at_point = 3;
  move(1300, 500);
  run(*ffm, ecs::Duration::millis(30));
  EXPECT_THAT(focused(), ElementsAre(b)) << "throttled, and the move is dropped";
  // The dropped move is not made up for later, so a new one is needed. By its run 30 + 30 = 60 ms
  // have passed since the look-up that found b, which is over the limit of 50.
  move(1301, 500);
  run(*ffm, ecs::Duration::millis(30));
  EXPECT_THAT(focused(), ElementsAre(c));
}

TEST_F(PointerFocus, TheCornerDeadZoneIncludesItsBoundary) {
  wm->window_at_point = 3;
  // The display ends at x 1920, so 1890 is exactly 30 points from the edge and still ignored,
  // while 1889 is 31 points away and gets looked up.
  move(1890, 1050);
  run(*ffm);
  EXPECT_THAT(focused(), ElementsAre(a));
  move(1889, 1050);
  // No frame time passes between the two runs, so this also shows that a move in the dead zone
  // does not use up the 50 ms look-up allowance.
  run(*ffm);
  EXPECT_THAT(focused(), ElementsAre(c));
}

TEST_F(PointerFocus, AFloatingWindowOverTheFocusedOneWins) {
  wm->window_at_point = 1;
  move(300, 500);
  run(*ffm, ecs::Duration::seconds(1));
  EXPECT_THAT(focused(), ElementsAre(a));
  // The floating window covers part of a, and the point (300, 500) lies inside both. The pointer
  // stays where it was; only the window reported under it changes.
  const ecs::Entity floating = window(9, {{200, 300}, {400, 600}});
  world.insert(floating, Unmanaged::Floating);
  wm->window_at_point = 9;
  move(300, 500);
  run(*ffm, ecs::Duration::seconds(1));
  EXPECT_THAT(focused(), ElementsAre(floating));
}

TEST_F(PointerFocus, TheResizeModifierMatchesSideBySide) {
  struct Case {
    const char* modifier;
    std::uint16_t held;
    bool follows;
  };
  // A held resize modifier keeps the focus where it is. "alt" accepts either side, while "lalt"
  // accepts the left bit alone, so the right key leaves the focus free to follow.
  for (const Case& c : {Case{"alt", kRalt, false}, Case{"alt", kLalt, false}, Case{"lalt", kRalt, true},
                        Case{"lalt", kLalt, false}, Case{"lalt", 0, true}}) {
    SCOPED_TRACE(std::string(c.modifier) + " held " + std::to_string(c.held));
    use_config(fmt::format("[options]\nmouse_resize_modifier = \"{}\"\n", c.modifier));
    // A round that follows leaves the focus on b, so each round puts it back on a. The step of one
    // second below clears the look-up limit of the round before.
    focus(a);
    world.resource_mut<SkipReshuffle>().value = true;
    wm->window_at_point = 2;
    move(700, 500, c.held);
    run(*ffm, ecs::Duration::seconds(1));
    EXPECT_EQ(world.has<FocusedMarker>(b), c.follows);
  }
}

TEST_F(PointerFocus, AHiddenRowAndACommandSlideSuppressTheFocus) {
  LayoutStrip hidden;
  hidden.id = kSpace;
  // The row belongs to the same space as the active strip but lacks its active marker, so a window
  // in it must not take the focus even when it is reported under the pointer.
  hidden.virtual_index = 1;
  const ecs::Entity row = world.spawn(hidden, Position{0, 25}, ecs::ChildOf{display_entity});
  const ecs::Entity parked = window(7, {{600, 25}, {1200, 1080}});
  world.get_mut<LayoutStrip>(row)->append(parked);
  wm->window_at_point = 7;
  move(700, 500);
  run(*ffm, ecs::Duration::seconds(1));
  EXPECT_THAT(focused(), ElementsAre(a));

  wm->window_at_point = 2;
  // The marker holds a target the strip has not reached yet, which is how a running slide looks to
  // the system.
  world.insert(strip, RepositionMarker{-300, 25});
  move(700, 500);
  run(*ffm, ecs::Duration::seconds(1));
  EXPECT_THAT(focused(), ElementsAre(a)) << "the active strip slides";
  world.remove<RepositionMarker>(strip);
  world.insert(a, PendingFocusLayout{});
  move(700, 500);
  run(*ffm, ecs::Duration::seconds(1));
  EXPECT_THAT(focused(), ElementsAre(a)) << "a focus change waits for its layout";
  world.remove<PendingFocusLayout>(a);
  // With both blockers gone the same move reaches b, which shows that the blockers stopped the
  // earlier moves, and not the point or the look-up limit.
  move(700, 500);
  run(*ffm, ecs::Duration::seconds(1));
  EXPECT_THAT(focused(), ElementsAre(b));
}

// ---- buttons -------------------------------------------------------------------------------

class Buttons : public Pointer {
 protected:
  // The first system turns presses, drags and releases into markers and the WindowDrag resource;
  // the second acts on the release and relays out the strip.
  std::unique_ptr<ecs::System> buttons = ecs::make_system(ecs::sys<mouse_button_handler>);
  std::unique_ptr<ecs::System> up = ecs::make_system(ecs::sys<mouse_up_reshuffle>);
};

TEST_F(Buttons, ClickMarkersFollowTheHiddenRatio) {
  struct Case {
    double ratio;
    bool focused_window;
    IRect frame;
    std::size_t clicks, held;
  };
  const IRect visible{{0, 25}, {600, 1080}};
  const IRect third_out{{1320, 25}, {2220, 1080}};  // 900 wide, 300 beyond the right edge
  // In these rows the click marker depends on the focus alone. For the focused window the held
  // marker needs a hidden share above the ratio: 300 of 900 is 0.333, more than 0.25 but less than
  // 0.34. The unfocused window is marked held at ratio 0.0 though nothing of it is hidden, but not
  // at 1.0.
  for (const Case& c : {Case{0.0, false, visible, 1, 1}, Case{1.0, false, visible, 1, 0},
                        Case{0.0, true, visible, 0, 0}, Case{0.25, true, third_out, 0, 1},
                        Case{0.34, true, third_out, 0, 0}}) {
    SCOPED_TRACE(fmt::format("ratio {} focused {}", c.ratio, c.focused_window));
    use_config(fmt::format("[options]\nwindow_hidden_ratio = {:.2f}\n", c.ratio));
    // Click and held markers are entities with a Timeout. Those of the round before have to go, or
    // the counts below would add up over the rounds.
    for (auto e : world.query<ecs::Entity, ecs::With<Timeout>>().entities()) world.despawn(e);
    // Windows of earlier rounds stay in the world, so counting them gives each round an unused id.
    const ecs::Entity w = tile(static_cast<WindowId>(10 + world.query<const Window&>().count()), c.frame);
    world.insert(w, LayoutPosition{c.frame.min.x, 0});
    if (c.focused_window) focus(w);
    wm->window_at_point = world.get<Window>(w)->api->id();
    press(c.frame.min.x + 10, 500);
    run(*buttons);
    EXPECT_EQ(marked<ClickFocusMarker>().size(), c.clicks);
    EXPECT_EQ(marked<MouseHeldMarker>().size(), c.held);
  }
}

TEST_F(Buttons, ALeftPressStartsADragAndTheReleaseRelaysOutAroundTheWindow) {
  const ecs::Entity w = tile(1, {{0, 25}, {600, 1080}});
  world.insert(strip, Scrolling{});
  wm->window_at_point = 1;
  press(100, 10);
  run(*buttons);
  const WindowDrag& drag = world.resource<WindowDrag>();
  ASSERT_TRUE(drag.drag.has_value());
  EXPECT_EQ(drag.drag->window, w);
  EXPECT_EQ(drag.drag->button, DragButton::Held);
  EXPECT_FALSE(world.has<Scrolling>(strip)) << "the momentum stops";
  // Both events are written before one run, so a single frame has to work through the drag and the
  // release in order. The pointer ends at the release point (130, 11), not at the drag's (120,
  // 11).
  input(Event{Event::MouseDragged{{120.4, 10.6}, config::Modifiers{}, MouseButton::Left}});
  release(130, 11);
  run(*buttons);
  EXPECT_EQ(world.resource<WindowDrag>().drag->pointer, (IVec2{130, 11}));
  EXPECT_EQ(world.resource<WindowDrag>().drag->button, DragButton::Released);
  // The release is written again because the second system is run in a frame of its own.
  release(130, 11);
  run(*up);
  EXPECT_TRUE(world.has<ReshuffleAroundMarker>(w));
  EXPECT_THAT(marked<MouseHeldMarker>(), IsEmpty());
}

TEST_F(Buttons, ARightClickMarksTheWindowButStartsNoDrag) {
  const ecs::Entity w = tile(1, {{0, 25}, {600, 1080}});
  wm->window_at_point = 1;
  // Only the left button may begin a drag; the click and held markers do not depend on which of
  // the two buttons is used.
  press(100, 500, MouseButton::Right);
  run(*buttons);
  EXPECT_FALSE(world.resource<WindowDrag>().drag.has_value());
  EXPECT_THAT(marked<ClickFocusMarker>(), ElementsAre(w));
  EXPECT_THAT(marked<MouseHeldMarker>(), ElementsAre(w));
}

TEST_F(Buttons, TheModifierResizeMovesTheNearEdgeFiveTimesAsFar) {
  use_config("[options]\nmouse_resize_modifier = \"alt\"\n");
  auto resize = ecs::make_system(ecs::sys<mouse_modifier_resize>);
  const ecs::Entity w = tile(1, {{100, 25}, {700, 1080}});
  wm->window_at_point = 1;
  // The first move with the modifier only sets the starting point. The second adds 4 points, which
  // become 4 * 5 = 20, so the width goes from 600 to 620.
  move(600, 500, kLalt);
  move(604, 500, kLalt);
  run(*resize);
  EXPECT_EQ(*world.get<ResizeMarker>(w), (ResizeMarker{620, 1055})) << "right half: the right edge";
  EXPECT_FALSE(world.has<RepositionMarker>(strip));
  world.remove<ResizeMarker>(w);
  // This move ends the first gesture. Without it the way from 604 back to 200 would count as
  // resizing.
  move(300, 500, 0);  // the modifier is let go
  move(200, 500, kLalt);
  // The window's middle is at x 400, so 204 grabs the left edge. Moving it right by 20 leaves 600
  // - 20 = 580, and the strip shifts by 20 to keep the right edge in place. The first marker was
  // never applied, so the width still starts at 600.
  move(204, 500, kLalt);
  run(*resize);
  EXPECT_EQ(*world.get<ResizeMarker>(w), (ResizeMarker{580, 1055})) << "left half: the left edge";
  EXPECT_EQ(*world.get<RepositionMarker>(strip), (RepositionMarker{20, 25})) << "the strip carries the edge";
}

// ---- horizontal warp -----------------------------------------------------------------------

std::vector<WarpDisplay> stacked() {
  // The last number is the y at which the area below the menu bar starts, in global coordinates:
  // 1080 + 25 = 1105 for the lower display.
  return {{1, {{0, 0}, {1920, 1080}}, 25}, {2, {{0, 1080}, {1920, 2160}}, 1105}};
}

TEST(HorizontalWarp, SideEdgesLeadToTheDisplayAboveOrBelow) {
  struct Case {
    const char* name;
    IVec2 point;
    std::int16_t direction;
    std::int32_t offset;
    std::optional<std::int32_t> extra;
    std::optional<IVec2> landing;
  };
  // With direction 1 the left edge leads down and the right edge up; -1 swaps them. The pointer
  // lands 6 points inside the opposite edge, 1920 - 6 = 1914, outside the 2 points that trigger a
  // warp. The height carries over: 500 + 1080 = 1580, plus the offset.
  for (const Case& c : {
           Case{"left edge leads down", {1, 500}, 1, 0, std::nullopt, IVec2{1914, 1580}},
           Case{"with an offset", {1, 500}, 1, 20, std::nullopt, IVec2{1914, 1600}},
           Case{"right edge leads up: nothing above", {1919, 500}, 1, 0, std::nullopt, std::nullopt},
           Case{"reversed, with speed", {1918, 500}, -1, 0, 54, IVec2{60, 1580}},
           Case{"speed limited to 80", {1918, 500}, -1, 0, 120, IVec2{86, 1580}},
           Case{"three points from both edges", {3, 500}, 1, 0, std::nullopt, std::nullopt},
           Case{"in the menu-bar band", {1, 10}, 1, 0, std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // After the point come the previous point, whether that one is recent enough to use, the extra
    // travel, the direction, the offset and the switch for the lowest-below layout.
    EXPECT_EQ(horizontal_warp_target(stacked(), c.point, std::nullopt, false, c.extra, c.direction, c.offset, false),
              c.landing);
  }
  // Each result is three times the distance moved, 18 * 3 and 40 * 3. The limit of 80 is not
  // applied here but when the landing point is worked out.
  EXPECT_EQ(extra_travel(1918, 1900, 10'000'000), 54);
  EXPECT_EQ(extra_travel(1940, 1900, 10'000'000), 120);
}

TEST(HorizontalWarp, AShorterTargetOrANarrowDisplayDecideByTheirEdges) {
  // The height would carry over to 1580, but this target ends at 1500.
  std::vector<WarpDisplay> shorter = {{1, {{0, 0}, {1920, 1080}}, 25}, {2, {{0, 1080}, {1920, 1500}}, 1105}};
  EXPECT_EQ(horizontal_warp_target(shorter, {1, 500}, std::nullopt, false, std::nullopt, 1, 0, false), std::nullopt)
      << "the landing height is past the target's bottom";
  std::vector<WarpDisplay> narrow = {{1, {{0, 0}, {4, 1080}}, 25}, {2, {{0, 1080}, {1920, 2160}}, 1105}};
  // x 2 is 2 points from either edge of a display 4 points wide. Taken as the right edge it would
  // lead up, where there is no display, and give no target.
  EXPECT_EQ(horizontal_warp_target(narrow, {2, 500}, std::nullopt, false, std::nullopt, 1, 0, false),
            (IVec2{1914, 1580}))
      << "within 2 points of both edges counts as the left edge";
}

// Three displays: two side by side on top, the lowest one below them.
std::vector<WarpDisplay> lowest_below() {
  // Displays 1 and 2 share the edge at x 1000, and display 3 lies half under each of them.
  return {{1, {{0, 0}, {1000, 800}}, 25}, {2, {{1000, 0}, {2000, 800}}, 25}, {3, {{500, 800}, {1500, 1600}}, 825}};
}

TEST(HorizontalWarp, TheLowestBelowLayout) {
  const auto displays = lowest_below();
  // From display 1 into display 2 beside it: neither down nor up, and the shared edge has no
  // display above it.
  EXPECT_EQ(horizontal_warp_target(displays, {1000, 400}, IVec2{998, 400}, true, std::nullopt, 1, 0, true),
            std::nullopt);
  // On the lowest display a side edge never warps, and it is never a rule-C target.
  EXPECT_EQ(horizontal_warp_target(displays, {501, 1000}, std::nullopt, false, std::nullopt, 1, 0, true),
            std::nullopt);
  // The left edge leads down here, but only the lowest display lies below display 1, so no target
  // is left.
  EXPECT_EQ(horizontal_warp_target(displays, {1, 400}, std::nullopt, false, std::nullopt, 1, 0, true), std::nullopt);
  // With only two displays the option changes nothing.
  EXPECT_EQ(horizontal_warp_target(stacked(), {1, 500}, std::nullopt, false, std::nullopt, 1, 0, true),
            (IVec2{1914, 1580}));
}

TEST(HorizontalWarp, RuleAHandlesOnlyJumpsUnder400Points) {
  // Two upper displays one above the other, and the lowest one below both.
  const std::vector<WarpDisplay> displays = {
      {1, {{0, 0}, {1000, 500}}, 25}, {2, {{0, 500}, {1000, 1000}}, 525}, {3, {{0, 1000}, {1000, 1500}}, 1025}};
  // Going down from display 1 into display 2: the virtual line puts no part of the lowest
  // display there, so the pointer is held at display 1's bottom edge.
  EXPECT_EQ(horizontal_warp_target(displays, {300, 510}, IVec2{300, 490}, true, std::nullopt, 1, 0, true),
            (IVec2{300, 499}));
  // A display's max is exclusive: the last row of display 1 is 499 and the first row of display 2
  // is 500, so each hold keeps the pointer on the display it came from.
  EXPECT_EQ(horizontal_warp_target(displays, {300, 490}, IVec2{300, 510}, true, std::nullopt, 1, 0, true),
            (IVec2{300, 500}))
      << "going up is held at the top edge of the display left";
  EXPECT_EQ(horizontal_warp_target(displays, {700, 510}, IVec2{300, 490}, true, std::nullopt, 1, 0, true),
            std::nullopt)
      << "a jump of 400 points is not a crossing";
  EXPECT_EQ(horizontal_warp_target(displays, {300, 510}, IVec2{300, 490}, false, std::nullopt, 1, 0, true),
            std::nullopt)
      << "a stale previous event is not a crossing";
}

// ---- edge scroll -----------------------------------------------------------------------------

class EdgeScroll : public Pointer {
 protected:
  void SetUp() override {
    Pointer::SetUp();
    // The scroll figures below rest on a usable width of 1440. The four columns of 600 make 2400,
    // which leaves 960 points to scroll.
    world.get_mut<manager::Display>(display_entity)->bounds = {{0, 0}, {1440, 900}};
    for (WindowId id = 1; id <= 4; ++id) {
      const std::int32_t x = 600 * (static_cast<std::int32_t>(id) - 1);
      const ecs::Entity w = tile(id, {{x, 25}, {x + 600, 900}});
      world.insert(w, LayoutPosition{x, 0});
      windows.push_back(w);
    }
    WindowDrag& drag = world.resource_mut<WindowDrag>();
    // The drag is put together by hand instead of through a press: the first window is held by its
    // title bar and no ramp has started yet.
    drag.drag = Drag{windows[0], strip, {{0, 25}, {600, 900}}, IVec2{1416, 400}, DragButton::Held,
                     TitlebarDrag{}, std::nullopt};
    // Windows listed here are carried by the drag, so they keep their place while the strip moves
    // under them.
    drag.drag->titlebar->windows = {windows[0]};
  }
  std::int32_t strip_x() { return world.get<Position>(strip)->x; }
  void frame(double seconds) { run(*scroll, ecs::Duration::from_secs_f64(seconds)); }

  std::unique_ptr<ecs::System> scroll = ecs::make_system(ecs::sys<edge_scroll>);
  std::vector<ecs::Entity> windows;
};

TEST_F(EdgeScroll, RampsUpToOneUsableWidthPerSecond) {
  // x = 1416: depth ((1416 + 1) - (1440 - 48)) / 48 = 0.52; half depth at x = 1415.
  world.resource_mut<WindowDrag>().drag->pointer = IVec2{1415, 400};
  // At half depth full speed is 1440 * 0.5 / 60 = 12 points per frame. The ramp takes 0.25 s, so
  // the first frame gets 1/15 of that, 0.8, which is kept as a remainder.
  frame(1.0 / 60);
  EXPECT_EQ(strip_x(), 0) << "move -0.8: no step";
  // The second frame adds 1.6, making 2.4: the strip moves 2 whole points and 0.4 is carried over.
  frame(1.0 / 60);
  EXPECT_EQ(strip_x(), -2);
  EXPECT_NEAR(world.resource<WindowDrag>().drag->edge_ramp->remainder, -0.4, 1e-6)
      << "the frame clock counts whole nanoseconds";
  // The entry keeps the x the strip had before this drag scrolled it, 0, although it now stands at
  // -2.
  EXPECT_THAT(world.resource<WindowDrag>().drag->titlebar->scrolled_strips,
              ElementsAre(std::pair<ecs::Entity, std::int32_t>{strip, 0}));
  // Together with the first two these make 15 frames, or 0.25 s, which completes the ramp.
  for (int i = 0; i < 13; ++i) frame(1.0 / 60);
  const std::int32_t before = strip_x();
  frame(1.0 / 60);
  EXPECT_EQ(before - strip_x(), 12) << "from 0.25 s on, 12 points per frame";
  EXPECT_EQ(world.get<Position>(windows[1])->x, 600 + strip_x()) << "the other windows move along";
  EXPECT_EQ(world.get<Position>(windows[0])->x, 0) << "the dragged window does not";
  const double elapsed = world.resource<WindowDrag>().drag->edge_ramp->elapsed;
  frame(0.1);
  EXPECT_NEAR(world.resource<WindowDrag>().drag->edge_ramp->elapsed - elapsed, 1.0 / 30, 1e-9)
      << "a 100 ms frame counts as 1/30 s";
}

TEST_F(EdgeScroll, AStripThatFitsOrIsParkedNeverScrolls) {
  LayoutStrip& layout = *world.get_mut<LayoutStrip>(strip);
  // Two columns of 600 are left. Their 1200 points fit into 1440, so no ramp starts even with the
  // pointer at the very edge.
  layout.remove(windows[3]);
  layout.remove(windows[2]);
  world.resource_mut<WindowDrag>().drag->pointer = IVec2{1439, 400};
  frame(0.1);
  frame(0.1);
  EXPECT_EQ(strip_x(), 0);
  EXPECT_FALSE(world.resource<WindowDrag>().drag->edge_ramp.has_value());
}

TEST_F(EdgeScroll, StopsAtTheLastReachablePosition) {
  world.resource_mut<WindowDrag>().drag->pointer = IVec2{1439, 400};
  // At full depth a frame moves up to 1440 / 30 = 48 points, so 200 frames are far more than the
  // 960 points need and the strip has to be stopped at its limit.
  for (int i = 0; i < 200; ++i) frame(1.0 / 30);
  EXPECT_EQ(strip_x(), 1440 - 2400) << "the last column's right edge at the usable right edge";
  EXPECT_FALSE(world.resource<WindowDrag>().drag->edge_ramp.has_value());
}

TEST(TitlebarDrag, CarriedWidthsScaleToTheNewDisplay) {
  // The width is multiplied by the new display width over the old one, rounded, and then kept
  // between 1 and the new display width: 3000 * 1500 / 1000 = 4500 becomes 1500.
  EXPECT_EQ(rescaled_width(1000, 1000, 1500), 1500);
  EXPECT_EQ(rescaled_width(1000, 1000, 500), 500);
  EXPECT_EQ(rescaled_width(1, 1000, 400), 1) << "0.4 rounds to 0, which becomes 1";
  EXPECT_EQ(rescaled_width(700, 1000, 1000), 700);
  EXPECT_EQ(rescaled_width(3000, 1000, 1500), 1500) << "never wider than the display";
}

}  // namespace mouse_test
}  // namespace
