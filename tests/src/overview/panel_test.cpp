// The overview's panel and view classes: clicks become global points, Escape and Return
// become overview events, other keys nothing.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "src/overview/panel.h"
#include "sys/core_graphics.h"
#include "sys/objc.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace panel_test {

// The fixture owns both ends of one event channel. panel() hands the sender to the view it builds,
// simulated clicks and key presses go in through the window, and events() reads from the receiver
// what the view sent.
class OverviewPanelClasses : public ::testing::Test {
 protected:
  // Both resets run before a test body makes its first window, so window numbers and input from an
  // earlier test do not carry over.
  OverviewPanelClasses() : channel(make_event_channel()) {
    sys::run_test_resets();
    sys::sim::reset();
  }

  // A panel at AppKit rectangle `frame` whose view covers a display with top-left `origin`.
  util::Retained<sys::NSWindow*> panel(sys::NSRect frame, sys::CGPoint origin) {
    // Allocation and initialisation are separate steps so that the instance is of the registered
    // panel class and not a plain NSWindow.
    sys::id made = sys::class_createInstance(register_overview_panel_class(), 0);
    auto window = util::Retained<sys::NSWindow*>::adopt(sys::NSWindow_initWithContentRect_styleMask_backing_defer(
        made, frame, sys::NSWindowStyleMaskBorderless, sys::NSBackingStoreBuffered, sys::NO));
    // The view's frame is relative to the window, so it starts at {0, 0}. The display's place on
    // the desktop reaches the view only through `origin`.
    auto view = make_overview_view({{0, 0}, frame.size}, origin, channel.first);
    sys::NSWindow_setContentView(window.get(), view.get());
    sys::NSWindow_orderFront(window.get(), sys::nil);
    return window;
  }

  // Drains the queue without blocking: the first result that holds no Event ends the loop. A
  // second call therefore returns only what was sent after the first.
  std::vector<Event> events() {
    std::vector<Event> out;
    while (true) {
      auto next = channel.second.try_receive();
      auto* event = std::get_if<Event>(&next);
      if (event == nullptr) break;
      out.push_back(std::move(*event));
    }
    return out;
  }

  // Declared first and so destroyed last, after the channel and after a test's own windows.
  sys::objc::AutoreleasePool pool;
  std::pair<EventSender, EventReceiver> channel;
};

TEST_F(OverviewPanelClasses, ClickBecomesAGlobalPointWithYDownwards) {
  auto window = panel({{1920, 0}, {1920, 1080}}, {1920, 0});
  // Window location (100, 50): AppKit (2020, 50) is global (2020, H - 50) on a primary display H high.
  const double h = sys::CGDisplayBounds(sys::CGMainDisplayID()).size.height;
  ASSERT_TRUE(sys::sim::click_own_window({2020, h - 50})) << "a panel that is not key takes the first click";
  const auto got = events();
  ASSERT_EQ(got.size(), 1u);
  const auto* click = std::get_if<Event::OverviewClick>(&got[0].value);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->point.x, 2020);
  // The view is 1080 high and its display's top is at 0, so 50 points above the bottom edge is
  // 1080 - 50 = 1030 below the top.
  EXPECT_EQ(click->point.y, 1030);
}

TEST_F(OverviewPanelClasses, EscapeDismissesReturnAcceptsOtherKeysDoNothing) {
  auto window = panel({{0, 0}, {800, 600}}, {0, 0});
  const long number = sys::NSWindow_windowNumber(window.get());
  for (std::uint16_t key : {49, 123, 124, 125, 126}) ASSERT_TRUE(sys::sim::press_key_in_own_window(number, key));
  // This call also empties the queue, so the check below sees the events of Escape (53) and Return
  // (36) alone.
  EXPECT_TRUE(events().empty()) << "Space and the arrow keys send nothing";
  ASSERT_TRUE(sys::sim::press_key_in_own_window(number, 53));
  ASSERT_TRUE(sys::sim::press_key_in_own_window(number, 36));
  const auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Event::OverviewDismiss>(got[0].value));
  EXPECT_TRUE(std::holds_alternative<Event::OverviewAccept>(got[1].value));
}

TEST_F(OverviewPanelClasses, EachClassIsRegisteredOnceAndAnswersYes) {
  const sys::Class view = register_overview_view_class();
  // The Objective-C runtime refuses a second class of the same name, so a repeated call has to
  // hand back the class made by the first.
  EXPECT_EQ(register_overview_view_class(), view);
  EXPECT_EQ(sys::objc_getClass(kOverviewViewClass), view);
  const sys::Class panel_class = register_overview_panel_class();
  EXPECT_EQ(register_overview_panel_class(), panel_class);
  EXPECT_EQ(sys::class_getSuperclass(panel_class), sys::objc_getClass("NSPanel"));
  EXPECT_EQ(sys::class_getSuperclass(view), sys::objc_getClass("NSView"));
  auto window = panel({{0, 0}, {800, 600}}, {0, 0});
  // A borderless NSWindow answers NO here by default. The panel class has to override it, or its
  // view would get no key presses.
  EXPECT_TRUE(sys::objc::msg_send<sys::BOOL>(window.get(), sys::sel_registerName("canBecomeKeyWindow")));
}

}  // namespace panel_test
}  // namespace
}  // namespace lumvik
