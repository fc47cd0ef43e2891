/*
 * Converts seconds to durations, advances timers and moves clocks forward. RealTime turns
 * successive readings into deltas, VirtualTime caps and scales a real delta, and both pass the
 * result to Clock::advance_by().
 */
#include "ecs/time.h"

#include <algorithm>
#include <cmath>

namespace ecs {

Duration Duration::from_secs_f64(double seconds) {
  if (!(seconds > 0)) return Duration();  // also NaN
  double ns = std::round(seconds * 1e9);
  // INT64_MAX as a double rounds up to 2^63, so >= also catches that value, which would not fit
  // the cast.
  if (ns >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return max();
  return Duration(static_cast<std::int64_t>(ns));
}

Timer& Timer::tick(Duration delta) {
  if (paused_) {
    times_finished_this_tick_ = 0;
    // A paused repeating timer stops reporting a finish, while a finished one-shot timer keeps its
    // flag.
    if (mode_ == TimerMode::Repeating) finished_ = false;
    return *this;
  }
  if (mode_ == TimerMode::Once && finished_) {
    times_finished_this_tick_ = 0;
    return *this;
  }
  elapsed_ += delta;
  finished_ = elapsed_ >= duration_;
  if (!finished_) {
    times_finished_this_tick_ = 0;
    return *this;
  }
  if (mode_ == TimerMode::Repeating) {
    // A zero duration would divide by zero below, so it counts as one finish per tick.
    if (duration_.is_zero()) {
      times_finished_this_tick_ = 1;
      elapsed_ = Duration();
    } else {
      // One long tick can cover several periods: with a 1 s duration and 3.5 s elapsed, this gives
      // 3 finishes and leaves 0.5 s.
      std::int64_t times = elapsed_ / duration_;
      times_finished_this_tick_ = times > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(times);
      elapsed_ = elapsed_ % duration_;
    }
  } else {
    times_finished_this_tick_ = 1;
    elapsed_ = duration_;
  }
  return *this;
}

double Timer::fraction() const {
  if (duration_.is_zero()) return 1.0;
  return std::min(1.0, elapsed_.as_secs_f64() / duration_.as_secs_f64());
}

void Timer::reset() {
  elapsed_ = Duration();
  finished_ = false;
  times_finished_this_tick_ = 0;
}

void Timer::set_mode(TimerMode mode) {
  // A finished one-shot timer has elapsed equal to its duration, so without this restart the next
  // tick would finish it again at once.
  if (mode_ != TimerMode::Repeating && mode == TimerMode::Repeating && finished_) {
    elapsed_ = Duration();
    finished_ = false;
  }
  mode_ = mode;
}

Duration TimeSource::now() const {
  if (is_manual_) return manual_.now();
  if (read_) return read_();
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return Duration::nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void Clock::advance_by(Duration delta) {
  delta_ = delta;
  elapsed_ += delta;
  elapsed_wrapped_ = elapsed_ % wrap_period_;
}

void RealTime::update(Duration now) {
  Duration delta = last_update_ ? now - *last_update_ : Duration();
  last_update_ = now;
  advance_by(delta);
}

void VirtualTime::set_relative_speed(double speed) {
  if (std::isfinite(speed) && speed >= 0) relative_speed_ = speed;
}

void VirtualTime::advance_with_real_delta(Duration real_delta) {
  effective_speed_ = paused_ ? 0.0 : relative_speed_;
  // The cap applies before the speed: with a 250 ms cap and speed 2, a 1 s stall advances the
  // clock by 500 ms.
  Duration clamped = std::min(real_delta, max_delta_);
  Duration delta = effective_speed_ == 1.0 ? clamped : clamped.mul_f64(effective_speed_);
  advance_by(delta);
}

}  // namespace ecs
