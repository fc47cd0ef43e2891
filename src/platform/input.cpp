/*
 * Translates the raw events of one event tap into Events for the sender and decides, event by
 * event, whether the system still sees them: returning the event passes it on, returning null
 * swallows it. The tap carries the handler's address, so the callback casts it back and
 * handle_event branches on the type; mouse events always pass, while keys, scrolls and gestures
 * may be consumed. A scroll goes through the overview test, then the after-swipe test, then the
 * modifier match. A failed mouse send drops the sender, and from then on input passes through
 * untouched. The tap must be removed before the handler goes away.
 */
#include "src/platform/input.h"

#include <algorithm>
#include <cmath>

#include "log/log.h"
#include "src/overview/flags.h"
#include "sys/appkit.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

constexpr std::string_view kPlatformInputTarget = "lumvik::platform::input";
constexpr std::string_view kInstallPath = "lumvik::platform::input::InputHandler::install_tap::{{closure}}";

constexpr std::int64_t kEscape = 53;
constexpr double kDeltaEpsilon = 0.001;
constexpr std::uint64_t kSuppressAfterSwipeNs = 1'200'000'000;
// Counted from the swipe itself, not from the end of the 1.2 s window, so leftover momentum is
// swallowed for at most 1.3 s more.
constexpr std::uint64_t kMomentumAfterSwipeNs = 2'500'000'000;
constexpr std::uint64_t kStepDebounceNs = 180'000'000;
// Applied to non-continuous wheels only, whose deltas count lines rather than points: a delta of
// 1.5 becomes 18.
constexpr double kOverviewWheelScale = 12.0;

// The modifier mask widened by the side-neutral flags: a flag set without either side of its
// pair in the mask stands for both sides.
config::Modifiers widened_modifiers(std::uint64_t flags) {
  struct Neutral {
    std::uint64_t flag;
    config::Modifiers pair;
  };
  static constexpr Neutral kNeutral[] = {{sys::kCGEventFlagMaskAlternate, config::Modifiers::ALT},
                                         {sys::kCGEventFlagMaskShift, config::Modifiers::SHIFT},
                                         {sys::kCGEventFlagMaskCommand, config::Modifiers::CMD},
                                         {sys::kCGEventFlagMaskControl, config::Modifiers::CTRL}};
  config::Modifiers mask = modifiers_from_flags(flags);
  for (const Neutral& n : kNeutral) {
    // Shift flagged without a left or right device bit becomes SHIFT, either side; with the left
    // bit present the mask keeps LSHIFT alone, since the side is known.
    if ((flags & n.flag) != 0 && !mask.intersects(n.pair)) mask |= n.pair;
  }
  return mask;
}

// Whether the device inverts the scroll direction; true when the event cannot be read.
bool is_direction_inverted(sys::CGEventRef event) {
  // The NSEvent is autoreleased; the pool frees it on return instead of letting one pile up per
  // scroll.
  sys::objc::AutoreleasePool pool;
  sys::NSEvent* ns = sys::NSEvent_eventWithCGEvent(event);
  if (ns == nullptr) return true;
  // AppKit raises for events that do not carry this property; the exception must not unwind into
  // the system code that called the tap.
  try {
    return sys::NSEvent_isDirectionInvertedFromDevice(ns);
  } catch (const sys::objc::Exception&) {
    return true;
  }
}

Command focus_command(bool east) {
  Direction direction = east ? Direction{Direction::East{}} : Direction{Direction::West{}};
  return Command{Command::Window{Operation{Operation::Focus{direction}}}};
}

}  // namespace

std::string_view tap_recovery_name(TapRecovery recovery) {
  switch (recovery) {
    case TapRecovery::Healthy:
      return "Healthy";
    case TapRecovery::Reenabled:
      return "Reenabled";
    case TapRecovery::Rebuilt:
      return "Rebuilt";
    case TapRecovery::Failed:
      return "Failed";
  }
  return "Failed";
}

// ---- the handler and its tap -------------------------------------------------------------

InputHandler::InputHandler(EventSender sender, config::Config config, DragFlag drag_flag)
    : sender_(std::move(sender)), config_(std::move(config)), drag_flag_(std::move(drag_flag)) {
  // handle_event loads the flag without a null test, so a missing one is replaced by a flag that
  // stays false.
  if (!drag_flag_) drag_flag_ = std::make_shared<std::atomic<bool>>(false);
}

InputHandler::~InputHandler() {
  logging::info(kPlatformInputTarget, "Unregistering event_handler");
  remove_event_tap();
}

Result<std::unique_ptr<InputHandler>> InputHandler::create(EventSender sender, config::Config config,
                                                           DragFlag drag_flag) {
  auto handler = std::make_unique<InputHandler>(std::move(sender), std::move(config), std::move(drag_flag));
  // On failure the unique_ptr destroys the handler; its destructor then finds no tap or source to
  // remove.
  if (auto installed = handler->install_tap(); !installed) return std::unexpected(std::move(installed.error()));
  return handler;
}

// Expects no tap to be installed, which is why rebuild_event_tap removes the old one first. The
// members are set only after every step has succeeded, so a failure leaves them as they were.
Result<void> InputHandler::install_tap() {
  auto tap = util::Retained<sys::CFMachPortRef>::adopt(
      sys::CGEventTapCreate(sys::kCGHIDEventTap, sys::kCGHeadInsertEventTap, sys::kCGEventTapOptionDefault,
                            kInputEventMask, event_tap_callback, this));
  if (!tap) return std::unexpected(Error::permission_denied(fmt::format("{}: Can not create EventTap.", kInstallPath)));
  auto source = util::Retained<sys::CFRunLoopSourceRef>::adopt(
      sys::CFMachPortCreateRunLoopSource(sys::kCFAllocatorDefault, tap.get(), 0));
  // A Get function gives no ownership, hence retain here, while the two Create results above are
  // adopted.
  const auto main_loop = util::Retained<sys::CFRunLoopRef>::retain(sys::CFRunLoopGetMain());
  if (!source || !main_loop) {
    source = {};
    tap = {};
    return std::unexpected(Error::permission_denied(fmt::format("{}: Unable to create run loop source", kInstallPath)));
  }
  // The common modes keep the tap served while the run loop is in a tracking mode, such as during
  // an open menu.
  sys::CFRunLoopAddSource(main_loop.get(), source.get(), sys::kCFRunLoopCommonModes);
  tap_ = std::move(tap);
  source_ = std::move(source);
  return {};
}

// Emptying the members first makes a second call do nothing, so the destructor may follow a failed
// rebuild. The source leaves the run loop before its port is invalidated.
void InputHandler::remove_event_tap() {
  if (auto source = std::exchange(source_, {})) {
    if (sys::CFRunLoopRef main_loop = sys::CFRunLoopGetMain()) {
      sys::CFRunLoopRemoveSource(main_loop, source.get(), sys::kCFRunLoopCommonModes);
    }
  }
  if (auto tap = std::exchange(tap_, {}); tap && sys::CFMachPortIsValid(tap.get())) {
    sys::CGEventTapEnable(tap.get(), false);
    sys::CFMachPortInvalidate(tap.get());
  }
}

TapRecovery InputHandler::rebuild_event_tap() {
  remove_event_tap();
  // A failure leaves tap_ empty, so the next check_health comes straight back here and tries
  // again.
  if (auto installed = install_tap(); !installed) {
    logging::error(kPlatformInputTarget, "unable to rebuild event tap: {}", installed.error());
    return TapRecovery::Failed;
  }
  logging::warn(kPlatformInputTarget, "event tap was unusable, rebuilt it");
  return TapRecovery::Rebuilt;
}

TapRecovery InputHandler::check_health() {
  if (!tap_) return rebuild_event_tap();
  const auto port = tap_;  // held across a rebuild that drops the handler's reference
  if (!sys::CFMachPortIsValid(port.get())) return rebuild_event_tap();
  if (sys::CGEventTapIsEnabled(port.get())) return TapRecovery::Healthy;
  sys::CGEventTapEnable(port.get(), true);
  // Enabling reports no result, so the state is read again; a tap that stays disabled is rebuilt.
  if (sys::CGEventTapIsEnabled(port.get())) {
    logging::warn(kPlatformInputTarget, "event tap was disabled, re-enabled it");
    return TapRecovery::Reenabled;
  }
  return rebuild_event_tap();
}

// ---- the callback ----------------------------------------------------------------------

sys::CGEventRef event_tap_callback(sys::CGEventTapProxy, sys::CGEventType type, sys::CGEventRef event,
                                   void* user_info) {
  if (user_info == nullptr) {
    logging::error(kPlatformInputTarget, "Zero passed to Event Handler.");
    return event;
  }
  return static_cast<InputHandler*>(user_info)->handle_event(type, event);
}

sys::CGEventRef InputHandler::handle_event(sys::CGEventType type, sys::CGEventRef event) {
  // These two types are notices about the tap, not input, so no flags or location are read from
  // them. They come before the sender test so that the tap is revived even when nothing can be
  // sent.
  if (type == sys::kCGEventTapDisabledByTimeout || type == sys::kCGEventTapDisabledByUserInput) {
    logging::warn(kPlatformInputTarget, "Tap Disabled, re-enabling");
    if (tap_) sys::CGEventTapEnable(tap_.get(), true);
    return event;
  }
  if (!sender_) return event;
  const config::Modifiers mask = modifiers_from_flags(sys::CGEventGetFlags(event));
  // Evaluated only in the cases that report a position.
  auto point = [&] { return sys::CGEventGetLocation(event); };
  switch (type) {
    case sys::kCGEventLeftMouseDown:
      button_state_ = 1;
      send_mouse(Event{Event::MouseDown{point(), mask, MouseButton::Left}});
      return event;
    case sys::kCGEventLeftMouseUp:
      // The exchange resets the state and tests the old one: after a drag called off by Escape the
      // release reaches the system but is not sent as a MouseUp.
      if (std::exchange(button_state_, 0) != 2) send_mouse(Event{Event::MouseUp{point(), mask, MouseButton::Left}});
      return event;
    case sys::kCGEventRightMouseDown:
      send_mouse(Event{Event::MouseDown{point(), mask, MouseButton::Right}});
      return event;
    case sys::kCGEventRightMouseUp:
      send_mouse(Event{Event::MouseUp{point(), mask, MouseButton::Right}});
      return event;
    case sys::kCGEventMouseMoved:
      // A move, unlike a drag, means the left button is up; this repairs the state if the release
      // was missed, for instance while the tap was disabled.
      button_state_ = 0;
      send_mouse(Event{Event::MouseMoved{point(), mask}});
      return event;
    case sys::kCGEventLeftMouseDragged:
      if (button_state_ == 2) {
        // The button is still physically down after the cancel, so the rest of the drag is passed
        // on as plain movement and no MouseDragged is sent.
        sys::CGEventSetType(event, sys::kCGEventMouseMoved);
      } else {
        send_mouse(Event{Event::MouseDragged{point(), mask, MouseButton::Left}});
      }
      return event;
    case sys::kCGEventRightMouseDragged:
      send_mouse(Event{Event::MouseDragged{point(), mask, MouseButton::Right}});
      return event;
    case sys::kCGEventKeyDown: {
      const std::int64_t key_code = sys::CGEventGetIntegerValueField(event, sys::kCGKeyboardEventKeycode);
      if (key_code == kEscape && mask.empty()) {
        if (button_state_ == 1 && drag_flag_->load(std::memory_order_acquire) &&
            overview_active.load(std::memory_order_relaxed) == 0) {
          // Set before the send, so the drag counts as called off here even if sending fails;
          // unlike in send_mouse, the sender is kept.
          button_state_ = 2;
          logging::info(kPlatformInputTarget, "drag called off by Escape");
          if (auto sent = sender_->send(Event{Event::CancelDrag{}}); !sent) {
            logging::error(kPlatformInputTarget, "error sending event: {}", sent.error());
          }
          return nullptr;
        }
        // Swallows the key repeats of an Escape held after the cancel, until a release or a move
        // resets the state.
        if (button_state_ == 2) return nullptr;
      }
      return dispatch_key_binding(key_code, sys::CGEventGetFlags(event)) ? nullptr : event;
    }
    case sys::kCGEventScrollWheel:
      return handle_scroll_wheel(event) ? nullptr : event;
    default:
      // Of the types in kInputEventMask only the gesture is left for this case.
      return handle_swipe(event) ? nullptr : event;
  }
}

bool InputHandler::send_mouse(Event event) {
  if (auto sent = sender_->send(std::move(event)); !sent) {
    logging::error(kPlatformInputTarget, "error sending event: {}", sent.error());
    // Later events then stop at the sender test in handle_event and pass through.
    sender_.reset();
    return false;
  }
  return true;
}

void InputHandler::send_ignoring_errors(Event event) const {
  if (sender_) (void)sender_->send(std::move(event));
}

// ---- the scroll wheel ------------------------------------------------------------------

bool InputHandler::handle_overview_scroll(sys::CGEventRef event) {
  // Every path here returns true, so no scroll gets past the overview. While the trackpad gesture
  // is active the scroll is also dropped, and clearing the flag keeps its remainder out once the
  // gesture ends.
  if (overview_.active) {
    overview_scroll_began_ = false;
    return true;
  }
  const std::int64_t phase = sys::CGEventGetIntegerValueField(event, sys::kCGScrollWheelEventScrollPhase);
  const std::int64_t momentum = sys::CGEventGetIntegerValueField(event, sys::kCGScrollWheelEventMomentumPhase);
  if (phase == 1) overview_scroll_began_ = true;
  const bool plain = phase == 0 && momentum == 0;
  // Events with a phase count only after a start (phase 1) has been seen; a plain wheel has no
  // phases and is always accepted.
  if (!plain && !overview_scroll_began_) return true;
  const bool continuous = sys::CGEventGetIntegerValueField(event, sys::kCGScrollWheelEventIsContinuous) != 0;
  double dx = 0;
  double dy = 0;
  if (continuous) {
    dx = sys::CGEventGetDoubleValueField(event, sys::kCGScrollWheelEventPointDeltaAxis2);
    dy = sys::CGEventGetDoubleValueField(event, sys::kCGScrollWheelEventPointDeltaAxis1);
  } else {
    dx = sys::CGEventGetDoubleValueField(event, sys::kCGScrollWheelEventFixedPtDeltaAxis2) * kOverviewWheelScale;
    dy = sys::CGEventGetDoubleValueField(event, sys::kCGScrollWheelEventFixedPtDeltaAxis1) * kOverviewWheelScale;
  }
  send_ignoring_errors(Event{Event::OverviewScroll{sys::CGEventGetLocation(event), dx, dy}});
  return true;
}

// Whether a scroll right after a trackpad swipe is its tail, to be swallowed.
bool InputHandler::post_swipe_suppression(std::int64_t momentum_phase, std::int64_t scroll_phase) {
  if (!last_swipe_ns_) {
    momentum_after_swipe_ = false;
    return false;
  }
  const std::uint64_t now = sys::uptime_nanoseconds();
  // A clock reading not later than the swipe gives 0 instead of wrapping to a huge value, and so
  // falls inside the first window.
  const std::uint64_t elapsed = now > *last_swipe_ns_ ? now - *last_swipe_ns_ : 0;
  if (elapsed < kSuppressAfterSwipeNs) {
    // Within 1.2 s everything is swallowed, and the flag records whether the latest event was
    // momentum still running; 3 marks its end.
    momentum_after_swipe_ = momentum_phase != 0 && momentum_phase != 3;
    return true;
  }
  if (momentum_after_swipe_) {
    // If momentum was running at 1.1 s, a momentum event at 1.5 s is swallowed too, and one with
    // phase 3 is the last. A fresh scroll, a plain wheel or an elapsed time of 2.5 s ends the
    // suppression at once.
    if (momentum_phase != 0 && scroll_phase == 0 && elapsed < kMomentumAfterSwipeNs) {
      if (momentum_phase == 3) momentum_after_swipe_ = false;
      return true;
    }
    momentum_after_swipe_ = false;
  }
  return false;
}

// Answers whether a focus step may be taken. Momentum never steps, and a change of direction is
// let through at once. A refusal leaves the stored time alone, so steady scrolling still steps:
// after a step at 0 ms, an event at 100 ms is refused and one at 190 ms accepted.
bool InputHandler::step_debounce(bool east, bool momentum) {
  if (momentum) return false;
  const std::uint64_t now = sys::uptime_nanoseconds();
  if (last_step_ && last_step_->first == east &&
      (now < last_step_->second || now - last_step_->second < kStepDebounceNs)) {
    return false;
  }
  last_step_ = std::pair{east, now};
  return true;
}

bool InputHandler::handle_scroll_wheel(sys::CGEventRef event) {
  if (overview_active.load(std::memory_order_relaxed) != 0) return handle_overview_scroll(event);
  const std::int64_t scroll_phase = sys::CGEventGetIntegerValueField(event, sys::kCGScrollWheelEventScrollPhase);
  const std::int64_t momentum = sys::CGEventGetIntegerValueField(event, sys::kCGScrollWheelEventMomentumPhase);
  // Tested before the modifiers, so a swipe's tail is swallowed even when no scroll modifier is
  // held.
  if (post_swipe_suppression(momentum, scroll_phase)) return true;

  // One snapshot serves the whole event, so its options all come from the same configuration.
  const config::Config::Snapshot config = config_.load();
  const config::Modifiers mask = widened_modifiers(sys::CGEventGetFlags(event));
  const config::Modifiers horizontal = config->scroll_modifier();
  const bool horizontal_match = config::modifiers_match(horizontal, mask);
  const auto vertical = config->scroll_vertical_modifier();
  // The vertical modifier is matched together with the horizontal one: with ALT horizontal and
  // SHIFT vertical, the mask is compared with ALT and SHIFT combined.
  const bool vertical_match = vertical && config::modifiers_match(*vertical | horizontal, mask);
  if ((!horizontal_match && !vertical_match) || !sender_) return false;

  const double dy = sys::CGEventGetDoubleValueField(event, sys::kCGScrollWheelEventFixedPtDeltaAxis1);
  const double dx = sys::CGEventGetDoubleValueField(event, sys::kCGScrollWheelEventFixedPtDeltaAxis2);
  // A vertical match without vertical movement falls through and is handled as a horizontal
  // scroll.
  if (vertical_match && std::abs(dy) > kDeltaEpsilon) {
    send_ignoring_errors(Event{Event::VerticalScrollTick{dy}});
    return true;
  }
  double h = 0;
  if (std::abs(dx) > kDeltaEpsilon) {
    const bool continuous = sys::CGEventGetIntegerValueField(event, sys::kCGScrollWheelEventIsContinuous) != 0;
    // A dx of 2 gives h = 2 on a continuous device that is not inverted, and -2 on an inverted one
    // or a wheel.
    h = continuous ? (is_direction_inverted(event) ? -dx : dx) : -dx;
  } else if (std::abs(dy) > kDeltaEpsilon) {
    // Lets an ordinary vertical wheel scroll sideways, but only when there is no horizontal delta.
    h = -dy;
  }
  // With both deltas negligible h stays 0, and the event passes although its modifiers matched.
  if (!(std::abs(h) > kDeltaEpsilon)) return false;
  if (!config->scroll_window_step()) {
    send_ignoring_errors(Event{Event::Scroll{h}});
    return true;
  }
  const bool natural = config->swipe_direction() == config::SwipeDirection::Natural;
  // An h of -1.5 means west with Natural and east otherwise.
  const bool east = (h > 0) == natural;
  // A debounced step is still swallowed, so the window under the pointer does not scroll in
  // between.
  if (step_debounce(east, momentum != 0)) send_ignoring_errors(Event{Event::Command{focus_command(east)}});
  return true;
}

}  // namespace lumvik
