// The decorations and the status item in the running daemon: the dim and border follow the
// focus, flash messages fade and go, and the menu bar's visibility outlives a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "src/config/read_config.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/layout.h"
#include "src/ecs/timeout.h"
#include "src/menubar/preference.h"
#include "src/overlay/tab_indicators.h"
#include "sys/sim/appkit_control.h"
#include "sys/threads.h"
#include "tests/support/fingers.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace decorations_test {

using namespace lumvik;
using lumvik::test::Harness;
using sys::sim::DrawOp;
using ::testing::HasSubstr;

// Two Editor windows side by side; a third to their right.
const std::string kEditorWindows(lumvik::test::kTwoEditorWindows);
const std::string kDesktop = lumvik::test::plain_display_desktop(kEditorWindows);
const std::string kThreeWindows = lumvik::test::plain_display_desktop(kEditorWindows + R"(
[[app.window]]
title = "three"
frame = [1300, 100, 500, 600]
)");

constexpr std::string_view kDimAndBorder = R"(
[decorations.inactive.dim]
color = "#000000"
opacity = 0.4
[decorations.active.border]
enabled = true
width = 4
)";

// The shown window of a view class; none when there is no such window shown.
std::optional<sys::sim::OwnWindow> shown(const std::string& view_class) {
  for (const auto& w : sys::sim::own_windows()) {
    if (w.visible && w.view_class == view_class) return w;
  }
  return std::nullopt;
}

// The border the overlay strokes now (its rectangle in screen coordinates: one display at the
// origin).
sys::CGRect stroked_border() {
  const auto window = shown("LumvikDimView");
  if (!window) return {};
  const auto view = sys::sim::draw_own_window(window->number);
  if (!view) return {};
  for (const DrawOp& op : view->ops) {
    if (op.type == DrawOp::Type::stroke) return op.rect;
  }
  return {};
}

bool same_rect(sys::CGRect a, sys::CGRect b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

TEST(Decorations, TheHoleAndTheBorderFollowTheFocus) {
  auto h = Harness::start({.desktop = kDesktop, .config = std::string(kDimAndBorder)});
  h.focus_window("one");
  h.settle();
  EXPECT_TRUE(same_rect(stroked_border(), lumvik::test::frame_of(h, "one")));
  h.focus_window("two");
  h.settle();
  const sys::CGRect two = lumvik::test::frame_of(h, "two");
  EXPECT_TRUE(same_rect(stroked_border(), two));
  const std::string picture = h.picture();
  EXPECT_THAT(picture, HasSubstr("data-view=\"LumvikDimView\""));
  EXPECT_THAT(picture, HasSubstr(fmt::format("width=\"{:.1f}\" height=\"{:.1f}\"", two.size.width + 4,
                                             two.size.height + 4)));  // the hole, in the mask
}

// The radius of the border the overlay strokes now; 0 without one.
double stroked_radius() {
  const auto window = shown("LumvikDimView");
  if (!window) return 0;
  const auto view = sys::sim::draw_own_window(window->number);
  if (!view) return 0;
  for (const DrawOp& op : view->ops) {
    if (op.type == DrawOp::Type::stroke) return op.radius;
  }
  return 0;
}

TEST(Decorations, TheBorderRadiusComesFromARuleTheSettingOrTheWindow) {
  struct Case {
    std::int64_t os;
    std::string config;
    double radius;
  };
  const std::string rule = "[windows.editor]\ntitle = \"one\"\nborder_radius = 3.5\n";
  const std::string fixed = "radius = 6.0\n";
  const Case cases[] = {
      {15, "", 10},              // "auto" before macOS 26
      {26, "", 16},              // the window's own corner radius
      {26, fixed, 6},            // a configured number
      {15, "radius = -2.0\n", 0},  // never below 0
      {26, rule, 3.5},           // a rule replaces the window's own radius
      {15, fixed + rule, 3.5},   // and the configured one
  };
  for (const Case& c : cases) {
    std::string desktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 100, 500, 600]
corner_radii = [16, 16, 16, 16]
)");
    desktop = fmt::format("os_major_version = {}\n", c.os) + desktop;
    // The rule's table goes after the border's keys.
    const auto split = c.config.find("[windows");
    const std::string border_keys = c.config.substr(0, split);
    const std::string rules = split == std::string::npos ? "" : c.config.substr(split);
    auto h = Harness::start({.desktop = desktop, .config = std::string(kDimAndBorder) + border_keys + rules});
    h.focus_window("one");
    h.settle();
    EXPECT_EQ(stroked_radius(), c.radius) << "macOS " << c.os << "\n" << c.config;
  }
}

// The operations the shown overlay's view draws now; none without a shown overlay.
std::vector<DrawOp> overlay_ops() {
  const auto window = shown("LumvikDimView");
  if (!window) return {};
  const auto view = sys::sim::draw_own_window(window->number);
  return view ? view->ops : std::vector<DrawOp>{};
}

TEST(Decorations, DarkModeKeepsTheDimOpacityAndTakesTheBordersNightColour) {
  auto h = Harness::start({.desktop = kDesktop, .config = R"(
[decorations.inactive.dim]
color = "#000000"
opacity = 0.4
opacity_night = 0.8
[decorations.active.border]
enabled = true
color = "#ff0000"
color_night = "#00ff00"
)"});
  h.focus_window("one");
  h.settle();
  for (const bool dark : {false, true, false}) {
    h.set_dark_mode(dark);
    h.settle();
    const auto ops = overlay_ops();
    ASSERT_EQ(ops.size(), 5u) << "dark " << dark;
    EXPECT_FLOAT_EQ(static_cast<float>(ops[0].colour.alpha), 0.4f) << "dark " << dark;
    ASSERT_EQ(ops[4].type, DrawOp::Type::stroke);
    EXPECT_EQ(ops[4].colour, (sys::sim::Rgba{dark ? 0.0 : 1.0, dark ? 1.0 : 0.0, 0, 1})) << "dark " << dark;
  }
}

ecs::Entity active_strip(Harness& h) {
  return h.world().query<ecs::Entity, ecs::With<ActiveWorkspaceMarker, LayoutStrip>>().entities().at(0);
}

TEST(Decorations, TheOverlayHidesWhileTheDesktopIsBusyAndComesBackAroundTheFocusedWindow) {
  struct Case {
    std::string name;
    // Makes the desktop busy, calls `while_busy`, and ends it.
    std::function<void(Harness&, const std::function<void()>& while_busy)> run;
  };
  const Case cases[] = {
      {"a swipe scrolling the strip",
       [](Harness& h, const auto& while_busy) {
         lumvik::test::Fingers fingers{h};
         fingers.down();
         fingers.move(0.01, 2);
         ASSERT_NE(h.world().get<Scrolling>(active_strip(h)), nullptr);
         while_busy();
         fingers.up();
       }},
      {"a title-bar drag",
       [](Harness& h, const auto& while_busy) {
         const sys::CGRect one = lumvik::test::frame_of(h, "one");
         const sys::CGPoint grip{one.origin.x + 100, one.origin.y + 10};
         const sys::CGPoint to{grip.x + 300, grip.y};
         h.drag(grip, to, 4, [&] {
           h.input({sys::sim::mouse_event(sys::kCGEventLeftMouseDragged, {grip.x + 200, grip.y})});
           ASSERT_FALSE(h.world().resource<WindowDrag>().carried.empty());
           while_busy();
         });
       }},
      {"the focused window in native full screen",
       [](Harness& h, const auto& while_busy) {
         const std::uint64_t desktop = sys::sim::displays().at(0).current_space;
         h.enter_fullscreen("one");
         h.settle();
         while_busy();
         // Back on the first desktop, the other window takes the focus.
         h.switch_space(1, desktop);
         h.settle();
         h.focus_window("two");
       }},
      {"a full-screen first column",
       [](Harness& h, const auto& while_busy) {
         const ecs::Entity strip = active_strip(h);
         const Column first = h.world().get<LayoutStrip>(strip)->columns.front();
         h.world().get_mut<LayoutStrip>(strip)->columns.front() = Column::fullscreen(*first.head());
         h.settle();
         while_busy();
         h.world().get_mut<LayoutStrip>(strip)->columns.front() = first;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Harness::start({.desktop = kDesktop,
                             .config = std::string(kDimAndBorder) + "[swipe.gesture]\nfingers_count = 3\n"});
    h.focus_window("one");
    h.settle();
    const auto overlay = shown("LumvikDimView");
    ASSERT_TRUE(overlay.has_value());
    bool was_hidden = false;
    c.run(h, [&] {
      h.frame();
      was_hidden = !shown("LumvikDimView").has_value();
    });
    h.settle();
    EXPECT_TRUE(was_hidden);
    const auto back = shown("LumvikDimView");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->number, overlay->number);  // hidden, not closed
    // The end of a swipe may hand the focus to the window under the pointer.
    const auto focused = h.focused();
    ASSERT_TRUE(focused.has_value());
    EXPECT_TRUE(same_rect(stroked_border(), lumvik::test::frame_of(h, *focused)));
  }
}

TEST(Decorations, AFloatingWindowKeepsTheOverlayOnTheActiveDesktopOnly) {
  const std::string desktop = R"(
[[display]]
bounds = [0, 0, 1920, 1080]
menubar_height = 25
dock = "hidden"
spaces = 2
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 100, 500, 600]
[[app]]
name = "Palette"
)";
  auto h = Harness::start(
      {.desktop = desktop, .config = std::string(kDimAndBorder) + "[windows.palette]\ntitle = \"tools\"\nfloating = true\n"});
  h.focus_window("one");
  h.settle();
  h.open_window("Palette", sys::sim::standard_window("tools", {{900, 300}, {200, 200}}));
  h.settle();
  h.focus_window("tools");
  h.settle();
  ASSERT_EQ(h.focused(), "tools");
  const auto tools = lumvik::test::entity_of(h, "tools");
  ASSERT_TRUE(tools.has_value());
  ASSERT_NE(h.world().get<Unmanaged>(*tools), nullptr);
  ASSERT_FALSE(h.world().get<LayoutStrip>(active_strip(h))->contains(*tools));
  ASSERT_TRUE(shown("LumvikDimView").has_value());
  EXPECT_TRUE(same_rect(stroked_border(), lumvik::test::frame_of(h, "tools")));
  // The window goes to the other desktop and stays focused: its next move hides the overlay.
  h.move_window_to_space("tools", sys::sim::displays().at(0).spaces.at(1));
  h.move_window("tools", {950, 300});
  h.settle();
  ASSERT_EQ(h.focused(), "tools");
  EXPECT_FALSE(shown("LumvikDimView").has_value());
}

TEST(Decorations, WithoutDimOrBorderTheOverlayWindowsAreClosed) {
  auto h = Harness::start({.desktop = kDesktop, .config = std::string(kDimAndBorder)});
  h.focus_window("one");
  h.settle();
  ASSERT_TRUE(shown("LumvikDimView").has_value());
  // A reload with neither: the windows go, not only out of sight.
  auto none = config::read_inner_config("[options]\n");
  ASSERT_TRUE(none.has_value());
  h.world().resource_mut<config::Config>().replace(std::move(*none));
  h.settle();
  for (const auto& w : sys::sim::own_windows()) EXPECT_NE(w.view_class, "LumvikDimView");
  EXPECT_TRUE(h.world().get_main_resource<FocusOverlayWindows>()->records.empty());
}

TEST(Decorations, AFlashMessageFadesAndItsWindowGoes) {
  auto h = Harness::start({.desktop = kDesktop, .config = "[options]\n"});
  h.settle();
  h.world().spawn(Timeout(ecs::Duration::seconds(2)), FlashMessage{"Workspace 2"});
  h.frame();
  auto window = shown("LumvikFlashMessageView");
  ASSERT_TRUE(window.has_value());
  EXPECT_GT(window->alpha, 0.9);
  EXPECT_THAT(h.picture(), HasSubstr("Workspace 2</text>"));
  h.advance(ecs::Duration::seconds(1));
  window = shown("LumvikFlashMessageView");
  ASSERT_TRUE(window.has_value());
  EXPECT_LT(window->alpha, 0.6);
  h.advance(ecs::Duration::seconds(2));
  EXPECT_FALSE(shown("LumvikFlashMessageView").has_value());
  EXPECT_TRUE(h.world().query<const FlashMessage&>().is_empty());
}

// A command that comes while the daemon idles (the pump waits up to half a second) flashes
// its confirmation fully visible; the wait before it does not count against its time.
TEST(Decorations, AFlashOfACommandAfterIdleStartsFullyVisible) {
  struct Case {
    std::string_view words;
    std::string_view text;
  };
  for (const Case c : {Case{"window copyrule", "Window rule copied"}, Case{"window tabbeddisplay", "Tabs on"}}) {
    SCOPED_TRACE(c.words);
    auto h = Harness::start({.desktop = kDesktop, .config = "[options]\n"});
    h.focus_window("one");
    h.settle();
    h.focus_window("two");
    h.settle();
    h.command("window stack");
    h.settle();
    ASSERT_EQ(h.strip(), "(one two*)");
    h.advance(ecs::Duration::seconds(2));
    // The user types the command 400 ms into an idle wait.
    auto user = sys::spawn_thread("user", [&h, words = c.words] {
      sys::sleep_for(std::chrono::milliseconds(400));
      h.command(words);
    });
    ASSERT_TRUE(user.has_value());
    const bool flashed =
        h.run_until([] { return shown("LumvikFlashMessageView").has_value(); }, ecs::Duration::seconds(2));
    user->join();
    ASSERT_TRUE(flashed);
    EXPECT_THAT(h.picture(), HasSubstr(std::string(c.text) + "</text>"));
    EXPECT_GT(shown("LumvikFlashMessageView")->alpha, 0.99);
    h.advance(ecs::Duration::millis(900));
    const auto later = shown("LumvikFlashMessageView");
    ASSERT_TRUE(later.has_value()) << "still shown 0.9 s later";
    EXPECT_GT(later->alpha, 0.0);
  }
}

TEST(Decorations, AVirtualWorkspaceSwitchFlashesItsLabelWhichFadesAndCloses) {
  auto h = Harness::start({.desktop = kDesktop, .config = "[options]\n"});
  h.focus_window("one");
  h.settle();
  ASSERT_FALSE(shown("LumvikFlashMessageView").has_value());
  h.command("window virtual 2");
  h.frames(2);
  auto window = shown("LumvikFlashMessageView");
  ASSERT_TRUE(window.has_value());
  EXPECT_GT(window->alpha, 0.9);
  const std::string picture = h.picture();
  EXPECT_THAT(picture, HasSubstr(">2</text>"));
  h.advance(ecs::Duration::millis(600));
  window = shown("LumvikFlashMessageView");
  ASSERT_TRUE(window.has_value());
  EXPECT_LT(window->alpha, 0.9);
  h.advance(ecs::Duration::millis(600));
  EXPECT_FALSE(shown("LumvikFlashMessageView").has_value());
  EXPECT_TRUE(h.world().query<const FlashMessage&>().is_empty());
}

// The window with that number on screen.
std::optional<lumvik::test::ScreenWindow> on_screen(Harness& h, sys::CGWindowID id) {
  for (const auto& window : h.screen()) {
    if (window.id == id) return window;
  }
  return std::nullopt;
}

std::optional<std::string> title_of(Harness& h, sys::CGWindowID id) {
  const auto window = on_screen(h, id);
  return window ? std::optional(window->title) : std::nullopt;
}

// The tab bar clicks the daemon received, by window id.
std::vector<WindowId> tab_clicks(Harness& h) {
  std::vector<WindowId> out;
  for (const Event& e : h.take_event_values()) {
    if (const auto* click = std::get_if<Event::TabIndicatorClicked>(&e.value)) out.push_back(click->window_id);
  }
  return out;
}

TEST(Decorations, ClickingASegmentOfATabbedStackFocusesItsWindow) {
  auto h = Harness::start({.desktop = kThreeWindows, .config = "[options]\n"});
  h.focus_window("one");
  h.settle();
  for (const char* title : {"two", "three"}) {
    h.apply({LayoutOp{LayoutOp::Stack{static_cast<WindowId>(h.window_id(title)),
                                      static_cast<WindowId>(h.window_id("one")), true}}});
    h.settle();
  }
  const auto bar = shown("LumvikTabIndicatorView");
  ASSERT_TRUE(bar.has_value()) << h.strip();
  EXPECT_FALSE(bar->ignores_mouse);
  const auto* indicators = h.world().get_main_resource<TabIndicatorWindows>();
  ASSERT_EQ(indicators->bars.size(), 1u);
  const std::vector<std::uint32_t> ids = indicators->bars.begin()->second.window_ids;
  ASSERT_EQ(ids.size(), 3u);
  const sys::CGWindowID second = ids[1];
  ASSERT_NE(h.focused(), title_of(h, second)) << h.strip();
  // Three segments of len = (height - 2 * 2) / 3 down the bar, from its top (global y).
  EXPECT_EQ(bar->frame.size.width, 6);
  const double top = 1080 - bar->frame.origin.y - bar->frame.size.height;
  const double len = std::floor((bar->frame.size.height - 4) / 3);
  const double x = bar->frame.origin.x + 3;
  h.take_events();
  // A click in the gap after the first segment changes nothing.
  ASSERT_TRUE(sys::sim::click_own_window({x, top + len + 1}));
  h.settle();
  EXPECT_THAT(tab_clicks(h), ::testing::IsEmpty());
  EXPECT_NE(h.focused(), title_of(h, second));
  // A click in the middle of segment 2 of 3: the second window, in the model and on the desktop.
  ASSERT_TRUE(sys::sim::click_own_window({x, top + len + 2 + len / 2}));
  h.settle();
  EXPECT_THAT(tab_clicks(h), ::testing::ElementsAre(static_cast<WindowId>(second)));
  const auto entity = lumvik::test::entity_of_window(h, static_cast<WindowId>(second));
  ASSERT_TRUE(entity.has_value());
  EXPECT_TRUE(h.world().has<FocusedMarker>(*entity)) << h.strip();
  EXPECT_EQ(h.focused(), title_of(h, second));
}

// A tabbed stack of "two" onto "one" with the configuration, settled.
Harness tabbed_stack(const std::string& config) {
  auto h = Harness::start({.desktop = kDesktop, .config = config});
  h.focus_window("one");
  h.settle();
  h.apply({LayoutOp{LayoutOp::Stack{static_cast<WindowId>(h.window_id("two")),
                                    static_cast<WindowId>(h.window_id("one")), true}}});
  h.settle();
  return h;
}

// The shown window of the one tabbed stack with a bar; 0 without exactly one bar.
sys::CGWindowID shown_tab(Harness& h) {
  const auto* indicators = h.world().get_main_resource<TabIndicatorWindows>();
  if (indicators == nullptr || indicators->bars.size() != 1) return 0;
  const IndicatorRecord& record = indicators->bars.begin()->second;
  return record.window_ids.at(record.active);
}

// The window's frame on screen (top-left origin).
sys::CGRect screen_frame(Harness& h, sys::CGWindowID id) {
  const auto window = on_screen(h, id);
  return window ? window->frame : sys::CGRect{};
}

sys::CGRect shown_tab_frame(Harness& h) { return screen_frame(h, shown_tab(h)); }

// The stack fills the usable height at the display's left edge: only to its right is there
// room beside it; on the other sides the bar lies just inside the shown window's edge.
TEST(Decorations, TheTabBarLiesOnTheConfiguredSideOfTheShownWindowOrJustInsideIt) {
  for (const std::string position : {"left", "right", "top", "bottom"}) {
    auto h = tabbed_stack(fmt::format("[decorations.tab_indicator]\nposition = \"{}\"\n", position));
    const auto bar = shown("LumvikTabIndicatorView");
    ASSERT_TRUE(bar.has_value()) << position;
    const sys::CGRect f = shown_tab_frame(h);
    const double right = f.origin.x + f.size.width, bottom = f.origin.y + f.size.height;
    ASSERT_EQ(f.origin.x, 0);
    ASSERT_EQ(f.origin.y, 25);
    ASSERT_EQ(bottom, 1080);
    sys::CGRect want{};
    if (position == "left") want = {{f.origin.x, f.origin.y}, {6, f.size.height}};
    if (position == "right") want = {{right + 4, f.origin.y}, {6, f.size.height}};
    if (position == "top") want = {{f.origin.x, f.origin.y}, {f.size.width, 6}};
    if (position == "bottom") want = {{f.origin.x, bottom - 6}, {f.size.width, 6}};
    // The bar's frame in AppKit coordinates: y upwards from the primary display's bottom.
    want.origin.y = 1080 - want.origin.y - want.size.height;
    EXPECT_TRUE(same_rect(bar->frame, want))
        << position << ": " << bar->frame.origin.x << ", " << bar->frame.origin.y << ", " << bar->frame.size.width
        << " x " << bar->frame.size.height;
  }
}

TEST(Decorations, ATabbedStackScrolledOutOfViewLosesItsBarAndScrolledBackGetsItAgain) {
  auto h = Harness::start({.desktop = kThreeWindows, .config = "[options]\n"});
  h.focus_window("one");
  h.settle();
  h.apply({LayoutOp{LayoutOp::Stack{static_cast<WindowId>(h.window_id("two")),
                                    static_cast<WindowId>(h.window_id("one")), true}}});
  h.focus_window("three");
  h.settle();
  const auto before = shown("LumvikTabIndicatorView");
  ASSERT_TRUE(before.has_value()) << h.strip();
  const sys::CGWindowID tab = shown_tab(h);
  const ecs::Entity strip = active_strip(h);
  const std::int32_t home = h.world().get<Position>(strip)->x;
  // Far to the left: the stack is parked with only the sliver showing.
  h.world().get_mut<Position>(strip)->x = home - 3000;
  h.settle();
  const sys::CGRect parked = screen_frame(h, tab);
  EXPECT_EQ(parked.origin.x + parked.size.width, 5) << "a sliver of 5 points shows";
  EXPECT_FALSE(shown("LumvikTabIndicatorView").has_value());
  EXPECT_TRUE(h.world().get_main_resource<TabIndicatorWindows>()->bars.empty());
  // Back: the bar where it was.
  h.world().get_mut<Position>(strip)->x = home;
  h.settle();
  const auto bar = shown("LumvikTabIndicatorView");
  ASSERT_TRUE(bar.has_value());
  EXPECT_TRUE(same_rect(bar->frame, before->frame));
}

// Tabbed stacks at the left edge of each of two displays: the active strip's stack has its
// bar, and focusing the other display's stack moves the one map's bar there. Beside the shown
// window ("left" by default) there is no room at a display's left edge, so the bar lies just
// inside the window's left edge, on the stack's own display and within its usable area.
TEST(Decorations, TheBarFollowsTheActiveStripAcrossDisplaysAndStaysOnItsDisplay) {
  const std::string desktop = lumvik::test::two_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 100, 500, 600]
[[app.window]]
title = "two"
frame = [700, 100, 500, 600]
[[app.window]]
title = "three"
frame = [2100, 100, 500, 600]
display = 1
[[app.window]]
title = "four"
frame = [2700, 100, 500, 600]
display = 1
)");
  auto h = Harness::start({.desktop = desktop, .config = "[options]\n"});
  h.settle();
  for (const auto& [top, under] : {std::pair{"one", "two"}, std::pair{"three", "four"}}) {
    h.focus_window(top);
    h.settle();
    h.apply({LayoutOp{LayoutOp::Stack{static_cast<WindowId>(h.window_id(under)),
                                      static_cast<WindowId>(h.window_id(top)), true}}});
    h.settle();
  }
  for (const auto& [title, left] : {std::pair{"one", 0.0}, std::pair{"three", 1920.0}}) {
    h.focus_window(title);
    h.settle();
    const auto* indicators = h.world().get_main_resource<TabIndicatorWindows>();
    ASSERT_EQ(indicators->bars.size(), 1u) << title;
    const auto bar = shown("LumvikTabIndicatorView");
    ASSERT_TRUE(bar.has_value()) << title;
    const sys::CGRect window = shown_tab_frame(h);
    ASSERT_EQ(window.origin.x, left) << title << " stands at its display's left edge";
    // AppKit coordinates: y upwards from the primary display's bottom; usable from y 25 down.
    const double top = 1080 - bar->frame.origin.y - bar->frame.size.height;
    EXPECT_EQ(bar->frame.origin.x, left) << title;
    EXPECT_EQ(bar->frame.size.width, 6) << title;
    EXPECT_GE(top, 25) << title;
    EXPECT_LE(top + bar->frame.size.height, 1080) << title;
  }
}

// Quitting with the dim, the border and a tab bar on screen leaves none of the daemon's
// overlay windows behind.
TEST(Decorations, QuitClosesTheOverlaysAndTheTabBars) {
  auto h = tabbed_stack(std::string(kDimAndBorder));
  ASSERT_TRUE(shown("LumvikDimView").has_value());
  ASSERT_TRUE(shown("LumvikTabIndicatorView").has_value());
  h.command("quit");
  for (int i = 0; i < 4 && h.running(); ++i) h.frame();
  ASSERT_FALSE(h.running());
  for (const auto& w : sys::sim::own_windows()) {
    EXPECT_NE(w.view_class, "LumvikDimView") << "window " << w.number << (w.visible ? " shown" : " kept");
    EXPECT_NE(w.view_class, "LumvikTabIndicatorView") << "window " << w.number << (w.visible ? " shown" : " kept");
  }
  EXPECT_TRUE(h.world().get_main_resource<FocusOverlayWindows>()->records.empty());
  EXPECT_TRUE(h.world().get_main_resource<TabIndicatorWindows>()->bars.empty());
}

TEST(Decorations, MissionControlHidesTheDecorationsWhichComeBackUnchanged) {
  auto h = tabbed_stack(std::string(kDimAndBorder));
  ASSERT_TRUE(shown("LumvikTabIndicatorView").has_value());
  const auto overlay = shown("LumvikDimView");
  ASSERT_TRUE(overlay.has_value());
  const sys::CGRect border = stroked_border();
  const std::size_t windows = sys::sim::own_windows().size();
  h.mission_control(sys::sim::MissionControlPhase::show_all_windows);
  h.settle();
  EXPECT_FALSE(shown("LumvikDimView").has_value());
  EXPECT_FALSE(shown("LumvikTabIndicatorView").has_value());
  h.mission_control(sys::sim::MissionControlPhase::exit);
  h.settle();
  const auto back = shown("LumvikDimView");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->number, overlay->number);  // hidden, not closed
  EXPECT_TRUE(same_rect(stroked_border(), border));
  EXPECT_TRUE(shown("LumvikTabIndicatorView").has_value());
  EXPECT_EQ(sys::sim::own_windows().size(), windows);
}

TEST(Decorations, TurningTheTabIndicatorOffClosesItsBars) {
  auto h = tabbed_stack("[options]\n");
  ASSERT_TRUE(shown("LumvikTabIndicatorView").has_value());
  // A reload with the indicator off.
  auto off = config::read_inner_config("[decorations.tab_indicator]\nenabled = false\n");
  ASSERT_TRUE(off.has_value());
  h.world().resource_mut<config::Config>().replace(std::move(*off));
  h.settle();
  EXPECT_FALSE(shown("LumvikTabIndicatorView").has_value());
  EXPECT_TRUE(h.world().get_main_resource<TabIndicatorWindows>()->bars.empty());
}

TEST(Decorations, HidemenuHidesTheItemAndWritesTheFileThatTheNextStartReads) {
  auto h = Harness::start({.desktop = kDesktop, .config = "[options]\n"});
  h.settle();
  ASSERT_EQ(sys::sim::status_items().size(), 1u);
  EXPECT_TRUE(sys::sim::status_items()[0].visible);
  EXPECT_EQ(sys::sim::status_items()[0].menu.front().title, "Lumvik \u2014 Running");
  // The button shows the descriptor and the shown row.
  const std::string picture = h.picture();
  EXPECT_THAT(picture, HasSubstr("<g class=\"status-item\" data-template=\"true\">"));
  EXPECT_THAT(picture, HasSubstr(">[fish.fill] 1</text>"));
  h.command("hidemenu");
  h.settle();
  EXPECT_FALSE(sys::sim::status_items()[0].visible);
  const std::filesystem::path file = h.world().resource<MenuBarPreferencePath>().path;
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"enabled\": false\n}");
  // What the next start reads from the file decides over the configuration.
  auto [visibility, path] = load_menu_bar_preference(file.parent_path());
  EXPECT_EQ(visibility.enabled, false);
  h.command("showmenu");
  h.settle();
  EXPECT_TRUE(sys::sim::status_items()[0].visible);
}

TEST(Decorations, TheMenuForgetsAFocusedFloatingWindowThatClosed) {
  // A floating window alone on the desktop: when it closes, no window takes the focus and no
  // strip changes.
  const std::string desktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Palette"
[[app.window]]
title = "tools"
frame = [300, 300, 200, 200]
)");
  auto h = Harness::start({.desktop = desktop, .config = "[windows.palette]\ntitle = \"tools\"\nfloating = true\n"});
  h.focus_window("tools");
  h.settle();
  auto enabled = [](std::string_view title) {
    const auto items = sys::sim::status_items();
    for (const auto& item : items.at(0).menu) {
      if (item.title == title) return item.enabled;
    }
    ADD_FAILURE() << title;
    return false;
  };
  EXPECT_TRUE(enabled("Toggle Managed"));
  EXPECT_FALSE(enabled("Center Window"));
  h.close_window("tools");
  h.settle();
  ASSERT_FALSE(h.focused().has_value());
  ASSERT_TRUE((h.world().query<ecs::Entity, ecs::With<FocusedMarker>>().is_empty()));
  EXPECT_FALSE(enabled("Toggle Managed"));
  EXPECT_FALSE(enabled("Copy Window Rule"));
}

}  // namespace decorations_test
}  // namespace
