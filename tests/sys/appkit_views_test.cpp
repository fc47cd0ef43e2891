// The simulated AppKit windows and views: subclasses defined at run time, what drawRect:
// records, clicks, and the picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "sys/appkit_views.h"
#include "sys/run_loop.h"
#include "sys/sim/appkit_control.h"

namespace {
namespace appkit_views_test {

using namespace sys;
using sim::DrawOp;
using sys_test::SimTest;

// A view that fills its bounds, clears a rounded hole and writes a text; it counts clicks
// and answers acceptsFirstMouse: with what the test sets.
struct Probe {
  std::vector<NSPoint> clicks;
  bool first_mouse = true;
};
Probe probe;

void probe_draw(id self, SEL, NSRect) {
  NSColor_setFill(NSColor_colorWithSRGBRed_green_blue_alpha(0, 0, 0, 0.4));
  NSBezierPath_fillRect(NSView_bounds(self));
  NSGraphicsContext* context = NSGraphicsContext_currentContext();
  NSGraphicsContext_setCompositingOperation(context, NSCompositingOperationClear);
  NSBezierPath_fill(NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius({{10, 20}, {30, 40}}, 5, 5));
  NSGraphicsContext_setCompositingOperation(context, NSCompositingOperationSourceOver);
  NSMutableParagraphStyle* paragraph = NSParagraphStyle_mutableCopy(NSParagraphStyle_defaultParagraphStyle());
  NSMutableParagraphStyle_setLineBreakMode(paragraph, NSLineBreakByTruncatingTail);
  CFStringRef s = CFStringCreateWithCString(nullptr, "abcdefghij", kCFStringEncodingUTF8);
  NSAttributedString* text =
      NSAttributedString_initWithString_attributes(s, {.font = NSFont_boldSystemFontOfSize(20), .paragraph = paragraph});
  NSAttributedString_drawInRect(text, {{0, 0}, {60, 24}});
  objc_release(text);
  objc_release(paragraph);
  CFRelease(s);
}
BOOL probe_flipped(id, SEL) { return YES; }
BOOL probe_first_mouse(id, SEL, id) { return probe.first_mouse; }
void probe_mouse_down(id self, SEL, id event) {
  probe.clicks.push_back(NSView_convertPoint_fromView(self, NSEvent_locationInWindow(event), nil));
}

Class probe_class() {
  static Class cls = [] {
    Class c = objc_allocateClassPair(objc_getClass("NSView"), "ProbeView", 0);
    class_addMethod(c, sel_registerName("drawRect:"), reinterpret_cast<IMP>(&probe_draw), "v48@0:8{CGRect=dddd}16");
    class_addMethod(c, sel_registerName("isFlipped"), reinterpret_cast<IMP>(&probe_flipped), "c16@0:8");
    class_addMethod(c, sel_registerName("acceptsFirstMouse:"), reinterpret_cast<IMP>(&probe_first_mouse), "c24@0:8@16");
    class_addMethod(c, sel_registerName("mouseDown:"), reinterpret_cast<IMP>(&probe_mouse_down), "v24@0:8@16");
    objc_registerClassPair(c);
    return c;
  }();
  return cls;
}

class AppKitViews : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    probe = {};
  }
  // A shown window over `frame` (AppKit coordinates) holding a probe view; the caller releases it.
  static NSWindow* window_with_probe(NSRect frame, bool ignores_mouse, NSWindowLevel level) {
    NSWindow* window = NSWindow_initWithContentRect_styleMask_backing_defer(
        class_createInstance(objc_getClass("NSWindow"), 0), frame, NSWindowStyleMaskBorderless, NSBackingStoreBuffered,
        NO);
    NSWindow_setIgnoresMouseEvents(window, ignores_mouse);
    NSWindow_setLevel(window, level);
    NSView* view = NSView_initWithFrame(class_createInstance(probe_class(), 0), {{0, 0}, frame.size});
    NSWindow_setContentView(window, view);
    objc_release(view);
    NSWindow_orderFront(window, nil);
    return window;
  }
};

TEST_F(AppKitViews, DrawRectOfASubclassIsRecordedInTheViewsOwnCoordinates) {
  NSWindow* window = window_with_probe({{100, 200}, {300, 150}}, true, NSFloatingWindowLevel);
  const auto listed = sim::own_windows();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].view_class, "ProbeView");
  EXPECT_TRUE(listed[0].needs_display);

  const auto drawn = sim::draw_own_window(static_cast<CGWindowID>(NSWindow_windowNumber(window)));
  ASSERT_TRUE(drawn.has_value());
  EXPECT_TRUE(drawn->flipped);
  ASSERT_EQ(drawn->ops.size(), 5u);
  EXPECT_EQ(drawn->ops[0].type, DrawOp::Type::fill);
  EXPECT_EQ(drawn->ops[0].rect.size.width, 300);
  EXPECT_EQ(drawn->ops[0].colour, (sim::Rgba{0, 0, 0, 0.4}));
  EXPECT_EQ(drawn->ops[2].operation, NSCompositingOperationClear);  // the hole is filled while clearing
  EXPECT_EQ(drawn->ops[2].radius, 5);
  EXPECT_EQ(drawn->ops[3].operation, NSCompositingOperationSourceOver);
  // Ten bold letters of 20 points are 110 wide: cut to what fits 60 points with the ellipsis.
  EXPECT_EQ(drawn->ops[4].text, "abcdefghij");
  EXPECT_EQ(drawn->ops[4].shown, "abcd\u2026");
  EXPECT_FALSE(sim::own_windows()[0].needs_display);

  objc_release(window);
  EXPECT_TRUE(sim::own_windows().empty());
}

// The main thread changes its windows without a lock: another thread (the control channel's)
// reads them as the main thread's last display pass found them, never while they change.
TEST_F(AppKitViews, AnotherThreadSeesTheWindowsAsTheLastDisplayPassFoundThem) {
  auto seen_elsewhere = [] {
    std::vector<sim::OwnWindow> seen;
    std::thread([&] { seen = sim::own_windows(); }).join();
    return seen;
  };
  auto display_pass = [] { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); };
  NSWindow* window = window_with_probe({{100, 200}, {300, 150}}, true, NSFloatingWindowLevel);
  display_pass();
  auto seen = seen_elsewhere();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].frame.origin.x, 100);
  EXPECT_EQ(seen[0].view_class, "ProbeView");

  NSWindow_setFrame_display(window, {{400, 200}, {300, 150}}, NO);
  NSWindow_orderOut(window, nil);
  seen = seen_elsewhere();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].frame.origin.x, 100) << "changed since the last pass";
  EXPECT_TRUE(seen[0].visible);
  EXPECT_EQ(sim::own_windows()[0].frame.origin.x, 400) << "the main thread reads its windows as they are";
  display_pass();
  seen = seen_elsewhere();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].frame.origin.x, 400);
  EXPECT_FALSE(seen[0].visible) << "hidden windows are listed too";

  objc_release(window);
  display_pass();
  EXPECT_TRUE(seen_elsewhere().empty());
}

TEST_F(AppKitViews, AClickReachesTheTopmostWindowThatTakesMouseEventsInFlippedCoordinates) {
  // The primary display is 982 high: global y 982 - 250 - 50 = 682 is 50 below the top of a
  // window whose AppKit frame spans y 200 ... 250.
  NSWindow* below = window_with_probe({{100, 200}, {300, 50}}, false, NSFloatingWindowLevel);
  NSWindow* click_through = window_with_probe({{100, 200}, {300, 50}}, true, 4);
  EXPECT_TRUE(sim::click_own_window({110, 982 - 250 + 30}));
  ASSERT_EQ(probe.clicks.size(), 1u);
  EXPECT_EQ(probe.clicks[0].x, 10);
  EXPECT_EQ(probe.clicks[0].y, 30);

  EXPECT_FALSE(sim::click_own_window({50, 50}));  // nothing there
  NSWindow_orderOut(below, nil);
  EXPECT_FALSE(sim::click_own_window({110, 760}));  // hidden
  NSWindow_orderFront(below, nil);
  probe.first_mouse = false;
  EXPECT_FALSE(sim::click_own_window({110, 760}));  // the program is not active: only activation
  EXPECT_EQ(probe.clicks.size(), 1u);
  objc_release(click_through);
  objc_release(below);
}

// The user's press and wheel go to the topmost window under the pointer by window level, the
// program's own among the applications': Terminal's "~ — zsh" lies under (1300, 100), and so
// does the program's window over global (1250 ... 1350, 50 ... 150).
TEST_F(AppKitViews, PointerEventsGoToTheTopmostWindowUnderThemTheProgramsAmongTheApplications) {
  const CGPoint point{1300, 100};
  const pid_t terminal = *sim::pid_of("Terminal");
  const CGWindowID start_page = sys_test::window_titled(*sim::pid_of("Safari"), "Start Page");
  NSWindow* own = window_with_probe({{1250, 832}, {100, 100}}, false, NSFloatingWindowLevel);
  const struct Case {
    const char* name;
    bool ignores_mouse;
    double alpha;
    NSWindowLevel level;
    bool shown;
    bool own_takes_it;
  } cases[] = {
      {"a floating window that takes mouse events", false, 1, NSFloatingWindowLevel, true, true},
      {"one that ignores mouse events", true, 1, NSFloatingWindowLevel, true, false},
      {"a fully transparent one", false, 0, NSFloatingWindowLevel, true, false},
      {"one below the applications' level", false, 1, -1, true, false},
      {"one ordered out", false, 1, NSFloatingWindowLevel, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe.clicks.clear();
    sim::clear_received_input();
    sim::focus_window(start_page);
    NSWindow_setIgnoresMouseEvents(own, c.ignores_mouse);
    NSWindow_setAlphaValue(own, c.alpha);
    NSWindow_setLevel(own, c.level);
    c.shown ? NSWindow_orderFront(own, nil) : NSWindow_orderOut(own, nil);
    sim::post_input(sim::mouse_event(kCGEventLeftMouseDown, point));
    sim::post_input(sim::mouse_event(kCGEventLeftMouseUp, point));
    if (c.own_takes_it) {
      ASSERT_EQ(probe.clicks.size(), 1u);
      EXPECT_EQ(probe.clicks[0].x, 50);
      EXPECT_EQ(probe.clicks[0].y, 50);
      EXPECT_EQ(sim::front_process(), sim::pid_of("Safari")) << "no application was clicked";
    } else {
      EXPECT_TRUE(probe.clicks.empty());
      EXPECT_EQ(sim::front_process(), terminal) << "Terminal's window was clicked";
    }
    EXPECT_EQ(sim::cursor().x, point.x);
  }

  // The wheel over the program's window scrolls nothing of the application under it.
  NSWindow_setAlphaValue(own, 1);
  NSWindow_orderFront(own, nil);
  sim::clear_received_input();
  sim::InputSpec wheel = sim::scroll_wheel(-3);
  wheel.location = point;
  sim::post_input(wheel);
  EXPECT_TRUE(sim::received_input(terminal).empty());
  objc_release(own);
  sim::post_input(wheel);
  EXPECT_EQ(sim::received_input(terminal).size(), 1u);
}

TEST_F(AppKitViews, ThePictureShowsTheOwnWindowsDrawingWithItsHoleCutOut) {
  NSWindow* window = window_with_probe({{100, 200}, {300, 150}}, true, NSFloatingWindowLevel);
  NSWindow_setAlphaValue(window, 0.5);
  const std::string svg = sim::render_svg();
  EXPECT_THAT(svg, ::testing::HasSubstr("data-view=\"ProbeView\" opacity=\"0.500\""));
  EXPECT_THAT(svg, ::testing::HasSubstr("<mask id=\"own-mask-"));
  EXPECT_THAT(svg, ::testing::HasSubstr("abcd\u2026</text>"));
  objc_release(window);
}

}  // namespace appkit_views_test
}  // namespace
