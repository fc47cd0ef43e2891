// The input tap on the simulated desktop: the handler's tap, its callback for mouse, keys and
// the scroll wheel, the key-binding match and the trackpad touch tracking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log/log.h"
#include "src/config/config.h"
#include "src/config/passthrough.h"
#include "src/ecs/event_text.h"
#include "src/overview/flags.h"
#include "src/platform/input.h"
#include "src/types/debug_text.h"
#include "sys/appkit.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace input_test {

using sys::sim::InputSpec;
using sys::sim::TouchSpec;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kTarget = "lumvik::platform::input";
// kH, kL and kEscape must equal the codes the parsed configuration gives to h, l and escape, or
// the presses below would match no binding.
constexpr std::int64_t kH = 4;
constexpr std::int64_t kL = 37;
constexpr std::int64_t kEscape = 53;
constexpr std::int64_t kReturn = 36;

config::InnerConfig parse(std::string_view toml) {
  auto inner = config::InnerConfig::parse_config_with_virtual_keys(toml);
  // EXPECT is used because a function that returns a value cannot hold an ASSERT; after a failure
  // the default configuration lets the caller go on.
  EXPECT_TRUE(inner.has_value()) << toml;
  return inner ? std::move(*inner) : config::InnerConfig{};
}

// Runs one InputHandler against the simulated desktop. A test calls start, posts input, and then
// looks at both outcomes: the events the tap sent into the channel and the input the frontmost
// application still received. An event missing from the second list was swallowed.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::run_test_resets();
    // With virtual_manual the clock stands still until advance_ms moves it, so time limits can be
    // tested to the millisecond.
    sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_manual);
  }
  void TearDown() override {
    // The handler goes first so that violations recorded while it takes down its tap are still
    // seen by the check.
    handler_.reset();
    EXPECT_THAT(sys::sim::violations(), IsEmpty());
  }

  // A failed ASSERT in here leaves start only, not the calling test, so the test body would go on
  // without a handler.
  void start(std::string_view toml = "") {
    auto [sender, receiver] = make_event_channel();
    // The receiver has to outlive this function: if it died here the channel would close and the
    // tap's first send would fail.
    receiver_.emplace(std::move(receiver));
    auto created = InputHandler::create(sender, config::Config(parse(toml)), drag_);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    handler_ = std::move(*created);
  }

  // Lets the main run loop deliver what is queued for it (the taps' callbacks run inside).
  static void pump() { sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, false); }

  // Posts the events and returns the texts of the events the tap sent.
  std::vector<std::string> post(std::vector<InputSpec> events) {
    // Each event is delivered before the next is posted, so a callback sees the state left by the
    // one before it.
    for (InputSpec& spec : events) {
      sys::sim::post_input(std::move(spec));
      pump();
    }
    return take();
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    // Ends on an empty and on a closed channel alike, and returns nothing at all once a test has
    // dropped the receiver.
    while (receiver_) {
      auto got = receiver_->try_receive();
      if (!std::holds_alternative<Event>(got)) break;
      out.push_back(debug_string(std::get<Event>(got)));
    }
    return out;
  }
  // What the frontmost application received since the last look.
  static std::vector<std::uint32_t> received_types() {
    std::vector<std::uint32_t> types;
    for (const auto& r : sys::sim::received_input(*sys::sim::front_process())) types.push_back(r.type);
    sys::sim::clear_received_input();
    return types;
  }
  static void advance_ms(int ms) { sys::sim::advance(std::chrono::milliseconds(ms)); }

  logging::Capture log_;
  // Shared with the handler, so a test can switch the drag state while the tap is running.
  InputHandler::DragFlag drag_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<EventReceiver> receiver_;
  std::unique_ptr<InputHandler> handler_;
};

// ---- key bindings ------------------------------------------------------------------------

TEST(ModifiersFromFlags, UsesTheDeviceBitsAndGivesFnOnlyForExactFlags) {
  struct Case {
    std::uint64_t flags;
    std::uint16_t mask;
  };
  // The two columns number the keys differently: left Alt is device bit 0x20 in the flags but 0x1
  // in the mask. In the seventh case both Controls give 0xc0 and left Shift 0x4, together 0xc4.
  const Case cases[] = {
      {0x800100, 0x100},           // the secondary-function key alone
      {0x800120, 0x1},             // FN is never combined with another modifier
      {0x800000, 0x0},             // without the non-coalesced bit it is not FN either
      {0x80000, 0x0},              // the side-neutral Alt flag alone sets nothing
      {0x80120, 0x1},              // left Alt
      {0x80140, 0x2},              // right Alt
      {0x2000 | 0x1 | 0x2, 0xc4},  // both Controls and left Shift
      {0x8 | 0x10 | 0x4, 0x38},    // both Commands and right Shift
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modifiers_from_flags(c.flags).bits, c.mask) << std::hex << c.flags;
  }
}

TEST(FindBinding, MatchesEachSidePairAndFnExactly) {
  // The plain name alt stands for either side or both, while lalt takes the left key alone. The
  // two bindings for k differ only in fn, so each must match without the other.
  const auto config = parse(
      "[bindings]\nwindow_focus_west = \"alt-h\"\nwindow_focus_east = \"lalt-l\"\n"
      "window_focus_north = \"fn-k\"\nwindow_focus_south = \"k\"\n");
  struct Case {
    std::uint8_t code;
    std::uint16_t mask;
    const char* command;  // null: no binding
  };
  const Case cases[] = {
      {kH, 0x1, "Window(Focus(West))"},
      {kH, 0x2, "Window(Focus(West))"},
      {kH, 0x3, "Window(Focus(West))"},
      {kH, 0x1 | 0x4, nullptr},
      {kH, 0x0, nullptr},
      {kL, 0x1, "Window(Focus(East))"},
      {kL, 0x3, nullptr},
      {kL, 0x2, nullptr},
      {40, 0x100, "Window(Focus(North))"},
      {40, 0x0, "Window(Focus(South))"},
      {40, 0x100 | 0x1, nullptr},
  };
  // The pressed modifiers must fit the binding as a whole: alt-h with 0x1 | 0x4 finds nothing,
  // since the extra Shift is not part of it.
  for (const Case& c : cases) {
    const Command* command = find_binding(c.code, config::Modifiers{c.mask}, config);
    if (c.command == nullptr) {
      EXPECT_EQ(command, nullptr) << int(c.code) << " " << c.mask;
    } else {
      ASSERT_NE(command, nullptr) << int(c.code) << " " << c.mask;
      EXPECT_EQ(debug_string(*command), c.command) << int(c.code) << " " << c.mask;
    }
  }
}

TEST_F(InputTest, ABoundKeyIsSwallowedWithOneCommandAndAnUnboundOneReachesTheApplication) {
  // Two commands claim the same key, yet one press may send only one of them; here
  // window_focus_west wins.
  start("[bindings]\nwindow_focus_west = \"alt-h\"\nwindow_focus_east = \"alt-h\"\n");
  EXPECT_THAT(post({sys::sim::key_down(kH, sys::sim::key_flags(0x2))}),
              ElementsAre("Command { command: Window(Focus(West)) }"));
  EXPECT_THAT(received_types(), IsEmpty());
  EXPECT_THAT(post({sys::sim::key_down(kH, sys::sim::key_flags(0x1 | 0x4))}), IsEmpty());
  // 4 + 256 = 260 has the low byte 4, so a code cut to eight bits would look like alt-h and be
  // swallowed by mistake.
  EXPECT_THAT(post({sys::sim::key_down(kH + 256, sys::sim::key_flags(0x1))}), IsEmpty())
      << "a key code above 255 is never handled";
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventKeyDown, sys::kCGEventKeyDown));
}

TEST_F(InputTest, PassThroughKeysAndTheOverviewKeysComeBeforeTheBindings) {
  start("[bindings]\nwindow_focus_west = \"alt-h\"\nquit = \"escape\"\n");
  // The key is bound as well, so its reaching the application shows that the pass-through list is
  // asked before the bindings.
  config::passthrough_keys().store({config::PassthroughKey{static_cast<config::KeyCode>(kH), config::Modifiers::ALT}});
  EXPECT_THAT(post({sys::sim::key_down(kH, sys::sim::key_flags(0x1))}), IsEmpty());
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventKeyDown));
  // The list is kept outside the handler and is emptied so that the rest of the test depends on
  // the overview state alone.
  config::passthrough_keys().clear();

  overview_active.store(1);
  overview_shown.store(1);
  EXPECT_THAT(post({sys::sim::key_down(kEscape), sys::sim::key_down(kReturn)}),
              ElementsAre("OverviewDismiss", "OverviewAccept"));
  EXPECT_THAT(post({sys::sim::key_down(kEscape, sys::sim::key_flags(0x4))}), IsEmpty())
      << "with a modifier Escape goes to the bindings, which have none for shift-escape";
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventKeyDown));
  // overview_active is still 1 here: being active is not enough, the overview must also be shown
  // to claim Escape.
  overview_shown.store(0);
  EXPECT_THAT(post({sys::sim::key_down(kEscape)}), ElementsAre("Command { command: Quit }"));
}

TEST_F(InputTest, EscapeCallsOffATitleBarDragOnce) {
  start("[bindings]\nquit = \"escape\"\n");
  // Stands for a title bar drag in progress; the handler reads the same flag.
  drag_->store(true);
  const auto down = post({sys::sim::mouse_event(sys::kCGEventLeftMouseDown, {10, 20})});
  ASSERT_EQ(down.size(), 1u);
  EXPECT_THAT(post({sys::sim::key_down(kEscape)}), ElementsAre("CancelDrag"));
  EXPECT_TRUE(log_.contains(logging::Level::info, kTarget, "drag called off by Escape"));
  EXPECT_THAT(post({sys::sim::mouse_event(sys::kCGEventLeftMouseDragged, {15, 20}), sys::sim::key_down(kEscape),
                    sys::sim::mouse_event(sys::kCGEventLeftMouseUp, {15, 20})}),
              IsEmpty())
      << "later drags arrive as moves, a second Escape is swallowed, the button's release is not sent";
  // The press made before the first Escape is in this list too, since nothing has looked at the
  // received input until now. Neither Escape is in it.
  EXPECT_THAT(received_types(),
              ElementsAre(sys::kCGEventLeftMouseDown, sys::kCGEventMouseMoved, sys::kCGEventLeftMouseUp));
  // The next press drags again.
  EXPECT_THAT(post({sys::sim::mouse_event(sys::kCGEventLeftMouseDown, {1, 1}),
                    sys::sim::mouse_event(sys::kCGEventLeftMouseDragged, {2, 1})}),
              ElementsAre(::testing::StartsWith("MouseDown"), ::testing::StartsWith("MouseDragged")));
  // Without a tiled drag, Escape with the button held goes to the bindings.
  drag_->store(false);
  EXPECT_THAT(post({sys::sim::key_down(kEscape)}), ElementsAre("Command { command: Quit }"));
}

TEST_F(InputTest, MouseEventsAreReportedAndPassed) {
  start();
  EXPECT_THAT(post({sys::sim::mouse_event(sys::kCGEventRightMouseDown, {3, 4}, sys::sim::key_flags(0x10)),
                    sys::sim::mouse_event(sys::kCGEventMouseMoved, {5, 6})}),
              ElementsAre("MouseDown { point: CGPoint { x: 3.0, y: 4.0 }, modifiers: Modifiers(LCMD), button: Right }",
                          "MouseMoved { point: CGPoint { x: 5.0, y: 6.0 }, modifiers: Modifiers(0x0) }"));
  // Reporting a mouse event does not take it from the application, unlike a bound key.
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventRightMouseDown, sys::kCGEventMouseMoved));
}

TEST_F(InputTest, AClosedChannelStopsTheTapFromSendingForGood) {
  start("[bindings]\nquit = \"escape\"\n");
  // Dropping the only receiver closes the channel, so the next send from the tap fails.
  receiver_.reset();
  // The mouse move runs into the closed channel and makes the handler give up its sender. The
  // Escape after it then passes through although it is bound.
  EXPECT_THAT(post({sys::sim::mouse_event(sys::kCGEventMouseMoved, {5, 6}), sys::sim::key_down(kEscape)}), IsEmpty());
  // One record for two events: the error is logged for the failed send and not again for later
  // input.
  EXPECT_EQ(log_.records(logging::Level::error, kTarget).size(), 1u);
  EXPECT_FALSE(handler_->has_sender());
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventMouseMoved, sys::kCGEventKeyDown));
}

// ---- the tap's health ----------------------------------------------------------------------

TEST_F(InputTest, ATapDisabledByTimeOutIsReEnabledByTheCallback) {
  start("[bindings]\nquit = \"escape\"\n");
  // This kind of stop is announced to the callback, so the next posted key is enough to bring the
  // tap back, without a call to check_health.
  sys::sim::stop_event_taps(sys::sim::TapStop::timeout);
  EXPECT_THAT(post({sys::sim::key_down(kEscape)}), ElementsAre("Command { command: Quit }"));
  EXPECT_TRUE(log_.contains(logging::Level::warn, kTarget, "Tap Disabled, re-enabling"));
  // Emptied so that the next two lines can show that a healthy tap is checked without any log
  // record.
  log_.clear();
  EXPECT_EQ(handler_->check_health(), TapRecovery::Healthy);
  EXPECT_THAT(log_.records(), IsEmpty());
}

TEST_F(InputTest, ASilentlyDisabledTapIsReEnabledByTheCheck) {
  start("[bindings]\nquit = \"escape\"\n");
  // Here the callback gets no notice, so keys go by unseen until check_health looks at the tap
  // itself.
  sys::sim::stop_event_taps(sys::sim::TapStop::silent);
  EXPECT_THAT(post({sys::sim::key_down(kEscape)}), IsEmpty());
  EXPECT_EQ(handler_->check_health(), TapRecovery::Reenabled);
  EXPECT_TRUE(log_.contains(logging::Level::warn, kTarget, "event tap was disabled, re-enabled it"));
  EXPECT_THAT(post({sys::sim::key_down(kEscape)}), ElementsAre("Command { command: Quit }"));
}

TEST_F(InputTest, AnInvalidPortIsRebuiltAndAFailedRebuildIsRetriedByTheNextCheck) {
  start("[bindings]\nquit = \"escape\"\n");
  // Once the port is invalid, enabling the tap again is no cure; the check has to create a new
  // one.
  sys::sim::stop_event_taps(sys::sim::TapStop::invalidate);
  EXPECT_EQ(handler_->check_health(), TapRecovery::Rebuilt);
  EXPECT_TRUE(log_.contains(logging::Level::warn, kTarget, "event tap was unusable, rebuilt it"));
  // Exactly one shows that the old tap did not stay active beside its replacement.
  EXPECT_EQ(sys::sim::active_event_taps(), 1u);
  EXPECT_THAT(post({sys::sim::key_down(kEscape)}), ElementsAre("Command { command: Quit }"));

  // The fault has no limit on its use and stays until clear_faults, so it covers the whole failed
  // rebuild.
  sys::sim::inject(sys::sim::Fault::null("CGEventTapCreate"));
  sys::sim::stop_event_taps(sys::sim::TapStop::invalidate);
  EXPECT_EQ(handler_->check_health(), TapRecovery::Failed);
  // After a failed rebuild the handler has no tap at all. The next check must cope with this null
  // and still try to build one.
  EXPECT_EQ(handler_->tap(), nullptr);
  EXPECT_TRUE(
      log_.contains(logging::Level::error, kTarget,
                    "unable to rebuild event tap: Permission denied: "
                    "lumvik::platform::input::InputHandler::install_tap::{{closure}}: Can not create EventTap."));
  sys::sim::clear_faults();
  EXPECT_EQ(handler_->check_health(), TapRecovery::Rebuilt);
  EXPECT_EQ(sys::sim::active_event_taps(), 1u);
}

TEST_F(InputTest, ADisabledTapThatCannotBeEnabledIsReplacedWithoutTwoActiveTaps) {
  start();
  sys::sim::stop_event_taps(sys::sim::TapStop::silent);
  sys::sim::inject(sys::sim::Fault::null("CGEventTapEnable"));  // the system refuses to enable it
  // The check first tries to enable the tap and turns to a replacement when that is refused, hence
  // Rebuilt and not Reenabled.
  EXPECT_EQ(handler_->check_health(), TapRecovery::Rebuilt);
  // TearDown checks this too; asking here separates a violation during the replacement from one
  // during the removal below.
  EXPECT_THAT(sys::sim::violations(), IsEmpty());
  EXPECT_EQ(sys::sim::active_event_taps(), 1u);
  handler_.reset();
  EXPECT_EQ(sys::sim::active_event_taps(), 0u);
  // Counts disabled taps as well, so it would catch one that was switched off but never removed.
  EXPECT_EQ(sys::sim::event_taps_alive(), 0u);
}

TEST_F(InputTest, InstallationErrorsNameTheOperation) {
  struct Case {
    const char* call;
    const char* text;
  };
  // The two cases fail at different depths: in the second the tap already exists when the run loop
  // source cannot be made, so the installation must take it back.
  const Case cases[] = {
      {"CGEventTapCreate",
       "Permission denied: lumvik::platform::input::InputHandler::install_tap::{{closure}}: "
       "Can not create EventTap."},
      {"CFMachPortCreateRunLoopSource",
       "Permission denied: lumvik::platform::input::InputHandler::install_tap::"
       "{{closure}}: Unable to create run loop source"},
  };
  for (const Case& c : cases) {
    // Removes the fault of the previous case, which would otherwise make this one fail at the
    // earlier step with the wrong text.
    sys::sim::clear_faults();
    sys::sim::inject(sys::sim::Fault::null(c.call));
    auto [sender, receiver] = make_event_channel();
    // Calls create directly because the fixture's start asserts success.
    auto created = InputHandler::create(sender, config::Config(config::InnerConfig{}), drag_);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().to_string(), c.text);
    EXPECT_EQ(sys::sim::event_taps_alive(), 0u) << "nothing stays registered";
  }
}

// ---- the scroll wheel --------------------------------------------------------------------

InputSpec wheel(double dy, double dx = 0, std::uint16_t modifiers = 0) {
  // The modifiers use the numbering of config::Modifiers, as in the binding tests: 0x1 is left
  // Alt.
  return sys::sim::scroll_wheel(dy, dx, sys::sim::key_flags(modifiers));
}
// Makes the scroll events that follow lifted fingers. The tests below use phase 2 for momentum
// still running and phase 3 for its end.
InputSpec momentum(std::int64_t phase) {
  InputSpec s = sys::sim::scroll_wheel(0.5);
  s.momentum_phase = phase;
  s.continuous = true;
  return s;
}

TEST_F(InputTest, TheWheelScrollsTheStripOnlyWithTheModifier) {
  start();
  // The strip's delta has the opposite sign to the wheel's: 1.5 becomes -1.5.
  EXPECT_THAT(post({wheel(1.5, 0, 0x1)}), ElementsAre("Scroll { delta: -1.5 }"));
  EXPECT_THAT(post({wheel(1.5)}), IsEmpty());
  InputSpec neutral = wheel(2.0);
  neutral.flags |= sys::kCGEventFlagMaskAlternate;  // the side-neutral flag stands for both sides
  EXPECT_THAT(post({neutral}), ElementsAre("Scroll { delta: -2.0 }"));
  // Only the wheel event without the modifier got through; the two that scrolled the strip were
  // swallowed.
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventScrollWheel));
}

TEST_F(InputTest, ScrollsAfterASwipeAreSwallowedUntilTheMomentumEnds) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  auto touches = [](double x, unsigned long phase) {
    return std::vector<TouchSpec>{
        {1, x, 0.5, 500, phase}, {2, x + 0.1, 0.5, 500, phase}, {3, x + 0.2, 0.5, 500, phase}};
  };
  // The sent events are ignored, as only the time of the swipe matters. The clock stands still
  // during both posts, so every later step counts from this moment.
  post({sys::sim::gesture(touches(0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan),
        sys::sim::gesture(touches(0.31, sys::NSTouchPhaseMoved))});
  advance_ms(1000);
  EXPECT_THAT(post({wheel(1.0)}), IsEmpty()) << "1 s after a swipe, even a plain wheel is swallowed";
  EXPECT_THAT(received_types(), IsEmpty());
  EXPECT_THAT(post({momentum(2)}), IsEmpty());
  advance_ms(1000);
  EXPECT_THAT(post({momentum(2)}), IsEmpty()) << "momentum is swallowed until 2.5 s after the swipe";
  EXPECT_THAT(received_types(), IsEmpty());
  // 1000 + 1000 + 600 = 2600 ms, past the limit of 2500. The limit counts from the swipe: the
  // momentum event swallowed 600 ms ago did not prolong it.
  advance_ms(600);
  EXPECT_THAT(post({momentum(2)}), IsEmpty());
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventScrollWheel)) << "2.6 s after the swipe it passes";
}

TEST_F(InputTest, MomentumPhaseThreeEndsTheSuppression) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  // A single event with three new fingers is enough to start the suppression; no motion is needed.
  post({sys::sim::gesture({{1, 0.3, 0.5, 500, sys::NSTouchPhaseBegan},
                           {2, 0.4, 0.5, 500, sys::NSTouchPhaseBegan},
                           {3, 0.5, 0.5, 500, sys::NSTouchPhaseBegan}},
                          sys::NSEventPhaseBegan)});
  advance_ms(1000);
  post({momentum(2)});
  // Only 1300 ms have passed since the touch, well inside the 2500 ms, so what passes below does
  // so because of phase 3 and not because of time.
  advance_ms(300);
  post({momentum(3)});
  // The event that ends the suppression is itself still swallowed; the first to pass is the one
  // after it.
  EXPECT_THAT(received_types(), IsEmpty());
  post({momentum(2)});
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventScrollWheel));
}

TEST_F(InputTest, WindowStepsAreDebouncedPerDirection) {
  start("[swipe.scroll]\nwindow_step = true\n");
  // A negative wheel value steps east and a positive one west.
  EXPECT_THAT(post({wheel(-1, 0, 0x1)}), ElementsAre("Command { command: Window(Focus(East)) }"));
  advance_ms(100);
  EXPECT_THAT(post({wheel(-1, 0, 0x1)}), IsEmpty()) << "same direction within 180 ms";
  EXPECT_THAT(post({wheel(1, 0, 0x1)}), ElementsAre("Command { command: Window(Focus(West)) }"))
      << "the other direction steps at once";
  // Counts from the step west, made at 100 ms, so this is 279 ms in all but 179 since the last
  // step in this direction.
  advance_ms(179);
  EXPECT_THAT(post({wheel(1, 0, 0x1)}), IsEmpty());
  // At exactly 180 ms the step is allowed again. The event swallowed 1 ms earlier did not restart
  // the wait.
  advance_ms(1);
  EXPECT_THAT(post({wheel(1, 0, 0x1)}), ElementsAre("Command { command: Window(Focus(West)) }"));
  EXPECT_THAT(received_types(), IsEmpty()) << "every stepping event is swallowed";
}

TEST_F(InputTest, TheOpenOverviewTakesTheWheel) {
  start();
  InputSpec began = wheel(0.5);
  began.scroll_phase = 2;  // a scroll that began before the overview opened
  overview_active.store(1);
  // No modifier is needed while the overview is active. Wheel values are multiplied by 12: 0.5
  // gives 6.0 and 0.25 gives 3.0.
  EXPECT_THAT(post({wheel(0.5, 0.25)}),
              ElementsAre("OverviewScroll { point: CGPoint { x: 0.0, y: 0.0 }, dx: 3.0, dy: 6.0 }"));
  // The momentum belongs to the scroll that began too early, so it is dropped along with it.
  EXPECT_THAT(post({began, momentum(2)}), IsEmpty());
  InputSpec start_phase = wheel(0.5);
  start_phase.scroll_phase = 1;
  start_phase.continuous = true;
  // A scroll with phase 1 starts under the overview and is taken together with its momentum. These
  // continuous events give 5.0 for the 0.5 that a plain wheel turns into 6.0.
  EXPECT_THAT(post({start_phase, momentum(2)}),
              ElementsAre("OverviewScroll { point: CGPoint { x: 0.0, y: 0.0 }, dx: 0.0, dy: 5.0 }",
                          "OverviewScroll { point: CGPoint { x: 0.0, y: 0.0 }, dx: 0.0, dy: 5.0 }"));
  // The two dropped events are missing as well: what the overview does not use is still kept from
  // the application.
  EXPECT_THAT(received_types(), IsEmpty());
}

// ---- trackpad swipes ---------------------------------------------------------------------

std::vector<TouchSpec> fingers(std::size_t n, double x, unsigned long phase, double width = 500) {
  std::vector<TouchSpec> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The identities run from 1 to n in every call, so calls with different x describe the same
    // fingers having moved, and four fingers are the first three plus a new one.
    out.push_back({static_cast<std::int64_t>(i + 1), x + 0.1 * static_cast<double>(i), 0.5, width, phase});
  }
  return out;
}

TEST(TouchMotion, MeasuresTheMeanMotionOfTheSameFingers) {
  // This test has no fixture, so it resets the simulator itself before it creates any objects.
  sys::sim::reset();
  // Each identity is a CFNumber made from the id. The Create function returns an owned reference
  // and adopt takes it over without retaining it again.
  auto records = [](std::vector<std::tuple<std::int64_t, double, double, double>> touches) {
    std::vector<TouchRecord> out;
    for (auto [id, x, y, width] : touches) {
      out.push_back(
          TouchRecord{x, y, width,
                      util::Retained<sys::id>::adopt(reinterpret_cast<sys::id>(const_cast<void*>(
                          static_cast<const void*>(sys::CFNumberCreate(nullptr, sys::kCFNumberSInt64Type, &id))))),
                      false, false});
    }
    return out;
  };
  const auto before = records({{1, 0.5, 0.5, 72}, {2, 0.6, 0.5, 72}});
  // The fingers are listed in another order, and partners are found by identity: finger 1 goes
  // from 0.5 to 0.51 and finger 2 from 0.6 to 0.61, a mean of 0.01.
  const auto right = records({{2, 0.61, 0.5, 72}, {1, 0.51, 0.5, 72}});
  TouchMotion m = touch_motion(before, right);
  EXPECT_EQ(m.axis, TouchMotion::Axis::Horizontal);
  // Motion to the right gives a negative delta.
  EXPECT_NEAR(m.delta, -0.01, 1e-12);
  ASSERT_TRUE(m.distance_cm);
  // The width is in points, 72 to the inch, so the pad is one inch wide and 0.01 of it is 0.0254
  // cm.
  EXPECT_NEAR(*m.distance_cm, -0.01 * 2.54, 1e-12);
  EXPECT_EQ(touch_motion(before, records({{1, 0.5, 0.52, 72}, {2, 0.6, 0.52, 72}})).axis, TouchMotion::Axis::Vertical);
  // Finger 1 moves by 0.0002 and finger 2 not at all; the mean of 0.0001 is too small to count as
  // motion.
  EXPECT_EQ(touch_motion(before, records({{1, 0.5002, 0.5, 72}, {2, 0.6, 0.5, 72}})).axis, TouchMotion::Axis::None);
  EXPECT_EQ(touch_motion(before, records({{3, 0.55, 0.5, 72}, {2, 0.61, 0.5, 72}})).axis, TouchMotion::Axis::None)
      << "a finger without partner";
  // The number of fingers changed, so there is no motion even though finger 1 has a partner.
  EXPECT_EQ(touch_motion(before, records({{1, 0.55, 0.5, 72}})).axis, TouchMotion::Axis::None);
  // One finger with an unusable width, zero or NaN, is enough to leave the distance empty.
  EXPECT_FALSE(touch_motion(before, records({{1, 0.51, 0.5, 0}, {2, 0.61, 0.5, 72}})).distance_cm);
  EXPECT_FALSE(touch_motion(before, records({{1, 0.51, 0.5, std::nan("")}, {2, 0.61, 0.5, 72}})).distance_cm);
}

TEST_F(InputTest, TwoEventsOfThreeFingersGiveASwipe) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan, 1.0)}),
              ElementsAre("TouchpadDown"))
      << "the first event of a session gives no motion";
  // The last argument is the event's own time in seconds. The elapsed time is 1.5 - 1.0 = 0.5
  // although the simulator's clock has not moved, so it comes from the events.
  const auto swipe = post({sys::sim::gesture(fingers(3, 0.31, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.5)});
  ASSERT_EQ(swipe.size(), 1u);
  // Only the start of the number is compared, because 0.31 - 0.3 is not exactly 0.01 in floating
  // point.
  EXPECT_THAT(swipe[0], ::testing::StartsWith("Swipe { delta: -0.01"));
  EXPECT_THAT(swipe[0], ::testing::HasSubstr("fingers: 3"));
  EXPECT_THAT(swipe[0], ::testing::HasSubstr("elapsed_secs: Some(0.5)"));
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.31, sys::NSTouchPhaseEnded), sys::NSEventPhaseEnded, 1.6)}),
              ElementsAre("TouchpadUp"));
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventGesture)) << "only the ending event passes";
  EXPECT_THAT(post({sys::sim::gesture(fingers(2, 0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan)}), IsEmpty());
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventGesture)) << "two fingers are not a swipe";
}

TEST_F(InputTest, AFourthFingerWithin80msTurnsTheTouchIntoTheOverviewGesture) {
  start("[swipe.gesture]\nfingers_count = 3\noverview_fingers = 4\n");
  // With overview_fingers set, motion 20 ms after the first touch is not sent yet, since a fourth
  // finger may still follow.
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan, 1.0),
                    sys::sim::gesture(fingers(3, 0.32, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.02)}),
              ElementsAre("TouchpadDown"))
      << "the swipe is held back";
  // 50 ms after the first touch the fourth finger arrives in time, and the held swipe is dropped
  // without being sent.
  EXPECT_THAT(post({sys::sim::gesture(fingers(4, 0.32, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.05)}),
              ElementsAre("OverviewTouchDown"));
  // All four fingers go from y 0.5 to 0.25 at the same x, which gives the mean of -0.25 expected
  // below.
  auto up = fingers(4, 0.32, sys::NSTouchPhaseMoved);
  for (auto& t : up) t.y = 0.25;
  EXPECT_THAT(post({sys::sim::gesture(up, sys::NSEventPhaseChanged, 1.1)}),
              ElementsAre(::testing::StartsWith("OverviewSwipe { delta: -0.25")));
  // Lifting one finger ends it once; the fingers left are ignored until all are new.
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.32, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.2),
                    sys::sim::gesture(fingers(3, 0.35, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.3)}),
              ElementsAre("OverviewSwipeEnd"));
  // The TouchpadDown sent at the start still gets its TouchpadUp, although the touch became an
  // overview gesture in between.
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.35, sys::NSTouchPhaseEnded), sys::NSEventPhaseEnded, 1.4)}),
              ElementsAre("TouchpadUp"));
}

TEST_F(InputTest, AFourthFingerAfter80msComesWhenTheSwipesWereSent) {
  start("[swipe.gesture]\nfingers_count = 3\noverview_fingers = 4\n");
  // The motion at 1.02 lies inside the 80 ms and is held; the one at 1.09 lies outside. Both come
  // out as swipes of their own, -0.02 each and not one of -0.04, before the fourth finger opens
  // the overview gesture.
  const auto sent = post({sys::sim::gesture(fingers(3, 0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan, 1.0),
                          sys::sim::gesture(fingers(3, 0.32, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.02),
                          sys::sim::gesture(fingers(3, 0.34, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.09),
                          sys::sim::gesture(fingers(4, 0.34, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged, 1.1)});
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "TouchpadDown");
  EXPECT_THAT(sent[1], ::testing::StartsWith("Swipe { delta: -0.02"));
  EXPECT_THAT(sent[2], ::testing::StartsWith("Swipe { delta: -0.02"));
  EXPECT_EQ(sent[3], "OverviewTouchDown");
}

TEST_F(InputTest, ATrackpadWithoutDeviceSizeWarnsOncePerSession) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  // The last argument of fingers is the device width, here 0. Two events have motion, yet only one
  // warning may follow.
  const auto sent = post({sys::sim::gesture(fingers(3, 0.3, sys::NSTouchPhaseBegan, 0), sys::NSEventPhaseBegan),
                          sys::sim::gesture(fingers(3, 0.31, sys::NSTouchPhaseMoved, 0)),
                          sys::sim::gesture(fingers(3, 0.32, sys::NSTouchPhaseMoved, 0))});
  ASSERT_EQ(sent.size(), 3u);
  // Without a width the distance is sent as 0.0 and the swipe itself is not held back.
  EXPECT_THAT(sent[1], ::testing::HasSubstr("distance_cm: 0.0"));
  EXPECT_EQ(log_.records(logging::Level::warn, kTarget).size(), 1u);
  EXPECT_TRUE(log_.contains(logging::Level::warn, kTarget, "trackpad did not provide a valid device size for paging"));
}

TEST_F(InputTest, VerticalMotionIsARowSwipeOrOnlyCountsAsASwipe) {
  start("[swipe.gesture]\nfingers_count = 3\nvertical = false\n");
  // x stays the same and y goes from 0.5 to 0.4 for all three fingers, so the motion is purely
  // vertical. With vertical = false no swipe is sent for it.
  auto down = fingers(3, 0.3, sys::NSTouchPhaseMoved);
  for (auto& t : down) t.y = 0.4;
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan),
                    sys::sim::gesture(down)}),
              ElementsAre("TouchpadDown"));
  advance_ms(1000);
  EXPECT_THAT(post({wheel(1.0)}), IsEmpty());
  EXPECT_THAT(received_types(), IsEmpty()) << "the vertical motion counted as a swipe for the wheel";
}

TEST_F(InputTest, UnreadableTouchesAndFailedConversionsPassTheEvent) {
  start("[swipe.gesture]\nfingers_count = 3\n");
  auto nameless = fingers(3, 0.3, sys::NSTouchPhaseBegan);
  // One finger without an identity makes the whole event unreadable, even though the other two are
  // complete.
  nameless[1].identity.reset();
  EXPECT_THAT(post({sys::sim::gesture(nameless, sys::NSEventPhaseBegan)}), IsEmpty());
  // The exception is raised inside the tap's callback and has to be caught there; the event then
  // passes as if it were no gesture.
  sys::sim::inject(sys::sim::Fault::exception("NSTouch_phase", "NSGenericException", "injected"));
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan)}), IsEmpty());
  // Cleared so that the last case fails through the conversion alone.
  sys::sim::clear_faults();
  sys::sim::inject(sys::sim::Fault::null("NSEvent_eventWithCGEvent"));
  EXPECT_THAT(post({sys::sim::gesture(fingers(3, 0.3, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan)}), IsEmpty());
  EXPECT_TRUE(log_.contains(logging::Level::error, kTarget,
                            "lumvik::platform::input::InputHandler::handle_swipe::{{closure}}: Unable to convert "
                            "CGEvent to NSEvent"));
  // One entry for each of the three posts: a gesture that cannot be read is left to the
  // application, not lost.
  EXPECT_THAT(received_types(), ElementsAre(sys::kCGEventGesture, sys::kCGEventGesture, sys::kCGEventGesture));
}

}  // namespace input_test
}  // namespace
}  // namespace lumvik
