/*
 * Checks how the simulated accessibility calls behave: frame writes, window lists, tabs, timeouts,
 * notifications, faults and object lifetimes. The fixture has one application with two windows on
 * the shown Space and one on another, and keeps its process number, window numbers and application
 * element. A test typically changes the desktop through sim::, makes accessibility calls, and
 * compares their error codes and the state the simulator holds. Time is the simulator's own, moved
 * by sim::advance or by a call that waits, so lags and timeouts can be checked exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "sim_fixture.h"
#include "sys/accessibility.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/core_graphics.h"
#include "sys/sim/control.h"

namespace {
namespace accessibility_test {

using namespace sys;
using namespace std::chrono_literals;
using sys_test::Owned;
using sys_test::SimTest;
using sys_test::text;
using sys_test::titled;
using sys_test::window_element;

// Tests rely on these numbers: "two" starts at x = 100 and is 600 wide, and the display is 1920
// wide. Changing them means changing the expected values below.
sim::Scenario one_app_scenario() {
  sim::Scenario s;
  sim::DisplaySpec d;
  d.bounds = {{0, 0}, {1920, 1080}};
  d.menubar_height = 25;
  d.spaces = {sim::SpaceSpec{}, sim::SpaceSpec{}};
  s.displays = {d};
  sim::AppSpec a;
  a.name = "Editor";
  a.bundle_id = "org.example.editor";
  a.windows = {titled("one", {{1500, 100}, {400, 300}}), titled("two", {{100, 25}, {600, 400}})};
  sim::WindowSpec elsewhere = titled("elsewhere", {{50, 50}, {300, 300}});
  // Space 1 is the second of the two above and not the one shown, so this window is missing from
  // AXWindows.
  elsewhere.space = 1;
  // The number by which the remote token test reaches this window; that test also needs 299 to
  // belong to no element.
  elsewhere.element_id = 300;
  a.windows.push_back(elsewhere);
  s.apps = {a};
  return s;
}

class Accessibility : public SimTest {
 protected:
  sim::Scenario scenario() override { return one_app_scenario(); }
  // The base set-up comes first, as the lookups after it ask the simulated desktop for the
  // application of scenario().
  void SetUp() override {
    SimTest::SetUp();
    pid = *sim::pid_of("Editor");
    ids = sim::windows_of(pid);  // listed front to back: "one", "two", "elsewhere"
    app = Owned<AXUIElementRef>(AXUIElementCreateApplication(pid));
  }
  CGWindowID id_of(const std::string& title) { return sys_test::window_titled(pid, title); }
  // Boxes the point in an AXValue, as attributes are written as CF objects, and releases it on
  // return. The error is handed back unchecked because some tests expect a refusal.
  AXError set_position(AXUIElementRef e, CGPoint p) {
    Owned<AXValueRef> v(AXValueCreate(kAXValueCGPointType, &p));
    return AXUIElementSetAttributeValue(e, kAXPositionAttribute, v.get());
  }
  AXError set_size(AXUIElementRef e, CGSize s) {
    Owned<AXValueRef> v(AXValueCreate(kAXValueCGSizeType, &s));
    return AXUIElementSetAttributeValue(e, kAXSizeAttribute, v.get());
  }
  // Frame writes land `lag` late while the application's enhanced interface is on, as it is.
  void writes_lag(std::chrono::milliseconds lag) {
    sim::AppBehaviour b;
    b.enhanced_ui_lag = lag;
    sim::set_behaviour(pid, b);
    // The lag alone delays nothing: with the enhanced interface switched off again, writes land at
    // once.
    sim::set_enhanced_ui(pid, true);
  }
  pid_t pid = 0;
  std::vector<CGWindowID> ids;
  Owned<AXUIElementRef> app;
};

// Each case opens its own window, makes one write of a position or a size, and compares the
// returned error and the resulting frame. The two are checked apart because an error may come with
// the write applied or without it.
TEST_F(Accessibility, PlacementPoliciesGiveTheExpectedFrames) {
  struct Case {
    const char* name;
    sim::Placement placement;
    bool write_size;  // else a position write
    CGRect start;
    CGPoint position;
    CGSize size;
    CGRect expected;
    AXError error;
  };
  // The free move shows that half points, negative positions and a y of 2000, below the 1080 high
  // display, are taken as they are. In the right edge case a window at x = 1500 has 1920 - 1500 =
  // 420 points left, so a width of 800 becomes 420.
  const Case cases[] = {
      {"free move",
       sim::Placement::free,
       false,
       {{10, 30}, {400, 300}},
       {-50.5, 2000},
       {},
       {{-50.5, 2000}, {400, 300}},
       0},
      {"clamp to minimum",
       sim::Placement::clamp,
       true,
       {{10, 30}, {400, 300}},
       {},
       {100, 100},
       {{10, 30}, {200, 150}},
       0},
      {"clamp to maximum",
       sim::Placement::clamp,
       true,
       {{10, 30}, {400, 300}},
       {},
       {3000, 3000},
       {{10, 30}, {1000, 900}},
       0},
      {"right edge",
       sim::Placement::right_edge_clamp,
       true,
       {{1500, 100}, {400, 300}},
       {},
       {800, 300},
       {{1500, 100}, {420, 300}},
       0},
      {"push down",
       sim::Placement::push_down,
       false,
       {{10, 100}, {400, 300}},
       {10, 25},
       {},
       {{10, 100}, {400, 300}},
       0},
      {"ignore", sim::Placement::ignore, false, {{10, 30}, {400, 300}}, {500, 500}, {}, {{10, 30}, {400, 300}}, 0},
      {"error without effect",
       sim::Placement::error_no_effect,
       true,
       {{10, 30}, {400, 300}},
       {},
       {500, 500},
       {{10, 30}, {400, 300}},
       kAXErrorCannotComplete},
      {"error but applied",
       sim::Placement::error_applied,
       true,
       {{10, 30}, {400, 300}},
       {},
       {500, 500},
       {{10, 30}, {500, 500}},
       kAXErrorCannotComplete},
      {"sizes rounded up to the step", sim::Placement::size_step, true, {{10, 30}, {400, 300}}, {}, {600, 700},
       {{10, 30}, {602, 700}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WindowSpec spec = titled(c.name, c.start);
    spec.placement = c.placement;
    // With the maximum below, these are the limits of the clamp cases: 100 x 100 grows to 200 x
    // 150, and 3000 x 3000 shrinks to 1000 x 900.
    spec.min_size = CGSize{200, 150};
    spec.max_size = CGSize{1000, 900};
    // The push-down case writes y = 25 and ends at 100, this line.
    spec.push_down_top = 100;
    // In the step case a width of 600 goes up to 86 * 7 = 602, while 700 is 100 * 7 already and
    // stays. The step does not touch the case that applies 500 x 500 with an error.
    spec.size_step = 7;
    const CGWindowID id = sim::open_window(pid, spec);
    auto e = window_element(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(c.write_size ? set_size(e.get(), c.size) : set_position(e.get(), c.position), c.error);
    // Read from the simulator and not through the element, so the frame is known whatever the call
    // answered.
    const CGRect f = sim::window(id)->frame;
    EXPECT_EQ(f.origin.x, c.expected.origin.x);
    EXPECT_EQ(f.origin.y, c.expected.origin.y);
    EXPECT_EQ(f.size.width, c.expected.size.width);
    EXPECT_EQ(f.size.height, c.expected.size.height);
  }
}

// A lagging write is accepted with no error, yet a read straight after it still gives the old
// position. Success therefore does not mean that the frame has changed.
TEST_F(Accessibility, WritesLagWhileTheEnhancedInterfaceIsOn) {
  writes_lag(100ms);
  const CGWindowID id = id_of("two");
  auto e = window_element(id);
  ASSERT_EQ(set_position(e.get(), {300, 300}), 0);
  Owned<CFTypeRef> position;
  ASSERT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXPositionAttribute, position.out()), 0);
  EXPECT_EQ(sys_test::point_of(position.get()).x, 100);  // not yet
  // Exactly the lag: the write is due at 100 ms and has landed when this returns.
  sim::advance(100ms);
  EXPECT_EQ(sim::window(id)->frame.origin.x, 300);
  // With the enhanced interface off the write lands at once.
  sim::set_enhanced_ui(pid, false);
  ASSERT_EQ(set_position(e.get(), {400, 300}), 0);
  EXPECT_EQ(sim::window(id)->frame.origin.x, 400);
}

// In full screen the window fills its own Space: a new position or size is refused, also one
// written before that lands late, and the press of a user on its top band does not grip it.
TEST_F(Accessibility, AWindowInFullScreenStaysWhereTheSystemPutsIt) {
  writes_lag(100ms);
  const CGWindowID id = id_of("two");
  auto e = window_element(id);
  // Written before full screen on purpose: the write is still pending when the window enters it,
  // and must be dropped when its time comes.
  ASSERT_EQ(set_position(e.get(), {300, 300}), 0);  // lands in 100 ms
  sim::enter_fullscreen(id);
  const CGRect full = sim::window(id)->frame;
  // Makes sure the window really fills the display; the comparisons with `full` below would prove
  // little otherwise.
  ASSERT_EQ(full.size.width, 1920);
  EXPECT_EQ(set_position(e.get(), {200, 200}), kAXErrorAttributeUnsupported);
  EXPECT_EQ(set_size(e.get(), {800, 600}), kAXErrorAttributeUnsupported);
  // Moves to the moment the pending write would land, before the drag and the final comparison.
  sim::advance(100ms);
  // A press 10 points from the top, dragged by (200, 200). A window that was gripped would have
  // its origin moved by as much.
  sim::post_input(sim::mouse_event(kCGEventLeftMouseDown, {960, 10}));
  sim::post_input(sim::mouse_event(kCGEventLeftMouseDragged, {1160, 210}));
  sim::post_input(sim::mouse_event(kCGEventLeftMouseUp, {1160, 210}));
  const CGRect now = sim::window(id)->frame;
  EXPECT_EQ(now.origin.x, full.origin.x);
  EXPECT_EQ(now.origin.y, full.origin.y);
  EXPECT_EQ(now.size.width, full.size.width);
  EXPECT_EQ(now.size.height, full.size.height);
  // Starts as true, so the false expected below has to come from the call.
  Boolean settable = true;
  EXPECT_EQ(AXUIElementIsAttributeSettable(e.get(), kAXPositionAttribute, &settable), 0);
  EXPECT_FALSE(settable);

  // Out of full screen it takes moves again.
  sim::exit_fullscreen(id);
  // Without this the write would be 100 ms late again and the frame read next would be the old
  // one.
  sim::set_enhanced_ui(pid, false);
  EXPECT_EQ(set_position(e.get(), {200, 200}), 0);
  EXPECT_EQ(sim::window(id)->frame.origin.x, 200);
}

// Sizes set in the simulator come back through the element unchanged: no rounding of 10.5, no
// clamping of -3 or 1e300, and NaN stays NaN. Readers of such attributes have to cope with them.
TEST_F(Accessibility, FramesMayBeFractionalNanOrHuge) {
  const CGWindowID id = id_of("two");
  auto e = window_element(id);
  for (CGSize s : {CGSize{10.5, -3}, CGSize{NAN, 1e300}}) {
    sim::resize_window(id, s);
    Owned<CFTypeRef> v;
    ASSERT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXSizeAttribute, v.get() == nullptr ? v.out() : v.out()), 0);
    const CGSize back = sys_test::size_of(v.get());
    // NaN is unequal to itself, so it needs its own test beside the plain comparison.
    EXPECT_TRUE(back.width == s.width || (std::isnan(back.width) && std::isnan(s.width)));
    EXPECT_EQ(back.height, s.height);
  }
}

TEST_F(Accessibility, WindowListHoldsTheShownSpacesInTheAppsOrderMinimisedIncluded) {
  // "one" is minimised and yet expected first in the list, so neither its membership nor its place
  // depends on being visible.
  sim::set_minimized(id_of("one"), true);
  Owned<CFTypeRef> windows;
  ASSERT_EQ(AXUIElementCopyAttributeValue(app.get(), kAXWindowsAttribute, windows.out()), 0);
  auto array = static_cast<CFArrayRef>(windows.get());
  std::vector<std::string> titles;
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    Owned<CFTypeRef> title;
    // The array only lends its elements, which live as long as `windows`; the title is a copy and
    // has its own owner.
    ASSERT_EQ(AXUIElementCopyAttributeValue(static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(array, i)),
                                            kAXTitleAttribute, title.out()),
              0);
    titles.push_back(text(title.get()));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"one", "two"}));  // "elsewhere" is on another Space
}

TEST_F(Accessibility, ANewTabTakesTheGroupsFrameAndThePreviousTabLeavesTheLists) {
  const CGWindowID first = id_of("two");
  // This frame is meant to be ignored: the tab takes x = 100 and width 600 from the window whose
  // group it joins.
  sim::WindowSpec tab = titled("two, second tab", {{0, 0}, {1, 1}});
  tab.tab_of = first;
  const CGWindowID second = sim::open_window(pid, tab);
  EXPECT_EQ(sim::window(second)->frame.origin.x, 100);
  EXPECT_EQ(sim::window(second)->frame.size.width, 600);
  EXPECT_FALSE(sim::window(first)->ordered_in);
  EXPECT_FALSE(window_element(first));  // gone from AXWindows
  EXPECT_TRUE(window_element(second));
  // The earlier tab has to be gone from the window server's list as well, not just from the
  // application's. The dictionaries belong to the array and are not released here.
  Owned<CFArrayRef> on_screen(CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, 0));
  for (CFIndex i = 0; i < CFArrayGetCount(on_screen.get()); ++i) {
    auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(on_screen.get(), i));
    std::int64_t n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kCGWindowNumber)), kCFNumberSInt64Type, &n);
    EXPECT_NE(n, first);
  }
  sim::close_window(second);  // the remaining tab comes back
  EXPECT_TRUE(window_element(first));
}

// Keeps two answers apart: an attribute that exists but has no value at present, and one the
// application does not support at all.
TEST_F(Accessibility, ApplicationAttributesAnswerNoValueOrUnsupported) {
  Owned<CFTypeRef> v;
  EXPECT_EQ(AXUIElementCopyAttributeValue(app.get(), kAXEnhancedUserInterfaceAttribute, v.out()), kAXErrorNoValue);
  // No value is given in either state; the false is what turns the answer from "no value" into
  // "unsupported".
  sim::set_enhanced_ui(pid, std::nullopt, false);
  EXPECT_EQ(AXUIElementCopyAttributeValue(app.get(), kAXEnhancedUserInterfaceAttribute, v.out()),
            kAXErrorAttributeUnsupported);
  // With its windows closed, the application has nothing to name as focused, which is a missing
  // value and not an empty element.
  for (CGWindowID id : ids) sim::close_window(id);
  EXPECT_EQ(AXUIElementCopyAttributeValue(app.get(), kAXFocusedWindowAttribute, v.out()), kAXErrorNoValue);
  EXPECT_EQ(v.get(), nullptr);
}

// The element is taken while the application still answers, and the same one is used after the
// hang, which shows that a timeout does not invalidate it.
TEST_F(Accessibility, AHungApplicationAnswersCannotCompleteAfterTheTimeoutAndItsElementsStayValid) {
  auto e = window_element(id_of("two"));
  Owned<AXUIElementRef> system(AXUIElementCreateSystemWide());
  // Set on the system-wide element, the timeout also holds for calls on the window element made
  // before it.
  ASSERT_EQ(AXUIElementSetMessagingTimeout(system.get(), 0.25f), 0);
  EXPECT_EQ(sim::system_messaging_timeout(), 0.25f);
  sim::AppBehaviour b;
  b.hung = true;
  sim::set_behaviour(pid, b);
  const auto before = uptime_nanoseconds();
  Owned<CFTypeRef> v;
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXRoleAttribute, v.out()), kAXErrorCannotComplete);
  // The hung call uses up the whole timeout: 0.25 s is 250,000,000 ns.
  EXPECT_EQ(uptime_nanoseconds() - before, 250'000'000u);
  // A slow application answers after its latency, within the timeout.
  b.hung = false;
  b.latency = 20ms;
  sim::set_behaviour(pid, b);
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXRoleAttribute, v.out()), 0);
  // Counted from the same start: 250 ms for the hung call and 20 ms of latency make 270 ms.
  EXPECT_EQ(uptime_nanoseconds() - before, 270'000'000u);
}

// A size can be unsettable for two separate reasons, a window that is not resizable and one in
// full screen. The ordinary window at the end shows that the answer is not simply false.
TEST_F(Accessibility, SettabilityFollowsTheWindow) {
  sim::WindowSpec fixed = titled("fixed");
  fixed.resizable = false;
  sim::WindowSpec full = titled("full");
  full.fullscreen = true;
  Boolean settable = true;
  auto f = window_element(sim::open_window(pid, fixed));
  EXPECT_EQ(AXUIElementIsAttributeSettable(f.get(), kAXSizeAttribute, &settable), 0);
  EXPECT_FALSE(settable);
  auto g = window_element(sim::open_window(pid, full));
  EXPECT_EQ(AXUIElementIsAttributeSettable(g.get(), kAXSizeAttribute, &settable), 0);
  EXPECT_FALSE(settable);
  auto h = window_element(id_of("two"));
  EXPECT_EQ(AXUIElementIsAttributeSettable(h.get(), kAXSizeAttribute, &settable), 0);
  EXPECT_TRUE(settable);
}

TEST_F(Accessibility, RaiseBringsTheWindowToTheFrontAndMakesItMainWithoutActivatingTheApp) {
  // Kept for the last check: the raise reorders windows and changes the main window, but the front
  // process must stay the same.
  const auto front_before = sim::front_process();
  const CGWindowID id = id_of("one");
  auto e = window_element(id);
  ASSERT_EQ(AXUIElementPerformAction(e.get(), kAXRaiseAction), 0);
  EXPECT_EQ(sim::z_order().front(), id);
  EXPECT_EQ(sim::app(pid)->main_window, id);
  // The whole list is compared, so a second raise recorded for the same action would fail the
  // test.
  EXPECT_EQ(sim::raises(), std::vector<CGWindowID>{id});
  EXPECT_EQ(sim::front_process(), front_before);
}

TEST_F(Accessibility, WindowNumbersOfElementsAndRemoteTokens) {
  CGWindowID id = 0;
  EXPECT_NE(_AXUIElementGetWindow(app.get(), &id), 0);  // an application has no window number
  // A token reaches a window on a Space that is not shown.
  Owned<CFMutableDataRef> token(CFDataCreateMutable(nullptr, 20));
  // The 20 given at creation is only a capacity; the data is empty until its length is set, and
  // the bytes may be written only after that.
  CFDataSetLength(token.get(), 20);
  std::uint8_t* bytes = CFDataGetMutableBytePtr(token.get());
  const std::int32_t p = pid;
  const std::uint32_t magic = 0x636f636f;
  const std::uint64_t element = 300;
  // The token holds the process number at 0, a fixed number at 8 and the element number at 12, 20
  // bytes in all. Bytes 4 to 7 stay zero. memcpy is used as offset 12 is not aligned for a 64-bit
  // number.
  std::memcpy(bytes, &p, 4);
  std::memcpy(bytes + 8, &magic, 4);
  std::memcpy(bytes + 12, &element, 8);
  Owned<AXUIElementRef> found(_AXUIElementCreateWithRemoteToken(token.get()));
  ASSERT_TRUE(found);
  ASSERT_EQ(_AXUIElementGetWindow(found.get(), &id), 0);
  EXPECT_EQ(id, id_of("elsewhere"));
  const std::uint64_t nothing = 299;
  // Changes the element number alone, so the null that follows is due to the unknown element and
  // not to a malformed token.
  std::memcpy(bytes + 12, &nothing, 8);
  EXPECT_EQ(_AXUIElementCreateWithRemoteToken(token.get()), nullptr);
  // Equal elements compare equal.
  auto again = window_element(id_of("elsewhere"));
  EXPECT_FALSE(again);  // not in AXWindows: on another Space
  auto a = window_element(id_of("two"));
  auto b = window_element(id_of("two"));
  // Two lookups make two objects for one window, so elements must be compared with CFEqual and not
  // by pointer.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(CFEqual(a.get(), b.get()));
}

TEST_F(Accessibility, AnInjectedWindowNumberIsConvertedToTheNearestOne) {
  auto e = window_element(id_of("two"));
  // The fraction is cut off (42.9 gives 42), values below the range and NaN give 0, and 1e12,
  // beyond 32 bits, gives the largest window number.
  const std::pair<double, CGWindowID> cases[] = {
      {42.9, 42}, {-1, 0}, {NAN, 0}, {1e12, std::numeric_limits<CGWindowID>::max()}};
  for (const auto& [injected, expected] : cases) {
    SCOPED_TRACE(injected);
    // Removes the fault of the case before, so that it cannot answer in place of the new one.
    sim::clear_faults();
    sim::inject(sim::Fault::malformed("_AXUIElementGetWindow", sim::Value::floating(injected)));
    // 7 is none of the expected results, so a call that left the number untouched would be
    // noticed.
    CGWindowID id = 7;
    ASSERT_EQ(_AXUIElementGetWindow(e.get(), &id), 0);
    EXPECT_EQ(id, expected);
  }
}

// Appends the notification's name and window number to the vector passed as refcon when
// registering. That vector must outlive the delivery, and a registration with a null refcon must
// not be delivered.
void count_callback(AXObserverRef, AXUIElementRef element, CFStringRef notification, void* refcon) {
  auto* seen = static_cast<std::vector<std::pair<std::string, CGWindowID>>*>(refcon);
  CGWindowID id = 0;
  _AXUIElementGetWindow(element, &id);
  seen->emplace_back(text(notification), id);
}

TEST_F(Accessibility, ObserversRegisterOnceAndHearWhatTheSystemPosts) {
  std::vector<std::pair<std::string, CGWindowID>> seen;
  Owned<AXObserverRef> observer;
  ASSERT_EQ(AXObserverCreate(pid, count_callback, observer.out()), 0);
  // The common modes include the default mode, in which the run loop is run below; without the
  // source nothing would reach the callback.
  CFRunLoopAddSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(observer.get()), kCFRunLoopCommonModes);
  for (CFStringRef n : {kAXCreatedNotification, kAXFocusedWindowChangedNotification, kAXWindowMovedNotification,
                        kAXWindowResizedNotification, kAXUIElementDestroyedNotification}) {
    // Registered on the application element, which is enough to hear of its windows, including one
    // opened later.
    EXPECT_EQ(AXObserverAddNotification(observer.get(), app.get(), n, &seen), 0);
  }
  EXPECT_EQ(AXObserverAddNotification(observer.get(), app.get(), kAXCreatedNotification, &seen),
            kAXErrorNotificationAlreadyRegistered);
  const CGWindowID two = id_of("two");
  auto e = window_element(two);
  ASSERT_EQ(set_size(e.get(), {500, 400}), 0);  // the daemon's own write is reported too
  sim::focus_window(two);
  const CGWindowID fresh = sim::open_window(pid, titled("fresh"));
  sim::close_window(fresh);
  // Notifications wait in the queue until here. Zero seconds handles what is ready without
  // waiting, and false keeps the loop from returning after the first source.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  // The resize brings no move notification, as the position stays. Closing "fresh" reports its end
  // first and then the focus going back to "two"; the number of the closed window can still be
  // read.
  const std::vector<std::pair<std::string, CGWindowID>> expected = {
      {"AXWindowResized", two},          {"AXFocusedWindowChanged", two}, {"AXCreated", fresh},
      {"AXFocusedWindowChanged", fresh}, {"AXUIElementDestroyed", fresh}, {"AXFocusedWindowChanged", two}};
  EXPECT_EQ(seen, expected);
  Owned<CFTypeRef> v;
  Owned<AXUIElementRef> gone(AXUIElementCreateApplication(pid));
  // This notification is not among those registered above, so there is nothing to remove.
  EXPECT_EQ(AXObserverRemoveNotification(observer.get(), app.get(), kAXMenuOpenedNotification),
            kAXErrorNotificationNotRegistered);
}

TEST_F(Accessibility, RegistrationsOfAppsThatRefuseOrHangCannotComplete) {
  Owned<AXObserverRef> observer;
  ASSERT_EQ(AXObserverCreate(pid, count_callback, observer.out()), 0);
  sim::AppBehaviour b;
  b.refuses_notifications = true;
  sim::set_behaviour(pid, b);
  EXPECT_EQ(AXObserverAddNotification(observer.get(), app.get(), kAXCreatedNotification, nullptr),
            kAXErrorCannotComplete);
  // Cleared before the hang is set, so that the second failure comes from the hang alone.
  b.refuses_notifications = false;
  b.hung = true;
  sim::set_behaviour(pid, b);
  EXPECT_EQ(AXObserverAddNotification(observer.get(), app.get(), kAXCreatedNotification, nullptr),
            kAXErrorCannotComplete);
}

// An element outlives its window as an object, but calls on it answer "invalid element", unlike
// the "cannot complete" of a hung application.
TEST_F(Accessibility, DestroyedWindowsAreInvalidElements) {
  const CGWindowID id = id_of("two");
  auto e = window_element(id);
  sim::close_window(id);
  Owned<CFTypeRef> v;
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXRoleAttribute, v.out()), kAXErrorInvalidUIElement);
}

TEST_F(Accessibility, FaultsReplaceAnswersForTheirTarget) {
  auto e = window_element(id_of("two"));
  using sim::Fault;
  // Narrowed to one window, one attribute and the second call: of the three title reads below, the
  // first and third succeed and the middle one fails.
  sim::inject(Fault::error("AXUIElementCopyAttributeValue", kAXErrorFailure)
                  .for_target(id_of("two"))
                  .for_detail("AXTitle")
                  .only_nth(2));
  // The call reports success but hands over a number where a string belongs, so callers have to
  // check the type as well as the error.
  sim::inject(Fault::malformed("AXUIElementCopyAttributeValue", sim::Value::integer(42)).for_detail("AXSubrole"));
  sim::inject(Fault::null("AXUIElementCopyAttributeValue").for_detail("AXRole"));
  Owned<CFTypeRef> v;
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXTitleAttribute, v.out()), 0);
  v = Owned<CFTypeRef>();
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXTitleAttribute, v.out()), kAXErrorFailure);
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXTitleAttribute, v.out()), 0);  // only the second one
  v = Owned<CFTypeRef>();
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXSubroleAttribute, v.out()), 0);
  EXPECT_EQ(CFGetTypeID(v.get()), CFNumberGetTypeID());
  // Emptied first, so that the null checked at the end is the call's own answer and not a
  // leftover.
  v = Owned<CFTypeRef>();
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXRoleAttribute, v.out()), 0);
  EXPECT_EQ(v.get(), nullptr);  // success without a value
}

TEST_F(Accessibility, AWriteCanFailAndStillTakeEffect) {
  // Starts as true, so that reading false at the end proves the failed write took effect.
  sim::set_enhanced_ui(pid, true);
  sim::inject(
      sim::Fault::error_applied("AXUIElementSetAttributeValue", kAXErrorFailure).for_detail("AXEnhancedUserInterface"));
  EXPECT_EQ(AXUIElementSetAttributeValue(app.get(), kAXEnhancedUserInterfaceAttribute, kCFBooleanFalse),
            kAXErrorFailure);
  Owned<CFTypeRef> v;
  ASSERT_EQ(AXUIElementCopyAttributeValue(app.get(), kAXEnhancedUserInterfaceAttribute, v.out()), 0);
  // Comparing pointers is enough, as the CF booleans are single shared objects.
  EXPECT_EQ(v.get(), kCFBooleanFalse);
}

TEST_F(Accessibility, ReferenceCountsReturnToTheirBaselineOnEveryPath) {
  // Taken after the fixture's set-up, so its application element is part of the count on both
  // sides. The block below ends before the second count, so its owners have released by then.
  const auto baseline = sim::live_object_total();
  {
    auto e = window_element(id_of("two"));
    Owned<CFTypeRef> v, w, x;
    AXUIElementCopyAttributeValue(e.get(), kAXPositionAttribute, v.out());
    AXUIElementCopyAttributeValue(e.get(), kAXIdentifierAttribute, w.out());  // no value: an error, nothing made
    Owned<AXObserverRef> observer;
    AXObserverCreate(pid, count_callback, observer.out());
    CFRunLoopAddSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(observer.get()), kCFRunLoopCommonModes);
    AXObserverAddNotification(observer.get(), app.get(), kAXWindowMovedNotification, nullptr);
    set_position(e.get(), {5, 5});  // queues a notification that is never pumped
    // The window goes while its element is still held and a notification about it is still queued;
    // neither may leave an object behind.
    sim::close_window(id_of("two"));
    AXUIElementCopyAttributeValue(e.get(), kAXTitleAttribute, x.out());  // invalid element
  }
  EXPECT_EQ(sim::live_object_total(), baseline);
}

TEST_F(Accessibility, TrustAndItsPrompt) {
  EXPECT_TRUE(AXIsProcessTrusted());
  sim::set_trusted(false);
  EXPECT_FALSE(AXIsProcessTrusted());
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  Owned<CFDictionaryRef> options(
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  // Asks with the prompt option on. The count of one below shows that the plain check before it
  // did not prompt.
  EXPECT_FALSE(AXIsProcessTrustedWithOptions(options.get()));
  EXPECT_EQ(sim::trust_prompts(), 1u);
  Owned<CFTypeRef> v;
  // The element was made while the process was trusted, yet calls on it fail once trust is gone.
  EXPECT_EQ(AXUIElementCopyAttributeValue(app.get(), kAXTitleAttribute, v.out()), kAXErrorAPIDisabled);
}

}  // namespace accessibility_test
}  // namespace
