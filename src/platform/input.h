// The daemon's input source: one event tap at the HID level whose callback turns mouse, key,
// scroll-wheel and trackpad events into Events for the main loop, the key-binding dispatch
// and the trackpad touch tracking. Everything here runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "src/config/config.h"
#include "src/errors.h"
#include "src/platform/event_sender.h"
#include "src/util/retained.h"
#include "sys/event_tap.h"
#include "sys/objc.h"

namespace lumvik {

// The outcome of one event-tap check, in this order.
enum class TapRecovery : std::uint8_t { Healthy, Reenabled, Rebuilt, Failed };

std::string_view tap_recovery_name(TapRecovery recovery);

// Left mouse down, left mouse up, right down, right up, moved, left dragged, right dragged,
// key down, scroll wheel, gesture.
inline constexpr sys::CGEventMask kInputEventMask = 0x204004fe;

// The modifier mask of an event's flags: the side-specific device bits only, or FN alone for
// flags of exactly 0x800100.
config::Modifiers modifiers_from_flags(std::uint64_t flags);

// The command of the first binding, in configuration-file order, with this key code whose
// modifiers match the mask; null when none does.
const Command* find_binding(std::uint8_t code, config::Modifiers mask, const config::InnerConfig& config);

// One finger of a trackpad gesture event.
struct TouchRecord {
  double x = 0, y = 0;  // normalized position
  double width = 0;     // device width in points
  util::Retained<sys::id> identity;
  bool began = false;
  bool ending = false;  // ended or cancelled
};

struct TouchMotion {
  enum class Axis : std::uint8_t { None, Vertical, Horizontal };
  Axis axis = Axis::None;
  double delta = 0;
  std::optional<double> distance_cm;  // horizontal only; absent when unknown
};

// The mean motion of the same fingers between two gesture events (previous minus current).
TouchMotion touch_motion(std::span<const TouchRecord> previous, std::span<const TouchRecord> current);

class InputHandler {
 public:
  using DragFlag = std::shared_ptr<std::atomic<bool>>;

  InputHandler(EventSender sender, config::Config config, DragFlag drag_flag);
  ~InputHandler();
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;

  // A new handler with its tap installed; the handler's address is the tap's user information,
  // so it stays where it is until it is dropped.
  static Result<std::unique_ptr<InputHandler>> create(EventSender sender, config::Config config, DragFlag drag_flag);

  Result<void> install_tap();
  void remove_event_tap();
  TapRecovery rebuild_event_tap();
  // The event pump's check: re-enables a disabled tap, rebuilds one without a usable port.
  TapRecovery check_health();

  sys::CFMachPortRef tap() const { return tap_.get(); }
  bool has_sender() const { return sender_.has_value(); }

  // The parts of the callback; each answers whether the event is swallowed.
  bool dispatch_key_binding(std::int64_t key_code, std::uint64_t flags);
  bool handle_scroll_wheel(sys::CGEventRef event);
  bool handle_swipe(sys::CGEventRef event);

  friend sys::CGEventRef event_tap_callback(sys::CGEventTapProxy, sys::CGEventType, sys::CGEventRef, void*);

 private:
  // What the overview gesture is doing with the pad.
  struct OverviewGesture {
    bool active = false;
    bool lifted = false;
    std::vector<util::Retained<sys::id>> identities;
  };

  sys::CGEventRef handle_event(sys::CGEventType type, sys::CGEventRef event);
  bool send_mouse(Event event);
  bool handle_overview_scroll(sys::CGEventRef event);
  bool post_swipe_suppression(std::int64_t momentum_phase, std::int64_t scroll_phase);
  bool step_debounce(bool east, bool momentum);
  bool handle_gesture(sys::NSEvent* event);
  bool end_touch();
  void send_ignoring_errors(Event event) const;
  void send_swipe_event(Event event, std::uint64_t fingers, double timestamp);
  void flush_held_swipe_events();
  void stamp_swipe();
  void forget_touches();

  std::optional<EventSender> sender_;
  config::Config config_;
  DragFlag drag_flag_;
  util::Retained<sys::CFMachPortRef> tap_;
  util::Retained<sys::CFRunLoopSourceRef> source_;
  std::uint8_t button_state_ = 0;  // 0 up, 1 left held, 2 the drag was called off by Escape

  // Trackpad.
  std::optional<double> last_gesture_time_;
  std::optional<double> session_start_;
  std::vector<TouchRecord> touches_;
  std::vector<TouchRecord> scratch_;
  std::vector<Event> held_;
  std::optional<std::uint64_t> last_swipe_ns_;
  OverviewGesture overview_;
  bool overview_scroll_began_ = false;
  bool momentum_after_swipe_ = false;
  bool device_size_warned_ = false;

  // Scroll-wheel focus steps: the direction (east) and the instant of the last one.
  std::optional<std::pair<bool, std::uint64_t>> last_step_;
};

// The tap's callback: the event to pass on, or null to swallow it.
sys::CGEventRef event_tap_callback(sys::CGEventTapProxy proxy, sys::CGEventType type, sys::CGEventRef event,
                                   void* user_info);

}  // namespace lumvik
