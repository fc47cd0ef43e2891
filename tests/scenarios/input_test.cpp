// The daemon's input tap on the simulated desktop: key presses, drags and the tap's health,
// as the user meets them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/config/passthrough.h"
#include "src/ecs/drag.h"
#include "src/overview/flags.h"
#include "sys/event_tap.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"

namespace {
namespace input_test {

using lumvik::test::Harness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kConfig =
    "[bindings]\nwindow_focus_west = \"alt-h\"\nwindow_focus_east = \"lalt-l\"\nquit = \"escape\"\n";

std::vector<std::uint32_t> types(const std::vector<sys::sim::ReceivedInput>& received) {
  std::vector<std::uint32_t> out;
  for (const auto& r : received) out.push_back(r.type);
  return out;
}

Harness started(const char* config = kConfig) {
  auto h = Harness::start({.config = config});
  h.settle();
  h.take_events();
  h.received();
  return h;
}

TEST(InputTap, BoundKeysBecomeCommandsAndOtherKeysReachTheApplication) {
  auto h = started();
  h.key("ralt-h");
  EXPECT_THAT(h.take_events(), ElementsAre("Command { command: Window(Focus(West)) }"));
  EXPECT_THAT(h.received(), IsEmpty());
  h.key("lalt+ralt-l");  // a binding on the left Alt fails while the right one is held too
  h.key("alt-j");
  EXPECT_THAT(h.take_events(), IsEmpty());
  EXPECT_THAT(types(h.received()), ElementsAre(sys::kCGEventKeyDown, sys::kCGEventKeyDown));

  lumvik::config::passthrough_keys().store({{4, lumvik::config::Modifiers::ALT}});  // the focused window's rule
  h.key("alt-h");
  EXPECT_THAT(h.take_events(), IsEmpty());
  EXPECT_THAT(types(h.received()), ElementsAre(sys::kCGEventKeyDown));
  lumvik::config::passthrough_keys().clear();
}

// The window that has the focus when the daemon starts passes its keys through from the start,
// not only after the first focus change.
TEST(InputTap, TheWindowFocusedAtStartUpPassesItsKeysThrough) {
  auto h = started(
      "[bindings]\nwindow_focus_east = \"alt-l\"\n"
      "[windows.pass]\ntitle = \"^Start Page$\"\nbindings_passthrough = [\"alt-l\"]\n");
  ASSERT_EQ(h.focused(), "Start Page");
  h.key("alt-l");
  EXPECT_THAT(h.take_events(), IsEmpty());
  EXPECT_THAT(types(h.received()), ElementsAre(sys::kCGEventKeyDown));
  h.settle();
  EXPECT_EQ(h.focused(), "Start Page");
}

TEST(InputTap, TheOverviewTakesEscapeAndReturnWithoutModifiers) {
  auto h = started();
  // The overview is closed, so its system clears the flags after each event it handles: they
  // are raised again before each key.
  const auto shown = [] {
    lumvik::overview_active.store(1);
    lumvik::overview_shown.store(1);
  };
  shown();
  h.key("escape");
  shown();
  h.key("return");
  EXPECT_THAT(h.take_events(), ElementsAre("OverviewDismiss", "OverviewAccept"));
  shown();
  h.key("shift-return");
  EXPECT_THAT(h.take_events(), IsEmpty());
  EXPECT_THAT(types(h.received()), ElementsAre(sys::kCGEventKeyDown));
  lumvik::overview_shown.store(0);
  lumvik::overview_active.store(0);
  h.key("escape");
  EXPECT_THAT(h.take_events(), ElementsAre("Command { command: Quit }"));
}

TEST(InputTap, EscapeDuringATitleBarDragCancelsItOnce) {
  auto h = started();
  h.world().resource<lumvik::WindowDrag>().shared->store(true);  // a tiled title-bar drag took hold
  h.drag({200, 30}, {400, 30}, 3, [&] {
    h.key("escape");
    h.key("escape");
  });
  const auto events = h.take_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_THAT(events[0], StartsWith("MouseDown"));
  EXPECT_THAT(events[1], StartsWith("MouseDragged"));
  EXPECT_EQ(events[2], "CancelDrag");
  EXPECT_EQ(events.size(), 3u) << "later drags are moves to the application and the release is not sent";
  EXPECT_THAT(types(h.received()),
              ElementsAre(sys::kCGEventLeftMouseDown, sys::kCGEventLeftMouseDragged, sys::kCGEventMouseMoved,
                          sys::kCGEventMouseMoved, sys::kCGEventLeftMouseUp));
}

TEST(InputTap, TheWheelScrollsWithAltAndPassesWithout) {
  auto h = started();
  h.scroll(2.0, 0, 0x1);
  EXPECT_THAT(h.take_events(), Contains("Scroll { delta: -2.0 }"));
  h.settle();  // the strip, and with it its windows, moved by the two steps
  h.take_events();
  h.scroll(2.0);
  EXPECT_THAT(h.take_events(), IsEmpty());
  EXPECT_THAT(types(h.received()), ElementsAre(sys::kCGEventScrollWheel));
}

TEST(InputTap, ThreeFingerSwipesScrollTheStrip) {
  auto h = started("[swipe.gesture]\nfingers_count = 3\n");
  h.swipe(3, 0.03);
  const auto events = h.take_events();
  EXPECT_THAT(events, Contains("TouchpadDown"));
  EXPECT_THAT(events, Contains(StartsWith("Swipe { delta: -0.0")));
  EXPECT_THAT(events, Contains("TouchpadUp"));
}

// The keys pressed here must not end the daemon: a quit would stop the pump, and with it the
// health check under test.
TEST(InputTap, ThePumpKeepsTheTapHealthy) {
  auto h = started();
  auto tap_warnings = [&] { return h.log().records(logging::Level::warn, "lumvik::ecs::systems").size(); };
  const auto before = tap_warnings();

  sys::sim::stop_event_taps(sys::sim::TapStop::timeout);
  h.key("ralt-h");
  EXPECT_THAT(h.take_events(), ElementsAre("Command { command: Window(Focus(West)) }"));
  h.advance(ecs::Duration::seconds(31));
  EXPECT_EQ(tap_warnings(), before) << "re-enabled by the callback, the check finds it healthy";

  sys::sim::stop_event_taps(sys::sim::TapStop::silent);
  h.advance(ecs::Duration::seconds(31));
  EXPECT_TRUE(
      h.log().contains(logging::Level::warn, "lumvik::platform::input", "event tap was disabled, re-enabled it"));
  EXPECT_TRUE(h.log().contains(logging::Level::warn, "lumvik::ecs::systems",
                               "input tap not healthy (woke=false), recovery: Reenabled"));

  sys::sim::stop_event_taps(sys::sim::TapStop::invalidate);
  h.send(lumvik::Event{lumvik::Event::SystemWoke{"woke"}});
  h.frame();
  EXPECT_TRUE(h.log().contains(logging::Level::warn, "lumvik::ecs::systems",
                               "input tap not healthy (woke=true), recovery: Rebuilt"));
  EXPECT_EQ(sys::sim::active_event_taps(), 1u);
  h.take_events();
  h.key("ralt-h");
  EXPECT_THAT(h.take_events(), ElementsAre("Command { command: Window(Focus(West)) }"));
  h.stop();
  EXPECT_EQ(sys::sim::event_taps_alive(), 0u);
}

}  // namespace input_test
}  // namespace
