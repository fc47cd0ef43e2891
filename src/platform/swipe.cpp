// Trackpad gestures: the fingers followed from one gesture event to the next, turned into
// strip swipes, row swipes and the overview gesture.
#include <algorithm>
#include <cmath>

#include "log/log.h"
#include "src/platform/input.h"
#include "sys/appkit.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

constexpr std::string_view kSwipeTarget = "lumvik::platform::input";
constexpr std::string_view kSwipePath = "lumvik::platform::input::InputHandler::handle_swipe::{{closure}}";
// Positions are normalized, so 1 is the full width or height of the trackpad; a finger that shifts
// by 0.0005 or less along the chosen axis counts as still.
constexpr double kFingerEpsilon = 0.0005;
constexpr double kHoldBackSecs = 0.08;
// Device sizes come in points, 72 to the inch, and an inch is 2.54 cm.
constexpr double kPointsToCm = 2.54 / 72.0;

bool finished(sys::NSEventPhase phase) { return (phase & (sys::NSEventPhaseEnded | sys::NSEventPhaseCancelled)) != 0; }

// The touches of a gesture event into `out`; false when one cannot be read or has no identity.
bool collect_touches(sys::NSEvent* event, std::vector<TouchRecord>& out) {
  out.clear();
  try {
    sys::CFArrayRef touches = sys::NSEvent_allTouches(event);
    const sys::CFIndex count = touches == nullptr ? 0 : sys::CFArrayGetCount(touches);
    for (sys::CFIndex i = 0; i < count; ++i) {
      auto* touch = static_cast<sys::NSTouch*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(touches, i)));
      sys::id identity = sys::NSTouch_identity(touch);
      // On false, `out` may hold the touches read so far; handle_gesture then returns at once and
      // the next call clears them.
      if (identity == nullptr) return false;
      const sys::CGPoint position = sys::NSTouch_normalizedPosition(touch);
      const sys::NSTouchPhase phase = sys::NSTouch_phase(touch);
      // The identity is retained because it is compared with the touches of later events, when
      // this event may be gone.
      out.push_back(TouchRecord{position.x, position.y, sys::NSTouch_deviceSize(touch).width,
                                util::Retained<sys::id>::retain(identity), phase == sys::NSTouchPhaseBegan,
                                phase == sys::NSTouchPhaseEnded || phase == sys::NSTouchPhaseCancelled});
    }
  } catch (const sys::objc::Exception&) {
    return false;
  }
  return true;
}

// The options of the swipe tracker, read from one snapshot.
struct SwipeSettings {
  std::optional<std::uint64_t> fingers;  // F, when swipes are configured
  std::optional<std::uint64_t> also;     // A, when valid
  config::OverviewFingers overview;
  bool vertical = true;

  explicit SwipeSettings(const config::InnerConfig& c)
      : fingers(c.swipe_fingers_count()),
        also(fingers ? c.swipe_also_fingers() : std::nullopt),
        overview(c.overview_gesture_fingers()),
        vertical(c.swipe_vertical()) {}
  bool strip_on() const { return fingers && *fingers >= 3; }
  bool overview_with(std::size_t n) const { return overview.enabled && overview.fingers == n; }
};

// The previous record of the same finger, or null.
const TouchRecord* partner_of(const TouchRecord& touch, std::span<const TouchRecord> previous) {
  for (const TouchRecord& p : previous) {
    // Identities are compared with isEqual, not by address, since one finger may carry different
    // identity objects in successive events.
    if (sys::NSObject_isEqual(p.identity.get(), touch.identity.get())) return &p;
  }
  return nullptr;
}

}  // namespace

// Pairs the fingers by identity, sums previous minus current position, and takes the axis with the
// larger sum. The delta is that sum divided by the number of fingers that moved, not by all of
// them: with x going 0.50 to 0.48, 0.60 to 0.58 and 0.70 to 0.70, the sum is 0.04, two fingers
// moved, and the delta is 0.02. Leftward and downward motion is positive. A changed finger count
// or a finger without a partner gives no motion.
TouchMotion touch_motion(std::span<const TouchRecord> previous, std::span<const TouchRecord> current) {
  if (previous.size() != current.size() || current.empty()) return {};
  double sx = 0;
  double sy = 0;
  for (const TouchRecord& c : current) {
    const TouchRecord* partner = partner_of(c, previous);
    if (partner == nullptr) return {};
    sx += partner->x - c.x;
    sy += partner->y - c.y;
  }
  // The comparison is strict, so equal sums count as horizontal.
  const bool vertical = std::abs(sx) < std::abs(sy);
  std::size_t moving = 0;
  double distance_sum = 0;
  bool distance_known = true;
  for (const TouchRecord& c : current) {
    const TouchRecord* partner = partner_of(c, previous);
    const double along = vertical ? partner->y - c.y : partner->x - c.x;
    // Written as a negated greater-than so that a NaN movement is skipped as well.
    if (!(std::abs(along) > kFingerEpsilon)) continue;
    ++moving;
    if (!vertical) {
      // One unusable width voids the distance of the whole event, but the delta still counts. With
      // a width of 400 points, a move of 0.02 is 8 points, about 0.28 cm.
      if (!std::isfinite(along) || !std::isfinite(c.width) || !(c.width > 0)) distance_known = false;
      distance_sum += along * c.width * kPointsToCm;
    }
  }
  // Also keeps the divisions below from dividing by zero.
  if (moving == 0) return {};
  const auto k = static_cast<double>(moving);
  if (vertical) return {TouchMotion::Axis::Vertical, sy / k, std::nullopt};
  return {TouchMotion::Axis::Horizontal, sx / k, distance_known ? std::optional(distance_sum / k) : std::nullopt};
}

void InputHandler::stamp_swipe() { last_swipe_ns_ = sys::uptime_nanoseconds(); }

// With no stored touches, touch_motion finds differing counts, so the next event only sets a new
// starting position and yields no motion.
void InputHandler::forget_touches() {
  touches_.clear();
  last_gesture_time_.reset();
}

// Sends the held events in the order they arrived. held_ is emptied first, so without a sender
// they are dropped.
void InputHandler::flush_held_swipe_events() {
  std::vector<Event> held = std::exchange(held_, {});
  if (!sender_ || held.empty()) return;
  for (Event& event : held) (void)sender_->send(std::move(event));
  stamp_swipe();
}

// When the overview gesture needs more fingers than a swipe, early swipe events wait in case
// another finger is still landing. With 3 swipe fingers and 4 for the overview, an event 0.05 s
// after touch-down is held; one at 0.09 s first releases the held ones, which keeps the order, and
// is then sent.
void InputHandler::send_swipe_event(Event event, std::uint64_t fingers, double timestamp) {
  stamp_swipe();
  const config::OverviewFingers overview = config_.load()->overview_gesture_fingers();
  if (overview.enabled && overview.fingers > fingers && session_start_) {
    const double since = timestamp - *session_start_;
    if (since >= 0 && since < kHoldBackSecs) {
      held_.push_back(std::move(event));
      return;
    }
  }
  flush_held_swipe_events();
  send_ignoring_errors(std::move(event));
}

// Swipes still held go out before TouchpadUp, so a touch shorter than the hold time is not lost.
// `lifted` makes sure OverviewSwipeEnd is sent once per gesture, even if the finger count had
// already ended it.
bool InputHandler::end_touch() {
  forget_touches();
  device_size_warned_ = false;
  if (!overview_.active) flush_held_swipe_events();
  if (!sender_) return false;
  send_ignoring_errors(Event{Event::TouchpadUp{}});
  if (overview_.active && !overview_.lifted) {
    overview_.lifted = true;
    send_ignoring_errors(Event{Event::OverviewSwipeEnd{}});
  }
  return false;
}

bool InputHandler::handle_swipe(sys::CGEventRef event) {
  const SwipeSettings settings(*config_.load());
  if (!settings.strip_on() && !settings.overview.enabled) return false;
  sys::objc::AutoreleasePool pool;
  sys::NSEvent* ns = sys::NSEvent_eventWithCGEvent(event);
  if (ns == nullptr) {
    logging::error(kSwipeTarget, "{}: Unable to convert CGEvent to NSEvent", kSwipePath);
    return false;
  }
  if (sys::NSEvent_type(ns) != sys::NSEventTypeGesture) return false;
  return handle_gesture(ns);
}

bool InputHandler::handle_gesture(sys::NSEvent* event) {
  const SwipeSettings settings(*config_.load());
  double t = 0;
  sys::NSEventPhase phase = 0;
  try {
    t = sys::NSEvent_timestamp(event);
    phase = sys::NSEvent_phase(event);
  } catch (const sys::objc::Exception&) {
    return false;
  }
  // Tested before the touches are read, so the end of a gesture is handled even when its touches
  // are unreadable.
  if (finished(phase)) return end_touch();
  if (!collect_touches(event, scratch_)) return false;
  // This is a reference to scratch_: after a swap with touches_ below, it names the previous
  // event's touches and must not be read as the current ones.
  std::vector<TouchRecord>& current = scratch_;
  const std::size_t n = current.size();

  if (overview_.active) {
    if (n == 0) return true;
    if (overview_.lifted) {
      // A finger of the gesture may still rest on the trackpad; a touch that begins is a new
      // finger, whatever identity the trackpad gives it.
      const bool resting = std::ranges::any_of(current, [&](const TouchRecord& c) {
        return !c.began && std::ranges::any_of(overview_.identities, [&](const util::Retained<sys::id>& id) {
          return sys::NSObject_isEqual(id.get(), c.identity.get());
        });
      });
      if (resting) {
        stamp_swipe();
        return true;
      }
      // No finger of the old gesture is left, so this same event goes on below and may start a new
      // gesture or swipe.
      overview_ = {};
      forget_touches();
    } else {
      const bool all_ending = std::ranges::all_of(current, [](const TouchRecord& c) { return c.ending; });
      // `active` stays set after the end. When one of 4 fingers lifts, the 3 still resting would
      // otherwise begin a strip swipe.
      if (all_ending || !settings.overview_with(n)) {
        overview_.lifted = true;
        forget_touches();
        send_ignoring_errors(Event{Event::OverviewSwipeEnd{}});
        stamp_swipe();
        return true;
      }
      const TouchMotion m = touch_motion(touches_, current);
      const double elapsed = last_gesture_time_ ? std::max(0.0, t - *last_gesture_time_) : 0.0;
      last_gesture_time_ = t;
      std::swap(touches_, scratch_);
      // touch_motion counts downward movement as positive; the sign is turned so that upward is
      // positive here. Horizontal motion sends nothing, but the stored touches and time have
      // already moved on.
      if (m.axis == TouchMotion::Axis::Vertical) send_ignoring_errors(Event{Event::OverviewSwipe{-m.delta, elapsed}});
      stamp_swipe();
      return true;
    }
  }

  // Tested before the swipe counts, so the overview wins if both use the same number of fingers.
  if (settings.overview_with(n) && !std::ranges::all_of(current, [](const TouchRecord& c) { return c.ending; })) {
    overview_.active = true;
    overview_.lifted = false;
    overview_.identities.clear();
    for (const TouchRecord& c : current) overview_.identities.push_back(c.identity);
    std::swap(touches_, scratch_);
    last_gesture_time_ = t;
    stamp_swipe();
    // Drops the swipes that the first fingers made while the remaining ones were landing.
    held_.clear();
    overview_scroll_began_ = false;
    send_ignoring_errors(Event{Event::OverviewTouchDown{}});
    return true;
  }

  const bool matches = (settings.strip_on() && n == *settings.fingers) || (settings.also && n == *settings.also);
  if (!matches) {
    // An event without touches keeps the tracked fingers, so the next one continues from them; a
    // different non-zero count forgets them.
    if (n == 0 && !touches_.empty()) return true;
    if (n != 0 && n != touches_.size()) forget_touches();
    return false;
  }

  stamp_swipe();
  // Each event with a newly landed finger restarts the hold time and the starting positions, so
  // the landing itself gives no motion.
  if (std::ranges::any_of(current, [](const TouchRecord& c) { return c.began; })) {
    session_start_ = t;
    device_size_warned_ = false;
    forget_touches();
    send_ignoring_errors(Event{Event::TouchpadDown{}});
  }
  const TouchMotion m = touch_motion(touches_, current);
  const std::optional<double> previous_time = std::exchange(last_gesture_time_, t);
  std::swap(touches_, scratch_);
  if (!settings.strip_on()) return false;
  // Swipe events carry the configured count, even when the fingers matched the additional count
  // `also`.
  const std::uint64_t fingers = *settings.fingers;
  switch (m.axis) {
    case TouchMotion::Axis::None:
      return true;
    case TouchMotion::Axis::Vertical:
      if (settings.vertical) {
        send_swipe_event(Event{Event::VerticalSwipe{m.delta, fingers}}, fingers, t);
      } else {
        stamp_swipe();
      }
      return true;
    case TouchMotion::Axis::Horizontal: {
      // The flag is set only when a distance is missing, so the warning appears once per touch;
      // the event then carries a distance of 0.
      if (!m.distance_cm && !std::exchange(device_size_warned_, true)) {
        logging::warn(kSwipeTarget, "trackpad did not provide a valid device size for paging");
      }
      std::optional<double> elapsed;
      if (previous_time) elapsed = std::max(0.0, t - *previous_time);
      send_swipe_event(Event{Event::Swipe{m.delta, fingers, m.distance_cm.value_or(0.0), elapsed}}, fingers, t);
      return true;
    }
  }
  return true;
}

}  // namespace lumvik
